// SHA-1 based and pre-4.1.1 password verification, written from the published algorithms.
#include "testserver/auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace kots {

sha1_digest sha1(std::string_view a, std::string_view b) {
  sha1_digest out{};
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  if (!b.empty()) EVP_DigestUpdate(ctx, b.data(), b.size());
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

namespace {

constexpr std::uint32_t hash_seed1 = 1345345333u;
constexpr std::uint32_t hash_seed2 = 0x12345671u;
constexpr std::uint32_t hash_seed3 = 7u;
constexpr std::uint32_t mask31 = 0x7FFFFFFFu;
constexpr std::uint32_t rand_modulus = 0x3FFFFFFFu;

std::string_view as_chars(const sha1_digest &d) {
  return {reinterpret_cast<const char *>(d.data()), d.size()};
}

// The generator of the pre-4.1.1 scheme.
class old_random {
 public:
  old_random(std::uint32_t s1, std::uint32_t s2)
      : seed1_(s1 % rand_modulus), seed2_(s2 % rand_modulus) {}
  double next() {
    seed1_ = static_cast<std::uint32_t>((static_cast<std::uint64_t>(seed1_) * 3 + seed2_) %
                                        rand_modulus);
    seed2_ = static_cast<std::uint32_t>((static_cast<std::uint64_t>(seed1_) + seed2_ + 33) %
                                        rand_modulus);
    return static_cast<double>(seed1_) / static_cast<double>(rand_modulus);
  }

 private:
  std::uint32_t seed1_;
  std::uint32_t seed2_;
};

}  // namespace

old_hash_value old_hash(std::string_view text) {
  std::uint32_t w1 = hash_seed1, w2 = hash_seed2, w3 = hash_seed3;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t') continue;
    std::uint32_t b = static_cast<std::uint8_t>(ch);
    w1 ^= (((w1 & 63) + w3) * b) + (w1 << 8);
    w2 += (w2 << 8) ^ w1;
    w3 += b;
  }
  return {w1 & mask31, w2 & mask31};
}

std::string old_hash_text(const old_hash_value &h) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08x%08x", static_cast<unsigned>(h.w1),
                static_cast<unsigned>(h.w2));
  return buf;
}

std::string old_token(const old_hash_value &stored, std::string_view scramble8) {
  old_hash_value msg = old_hash(scramble8.substr(0, 8));
  old_random rnd(stored.w1 ^ msg.w1, stored.w2 ^ msg.w2);
  std::string token(8, '\0');
  for (char &c : token) c = static_cast<char>(std::floor(rnd.next() * 31) + 64);
  char extra = static_cast<char>(std::floor(rnd.next() * 31));
  for (char &c : token) c = static_cast<char>(c ^ extra);
  return token;
}

account account::from_password(std::string name, std::string_view password) {
  account a;
  a.name = std::move(name);
  a.empty_password = password.empty();
  a.stage2 = sha1(as_chars(sha1(password)));
  a.old = old_hash(password);
  return a;
}

account account::old_only(std::string name, std::string_view password) {
  account a = from_password(std::move(name), password);
  a.stage2.reset();
  return a;
}

std::string stage2_text(const sha1_digest &stage2) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  std::string s = "*";
  for (std::uint8_t b : stage2) {
    s.push_back(hex_digits[b >> 4]);
    s.push_back(hex_digits[b & 15]);
  }
  return s;
}

bool check_token_v41(std::string_view token, std::string_view scramble20,
                     const sha1_digest &stage2) {
  if (token.size() != 20 || scramble20.size() != 20) return false;
  sha1_digest t = sha1(scramble20, as_chars(stage2));
  std::string cand(20, '\0');
  for (std::size_t i = 0; i < 20; ++i) cand[i] = static_cast<char>(token[i] ^ t[i]);
  return sha1(cand) == stage2;
}

bool check_token_old(std::string_view token, std::string_view scramble8,
                     const old_hash_value &stored) {
  return token.size() == 8 && token == old_token(stored, scramble8);
}

std::string make_scramble() {
  unsigned char raw[20];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    std::random_device rd;
    for (unsigned char &b : raw) b = static_cast<unsigned char>(rd());
  }
  std::string s(20, '\0');
  // Printable ASCII from '!' to '~' keeps every byte non-zero and readable in traces.
  for (int i = 0; i < 20; ++i) s[i] = static_cast<char>(33 + raw[i] % 94);
  return s;
}

}  // namespace kots
