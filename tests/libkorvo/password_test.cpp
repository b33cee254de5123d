// SHA-1 against the published FIPS 180-1 vectors, and both password scrambles against known
// answers computed outside this code base, with the server-side checks and stored-hash forms.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "libkorvo/password.h"
#include "libkorvo/sha1.h"

namespace {

// Each byte gives two lower-case digits, high half first, so 0xA9 becomes "a9" and the text is
// twice as long as the input. The scramble and digest tests compare raw bytes through this form.
std::string hex(const unsigned char *bytes, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The same text goes into one context repeat times, so the digest covers the concatenation without
// building it as one string. A piece of 1000 bytes is 15 blocks of 64 plus 40 bytes, so the second
// piece starts in the middle of a block.
std::string sha1_of(const std::string &text, int repeat = 1) {
  korvo_sha1_context context{};
  EXPECT_EQ(korvo_sha1_reset(&context), 0);
  for (int i = 0; i < repeat; ++i)
    EXPECT_EQ(korvo_sha1_input(&context, reinterpret_cast<const unsigned char *>(text.data()),
                               text.size()),
              0);
  unsigned char digest[sha1_hash_size];
  EXPECT_EQ(korvo_sha1_result(&context, digest), 0);
  return hex(digest, sizeof(digest));
}

const char message[] = "ABCDEFGHIJKLMNOPQRST";  // a 20-byte scramble

}  // namespace

TEST(Sha1, Fips180Vectors) {
  struct {
    std::string input;
    int repeat;
    const char *digest;
  } cases[] = {
      {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      // one million 'a' fed in pieces, so the block boundary handling is exercised
      {std::string(1000, 'a'), 1000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sha1_of(c.input, c.repeat), c.digest) << c.input.substr(0, 10);
}

TEST(Scramble41, KnownAnswerAndServerCheck) {
  unsigned char token[20];
  scramble(reinterpret_cast<char *>(token), message, "secret");
  EXPECT_EQ(hex(token, 20), "28441590674285e7d03cae7af237504797f70e91");

  // A '*' and 40 hex digits make 41 characters; the extra byte holds the terminator.
  char stored[scrambled_password_length + 1];
  make_scrambled_password(stored, "secret");
  EXPECT_STREQ(stored, "*14E65567ABDB5135D0CFD9A70B3032C179A49EE7");
  unsigned char stage2[20];
  // The check takes the binary value recovered from the stored text, so the server side is tested
  // without the password itself.
  get_salt_from_password(stage2, stored);
  EXPECT_EQ(check_scramble(token, message, stage2), 0);
  token[7] ^= 1;  // one changed byte must fail
  EXPECT_NE(check_scramble(token, message, stage2), 0);
}

TEST(Scramble41, StoredHashTextRoundTripsInBothCases) {
  unsigned char binary[20];
  // The values climb from 0xA0 and wrap at i = 8, where 264 is cut to 0x08. That gives digits,
  // letters and a leading zero for the hex text to preserve.
  for (int i = 0; i < 20; ++i) binary[i] = static_cast<unsigned char>(i * 13 + 0xA0);
  char text[scrambled_password_length + 1];
  make_password_from_salt(text, binary);
  ASSERT_EQ(std::strlen(text), 41u);
  std::string lower = text;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string &form : {std::string(text), lower}) {
    unsigned char back[20];
    get_salt_from_password(back, form.c_str());
    EXPECT_EQ(std::memcmp(back, binary, 20), 0) << form;
  }
  char digits[5];
  // The return value points at the terminator: two bytes give four digits. The length is passed
  // because the first input byte is zero.
  EXPECT_EQ(octet2hex(digits, "\x00\xab", 2), digits + 4);
  EXPECT_STREQ(digits, "00AB");
}

TEST(Scramble323, StoredHashKnownAnswers) {
  struct {
    const char *password;
    const char *hash;
    const char *why;
  } cases[] = {
      {"password", "5da89583249aee74", "the value servers store for this password"},
      {"secret", "428567f408994404", ""},
      {"a b", "077ba8cb491e16c5", "a space does not count"},
      {"a\tb", "077ba8cb491e16c5", "nor does a tab"},
      {"ab", "077ba8cb491e16c5", ""},
  };
  for (const auto &c : cases) {
    char text[scrambled_password_length_323 + 1];
    make_scrambled_password_323(text, c.password);
    EXPECT_STREQ(text, c.hash) << c.why;
    // The 16 digits split into two words and must print back unchanged. The hash starting "077b"
    // also needs its leading zero kept.
    unsigned long words[2];
    get_salt_from_password_323(words, c.hash);
    char again[scrambled_password_length_323 + 1];
    make_password_from_salt_323(again, words);
    EXPECT_STREQ(again, c.hash);
  }
  // Starting from ones shows that a null hash makes the call write zeros, not just return.
  unsigned long zero[2] = {1, 1};
  get_salt_from_password_323(zero, nullptr);
  EXPECT_EQ(zero[0], 0u);
  EXPECT_EQ(zero[1], 0u);
}

TEST(Scramble323, TokenKnownAnswerAndServerCheck) {
  // The token is eight printable characters and a terminator, unlike the 20 raw bytes of the newer
  // scheme.
  char token[9];
  scramble_323(token, message, "secret");
  EXPECT_STREQ(token, "UCAMOWSF");
  unsigned long words[2];
  get_salt_from_password_323(words, "428567f408994404");
  EXPECT_EQ(check_scramble_323(token, message, words), 0);
  EXPECT_NE(check_scramble_323("UCAMOWS", message, words), 0) << "seven characters";
  EXPECT_NE(check_scramble_323("UCAMOWSG", message, words), 0);

  scramble_323(token, message, "");
  EXPECT_EQ(token[0], '\0') << "an empty password gives an empty token";
  // The buffer is made non-empty again, so the null password has to clear it by itself.
  token[0] = 'x';
  scramble_323(token, message, nullptr);
  EXPECT_EQ(token[0], '\0');
}

TEST(Generator, StaysInRangeAndPrintable) {
  rand_struct state;
  randominit(&state, 0x7FFFFFFF, 12345);
  // The first seed is given as 0x7FFFFFFF and must already be below the generator's limit after
  // initialisation.
  EXPECT_LT(state.seed1, state.max_value);
  for (int i = 0; i < 1000; ++i) {
    double v = ko_rnd(&state);
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
  }
  char text[21];
  create_random_string(text, 20, &state);
  EXPECT_EQ(std::strlen(text), 20u);
  // The bounds leave out the space and DEL as well as control characters and bytes with the high
  // bit set.
  for (char c : std::string(text)) EXPECT_TRUE(c > ' ' && c < 127) << static_cast<int>(c);
}
