// The tis620 character set (TIS-620 Thai): its byte tables, its Unicode conversion (bytes
// without a character decode to U+FFFD) and its byte collation tis620_bin. The Thai collation
// tis620_thai_ci, which reorders vowels and tone marks, is a module of its own.
#include "charset/handlers.h"
#include "charset/tables/single_byte_tables.h"

namespace {

using uchar = unsigned char;

int mb_wc_tis620(const charset_desc *, ko_wc_t *wc, const uchar *start, const uchar *end) {
  if (start >= end) return cs_result_too_small;
  const ko_wc_t cp = ko_unicode_tis620[*start];
  *wc = (cp != 0 || *start == 0) ? cp : 0xFFFD;
  return 1;
}

int wc_mb_tis620(const charset_desc *, ko_wc_t wc, uchar *start, uchar *end) {
  if (start >= end) return cs_result_too_small;
  if (wc > 0xFFFF) return 0;
  const uchar *page = ko_tis620_from_uni[wc >> 8];
  if (page == nullptr) return 0;
  *start = page[wc & 0xFF];
  return (*start != 0 || wc == 0) ? 1 : 0;
}

}  // namespace

const charset_handler ko_charset_tis620_handler = {
    .init = nullptr,
    .ismbchar = nullptr,
    .mbcharlen = ko_mbcharlen_8bit,
    .numchars = ko_numchars_8bit,
    .charpos = ko_charpos_8bit,
    .well_formed_len = ko_well_formed_len_8bit,
    .lengthsp = ko_lengthsp_8bit,
    .numcells = ko_numcells_8bit,
    .mb_wc = mb_wc_tis620,
    .wc_mb = wc_mb_tis620,
    .ctype = ko_mb_ctype_8bit,
    .caseup_str = ko_caseup_str_8bit,
    .casedn_str = ko_casedn_str_8bit,
    .caseup = ko_caseup_8bit,
    .casedn = ko_casedn_8bit,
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

constinit charset_desc ko_charset_tis620_bin = single_byte_desc(
    89, cs_flag_compiled | cs_flag_binary, "tis620", "tis620_bin",
    single_byte_tables{ko_ctype_tis620, ko_lower_tis620, ko_upper_tis620, ko_unicode_tis620},
    nullptr, &ko_charset_tis620_handler, &ko_collation_8bit_bin_handler);
