// The table-only single-byte collations (compiled_charsets): the further latin1 collations and
// the latin2 (ISO 8859-2) and cp1250 (code page 1250) collations. They all run on the generic
// 8-bit operations; what sets them apart is their sort map. The Czech collations of latin2 and
// cp1250 order by several passes and are not table-only.
#include "charset/handlers.h"
#include "charset/tables/single_byte_tables.h"

namespace {

constexpr single_byte_tables latin1{ko_ctype_latin1, ko_lower_latin1, ko_upper_latin1,
                                    ko_unicode_latin1};
constexpr single_byte_tables latin2{ko_ctype_latin2, ko_lower_latin2, ko_upper_latin2,
                                    ko_unicode_latin2};
constexpr single_byte_tables cp1250{ko_ctype_cp1250, ko_lower_cp1250, ko_upper_cp1250,
                                    ko_unicode_cp1250};

constexpr std::uint32_t compiled = cs_flag_compiled;

constexpr charset_desc ci(std::uint32_t id, std::uint32_t flags, const char *cs_name,
                          const char *name, const single_byte_tables &t,
                          const unsigned char *sort) {
  return single_byte_desc(id, compiled | flags, cs_name, name, t, sort, &ko_charset_8bit_handler,
                          &ko_collation_8bit_simple_ci_handler);
}

constexpr charset_desc bin(std::uint32_t id, const char *cs_name, const char *name,
                           const single_byte_tables &t) {
  return single_byte_desc(id, compiled | cs_flag_binary, cs_name, name, t, nullptr,
                          &ko_charset_8bit_handler, &ko_collation_8bit_bin_handler);
}

}  // namespace

// In the registration order of these collations; the element with a null name ends the list.
constinit charset_desc compiled_charsets[] = {
    ci(5, 0, "latin1", "latin1_german1_ci", latin1, ko_sort_latin1_german1_ci),
    ci(9, cs_flag_primary, "latin2", "latin2_general_ci", latin2, ko_sort_latin2_general_ci),
    ci(15, 0, "latin1", "latin1_danish_ci", latin1, ko_sort_latin1_danish_ci),
    ci(21, 0, "latin2", "latin2_hungarian_ci", latin2, ko_sort_latin2_hungarian_ci),
    ci(26, cs_flag_primary, "cp1250", "cp1250_general_ci", cp1250, ko_sort_cp1250_general_ci),
    ci(27, 0, "latin2", "latin2_croatian_ci", latin2, ko_sort_latin2_croatian_ci),
    ci(44, 0, "cp1250", "cp1250_croatian_ci", cp1250, ko_sort_cp1250_croatian_ci),
    ci(48, 0, "latin1", "latin1_general_ci", latin1, ko_sort_latin1_general_ci),
    ci(49, cs_flag_case_sensitive, "latin1", "latin1_general_cs", latin1,
       ko_sort_latin1_general_cs),
    bin(66, "cp1250", "cp1250_bin", cp1250),
    bin(77, "latin2", "latin2_bin", latin2),
    ci(94, 0, "latin1", "latin1_spanish_ci", latin1, ko_sort_latin1_spanish_ci),
    ci(99, 0, "cp1250", "cp1250_polish_ci", cp1250, ko_sort_cp1250_polish_ci),
    charset_desc{},
};
