// The ujis character set (EUC-JP: JIS X 0208 in two bytes, half-width katakana after 0x8E, JIS
// X 0212 after 0x8F, user-defined rows in the private use area) and its collations
// ujis_japanese_ci (byte weights through sort_map) and ujis_bin. It also owns the display-cell
// count that ujis and eucjpms share. Tables: charset/tables/cjk_ujis.cpp.
#include "charset/ctype-cjk.h"

using charset_cjk::uchar;

namespace {

const charset_cjk::euc_jp_tables ujis_tables{ko_ujis_to_uni, ko_ujis3_to_uni, ko_uni_to_ujis,
                                             ko_uni_to_ujis3};

}  // namespace

unsigned ismbchar_ujis(const charset_desc *, const char *start, const char *end) {
  return charset_cjk::ismbchar_euc_jp(start, end);
}

unsigned mbcharlen_ujis(const charset_desc *, int first_byte) {
  return charset_cjk::mbcharlen_euc_jp(first_byte);
}

std::size_t ko_well_formed_len_ujis(const charset_desc *, const char *start, const char *end,
                                    std::size_t max_chars, int *error) {
  return charset_cjk::well_formed_euc_jp(start, end, max_chars, error, true);
}

// 0x8E + katakana is one cell, 0x8F + two bytes two cells, any other byte from 0x80 up starts a
// two-byte character of two cells.
std::size_t ko_numcells_eucjp(const charset_desc *, const char *start, const char *end) {
  const auto *s = reinterpret_cast<const uchar *>(start);
  const auto *e = reinterpret_cast<const uchar *>(end);
  std::size_t cells = 0;
  while (s < e) {
    std::ptrdiff_t step = 1;
    if (*s == 0x8E) {
      step = 2;
      cells += 1;
    } else if (*s == 0x8F) {
      step = 3;
      cells += 2;
    } else if (*s >= 0x80) {
      step = 2;
      cells += 2;
    } else {
      cells += 1;
    }
    s += std::min(step, e - s);
  }
  return cells;
}

int ko_mb_wc_euc_jp(const charset_desc *, ko_wc_t *wc, const uchar *start, const uchar *end) {
  return charset_cjk::decode_euc_jp(ujis_tables, wc, start, end);
}

int ko_wc_mb_euc_jp(const charset_desc *, ko_wc_t wc, uchar *start, uchar *end) {
  return charset_cjk::encode_euc_jp(ujis_tables, wc, start, end);
}

namespace {

const charset_handler ujis_handler = {
    nullptr,           ismbchar_ujis,          mbcharlen_ujis,
    ko_numchars_mb,    ko_charpos_mb,          ko_well_formed_len_ujis,
    ko_lengthsp_8bit,  ko_numcells_eucjp,      ko_mb_wc_euc_jp,
    ko_wc_mb_euc_jp,   ko_mb_ctype_mb,         ko_caseup_str_mb,
    ko_casedn_str_mb,  ko_caseup_mb,           ko_casedn_mb,
    ko_snprintf_8bit,  ko_long10_to_str_8bit,  ko_longlong10_to_str_8bit,
    ko_fill_8bit,      ko_strntol_8bit,        ko_strntoul_8bit,
    ko_strntoll_8bit,  ko_strntoull_8bit,      ko_strntod_8bit,
    ko_strtoll10_8bit, ko_strntoull10rnd_8bit, ko_scan_8bit,
};

const collation_handler ujis_japanese_ci_handler = {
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

charset_desc ko_charset_ujis_japanese_ci = charset_cjk::cjk_desc(
    12, cs_flag_compiled | cs_flag_primary, "ujis", "ujis_japanese_ci", ko_upper_ascii, 3, 0xFEFE,
    false, &ujis_handler, &ujis_japanese_ci_handler);
charset_desc ko_charset_ujis_bin =
    charset_cjk::cjk_desc(91, cs_flag_compiled | cs_flag_binary, "ujis", "ujis_bin", ko_upper_ascii,
                          3, 0xFEFE, false, &ujis_handler, &ko_collation_mb_bin_handler);
