// The sjis character set (Japanese Shift_JIS: JIS X 0208 in two bytes, half-width katakana in
// one) and its collations sjis_japanese_ci and sjis_bin. Bytes below 0x80 are ASCII, so 0x5C is
// the backslash; the backslash is written as the two-byte 0x81 0x5F, because a lone 0x5C inside
// text that peers read as Shift_JIS may be taken for a yen sign. Tables:
// charset/tables/cjk_sjis.cpp.
#include "charset/ctype-cjk.h"

using charset_cjk::uchar;

using shape = charset_cjk::shift_jis_shape;

// The descriptor goes unused because the lead and trail ranges are fixed at compile time by shape.
// Unlike mbcharlen_sjis, which sees one byte alone, this takes the whole range and so can look at
// the second byte too.
unsigned ismbchar_sjis(const charset_desc *, const char *start, const char *end) {
  return charset_cjk::ismbchar_two_byte<shape>(start, end);
}

unsigned mbcharlen_sjis(const charset_desc *, int first_byte) {
  return charset_cjk::mbcharlen_two_byte<shape>(first_byte);
}

std::size_t ko_well_formed_len_sjis(const charset_desc *, const char *start, const char *end,
                                    std::size_t max_chars, int *error) {
  return charset_cjk::well_formed_two_byte<shape>(start, end, max_chars, error);
}

std::size_t ko_numcells_sjis(const charset_desc *, const char *start, const char *end) {
  return charset_cjk::numcells_shift_jis(start, end);
}

int ko_mb_wc_sjis(const charset_desc *, ko_wc_t *wc, const uchar *start, const uchar *end) {
  return charset_cjk::decode_two_byte(ko_sjis_to_uni, true, wc, start, end);
}

// U+005C must be caught before the table lookup, or the result would depend on what ko_uni_to_sjis
// holds for it.
int ko_wc_mb_sjis(const charset_desc *, ko_wc_t wc, uchar *start, uchar *end) {
  if (wc == 0x5C) {
    // Both checks come before any write, so a failed call leaves the buffer untouched. With no
    // room the result is cs_result_too_small; with exactly one byte left it is
    // cs_result_too_small2.
    if (start >= end) return cs_result_too_small;
    if (end - start < 2) return cs_result_too_small2;
    start[0] = 0x81;
    start[1] = 0x5F;
    return 2;
  }
  return charset_cjk::encode_two_byte(ko_uni_to_sjis, cs_result_too_small2, wc, start, end);
}

int ko_strnncoll_sjis(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                      std::size_t b_length, bool b_is_prefix) {
  return charset_cjk::strnncoll_position<shape>(cs->sort_map, a, a_length, b, b_length,
                                                b_is_prefix);
}

int ko_strnncollsp_sjis(const charset_desc *cs, const uchar *a, std::size_t a_length,
                        const uchar *b, std::size_t b_length) {
  return charset_cjk::strnncollsp_position<shape>(cs->sort_map, a, a_length, b, b_length);
}

// Keys have to order strings as the two comparisons above do, so all three read the same
// cs->sort_map; a change to the weighting of one must be made in the others.
std::size_t ko_strnxfrm_sjis(const charset_desc *cs, uchar *destination, std::size_t capacity,
                             const uchar *source, std::size_t source_length) {
  return charset_cjk::strnxfrm_two_byte<shape>(cs->sort_map, destination, capacity, source,
                                               source_length, charset_cjk::code_of);
}

namespace {

// The entries are positional, so their order must follow the fields of charset_handler; swapping
// ko_caseup_mb and ko_casedn_mb, for example, would go unnoticed.
const charset_handler sjis_handler = {
    nullptr,           ismbchar_sjis,          mbcharlen_sjis,
    ko_numchars_mb,    ko_charpos_mb,          ko_well_formed_len_sjis,
    ko_lengthsp_8bit,  ko_numcells_sjis,       ko_mb_wc_sjis,
    ko_wc_mb_sjis,     ko_mb_ctype_mb,         ko_caseup_str_mb,
    ko_casedn_str_mb,  ko_caseup_mb,           ko_casedn_mb,
    ko_snprintf_8bit,  ko_long10_to_str_8bit,  ko_longlong10_to_str_8bit,
    ko_fill_8bit,      ko_strntol_8bit,        ko_strntoul_8bit,
    ko_strntoll_8bit,  ko_strntoull_8bit,      ko_strntod_8bit,
    ko_strtoll10_8bit, ko_strntoull10rnd_8bit, ko_scan_8bit,
};

// Pattern matching and substring search need the multi-byte versions: a trail byte can equal an
// ASCII character, as in 0x81 0x5F, whose second byte alone would read as the underscore wildcard.
const collation_handler sjis_japanese_ci_handler = {
    nullptr,
    ko_strnncoll_sjis,
    ko_strnncollsp_sjis,
    ko_strnxfrm_sjis,
    ko_strnxfrmlen_simple,
    ko_like_range_mb,
    ko_wildcmp_mb,
    ko_strcasecmp_8bit,
    ko_instr_mb,
    ko_hash_sort_simple,
    ko_propagate_simple,
};

}  // namespace

// 0xFCFC joins the highest Shift_JIS lead byte, 0xFC, with the highest trail byte, also 0xFC.
charset_desc ko_charset_sjis_japanese_ci = charset_cjk::cjk_desc(
    13, cs_flag_compiled | cs_flag_primary | cs_flag_transform_sort, "sjis", "sjis_japanese_ci",
    ko_upper_ascii, 2, 0xFCFC, true, &sjis_handler, &sjis_japanese_ci_handler);
// Shares sjis_handler, so conversion and character lengths match sjis_japanese_ci; only ordering
// differs, and the sjis comparison and key functions above are not in its handler.
charset_desc ko_charset_sjis_bin =
    charset_cjk::cjk_desc(88, cs_flag_compiled | cs_flag_binary, "sjis", "sjis_bin", ko_upper_ascii,
                          2, 0xFCFC, true, &sjis_handler, &ko_collation_mb_bin_handler);
