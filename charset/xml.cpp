// Entry point of the character-set definition-file reader. This library carries no reader for
// definition files yet: every file counts as not parsed, so the registry holds exactly the
// compiled collations, which is also what it holds when the character-sets directory has no
// "Index.xml".
#include "charset/registry.h"

bool ko_parse_charset_xml(const char *, std::size_t, add_collation_function) {
  return true;
}
