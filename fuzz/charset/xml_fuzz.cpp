// Fuzz target: arbitrary bytes as a character-set definition file. The parser must stay within
// the input (an exact-size copy, not NUL-terminated), and every collation it delivers must carry
// terminated names and rules; a rules text that reaches a UCA init must never crash it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "charset/handlers.h"
#include "charset/registry.h"

namespace {

// The init's tables, freed after each input.
std::vector<void *> blocks;

void *tracked(std::size_t size) {
  void *p = std::malloc(size);
  if (p != nullptr) blocks.push_back(p);
  return p;
}

int check_collation(charset_desc *scratch) {
  for (const char *text : {scratch->charset_name, scratch->collation_name, scratch->description,
                           scratch->rules_text}) {
    if (text != nullptr && std::strlen(text) > 1023) std::abort();
  }
  if (scratch->rules_text != nullptr) {
    charset_desc uca = ko_charset_utf8_unicode_ci;
    uca.rules_text = scratch->rules_text;
    uca.collation_ops->init(&uca, tracked);
    for (void *p : blocks) std::free(p);
    blocks.clear();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::unique_ptr<char[]> copy(new char[size != 0 ? size : 1]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  // A syntax error is a fine answer to fuzz input; what is checked is every collation delivered.
  static_cast<void>(ko_parse_charset_xml(copy.get(), size, check_collation));
  return 0;
}
