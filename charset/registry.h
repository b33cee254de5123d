// Internal steps of the character-set registry, shared with the definition-file reader: storing
// a collation delivered by the file parser, handing out a descriptor, reading one file, and the
// allocator given to init operations. Lookups for callers are in charset/charset.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "charset/charset.h"

void init_available_charsets();
void init_compiled_charsets(unsigned flags);
void add_compiled_collation(charset_desc *cs);
// The last slot of the registry: a definition file's collation with a larger id is left out.
inline constexpr std::uint32_t last_collation_slot = 255;
// Stores a collation read from a definition file; 0 on success, 1 when memory ran out.
[[nodiscard]] int add_collation(charset_desc *scratch);
[[nodiscard]] charset_desc *get_internal_charset(std::uint32_t id, kof flags);
// Reads a definition file and hands it to the parser; false on success.
[[nodiscard]] bool ko_read_charset_file(const char *path, kof flags);
[[nodiscard]] void *cs_alloc(std::size_t size);

// Definition-file parser: calls add_collation for each finished collation; true on a parse error.
// With `failure`, a parse error's message and line are stored there.
struct xml_parse_failure;
using add_collation_function = int (*)(charset_desc *scratch);
[[nodiscard]] bool ko_parse_charset_xml(const char *text, std::size_t length,
                                        add_collation_function add);
[[nodiscard]] bool ko_parse_charset_xml(const char *text, std::size_t length,
                                        add_collation_function add, xml_parse_failure *failure);
