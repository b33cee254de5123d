// The big5 character set (traditional Chinese, two bytes per character) and its two
// collations: big5_chinese_ci, which compares characters by code but builds sort keys by
// stroke-count group, and big5_bin. The conversion tables and the stroke groups are generated
// (charset/tables/cjk_big5.cpp, cjk_collation.cpp); this module only reads them.
#include "charset/ctype-cjk.h"

using charset_cjk::in_range;
using charset_cjk::uchar;

namespace {

struct shape {
  static constexpr bool is_lead(unsigned c) { return in_range(c, 0xA1, 0xF9); }
  static constexpr bool is_trail(unsigned c) {
    return in_range(c, 0x40, 0x7E) || in_range(c, 0xA1, 0xFE);
  }
  static constexpr bool has_katakana = false;
};

// The key code of the stroke-count group of a character; codes in no group (symbols, the
// rows outside the two ideograph levels) share the lowest key.
unsigned stroke_group(uchar lead, uchar trail) {
  const unsigned code = charset_cjk::code_of(lead, trail);
  const big5_stroke_range *first = ko_big5_stroke_groups;
  const big5_stroke_range *last = ko_big5_stroke_groups + ko_big5_stroke_group_count;
  const big5_stroke_range *r = std::upper_bound(
      first, last, code, [](unsigned k, const big5_stroke_range &g) { return k < g.first; });
  if (r != first && code <= (r - 1)->last) return (r - 1)->group;
  return 0xA140;
}

}  // namespace

unsigned ismbchar_big5(const charset_desc *, const char *start, const char *end) {
  return charset_cjk::ismbchar_two_byte<shape>(start, end);
}

unsigned mbcharlen_big5(const charset_desc *, int first_byte) {
  return charset_cjk::mbcharlen_two_byte<shape>(first_byte);
}

std::size_t ko_well_formed_len_big5(const charset_desc *, const char *start, const char *end,
                                    std::size_t max_chars, int *error) {
  return charset_cjk::well_formed_two_byte<shape>(start, end, max_chars, error);
}

int ko_mb_wc_big5(const charset_desc *, ko_wc_t *wc, const uchar *start, const uchar *end) {
  return charset_cjk::decode_two_byte(ko_big5_to_uni, false, wc, start, end);
}

int ko_wc_mb_big5(const charset_desc *, ko_wc_t wc, uchar *start, uchar *end) {
  // big5 reports a two-byte character without room as plain "too small".
  return charset_cjk::encode_two_byte(ko_uni_to_big5, cs_result_too_small, wc, start, end);
}

int ko_strnncoll_big5(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                      std::size_t b_length, bool b_is_prefix) {
  return charset_cjk::strnncoll_common<shape>(cs->sort_map, a, a_length, b, b_length, b_is_prefix,
                                              charset_cjk::code_of);
}

int ko_strnncollsp_big5(const charset_desc *cs, const uchar *a, std::size_t a_length,
                        const uchar *b, std::size_t b_length) {
  return charset_cjk::strnncollsp_common<shape>(cs->sort_map, a, a_length, b, b_length,
                                                charset_cjk::code_of);
}

std::size_t ko_strnxfrm_big5(const charset_desc *cs, uchar *destination, std::size_t capacity,
                             const uchar *source, std::size_t source_length) {
  return charset_cjk::strnxfrm_two_byte<shape>(cs->sort_map, destination, capacity, source,
                                               source_length, stroke_group);
}

namespace {

const charset_handler big5_handler = {
    nullptr,           ismbchar_big5,          mbcharlen_big5,
    ko_numchars_mb,    ko_charpos_mb,          ko_well_formed_len_big5,
    ko_lengthsp_8bit,  ko_numcells_8bit,       ko_mb_wc_big5,
    ko_wc_mb_big5,     ko_mb_ctype_mb,         ko_caseup_str_mb,
    ko_casedn_str_mb,  ko_caseup_mb,           ko_casedn_mb,
    ko_snprintf_8bit,  ko_long10_to_str_8bit,  ko_longlong10_to_str_8bit,
    ko_fill_8bit,      ko_strntol_8bit,        ko_strntoul_8bit,
    ko_strntoll_8bit,  ko_strntoull_8bit,      ko_strntod_8bit,
    ko_strtoll10_8bit, ko_strntoull10rnd_8bit, ko_scan_8bit,
};

const collation_handler big5_chinese_ci_handler = {
    nullptr,
    ko_strnncoll_big5,
    ko_strnncollsp_big5,
    ko_strnxfrm_big5,
    ko_strnxfrmlen_simple,
    ko_like_range_mb,
    ko_wildcmp_mb,
    ko_strcasecmp_mb,
    ko_instr_mb,
    ko_hash_sort_simple,
    ko_propagate_simple,
};

}  // namespace

charset_desc ko_charset_big5_chinese_ci = charset_cjk::cjk_desc(
    1, cs_flag_compiled | cs_flag_primary | cs_flag_transform_sort, "big5", "big5_chinese_ci",
    ko_sort_big5, 2, 0xF9D5, true, &big5_handler, &big5_chinese_ci_handler);
charset_desc ko_charset_big5_bin =
    charset_cjk::cjk_desc(84, cs_flag_compiled | cs_flag_binary, "big5", "big5_bin", ko_sort_big5,
                          2, 0xF9FE, true, &big5_handler, &ko_collation_mb_bin_handler);
