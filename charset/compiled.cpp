// The registration list: every collation compiled into the program, in the order in which the
// registry registers them (a later collation with the same id would replace an earlier one, and
// lookups by name find the lowest id first, so the order is part of the behaviour).
// Adding a compiled collation is one line here: uncomment (or add) its entry, and define its
// descriptor in the module of its character set; the descriptor is declared in handlers.h.
#include "charset/handlers.h"
#include "charset/registry.h"

namespace {

// ===================== COMPILED COLLATIONS: ONE LINE PER COLLATION =====================
// Commented entries are collations whose modules are not part of the library yet.
charset_desc *const compiled_collations[] = {
    &ko_charset_bin,                       //  63 binary
    &ko_charset_filename,                  //  17 filename
    &ko_charset_latin1,                    //   8 latin1_swedish_ci
    &ko_charset_latin1_bin,                //  47 latin1_bin
    &ko_charset_latin1_german2_ci,         //  31 latin1_german2_ci
    &ko_charset_big5_chinese_ci,           //   1 big5_chinese_ci
    &ko_charset_big5_bin,                  //  84 big5_bin
    &ko_charset_cp1250_czech_cs,           //  34 cp1250_czech_cs
    &ko_charset_cp932_japanese_ci,         //  95 cp932_japanese_ci
    &ko_charset_cp932_bin,                 //  96 cp932_bin
    &ko_charset_latin2_czech_cs,           //   2 latin2_czech_cs
    &ko_charset_eucjpms_japanese_ci,       //  97 eucjpms_japanese_ci
    &ko_charset_eucjpms_bin,               //  98 eucjpms_bin
    &ko_charset_euckr_korean_ci,           //  19 euckr_korean_ci
    &ko_charset_euckr_bin,                 //  85 euckr_bin
    &ko_charset_gb2312_chinese_ci,         //  24 gb2312_chinese_ci
    &ko_charset_gb2312_bin,                //  86 gb2312_bin
    &ko_charset_gbk_chinese_ci,            //  28 gbk_chinese_ci
    &ko_charset_gbk_bin,                   //  87 gbk_bin
    &ko_charset_sjis_japanese_ci,          //  13 sjis_japanese_ci
    &ko_charset_sjis_bin,                  //  88 sjis_bin
    &ko_charset_tis620_thai_ci,            //  18 tis620_thai_ci
    &ko_charset_tis620_bin,                //  89 tis620_bin
    &ko_charset_ucs2_general_ci,           //  35 ucs2_general_ci
    &ko_charset_ucs2_bin,                  //  90 ucs2_bin
    &ko_charset_ucs2_general_korvo500_ci,  // 159 ucs2_general_korvo500_ci
    &ko_charset_ucs2_unicode_ci,           // 128 ucs2_unicode_ci
    &ko_charset_ucs2_uca_tailored[0],      // 129 ucs2_icelandic_ci
    &ko_charset_ucs2_uca_tailored[1],      // 130 ucs2_latvian_ci
    &ko_charset_ucs2_uca_tailored[2],      // 131 ucs2_romanian_ci
    &ko_charset_ucs2_uca_tailored[3],      // 132 ucs2_slovenian_ci
    &ko_charset_ucs2_uca_tailored[4],      // 133 ucs2_polish_ci
    &ko_charset_ucs2_uca_tailored[5],      // 134 ucs2_estonian_ci
    &ko_charset_ucs2_uca_tailored[6],      // 135 ucs2_spanish_ci
    &ko_charset_ucs2_uca_tailored[7],      // 136 ucs2_swedish_ci
    &ko_charset_ucs2_uca_tailored[8],      // 137 ucs2_turkish_ci
    &ko_charset_ucs2_uca_tailored[9],      // 138 ucs2_czech_ci
    &ko_charset_ucs2_uca_tailored[10],     // 139 ucs2_danish_ci
    &ko_charset_ucs2_uca_tailored[11],     // 140 ucs2_lithuanian_ci
    &ko_charset_ucs2_uca_tailored[12],     // 141 ucs2_slovak_ci
    &ko_charset_ucs2_uca_tailored[13],     // 142 ucs2_spanish2_ci
    &ko_charset_ucs2_uca_tailored[14],     // 143 ucs2_roman_ci
    &ko_charset_ucs2_uca_tailored[15],     // 144 ucs2_persian_ci
    &ko_charset_ucs2_uca_tailored[16],     // 145 ucs2_esperanto_ci
    &ko_charset_ucs2_uca_tailored[17],     // 146 ucs2_hungarian_ci
    &ko_charset_ujis_japanese_ci,          //  12 ujis_japanese_ci
    &ko_charset_ujis_bin,                  //  91 ujis_bin
    &ko_charset_utf8_general_ci,           //  33 utf8_general_ci
    &ko_charset_utf8_bin,                  //  83 utf8_bin
    &ko_charset_utf8_general_korvo500_ci,  // 223 utf8_general_korvo500_ci
    &ko_charset_utf8_unicode_ci,           // 192 utf8_unicode_ci
    &ko_charset_utf8_uca_tailored[0],      // 193 utf8_icelandic_ci
    &ko_charset_utf8_uca_tailored[1],      // 194 utf8_latvian_ci
    &ko_charset_utf8_uca_tailored[2],      // 195 utf8_romanian_ci
    &ko_charset_utf8_uca_tailored[3],      // 196 utf8_slovenian_ci
    &ko_charset_utf8_uca_tailored[4],      // 197 utf8_polish_ci
    &ko_charset_utf8_uca_tailored[5],      // 198 utf8_estonian_ci
    &ko_charset_utf8_uca_tailored[6],      // 199 utf8_spanish_ci
    &ko_charset_utf8_uca_tailored[7],      // 200 utf8_swedish_ci
    &ko_charset_utf8_uca_tailored[8],      // 201 utf8_turkish_ci
    &ko_charset_utf8_uca_tailored[9],      // 202 utf8_czech_ci
    &ko_charset_utf8_uca_tailored[10],     // 203 utf8_danish_ci
    &ko_charset_utf8_uca_tailored[11],     // 204 utf8_lithuanian_ci
    &ko_charset_utf8_uca_tailored[12],     // 205 utf8_slovak_ci
    &ko_charset_utf8_uca_tailored[13],     // 206 utf8_spanish2_ci
    &ko_charset_utf8_uca_tailored[14],     // 207 utf8_roman_ci
    &ko_charset_utf8_uca_tailored[15],     // 208 utf8_persian_ci
    &ko_charset_utf8_uca_tailored[16],     // 209 utf8_esperanto_ci
    &ko_charset_utf8_uca_tailored[17],     // 210 utf8_hungarian_ci
};
// Followed by the table-only collations of compiled_charsets (ctype-simple.cpp), in their order:
// latin1_german1_ci, latin2_general_ci, latin1_danish_ci, latin2_hungarian_ci,
// cp1250_general_ci, latin2_croatian_ci, cp1250_croatian_ci, latin1_general_ci,
// latin1_general_cs, cp1250_bin, latin2_bin, latin1_spanish_ci, cp1250_polish_ci.
// =======================================================================================

}  // namespace

void init_compiled_charsets(unsigned) {
  for (charset_desc *cs : compiled_collations) add_compiled_collation(cs);
  for (charset_desc *cs = compiled_charsets; cs->collation_name != nullptr; ++cs)
    add_compiled_collation(cs);
}
