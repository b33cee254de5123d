// The gb2312 character set (simplified Chinese, GB 2312 in its EUC form: lead 0xA1-0xF7 and
// trail 0xA1-0xFE) and its collations gb2312_chinese_ci (byte weights through sort_map) and
// gb2312_bin. Decoding takes the two bytes as they stand: a pair whose trail is below 0xA1
// (an ASCII byte, a quote among them) is no character, whatever its low seven bits say.
#include "charset/ctype-cjk.h"

using charset_cjk::in_range;
using charset_cjk::uchar;

namespace {

struct shape {
  static constexpr bool is_lead(unsigned c) { return in_range(c, 0xA1, 0xF7); }
  static constexpr bool is_trail(unsigned c) { return in_range(c, 0xA1, 0xFE); }
  static constexpr bool has_katakana = false;
};

}  // namespace

unsigned ismbchar_gb2312(const charset_desc *, const char *start, const char *end) {
  return charset_cjk::ismbchar_two_byte<shape>(start, end);
}

unsigned mbcharlen_gb2312(const charset_desc *, int first_byte) {
  return charset_cjk::mbcharlen_two_byte<shape>(first_byte);
}

std::size_t ko_well_formed_len_gb2312(const charset_desc *, const char *start, const char *end,
                                      std::size_t max_chars, int *error) {
  return charset_cjk::well_formed_two_byte<shape>(start, end, max_chars, error);
}

int ko_mb_wc_gb2312(const charset_desc *, ko_wc_t *wc, const uchar *start, const uchar *end) {
  return charset_cjk::decode_two_byte(ko_gb2312_to_uni, false, wc, start, end);
}

int ko_wc_mb_gb2312(const charset_desc *, ko_wc_t wc, uchar *start, uchar *end) {
  return charset_cjk::encode_two_byte(ko_uni_to_gb2312, cs_result_too_small2, wc, start, end);
}

namespace {

const charset_handler gb2312_handler = {
    nullptr,           ismbchar_gb2312,        mbcharlen_gb2312,
    ko_numchars_mb,    ko_charpos_mb,          ko_well_formed_len_gb2312,
    ko_lengthsp_8bit,  ko_numcells_8bit,       ko_mb_wc_gb2312,
    ko_wc_mb_gb2312,   ko_mb_ctype_mb,         ko_caseup_str_mb,
    ko_casedn_str_mb,  ko_caseup_mb,           ko_casedn_mb,
    ko_snprintf_8bit,  ko_long10_to_str_8bit,  ko_longlong10_to_str_8bit,
    ko_fill_8bit,      ko_strntol_8bit,        ko_strntoul_8bit,
    ko_strntoll_8bit,  ko_strntoull_8bit,      ko_strntod_8bit,
    ko_strtoll10_8bit, ko_strntoull10rnd_8bit, ko_scan_8bit,
};

const collation_handler gb2312_chinese_ci_handler = {
    nullptr,
    ko_strnncoll_simple,
    ko_strnncollsp_simple,
    ko_strnxfrm_simple,
    ko_strnxfrmlen_simple,
    ko_like_range_mb,
    ko_wildcmp_mb,
    ko_strcasecmp_mb,
    ko_instr_mb,
    ko_hash_sort_simple,
    ko_propagate_simple,
};

}  // namespace

charset_desc ko_charset_gb2312_chinese_ci = charset_cjk::cjk_desc(
    24, cs_flag_compiled | cs_flag_primary, "gb2312", "gb2312_chinese_ci", ko_sort_gbk, 2, 0xF7FE,
    false, &gb2312_handler, &gb2312_chinese_ci_handler);
charset_desc ko_charset_gb2312_bin = charset_cjk::cjk_desc(
    86, cs_flag_compiled | cs_flag_binary, "gb2312", "gb2312_bin", ko_sort_gbk, 2, 0xF7FE, false,
    &gb2312_handler, &ko_collation_mb_bin_handler);
