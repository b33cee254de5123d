// SHA-1 (FIPS 180-1) for the password scrambles: a small streaming context over OpenSSL's
// digest interface, so the scramble code never sees the library's types. It computes nothing
// else and keeps no state between contexts.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t sha1_hash_size = 20;

// 0 on success in every call; non-zero means the digest library failed (no memory).
struct korvo_sha1_context {
  void *digest_state;  // the library's context, owned; released by korvo_sha1_result
};

[[nodiscard]] int korvo_sha1_reset(korvo_sha1_context *context);
[[nodiscard]] int korvo_sha1_input(korvo_sha1_context *context, const unsigned char *data,
                                   std::size_t length);
[[nodiscard]] int korvo_sha1_result(korvo_sha1_context *context,
                                    unsigned char digest[sha1_hash_size]);

// One-shot digest of the concatenation of two byte runs (the second may be empty).
[[nodiscard]] int korvo_sha1_two(unsigned char digest[sha1_hash_size], const unsigned char *first,
                                 std::size_t first_length, const unsigned char *second,
                                 std::size_t second_length);
