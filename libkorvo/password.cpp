// Password scrambling, both schemes, with the server-side checks, the stored-hash text forms and
// the scramble generator (see password.h). Intermediate digests of the password are wiped before
// the functions return, so no derivative of it outlives the call on the stack.
#include "libkorvo/password.h"

#include <openssl/crypto.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "libkorvo/sha1.h"

namespace {

// Constants of the pre-4.1.1 scheme; servers use the same values, so they must not change.
constexpr unsigned long hash_seed1 = 1345345333UL;
constexpr unsigned long hash_seed2 = 0x12345671UL;
constexpr unsigned long hash_seed3 = 7UL;
constexpr unsigned long hash_mask = 63UL;
constexpr unsigned hash_shift = 8;
// Limits each hash word to 31 bits, so that it always fits the eight hex digits of the stored
// form.
constexpr unsigned long word_mask_31 = 0x7FFFFFFFUL;
constexpr unsigned long rnd_modulus = 0x3FFFFFFFUL;
constexpr unsigned long rnd_multiplier = 3UL;
constexpr unsigned long rnd_addend = 33UL;
// Scaling by 31 gives whole numbers from 0 to 30, and the offset of 64 moves them to the
// characters 64 to 94.
constexpr double token_range = 31.0;
constexpr char token_offset = 64;

constexpr char dig_upper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Value of one hex digit, with 'A' and 'a' both giving 10. It does not report bad input: other
// characters than letters and digits give 0, and letters after F give more than 15, so callers
// must pass real hex digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 0;
}

// Works byte by byte, so to may be the same buffer as left or right. Applying the same right
// operand twice restores left, which is what check_scramble builds on.
void xor_into(unsigned char *to, const unsigned char *left, const unsigned char *right,
              std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) to[i] = left[i] ^ right[i];
}

// The token of the pre-4.1.1 scheme from the password's hash words and the first 8 bytes of the
// message; to receives 8 characters and a zero.
void token_323(char *to, const char *message, const unsigned long *password_words) {
  unsigned long message_words[2];
  // message must have at least 8 readable bytes; a terminator is not looked for.
  hash_password(message_words, message, 8);
  rand_struct state;
  // Both seeds mix password and message, so the same password gives a different token for another
  // message. Client and server reach the same state because both know the two hash words.
  randominit(&state, password_words[0] ^ message_words[0], password_words[1] ^ message_words[1]);
  char *pos = to;
  for (int i = 0; i < 8; ++i)
    *pos++ = static_cast<char>(std::floor(ko_rnd(&state) * token_range) + token_offset);
  // The ninth number of the sequence must be drawn after the other eight, or the token no longer
  // matches the peer's. It is at most 30 and so changes only the low five bits: each character
  // stays between 64 and 95, and none becomes zero.
  char extra = static_cast<char>(std::floor(ko_rnd(&state) * token_range));
  for (int i = 0; i < 8; ++i) to[i] ^= extra;
  to[8] = '\0';
}

}  // namespace

// ---- generator

void randominit(rand_struct *state, unsigned long seed1, unsigned long seed2) {
  state->max_value = rnd_modulus;
  state->max_value_dbl = static_cast<double>(rnd_modulus);
  // Reducing the seeds here establishes the range that ko_rnd depends on: both stay below
  // max_value.
  state->seed1 = seed1 % rnd_modulus;
  state->seed2 = seed2 % rnd_modulus;
}

// Advances the generator and returns a number from 0 up to but not including 1. The second seed
// uses the already updated first one, so the two lines cannot be swapped. From seeds 1 and 2 the
// first becomes 1 * 3 + 2 = 5, the second 5 + 2 + 33 = 40, and the result is 5 / 1073741823. With
// both seeds below the modulus, the sums also fit a 32-bit unsigned long.
double ko_rnd(rand_struct *state) {
  state->seed1 = (state->seed1 * rnd_multiplier + state->seed2) % state->max_value;
  state->seed2 = (state->seed1 + state->seed2 + rnd_addend) % state->max_value;
  return static_cast<double>(state->seed1) / state->max_value_dbl;
}

// to needs length + 1 bytes. Each character takes one step of the generator, so state must have
// been set up by randominit.
void create_random_string(char *to, std::size_t length, rand_struct *state) {
  // Printable ASCII from '!' onwards, 94 characters.
  for (std::size_t i = 0; i < length; ++i)
    to[i] = static_cast<char>(std::floor(ko_rnd(state) * 94) + 33);
  to[length] = '\0';
}

// ---- hex helpers

char *octet2hex(char *to, const char *bytes, std::size_t length) {
  // to needs 2 * length + 1 bytes. The byte 0xAF becomes "AF".
  for (std::size_t i = 0; i < length; ++i) {
    // Without the cast a byte above 0x7F could be negative and index before the digit table.
    auto b = static_cast<unsigned char>(bytes[i]);
    *to++ = dig_upper[b >> 4];
    *to++ = dig_upper[b & 0x0F];
  }
  *to = '\0';
  // Points at the terminating zero, so a caller can go on appending there.
  return to;
}

// ---- 4.1 scheme

void scramble(char *to, const char *message, const char *password) {
  // stage1 is the SHA-1 of the password and stage2 the SHA-1 of stage1. The token is stage1 XORed
  // with the SHA-1 of message and stage2, so neither stage is sent as it is. message must supply
  // 20 bytes.
  unsigned char stage1[sha1_hash_size];
  unsigned char stage2[sha1_hash_size];
  unsigned char mixed[sha1_hash_size];
  const bool digested = korvo_sha1_two(stage1, reinterpret_cast<const unsigned char *>(password),
                                       std::strlen(password), nullptr, 0) == 0 &&
                        korvo_sha1_two(stage2, stage1, sha1_hash_size, nullptr, 0) == 0 &&
                        korvo_sha1_two(mixed, reinterpret_cast<const unsigned char *>(message),
                                       sha1_hash_size, stage2, sha1_hash_size) == 0;
  if (digested) {
    // Writes 20 raw bytes without a terminator, so the result must not be handled as a C string.
    xor_into(reinterpret_cast<unsigned char *>(to), mixed, stage1, sha1_hash_size);
  } else {
    // Without a digest (the library ran out of memory) a zero scramble goes out: the server
    // refuses it and the login fails visibly, where undefined bytes might be sent otherwise.
    std::memset(to, 0, sha1_hash_size);
  }
  OPENSSL_cleanse(stage1, sizeof(stage1));
  OPENSSL_cleanse(stage2, sizeof(stage2));
  OPENSSL_cleanse(mixed, sizeof(mixed));
}

// Returns 0 if the token fits the stored hash and 1 if not. The stored hash is stage2 of scramble,
// so the same mixed digest can be computed here. XORing it out of the token yields the sender's
// stage1, whose SHA-1 must equal the stored hash.
int check_scramble(const unsigned char *token, const char *message,
                   const unsigned char *stored_hash_binary) {
  unsigned char mixed[sha1_hash_size];
  unsigned char candidate[sha1_hash_size];
  unsigned char candidate_hash[sha1_hash_size];
  if (korvo_sha1_two(mixed, reinterpret_cast<const unsigned char *>(message), sha1_hash_size,
                     stored_hash_binary, sha1_hash_size) != 0)
    return 1;  // a check that cannot be computed never lets a token through
  xor_into(candidate, token, mixed, sha1_hash_size);
  // A failed digest counts as a mismatch, and the comparison is then skipped because
  // candidate_hash holds nothing usable. CRYPTO_memcmp takes the same time wherever the first
  // difference lies.
  int differs = korvo_sha1_two(candidate_hash, candidate, sha1_hash_size, nullptr, 0) != 0 ||
                CRYPTO_memcmp(candidate_hash, stored_hash_binary, sha1_hash_size) != 0;
  // For a matching token this is the SHA-1 of the password, which is enough to compute further
  // scrambles.
  OPENSSL_cleanse(candidate, sizeof(candidate));
  return differs;
}

// Writes the stored form of the password, '*' and 40 hex digits, so to needs 42 bytes. The
// password is taken by length and needs no terminator.
void ko_make_scrambled_password(char *to, const char *password, std::size_t length) {
  unsigned char stage1[sha1_hash_size];
  unsigned char stage2[sha1_hash_size];
  if (korvo_sha1_two(stage1, reinterpret_cast<const unsigned char *>(password), length, nullptr,
                     0) == 0 &&
      korvo_sha1_two(stage2, stage1, sha1_hash_size, nullptr, 0) == 0) {
    make_password_from_salt(to, stage2);
  } else {
    to[0] = '\0';  // no digest: an empty text, which no stored hash can equal
  }
  OPENSSL_cleanse(stage1, sizeof(stage1));
}

void make_scrambled_password(char *to, const char *password) {
  ko_make_scrambled_password(to, password, std::strlen(password));
}

// Inverse of make_password_from_salt: text beginning "*0AFF" gives the bytes 0x0A and 0xFF first.
// The text must have its full 41 characters, since neither length nor star is checked.
void get_salt_from_password(unsigned char *binary_out, const char *text_hash) {
  const char *pos = text_hash + 1;  // skip '*'
  for (std::size_t i = 0; i < sha1_hash_size; ++i, pos += 2)
    binary_out[i] = static_cast<unsigned char>((hex_value(pos[0]) << 4) | hex_value(pos[1]));
}

void make_password_from_salt(char *to, const unsigned char *binary_hash) {
  *to++ = '*';
  octet2hex(to, reinterpret_cast<const char *>(binary_hash), sha1_hash_size);
}

// ---- pre-4.1.1 scheme

void hash_password(unsigned long *result_words, const char *password, std::size_t length) {
  // With an empty password the loop changes nothing and the result is the two seeds, whose text
  // form is "5030573512345671".
  unsigned long w1 = hash_seed1;
  unsigned long w2 = hash_seed2;
  unsigned long w3 = hash_seed3;
  for (std::size_t i = 0; i < length; ++i) {
    char c = password[i];
    // Blanks and tabs do not count, so "my pass" and "mypass" have the same hash.
    if (c == ' ' || c == '\t') continue;
    unsigned long b = static_cast<unsigned char>(c);
    // The order matters: w2 takes in the new w1, and w3 grows only after it was used. High bits
    // never flow down into lower ones in these steps, so 32-bit and 64-bit unsigned long give the
    // same 31-bit results.
    w1 ^= (((w1 & hash_mask) + w3) * b) + (w1 << hash_shift);
    w2 += (w2 << hash_shift) ^ w1;
    w3 += b;
  }
  result_words[0] = w1 & word_mask_31;
  result_words[1] = w2 & word_mask_31;
}

void scramble_323(char *to, const char *message, const char *password) {
  // A missing or empty password gives an empty token instead of a scrambled one.
  if (password == nullptr || password[0] == '\0') {
    to[0] = '\0';
    return;
  }
  unsigned long words[2];
  hash_password(words, password, std::strlen(password));
  token_323(to, message, words);
  OPENSSL_cleanse(words, sizeof(words));
}

int check_scramble_323(const char *token, const char *message, const unsigned long *stored_words) {
  // Only tokens of exactly 8 characters are compared, so the empty token that scramble_323 makes
  // for an empty password is refused. The bound of 16 limits how far an unterminated token is
  // read.
  if (strnlen(token, 16) != 8) return 1;
  char expected[9];
  token_323(expected, message, stored_words);
  return std::memcmp(expected, token, 8) != 0 ? 1 : 0;
}

void ko_make_scrambled_password_323(char *to, const char *password, std::size_t length) {
  unsigned long words[2];
  hash_password(words, password, length);
  make_password_from_salt_323(to, words);
}

void make_scrambled_password_323(char *to, const char *password) {
  ko_make_scrambled_password_323(to, password, std::strlen(password));
}

void get_salt_from_password_323(unsigned long *result_words, const char *text_hash) {
  result_words[0] = result_words[1] = 0;
  if (text_hash == nullptr) return;
  std::size_t length = std::strlen(text_hash);
  // Reads a word only if all eight of its digits are there. A text of 8 to 15 characters fills the
  // first word and leaves the second 0; null or shorter text leaves both 0.
  for (std::size_t word = 0; word < 2 && length >= 8 * (word + 1); ++word) {
    unsigned long value = 0;
    for (std::size_t i = 0; i < 8; ++i)
      value = (value << 4) + static_cast<unsigned long>(hex_value(text_hash[8 * word + i]));
    result_words[word] = value;
  }
}

// Zero padding keeps each word at a fixed place for get_salt_from_password_323: 0x1A and 0x2B
// become "0000001a0000002b". to needs 17 bytes.
void make_password_from_salt_323(char *to, const unsigned long *words) {
  std::snprintf(to, scrambled_password_length_323 + 1, "%08lx%08lx", words[0], words[1]);
}
