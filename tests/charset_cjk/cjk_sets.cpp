// The set table of the East Asian tests and its helpers. Every documented difference from the C
// library's iconv is listed here, next to the set it belongs to, with the reason.
#include "cjk_sets.h"

#include <gtest/gtest.h>

#include <cstring>

namespace cjktest {

namespace {

bool in(std::uint32_t v, std::uint32_t first, std::uint32_t last) {
  return v >= first && v <= last;
}

// The C library passes a lone byte from 0x80 up through as a control character (or, in gbk,
// 0x80 as the euro sign); in these sets such a byte is a lead byte or nothing.
const char *lone_high_byte(std::uint32_t code, int ours) {
  // Only a byte that our decoder rejects (zero or negative) gets the reason. One that it accepts,
  // such as 0xB1 in sjis with result 1, returns nullptr and stays an undocumented difference.
  return code >= 0x80 && code <= 0xFF && ours <= 0 ? "a lone byte from 0x80 up is no character"
                                                   : nullptr;
}

const char *plain(std::uint32_t code, int ours, std::uint32_t, std::optional<std::uint32_t>) {
  return lone_high_byte(code, ours);
}

const char *big5(std::uint32_t code, int ours, std::uint32_t, std::optional<std::uint32_t>) {
  // Needs a negative result, as for 0x8140, which big5 decodes to -2. A result of 0 falls through,
  // and lone_high_byte then gives nullptr because the code is above 0xFF.
  if (code > 0xFF && ours < 0 && !in(code, 0xA140, 0xC7FC) && !in(code, 0xC940, 0xF9DC))
    return "codes outside 0xA140-0xC7FC and 0xC940-0xF9DC are not decoded";
  return lone_high_byte(code, ours);
}

const char *sjis(std::uint32_t code, int ours, std::uint32_t wc, std::optional<std::uint32_t>) {
  if ((code == 0x5C || code == 0x7E) && ours == 1 && wc == code)
    return "bytes below 0x80 are ASCII (0x5C backslash, 0x7E tilde)";
  return lone_high_byte(code, ours);
}

const char *euc_jp(std::uint32_t code, int ours, std::uint32_t wc,
                   std::optional<std::uint32_t> glibc) {
  // The row byte sits in the middle of a three-byte code and at the top of a two-byte one:
  // 0x8FF5A1 and 0xF5A1 both give 0xF5. One-byte codes give row 0.
  const unsigned row = code > 0xFFFF ? (code >> 8) & 0xFF : code >> 8;
  // Ten rows of 94 characters in each of the two planes make 1880 code points, 0xE000 to 0xE757.
  // The excuse holds only where the C library decodes nothing; two differing values are still a
  // difference.
  if (ours > 1 && row >= 0xF5 && wc >= 0xE000 && wc <= 0xE757 && !glibc)
    return "user-defined rows 0xF5-0xFE map to the private use area";
  return lone_high_byte(code, ours);
}

}  // namespace

const std::vector<cjk_set> &all_sets() {
  // Built once, on the first call, so the returned reference stays valid for the whole run. The
  // initializers follow the field order of cjk_set.
  static const std::vector<cjk_set> sets = {
      {"big5", "big5_chinese_ci", "big5_bin", "BIG5", 2, false, 2, big5},
      {"cp932", "cp932_japanese_ci", "cp932_bin", "CP932", 2, true, 398, plain},
      {"sjis", "sjis_japanese_ci", "sjis_bin", "SJIS", 2, true, 0, sjis},
      {"gbk", "gbk_chinese_ci", "gbk_bin", "GBK", 2, false, 0, plain},
      {"gb2312", "gb2312_chinese_ci", "gb2312_bin", "EUC-CN", 2, false, 0, plain},
      {"euckr", "euckr_korean_ci", "euckr_bin", "CP949", 2, false, 0, plain},
      {"ujis", "ujis_japanese_ci", "ujis_bin", "EUC-JP", 3, false, 0, euc_jp},
      {"eucjpms", "eucjpms_japanese_ci", "eucjpms_bin", "EUC-JP-MS", 3, false, 24, euc_jp},
  };
  return sets;
}

// The lookup result is passed on unchecked, so callers must test for nullptr, as the fixture's
// SetUp does.
charset_desc *ci_of(const cjk_set &set) {
  return get_charset_by_name(set.ci, kof_no_flags);
}
charset_desc *bin_of(const cjk_set &set) {
  return get_charset_by_name(set.bin, kof_no_flags);
}

glibc_decoder::glibc_decoder(const char *from) : cd_(iconv_open("UCS-4LE", from)) {
  // The failure is recorded but construction goes on, so the object can exist with an invalid
  // handle. The destructor and decode both test for that value before using it.
  if (cd_ == reinterpret_cast<iconv_t>(-1)) ADD_FAILURE() << "iconv_open " << from;
}

glibc_decoder::~glibc_decoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

std::optional<std::uint32_t> glibc_decoder::decode(const unsigned char *s, std::size_t n) {
  if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Null buffers put the descriptor back into its initial state, so an earlier rejected input
  // cannot affect this one.
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  // iconv takes a non-const input pointer, hence the copy. n must be at most 4; the codes of these
  // sets are 1 to 3 bytes long.
  char in_buffer[4];
  std::memcpy(in_buffer, s, n);
  unsigned char out_buffer[16];
  char *in_ptr = in_buffer;
  char *out_ptr = reinterpret_cast<char *>(out_buffer);
  std::size_t in_left = n;
  std::size_t out_left = sizeof out_buffer;
  const std::size_t r = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
  // Success means no error, no input left over and exactly one 4-byte unit written. An input that
  // decodes to two code points writes 8 bytes and is reported as nothing.
  if (r == static_cast<std::size_t>(-1) || in_left != 0 || sizeof out_buffer - out_left != 4)
    return std::nullopt;
  // UCS-4LE stores the low byte first: AC 20 00 00 becomes 0x20AC.
  return static_cast<std::uint32_t>(out_buffer[0]) | (std::uint32_t{out_buffer[1]} << 8) |
         (std::uint32_t{out_buffer[2]} << 16) | (std::uint32_t{out_buffer[3]} << 24);
}

bytes code_bytes(std::uint32_t code) {
  bytes b;
  // Leading zero bytes are dropped: 0x8FB0A1 gives three bytes, 0x955C two and 0xB1 one. Code 0
  // still gives a single NUL byte.
  if (code > 0xFFFF) b.push_back(static_cast<char>(code >> 16));
  if (code > 0xFF) b.push_back(static_cast<char>((code >> 8) & 0xFF));
  b.push_back(static_cast<char>(code & 0xFF));
  return b;
}

namespace {

char unescape(char c) {
  switch (c) {
    case '0':
      return '\0';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 'Z':
      return '\x1A';
    default:
      return c;
  }
}

}  // namespace

namespace {

enum class quoting { backslash, doubled };

// The one lexer walk: a complete multi-byte character is taken whole before any byte of it can
// be read as a quote or a backslash; only the single-byte rule differs between the two forms.
std::optional<bytes> read_back(const charset_desc *cs, const bytes &literal, quoting form) {
  bytes out;
  const char *p = literal.data();
  const char *const end = p + literal.size();
  while (p < end) {
    const unsigned n = cs->charset_ops->ismbchar(cs, p, end);
    if (n > 0) {
      out.append(p, n);
      p += n;
    } else if (form == quoting::backslash && *p == '\\') {
      if (p + 1 == end) return std::nullopt;
      out.push_back(unescape(p[1]));
      p += 2;
    } else if (form == quoting::backslash && (*p == '\'' || *p == '"')) {
      return std::nullopt;
    } else if (form == quoting::doubled && *p == '\'') {
      if (p + 1 == end || p[1] != '\'') return std::nullopt;
      out.push_back('\'');
      p += 2;
    } else {
      out.push_back(*p++);
    }
  }
  return out;
}

}  // namespace

std::optional<bytes> read_back_backslash(const charset_desc *cs, const bytes &literal) {
  return read_back(cs, literal, quoting::backslash);
}

std::optional<bytes> read_back_doubled(const charset_desc *cs, const bytes &literal) {
  return read_back(cs, literal, quoting::doubled);
}

}  // namespace cjktest
