// The filename character set: an encoding of Unicode text that uses only letters, digits, "_"
// and "@" escapes, so that any database or table name can become a file name. Characters of
// five ranges (Latin, Greek, Cyrillic, Hebrew and more; Latin extended additional; Roman
// numerals; circled letters; full-width forms) are "@" and two code bytes from the generated
// tables, all others "@" and four lower-case hexadecimal digits. It is an internal set (hidden):
// its collation is the general utf8 one over the encoded bytes.
#include "charset/handlers.h"
#include "charset/tables/filename_tables.h"
#include "charset/tables/single_byte_tables.h"

namespace {

using uchar = unsigned char;

bool is_safe(ko_wc_t wc) {
  return wc == 0 || (wc >= '0' && wc <= '9') || (wc >= 'A' && wc <= 'Z') || wc == '_' ||
         (wc >= 'a' && wc <= 'z');
}

unsigned code_of(ko_wc_t wc) {
  for (const filename_range &r : ko_filename_ranges) {
    if (wc >= r.first && wc <= r.last) return r.codes[wc - r.first];
  }
  return 0;
}

int hex_value(uchar b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

int ko_wc_mb_filename(const charset_desc *, ko_wc_t wc, uchar *start, uchar *end) {
  if (start >= end) return cs_result_too_small;
  if (is_safe(wc)) {
    *start = static_cast<uchar>(wc);
    return 1;
  }
  if (wc > 0xFFFF) return cs_result_illegal;
  if (const unsigned c = code_of(wc); c != 0) {
    if (end - start < 3) return cs_result_too_small3;
    start[0] = '@';
    start[1] = static_cast<uchar>(0x30 + c / 80);
    start[2] = static_cast<uchar>(0x30 + c % 80);
    return 3;
  }
  if (end - start < 5) return -105;
  start[0] = '@';
  for (int i = 0; i < 4; ++i)
    start[1 + i] = static_cast<uchar>(hex_digits[(wc >> (12 - 4 * i)) & 0xF]);
  return 5;
}

int ko_mb_wc_filename(const charset_desc *, ko_wc_t *wc, const uchar *start, const uchar *end) {
  if (start >= end) return cs_result_too_small;
  const uchar b0 = start[0];
  if (is_safe(b0)) {
    *wc = b0;
    return 1;
  }
  if (b0 != '@') return cs_result_illegal;
  if (end - start < 3) return cs_result_too_small3;
  const uchar b1 = start[1];
  const uchar b2 = start[2];
  if (b1 >= 0x30 && b1 < 0x80 && b2 >= 0x30 && b2 < 0x80) {
    const ko_wc_t code = ko_filename_reverse[(b1 - 0x30) * 80 + (b2 - 0x30)];
    if (code != 0) {
      *wc = code;
      return 3;
    }
    if (b1 == '@' && b2 == '@') {
      *wc = 0;
      return 3;
    }
  }
  if (end - start < 5) return cs_result_too_small4;
  ko_wc_t value = 0;
  for (int i = 1; i <= 4; ++i) {
    const int v = hex_value(start[i]);
    if (v < 0) return cs_result_illegal;
    value = (value << 4) | static_cast<ko_wc_t>(v);
  }
  *wc = value;
  return 5;
}

const charset_handler ko_charset_filename_handler = {
    .init = nullptr,
    .ismbchar = ko_ismbchar_utf8,
    .mbcharlen = ko_mbcharlen_utf8,
    .numchars = ko_numchars_mb,
    .charpos = ko_charpos_mb,
    .well_formed_len = ko_well_formed_len_mb,
    .lengthsp = ko_lengthsp_8bit,
    .numcells = ko_numcells_mb,
    .mb_wc = ko_mb_wc_filename,
    .wc_mb = ko_wc_mb_filename,
    .ctype = ko_mb_ctype_mb,
    .caseup_str = ko_caseup_str_utf8,
    .casedn_str = ko_casedn_str_utf8,
    .caseup = ko_caseup_utf8,
    .casedn = ko_casedn_utf8,
    .snprintf = ko_snprintf_8bit,
    .long10_to_str = ko_long10_to_str_8bit,
    .longlong10_to_str = ko_longlong10_to_str_8bit,
    .fill = ko_fill_8bit,
    .strntol = ko_strntol_8bit,
    .strntoul = ko_strntoul_8bit,
    .strntoll = ko_strntoll_8bit,
    .strntoull = ko_strntoull_8bit,
    .strntod = ko_strntod_8bit,
    .strtoll10 = ko_strtoll10_8bit,
    .strntoull10rnd = ko_strntoull10rnd_8bit,
    .scan = ko_scan_8bit,
};

namespace {

constexpr charset_desc filename_desc() {
  charset_desc d = single_byte_desc(
      17,
      cs_flag_compiled | cs_flag_primary | cs_flag_transform_sort | cs_flag_unicode |
          cs_flag_hidden,
      "filename", "filename",
      single_byte_tables{ko_ctype_ascii, ko_lower_ascii, ko_upper_ascii, nullptr}, nullptr,
      &ko_charset_filename_handler, &ko_collation_utf8_general_ci_handler);
  d.max_char_bytes = 5;
  d.highest_sort_char = 0xFFFF;
  return d;
}

}  // namespace

constinit charset_desc ko_charset_filename = filename_desc();
