// Password scrambling: the 4.1 scheme (SHA-1 based) and the pre-4.1.1 scheme (a small private
// hash and generator), with the matching checks, the stored-hash text forms and the generator
// used to make scrambles. Nothing here touches the network or keeps a password beyond the call.
#pragma once

#include <cstddef>

struct rand_struct {
  unsigned long seed1;
  unsigned long seed2;
  unsigned long max_value;
  double max_value_dbl;
};

inline constexpr std::size_t scrambled_password_length = 41;      // "*" + 40 digits
inline constexpr std::size_t scrambled_password_length_323 = 16;  // 16 digits

// 4.1 scheme
void scramble(char *to, const char *message, const char *password);
[[nodiscard]] int check_scramble(const unsigned char *token, const char *message,
                                 const unsigned char *stored_hash_binary);
void make_scrambled_password(char *to, const char *password);
void ko_make_scrambled_password(char *to, const char *password, std::size_t length);
void get_salt_from_password(unsigned char *binary_out, const char *text_hash);
void make_password_from_salt(char *to, const unsigned char *binary_hash);
char *octet2hex(char *to, const char *bytes, std::size_t length);

// pre-4.1.1 scheme
void scramble_323(char *to, const char *message, const char *password);
[[nodiscard]] int check_scramble_323(const char *token, const char *message,
                                     const unsigned long *stored_words);
void hash_password(unsigned long *result_words, const char *password, std::size_t length);
void make_scrambled_password_323(char *to, const char *password);
void ko_make_scrambled_password_323(char *to, const char *password, std::size_t length);
void get_salt_from_password_323(unsigned long *result_words, const char *text_hash);
void make_password_from_salt_323(char *to, const unsigned long *words);

// generator
void randominit(rand_struct *state, unsigned long seed1, unsigned long seed2);
[[nodiscard]] double ko_rnd(rand_struct *state);
void create_random_string(char *to, std::size_t length, rand_struct *state);
