// SHA-1 over OpenSSL's digest interface (see sha1.h). The context owns one digest state, freed
// when the result is taken or when a step fails.
#include "libkorvo/sha1.h"

#include <openssl/evp.h>

namespace {

EVP_MD_CTX *state_of(korvo_sha1_context *context) {
  return static_cast<EVP_MD_CTX *>(context->digest_state);
}

// Frees the state and nulls the pointer, so a later input or result call stops at its null check
// instead of using freed memory.
int fail(korvo_sha1_context *context) {
  EVP_MD_CTX_free(state_of(context));
  context->digest_state = nullptr;
  return 1;
}

}  // namespace

int korvo_sha1_reset(korvo_sha1_context *context) {
  EVP_MD_CTX *state = EVP_MD_CTX_new();
  context->digest_state = state;
  if (state == nullptr) return 1;
  if (EVP_DigestInit_ex(state, EVP_sha1(), nullptr) != 1) return fail(context);
  return 0;
}

int korvo_sha1_input(korvo_sha1_context *context, const unsigned char *data, std::size_t length) {
  if (context->digest_state == nullptr) return 1;
  // An empty run skips the library call, so data is not read when length is 0.
  if (length != 0 && EVP_DigestUpdate(state_of(context), data, length) != 1) return fail(context);
  return 0;
}

int korvo_sha1_result(korvo_sha1_context *context, unsigned char digest[sha1_hash_size]) {
  if (context->digest_state == nullptr) return 1;
  unsigned int produced = 0;
  int ok = EVP_DigestFinal_ex(state_of(context), digest, &produced);
  EVP_MD_CTX_free(state_of(context));
  context->digest_state = nullptr;
  // Success needs a finished digest of exactly 20 bytes. The state is gone either way, so the
  // context must be reset before further use.
  return ok == 1 && produced == sha1_hash_size ? 0 : 1;
}

int korvo_sha1_two(unsigned char digest[sha1_hash_size], const unsigned char *first,
                   std::size_t first_length, const unsigned char *second,
                   std::size_t second_length) {
  korvo_sha1_context context{};
  // The chain stops at the first step that fails, and a failing step leaves no state behind, so
  // the early return has nothing to free.
  if (korvo_sha1_reset(&context) != 0 || korvo_sha1_input(&context, first, first_length) != 0 ||
      korvo_sha1_input(&context, second, second_length) != 0)
    return 1;
  return korvo_sha1_result(&context, digest);
}
