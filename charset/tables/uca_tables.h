// Default weight pages of the UCA collations and the rule texts of the tailored ones, generated
// by gen_uca.py: ko_uca_length[page] weights per code point (a list ends at its first 0), a null
// page for code points that take implicit weights.
#pragma once

#include <cstdint>

extern const unsigned char ko_uca_length[256];
extern const std::uint16_t *const ko_uca_weight_pages[256];

extern const char ko_uca_rules_icelandic[];
extern const char ko_uca_rules_latvian[];
extern const char ko_uca_rules_romanian[];
extern const char ko_uca_rules_slovenian[];
extern const char ko_uca_rules_polish[];
extern const char ko_uca_rules_estonian[];
extern const char ko_uca_rules_spanish[];
extern const char ko_uca_rules_swedish[];
extern const char ko_uca_rules_turkish[];
extern const char ko_uca_rules_czech[];
extern const char ko_uca_rules_danish[];
extern const char ko_uca_rules_lithuanian[];
extern const char ko_uca_rules_slovak[];
extern const char ko_uca_rules_spanish2[];
extern const char ko_uca_rules_roman[];
extern const char ko_uca_rules_persian[];
extern const char ko_uca_rules_esperanto[];
extern const char ko_uca_rules_hungarian[];
