// The gbk character set (simplified Chinese, the two-byte extension of GB 2312) and its
// collations gbk_chinese_ci, which ranks two-byte characters through a fixed order table, and
// gbk_bin. Tables are generated (charset/tables/cjk_gbk.cpp, cjk_collation.cpp).
#include "charset/ctype-cjk.h"

using charset_cjk::in_range;
using charset_cjk::uchar;

namespace {

// The two trail ranges hold 63 and 127 values, 190 in all, which is the row length that weight()
// multiplies by. Changing a range here means changing that factor and the order table with it.
struct shape {
  static constexpr bool is_lead(unsigned c) { return in_range(c, 0x81, 0xFE); }
  // A trail may be an ASCII byte such as a letter or the backslash 0x5C, so a byte below 0x80 is
  // not always a character of its own. Text has to be walked from a character boundary.
  static constexpr bool is_trail(unsigned c) {
    return in_range(c, 0x40, 0x7E) || in_range(c, 0x80, 0xFE);
  }
  static constexpr bool has_katakana = false;
};

// Weight of a valid two-byte character: 0x8100 plus its rank; the trail index skips 0x7F.
unsigned weight(uchar lead, uchar trail) {
  // Trail 0x7E gives 62 and trail 0x80 gives 63, so the rows have no hole. The caller must pass a
  // pair that shape accepts, since nothing here checks the index.
  const unsigned index = trail < 0x7F ? trail - 0x40u : trail - 0x41u;
  // For 0xB0 0xA1 the entry is 47 * 190 + 96 = 9026. The base 0x8100 lifts each two-byte weight
  // above 0xFF, the most a one-byte sort_map entry can hold.
  return 0x8100u + ko_gbk_order[(lead - 0x81u) * 190u + index];
}

}  // namespace

unsigned ismbchar_gbk(const charset_desc *, const char *start, const char *end) {
  return charset_cjk::ismbchar_two_byte<shape>(start, end);
}

unsigned mbcharlen_gbk(const charset_desc *, int first_byte) {
  return charset_cjk::mbcharlen_two_byte<shape>(first_byte);
}

std::size_t ko_well_formed_len_gbk(const charset_desc *, const char *start, const char *end,
                                   std::size_t max_chars, int *error) {
  return charset_cjk::well_formed_two_byte<shape>(start, end, max_chars, error);
}

int ko_mb_wc_gbk(const charset_desc *, ko_wc_t *wc, const uchar *start, const uchar *end) {
  return charset_cjk::decode_two_byte(ko_gbk_to_uni, false, wc, start, end);
}

int ko_wc_mb_gbk(const charset_desc *, ko_wc_t wc, uchar *start, uchar *end) {
  return charset_cjk::encode_two_byte(ko_uni_to_gbk, cs_result_too_small2, wc, start, end);
}

// This comparison, the space-padded one and the sort key below share one shape, sort_map and
// weight function. They must stay in step, or sorting by keys would disagree with comparing
// directly.
int ko_strnncoll_gbk(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                     std::size_t b_length, bool b_is_prefix) {
  return charset_cjk::strnncoll_common<shape>(cs->sort_map, a, a_length, b, b_length, b_is_prefix,
                                              weight);
}

int ko_strnncollsp_gbk(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                       std::size_t b_length) {
  return charset_cjk::strnncollsp_common<shape>(cs->sort_map, a, a_length, b, b_length, weight);
}

std::size_t ko_strnxfrm_gbk(const charset_desc *cs, uchar *destination, std::size_t capacity,
                            const uchar *source, std::size_t source_length) {
  return charset_cjk::strnxfrm_two_byte<shape>(cs->sort_map, destination, capacity, source,
                                               source_length, weight);
}

namespace {

// The entries are matched by position to the fields of charset_handler. Neighbours such as the two
// case_str functions have the same signature, so swapping them would still compile.
const charset_handler gbk_handler = {
    nullptr,           ismbchar_gbk,           mbcharlen_gbk,
    ko_numchars_mb,    ko_charpos_mb,          ko_well_formed_len_gbk,
    ko_lengthsp_8bit,  ko_numcells_8bit,       ko_mb_wc_gbk,
    ko_wc_mb_gbk,      ko_mb_ctype_mb,         ko_caseup_str_mb,
    ko_casedn_str_mb,  ko_caseup_mb,           ko_casedn_mb,
    ko_snprintf_8bit,  ko_long10_to_str_8bit,  ko_longlong10_to_str_8bit,
    ko_fill_8bit,      ko_strntol_8bit,        ko_strntoul_8bit,
    ko_strntoll_8bit,  ko_strntoull_8bit,      ko_strntod_8bit,
    ko_strtoll10_8bit, ko_strntoull10rnd_8bit, ko_scan_8bit,
};

// ko_instr_mb calls strnncoll through this table and so finds text by rank, while ko_wildcmp_mb
// matches a two-byte character by its exact bytes.
const collation_handler gbk_chinese_ci_handler = {
    nullptr,
    ko_strnncoll_gbk,
    ko_strnncollsp_gbk,
    ko_strnxfrm_gbk,
    ko_strnxfrmlen_simple,
    ko_like_range_mb,
    ko_wildcmp_mb,
    ko_strcasecmp_mb,
    ko_instr_mb,
    ko_hash_sort_simple,
    ko_propagate_simple,
};

}  // namespace

charset_desc ko_charset_gbk_chinese_ci = charset_cjk::cjk_desc(
    28, cs_flag_compiled | cs_flag_primary | cs_flag_transform_sort, "gbk", "gbk_chinese_ci",
    ko_sort_gbk, 2, 0xA967, true, &gbk_handler, &gbk_chinese_ci_handler);
// 0xFEFE is the highest lead with the highest trail, the top pair in plain byte order. The ranked
// collation above orders by table instead and therefore names another character, 0xA967.
charset_desc ko_charset_gbk_bin =
    charset_cjk::cjk_desc(87, cs_flag_compiled | cs_flag_binary, "gbk", "gbk_bin", ko_sort_gbk, 2,
                          0xFEFE, true, &gbk_handler, &ko_collation_mb_bin_handler);
