// The eucjpms character set (EUC-JP with the vendor extensions of code page 932: row 13 of
// symbols in two bytes, extra ideographs in the three-byte rows 0x8F 0xF3-0xF4, and the code
// page's choices for a few symbols such as the wave dash) and its collations
// eucjpms_japanese_ci (byte weights through sort_map) and eucjpms_bin. A character cut off by
// the end of the input ends the well-formed walk without counting as malformed. Tables:
// charset/tables/cjk_eucjpms.cpp; the display-cell count is ujis's.
#include "charset/ctype-cjk.h"

using charset_cjk::uchar;

namespace {

const charset_cjk::euc_jp_tables eucjpms_tables{ko_eucjpms_to_uni, ko_eucjpms3_to_uni,
                                                ko_uni_to_eucjpms, ko_uni_to_eucjpms3};

}  // namespace

unsigned ismbchar_eucjpms(const charset_desc *, const char *start, const char *end) {
  return charset_cjk::ismbchar_euc_jp(start, end);
}

unsigned mbcharlen_eucjpms(const charset_desc *, int first_byte) {
  return charset_cjk::mbcharlen_euc_jp(first_byte);
}

std::size_t ko_well_formed_len_eucjpms(const charset_desc *, const char *start, const char *end,
                                       std::size_t max_chars, int *error) {
  return charset_cjk::well_formed_euc_jp(start, end, max_chars, error, false);
}

int ko_mb_wc_eucjpms(const charset_desc *, ko_wc_t *wc, const uchar *start, const uchar *end) {
  return charset_cjk::decode_euc_jp(eucjpms_tables, wc, start, end);
}

int ko_wc_mb_eucjpms(const charset_desc *, ko_wc_t wc, uchar *start, uchar *end) {
  return charset_cjk::encode_euc_jp(eucjpms_tables, wc, start, end);
}

namespace {

const charset_handler eucjpms_handler = {
    nullptr,           ismbchar_eucjpms,       mbcharlen_eucjpms,
    ko_numchars_mb,    ko_charpos_mb,          ko_well_formed_len_eucjpms,
    ko_lengthsp_8bit,  ko_numcells_eucjp,      ko_mb_wc_eucjpms,
    ko_wc_mb_eucjpms,  ko_mb_ctype_mb,         ko_caseup_str_mb,
    ko_casedn_str_mb,  ko_caseup_mb,           ko_casedn_mb,
    ko_snprintf_8bit,  ko_long10_to_str_8bit,  ko_longlong10_to_str_8bit,
    ko_fill_8bit,      ko_strntol_8bit,        ko_strntoul_8bit,
    ko_strntoll_8bit,  ko_strntoull_8bit,      ko_strntod_8bit,
    ko_strtoll10_8bit, ko_strntoull10rnd_8bit, ko_scan_8bit,
};

const collation_handler eucjpms_japanese_ci_handler = {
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

charset_desc ko_charset_eucjpms_japanese_ci = charset_cjk::cjk_desc(
    97, cs_flag_compiled | cs_flag_primary, "eucjpms", "eucjpms_japanese_ci", ko_upper_ascii, 3,
    0xFEFE, false, &eucjpms_handler, &eucjpms_japanese_ci_handler);
charset_desc ko_charset_eucjpms_bin = charset_cjk::cjk_desc(
    98, cs_flag_compiled | cs_flag_binary, "eucjpms", "eucjpms_bin", ko_upper_ascii, 3, 0xFEFE,
    false, &eucjpms_handler, &ko_collation_mb_bin_handler);
