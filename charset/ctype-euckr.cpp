// The euckr character set (Korean: KS X 1001 in EUC form together with the extended code that
// fills leads 0x81-0xC6 with trails 0x41-0x5A, 0x61-0x7A and 0x81-0xFE) and its collations
// euckr_korean_ci (byte weights through sort_map) and euckr_bin. Tables:
// charset/tables/cjk_euckr.cpp.
#include "charset/ctype-cjk.h"

using charset_cjk::in_range;
using charset_cjk::uchar;

namespace {

// Recognises and converts two-byte Korean text and registers two collations over it. The byte
// ranges here drive character detection, length and well-formedness through the shared two-byte
// templates, while conversion to and from Unicode goes by the tables instead. Both paths meet in
// one character set handler, which the two descriptors at the end share.
struct shape {
  // Leads run to 0xFE, past the extended code's last lead 0xC6, because the KS X 1001 rows lie
  // there too.
  static constexpr bool is_lead(unsigned c) { return in_range(c, 0x81, 0xFE); }
  static constexpr bool is_trail(unsigned c) {
    // The gaps matter: 0x81 0x5A is a pair, but 0x81 0x5B is not. Trails can be ASCII letters, so
    // a byte such as 0x41 is a letter of its own only when no lead claims it.
    return in_range(c, 0x41, 0x5A) || in_range(c, 0x61, 0x7A) || in_range(c, 0x81, 0xFE);
  }
  static constexpr bool has_katakana = false;
};

}  // namespace

unsigned ismbchar_euc_kr(const charset_desc *, const char *start, const char *end) {
  return charset_cjk::ismbchar_two_byte<shape>(start, end);
}

unsigned mbcharlen_euc_kr(const charset_desc *, int first_byte) {
  return charset_cjk::mbcharlen_two_byte<shape>(first_byte);
}

std::size_t ko_well_formed_len_euckr(const charset_desc *, const char *start, const char *end,
                                     std::size_t max_chars, int *error) {
  return charset_cjk::well_formed_two_byte<shape>(start, end, max_chars, error);
}

int ko_mb_wc_euc_kr(const charset_desc *, ko_wc_t *wc, const uchar *start, const uchar *end) {
  // The shape is not passed here, so changing its ranges leaves the conversion as it was.
  return charset_cjk::decode_two_byte(ko_euckr_to_uni, false, wc, start, end);
}

int ko_wc_mb_euc_kr(const charset_desc *, ko_wc_t wc, uchar *start, uchar *end) {
  return charset_cjk::encode_two_byte(ko_uni_to_euckr, cs_result_too_small2, wc, start, end);
}

namespace {

// Entries are matched by position, so their order must follow the fields of charset_handler; the
// leading null is init.
const charset_handler euckr_handler = {
    nullptr,           ismbchar_euc_kr,        mbcharlen_euc_kr,
    ko_numchars_mb,    ko_charpos_mb,          ko_well_formed_len_euckr,
    ko_lengthsp_8bit,  ko_numcells_8bit,       ko_mb_wc_euc_kr,
    ko_wc_mb_euc_kr,   ko_mb_ctype_mb,         ko_caseup_str_mb,
    ko_casedn_str_mb,  ko_caseup_mb,           ko_casedn_mb,
    ko_snprintf_8bit,  ko_long10_to_str_8bit,  ko_longlong10_to_str_8bit,
    ko_fill_8bit,      ko_strntol_8bit,        ko_strntoul_8bit,
    ko_strntoll_8bit,  ko_strntoull_8bit,      ko_strntod_8bit,
    ko_strtoll10_8bit, ko_strntoull10rnd_8bit, ko_scan_8bit,
};

const collation_handler euckr_korean_ci_handler = {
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

charset_desc ko_charset_euckr_korean_ci = charset_cjk::cjk_desc(
    19, cs_flag_compiled | cs_flag_primary, "euckr", "euckr_korean_ci", ko_upper_ascii, 2, 0xFEFE,
    false, &euckr_handler, &euckr_korean_ci_handler);
// Differs from the collation above in id, name, flag and collation handler; 0xFEFE pairs the
// highest lead with the highest trail.
charset_desc ko_charset_euckr_bin = charset_cjk::cjk_desc(
    85, cs_flag_compiled | cs_flag_binary, "euckr", "euckr_bin", ko_upper_ascii, 2, 0xFEFE, false,
    &euckr_handler, &ko_collation_mb_bin_handler);
