// Password checks of the server: the stored forms of both password schemes, verification of
// a client's token against a scramble, and generation of scrambles. It holds the constants of
// the pre-4.1.1 scheme itself; nothing here is shared with the client library.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kots {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(std::string_view a, std::string_view b = {});

// Two 31-bit words of the pre-4.1.1 hash.
struct OldHash {
  std::uint32_t w1 = 0;
  std::uint32_t w2 = 0;
  bool operator==(const OldHash &) const = default;
};

OldHash old_hash(std::string_view text);
std::string old_hash_text(const OldHash &h);  // 16 lower-case hex digits
// The 8-character pre-4.1.1 token for a stored hash and the first 8 scramble bytes.
std::string old_token(const OldHash &stored, std::string_view scramble8);

// One account. Accounts made from a clear password hold both stored forms, so that they can
// log in under either protocol profile; old-only accounts force the 0xFE switch.
struct Account {
  std::string name;
  bool empty_password = false;
  std::optional<Sha1Digest> stage2;  // SHA1(SHA1(password))
  OldHash old;

  static Account from_password(std::string name, std::string_view password);
  static Account old_only(std::string name, std::string_view password);
};

std::string stage2_text(const Sha1Digest &stage2);  // "*" + 40 upper-case hex digits

bool check_token_v41(std::string_view token, std::string_view scramble20, const Sha1Digest &stage2);
[[nodiscard]] bool check_token_old(std::string_view token, std::string_view scramble8,
                                   const OldHash &stored);

// 20 printable bytes, none of them zero.
std::string make_scramble();

}  // namespace kots
