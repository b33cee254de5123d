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

using sha1_digest = std::array<std::uint8_t, 20>;

sha1_digest sha1(std::string_view a, std::string_view b = {});

// Two 31-bit words of the pre-4.1.1 hash.
struct old_hash_value {
  std::uint32_t w1 = 0;
  std::uint32_t w2 = 0;
  bool operator==(const old_hash_value &) const = default;
};

old_hash_value old_hash(std::string_view text);
std::string old_hash_text(const old_hash_value &h);  // 16 lower-case hex digits
// The 8-character pre-4.1.1 token for a stored hash and the first 8 scramble bytes.
std::string old_token(const old_hash_value &stored, std::string_view scramble8);

// One account. Accounts made from a clear password hold both stored forms, so that they can
// log in under either protocol profile; old-only accounts force the 0xFE switch.
struct account {
  std::string name;
  bool empty_password = false;
  std::optional<sha1_digest> stage2;  // SHA1(SHA1(password))
  old_hash_value old;

  static account from_password(std::string name, std::string_view password);
  static account old_only(std::string name, std::string_view password);
};

std::string stage2_text(const sha1_digest &stage2);  // "*" + 40 upper-case hex digits

bool check_token_v41(std::string_view token, std::string_view scramble20,
                     const sha1_digest &stage2);
[[nodiscard]] bool check_token_old(std::string_view token, std::string_view scramble8,
                                   const old_hash_value &stored);

// 20 printable bytes, none of them zero.
std::string make_scramble();

}  // namespace kots
