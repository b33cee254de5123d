// Fuzz target: the first input byte picks a compiled collation, the rest is the text. Both
// escaping routines write into buffers of exactly the capacity they are given; the backslash
// form must read back to the input; decoding, counting and case conversion walk the text
// without reading past its end (the sanitizers check the bounds).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "charset/charset.h"

namespace {

std::vector<charset_desc *> &collations() {
  static std::vector<charset_desc *> all = [] {
    std::vector<charset_desc *> v;
    for (std::uint32_t id = 1; id <= 254; ++id)
      if (get_charset_name(id)[0] != '?')
        if (charset_desc *cs = get_charset(id, kof_no_flags)) v.push_back(cs);
    return v;
  }();
  return all;
}

// Reads the escaped literal back as the server's lexer does (see the escaping tests).
std::vector<char> read_back(const charset_desc *cs, const char *p, const char *end) {
  std::vector<char> value;
  while (p < end) {
    if (cs->charset_ops->ismbchar != nullptr) {
      const unsigned n = cs->charset_ops->ismbchar(cs, p, end);
      if (n > 0) {
        value.insert(value.end(), p, p + n);
        p += n;
        continue;
      }
    }
    if (*p == '\\' && p + 1 < end) {
      const char d = p[1];
      value.push_back(d == '0' ? '\0' : d == 'n' ? '\n' : d == 'r' ? '\r' : d == 'Z' ? '\x1A' : d);
      p += 2;
      continue;
    }
    if (*p == '\'') std::abort();  // a bare quote would end the literal
    value.push_back(*p++);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  auto &all = collations();
  const charset_desc *cs = all[data[0] % all.size()];
  const std::vector<char> text(data + 1, data + size);
  const std::size_t n = text.size();

  std::vector<char> full(2 * n + 1);
  const std::size_t length = escape_string_for_korvo(cs, full.data(), 0, text.data(), n);
  if (length == cs_escape_overflow || length > 2 * n) std::abort();
  // ucs2 text is never a literal (the client refuses it as a connection set): its escaping is
  // only held to the bounds.
  if (cs->min_char_bytes == 1 && read_back(cs, full.data(), full.data() + length) != text)
    std::abort();
  const std::size_t capacity = 1 + (n != 0 ? data[size - 1] % (2 * n + 1) : 0);
  std::vector<char> small(capacity);
  // A short buffer either holds the whole escaped text or reports the overflow; both end in a NUL.
  for (const std::size_t written :
       {escape_string_for_korvo(cs, small.data(), capacity, text.data(), n),
        escape_quotes_for_korvo(cs, small.data(), capacity, text.data(), n)}) {
    if (written != cs_escape_overflow && (written >= capacity || small[written] != '\0'))
      std::abort();
  }

  // Exact-size copy so that an over-read of the end is caught.
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[n != 0 ? n : 1]);
  if (n != 0) std::memcpy(bytes.get(), text.data(), n);
  const unsigned char *p = bytes.get();
  const unsigned char *end = p + n;
  while (p < end) {
    ko_wc_t wc = 0;
    const int r = cs->charset_ops->mb_wc(cs, &wc, p, end);
    p += r > 0 ? r : 1;
  }
  const char *s = reinterpret_cast<const char *>(bytes.get());
  cs->charset_ops->numchars(cs, s, s + n);
  int error = 0;
  cs->charset_ops->well_formed_len(cs, s, s + n, n, &error);
  std::vector<char> nul_terminated(text);
  nul_terminated.push_back('\0');
  if (cs->collation_ops->strcasecmp != nullptr)
    cs->collation_ops->strcasecmp(cs, nul_terminated.data(), nul_terminated.data());
  return 0;
}
