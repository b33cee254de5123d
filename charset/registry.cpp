// The registry of character sets and collations: the table all_charsets indexed by collation
// id, its construction from the compiled collations and "Index.xml", storing collations read
// from definition files, handing out ready descriptors, the lookups by id and name, the
// character-sets directory, and the lexer maps of each descriptor.
// It has no lock: the system builds and uses it from one thread.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "charset/handlers.h"
#include "charset/registry.h"
#include "charset/xml.h"
#include "kosys/errors.h"
#include "kosys/files.h"
#include "kosys/init.h"
#include "kosys/paths.h"
#include "kosys/strings.h"

// Keeps one descriptor per collation in a table indexed by id, filled first with the compiled
// collations and then with entries from definition files, which either rename a compiled one or
// build a new one from copied tables. Apart from the default set, a request for a descriptor
// builds the table on first use, finds an id and passes through get_internal_charset, which may
// read the set's own file, runs the init operations and marks the descriptor ready. File reading
// comes back into the table through the parser, which calls add_collation for a finished
// collation. The table, the initialised flag and each descriptor's state flags are the state these
// steps share.
charset_desc *all_charsets[cs_all_charsets_size];
// 1 once the table is built; free_charsets puts it back to 0, which makes the next lookup build
// again.
int charsets_initialized = 0;
// Bound to a compiled descriptor at compile time, so get_charset can return it before the registry
// exists.
constinit charset_desc *default_charset_info = &ko_charset_latin1;
// When set, this directory replaces the one derived from the installation layout.
const char *charsets_dir = nullptr;

namespace {

using uchar = unsigned char;

// Installation layout the character-sets directory is derived from.
constexpr const char *share_directory = "/usr/local/korvo/share";
constexpr const char *home_directory = "/usr/local/korvo";
constexpr const char *charsets_subdirectory = "charsets/";
constexpr const char *index_file = "Index.xml";
constexpr std::size_t max_definition_file = 1024 * 1024;
// The lookups by name and get_charset stop here. add_collation also accepts id 255, which only
// get_charset_name can then see.
constexpr std::uint32_t last_lookup_id = 254;

// Room for the directory (at most 511 characters plus its "/"), a file name and the NUL.
constexpr std::size_t path_buffer_size = cs_dir_buffer_size;

// Ignores case by way of the compiled latin1 descriptor, not a table slot, so it works while the
// table is still being filled.
bool names_equal(const char *a, const char *b) {
  return ko_charset_latin1.collation_ops->strcasecmp(&ko_charset_latin1, a, b) == 0;
}

void index_path(char *buffer) {
  char *end = get_charsets_dir(buffer);
  // The bound is what the directory left of the buffer, less one byte held back for the NUL.
  strxnmov(end, path_buffer_size - 1 - static_cast<std::size_t>(end - buffer), index_file, nullptr);
}

// The flag is set only after the build returns. Anything called during the build must therefore
// stay away from this function: with the flag still 0, it would start another build inside the
// first one, without end.
void ensure_registry() {
  if (charsets_initialized != 1) {
    init_available_charsets();
    charsets_initialized = 1;
  }
}

// The id of the first collation of that name in slots 0 to 254, or 0. It does not build the
// registry: add_collation calls it while the registry is being built from "Index.xml".
std::uint32_t find_collation_id(const char *collation_name) {
  for (std::uint32_t id = 0; id <= last_lookup_id; ++id) {
    const charset_desc *cs = all_charsets[id];
    if (cs == nullptr || cs->collation_name == nullptr) continue;
    if (names_equal(cs->collation_name, collation_name)) return cs->id;
  }
  return 0;
}

// A once-allocated copy of text; null only when text is null or memory ran out.
const char *once_copy(const char *text) {
  return ko_once_strdup(text, kof_report);
}

// count is in entries, not bytes: 256 entries of a 16-bit unicode map copy 512 bytes.
template <class T>
const T *once_table(const T *table, std::size_t count) {
  return static_cast<const T *>(ko_once_memdup(table, count * sizeof(T), kof_report));
}

struct buffer_release {
  void operator()(unsigned char *p) const { ko_no_flags_free(p); }
};

// Stores the parts of a file-defined single-byte collation that depend on its tables.
void finish_single_byte(charset_desc *slot) {
  slot->charset_ops = &ko_charset_8bit_handler;
  // The binary flag must already be merged into the slot here, because it picks the comparison
  // handler and also decides below whether a missing sort map is acceptable.
  slot->collation_ops = (slot->state_flags & cs_flag_binary) != 0
                            ? &ko_collation_8bit_bin_handler
                            : &ko_collation_8bit_simple_ci_handler;
  slot->min_char_bytes = 1;
  slot->max_char_bytes = 1;
  // Loaded means that the slot has everything it needs. An entry that gives only names and an id
  // stays without the flag, which is what makes get_internal_charset read the set's own file
  // later.
  if (slot->charset_name != nullptr && slot->unicode_map != nullptr && slot->ctype_map != nullptr &&
      slot->upper_map != nullptr && slot->lower_map != nullptr && slot->id != 0 &&
      slot->collation_name != nullptr &&
      (slot->sort_map != nullptr || (slot->state_flags & cs_flag_binary) != 0))
    slot->state_flags |= cs_flag_loaded;
  slot->state_flags |= cs_flag_available;
  const uchar *sort = slot->sort_map;
  // Case counts when "A" sorts before "a" and "a" still before "B", as with weights 1, 2, 3. Plain
  // byte order fails the second test, since 0x61 is above 0x42, and leaves the flag off.
  if (sort != nullptr && sort[0x41] < sort[0x61] && sort[0x61] < sort[0x42])
    slot->state_flags |= cs_flag_case_sensitive;
  // One entry above 0x7F is enough to keep the flag off.
  if (slot->unicode_map != nullptr && std::all_of(slot->unicode_map, slot->unicode_map + 256,
                                                  [](std::uint16_t wc) { return wc <= 0x7F; }))
    slot->state_flags |= cs_flag_pure_ascii;
}

// A Unicode collation from a file has no operations of its own. It borrows the model's, together
// with the character lengths and sort bounds that those operations go with, and counts as loaded
// without any byte tables.
void take_unicode_handlers(charset_desc *slot, const charset_desc &model) {
  slot->charset_ops = model.charset_ops;
  slot->collation_ops = model.collation_ops;
  slot->transform_factor = model.transform_factor;
  slot->lowest_sort_char = model.lowest_sort_char;
  slot->highest_sort_char = model.highest_sort_char;
  slot->min_char_bytes = model.min_char_bytes;
  slot->max_char_bytes = model.max_char_bytes;
  slot->state_flags |=
      cs_flag_available | cs_flag_unicode | cs_flag_transform_sort | cs_flag_loaded;
}

// The compiled UCA collation whose operations a definition-file collation of a Unicode set
// takes: ucs2_unicode_ci (id 128) or utf8_unicode_ci (id 192), when it is registered.
const charset_desc *unicode_model(const char *charset_name) {
  // Every name but ucs2 selects slot 192, so the caller has to check that the set is ucs2 or utf8.
  const charset_desc *model = all_charsets[std::strcmp(charset_name, "ucs2") == 0 ? 128 : 192];
  return model != nullptr && (model->state_flags & cs_flag_compiled) != 0 ? model : nullptr;
}

}  // namespace

void *cs_alloc(std::size_t size) {
  return ko_once_alloc(size, kof_report);
}

// The mask keeps the index within 256 slots: an id of 300 would land in slot 44. A later collation
// for the same slot replaces the earlier one.
void add_compiled_collation(charset_desc *cs) {
  all_charsets[cs->id & 0xFF] = cs;
  cs->state_flags |= cs_flag_available;
}

void init_available_charsets() {
  std::fill(std::begin(all_charsets), std::end(all_charsets), nullptr);
  init_compiled_charsets(0);
  for (charset_desc *&slot : all_charsets) {
    if (slot != nullptr && slot->ctype_map != nullptr && init_state_maps(slot)) slot = nullptr;
  }
  ko_end_free_charsets = free_charsets;
  char path[path_buffer_size];
  index_path(path);
  // The index is optional: without it (or with an unreadable one) the compiled sets serve, and
  // a file that does not parse has been reported inside with its name and line.
  static_cast<void>(ko_read_charset_file(path, kof_no_flags));
}

// Only the flag changes. The table keeps its pointers until the next build clears it.
void free_charsets() {
  charsets_initialized = 0;
}

namespace {

// A definition file that is not a regular file (a FIFO, a device, a directory) would block the
// read or never end: it is left out as a missing one is, and said so whatever the caller's
// flags, since the directory was named by the user and the collations it should add are gone.
void report_not_regular(const char *path) {
  ko_printf_error(gerr_charset, "Character set file '%s' is not a regular file; it is left out", 0,
                  path);
}

}  // namespace

bool ko_read_charset_file(const char *path, kof flags) {
  struct stat status {};
  if (ko_stat(path, &status, flags) == nullptr) return true;
  if (!S_ISREG(status.st_mode)) {
    report_not_regular(path);
    return true;
  }
  // Opened without waiting for a writer, in case the name now stands for a FIFO; what was opened
  // is looked at again before anything is read.
  const int fd = ko_open(path, O_RDONLY | O_NONBLOCK, flags);
  if (fd < 0) return true;
  struct fd_close {
    int fd;
    kof flags;
    // Only read from: a failed close loses nothing, and the caller's flags report it.
    ~fd_close() { static_cast<void>(ko_close(fd, flags)); }
  } const closer{fd, flags};
  if (fstat(fd, &status) != 0) return true;
  if (!S_ISREG(status.st_mode)) {
    report_not_regular(path);
    return true;
  }
  if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > max_definition_file)
    return true;
  const auto size = static_cast<std::size_t>(status.st_size);
  std::unique_ptr<unsigned char, buffer_release> buffer(
      static_cast<unsigned char *>(ko_malloc(size != 0 ? size : 1, flags)));
  if (buffer == nullptr) return true;
  const std::size_t got = size != 0 ? ko_read(fd, buffer.get(), size, flags) : 0;
  if (got != size) return true;
  // Collations finished before a syntax error stay registered and the file counts as read; the
  // error is reported with the file and line, whatever the caller's flags, so that a broken file
  // is never passed over in silence. So is a collation left out for its id, which a lookup
  // could only call unknown.
  xml_parse_failure failure{};
  const bool parse_failed = ko_parse_charset_xml(reinterpret_cast<const char *>(buffer.get()), size,
                                                 add_collation, &failure);
  if (failure.out_of_range_id != 0)
    ko_printf_error(gerr_charset,
                    "Collation '%s' in '%s' at line %u has id %u, out of the range 1 to %u; it is "
                    "left out",
                    0, failure.out_of_range_name, path,
                    static_cast<unsigned>(failure.out_of_range_line), failure.out_of_range_id,
                    static_cast<unsigned>(last_collation_slot));
  if (parse_failed)
    ko_printf_error(gerr_charset, "Error while parsing '%s' at line %u: %s", 0, path,
                    static_cast<unsigned>(failure.line), failure.text);
  return false;
}

int add_collation(charset_desc *scratch) {
  if (scratch->collation_name == nullptr) return 0;
  if (scratch->id == 0) {
    const std::uint32_t id = find_collation_id(scratch->collation_name);
    scratch->id = id;
    if (id == 0) return 0;
  }
  if (scratch->id > last_collation_slot) return 0;
  charset_desc *&slot = all_charsets[scratch->id];
  if (slot == nullptr) {
    auto *fresh = static_cast<charset_desc *>(ko_once_alloc(sizeof(charset_desc), kof_no_flags));
    if (fresh == nullptr) return 1;
    *fresh = charset_desc{};
    slot = fresh;
  }
  if (scratch->primary_id == scratch->id) scratch->state_flags |= cs_flag_primary;
  if (scratch->binary_id == scratch->id) scratch->state_flags |= cs_flag_binary;
  slot->state_flags |= scratch->state_flags;

  if ((slot->state_flags & cs_flag_compiled) != 0) {
    slot->id = scratch->id;
    if (scratch->description != nullptr &&
        (slot->description = once_copy(scratch->description)) == nullptr)
      return 1;
    if (scratch->charset_name != nullptr &&
        (slot->charset_name = once_copy(scratch->charset_name)) == nullptr)
      return 1;
    if ((slot->collation_name = once_copy(scratch->collation_name)) == nullptr) return 1;
  } else {
    slot->id = scratch->id;
    if (scratch->charset_name != nullptr &&
        (slot->charset_name = once_copy(scratch->charset_name)) == nullptr)
      return 1;
    if ((slot->collation_name = once_copy(scratch->collation_name)) == nullptr) return 1;
    if (scratch->description != nullptr &&
        (slot->description = once_copy(scratch->description)) == nullptr)
      return 1;
    if (scratch->ctype_map != nullptr &&
        (slot->ctype_map = once_table(scratch->ctype_map, 257)) == nullptr)
      return 1;
    if (scratch->lower_map != nullptr &&
        (slot->lower_map = once_table(scratch->lower_map, 256)) == nullptr)
      return 1;
    if (scratch->upper_map != nullptr &&
        (slot->upper_map = once_table(scratch->upper_map, 256)) == nullptr)
      return 1;
    if (scratch->sort_map != nullptr &&
        (slot->sort_map = once_table(scratch->sort_map, 256)) == nullptr)
      return 1;
    if (scratch->unicode_map != nullptr &&
        (slot->unicode_map = once_table(scratch->unicode_map, 256)) == nullptr)
      return 1;
    if (scratch->rules_text != nullptr &&
        (slot->rules_text = once_copy(scratch->rules_text)) == nullptr)
      return 1;
    slot->upcase_growth = 1;
    slot->downcase_growth = 1;
    slot->case_pages = ko_unicase_default;
    if (scratch->charset_name != nullptr && (std::strcmp(scratch->charset_name, "ucs2") == 0 ||
                                             std::strcmp(scratch->charset_name, "utf8") == 0)) {
      // Without its compiled model the collation stays registered but is never handed out.
      if (const charset_desc *model = unicode_model(scratch->charset_name)) {
        take_unicode_handlers(slot, *model);
      }
    } else {
      finish_single_byte(slot);
    }
    // The lexer maps ask the set's operations about lead bytes, so they are built once the
    // operations are in place.
    if (scratch->ctype_map != nullptr && slot->charset_ops != nullptr && init_state_maps(slot))
      return 1;
  }
  scratch->id = 0;
  scratch->primary_id = 0;
  scratch->binary_id = 0;
  scratch->collation_name = nullptr;
  scratch->sort_map = nullptr;
  scratch->state_flags = 0;
  return 0;
}

charset_desc *get_internal_charset(std::uint32_t id, kof flags) {
  charset_desc *cs = all_charsets[id];
  if (cs == nullptr) return nullptr;
  if ((cs->state_flags & cs_flag_ready) != 0) return cs;
  if ((cs->state_flags & (cs_flag_compiled | cs_flag_loaded)) == 0 && cs->charset_name != nullptr) {
    char path[path_buffer_size];
    char *end = get_charsets_dir(path);
    strxnmov(end, path_buffer_size - 1 - static_cast<std::size_t>(end - path), cs->charset_name,
             ".xml", nullptr);
    // Whether the file delivered this collation shows in its state flags, looked at next.
    static_cast<void>(ko_read_charset_file(path, flags));
  }
  if ((cs->state_flags & cs_flag_available) == 0) return nullptr;
  if ((cs->state_flags & cs_flag_ready) != 0) return cs;
  if (cs->charset_ops == nullptr || cs->collation_ops == nullptr) return nullptr;
  if (cs->charset_ops->init != nullptr && cs->charset_ops->init(cs, cs_alloc) != 0) return nullptr;
  if (cs->collation_ops->init != nullptr && cs->collation_ops->init(cs, cs_alloc) != 0)
    return nullptr;
  cs->state_flags |= cs_flag_ready;
  return cs;
}

charset_desc *get_charset(std::uint32_t id, kof flags) {
  // The default set is returned without building the registry or running init operations.
  if (id == default_charset_info->id) return default_charset_info;
  ensure_registry();
  charset_desc *cs = nullptr;
  if (id != 0 && id <= last_lookup_id) cs = get_internal_charset(id, flags);
  if (cs == nullptr && (flags & kof_report) != 0) {
    char path[path_buffer_size];
    index_path(path);
    // A 32-bit id has at most 10 digits, so with "#" and the NUL 12 of the 16 bytes are used. Id
    // 300 is reported as "#300".
    char name[16];
    name[0] = '#';
    int10_to_str(static_cast<long>(id), name + 1, 10);
    ko_error(gerr_charset, 0, name, path);
  }
  return cs;
}

std::uint32_t get_charset_number(const char *charset_name, std::uint32_t required_flags) {
  ensure_registry();
  for (std::uint32_t id = 0; id <= last_lookup_id; ++id) {
    const charset_desc *cs = all_charsets[id];
    if (cs == nullptr || cs->charset_name == nullptr) continue;
    // One of the given flags is enough, and passing 0 matches nothing. With the primary flag the
    // result is the set's default collation.
    if ((cs->state_flags & required_flags) == 0) continue;
    if (names_equal(cs->charset_name, charset_name)) return cs->id;
  }
  return 0;
}

std::uint32_t get_collation_number(const char *collation_name) {
  ensure_registry();
  return find_collation_id(collation_name);
}

charset_desc *get_charset_by_csname(const char *charset_name, std::uint32_t required_flags,
                                    kof flags) {
  const std::uint32_t id = get_charset_number(charset_name, required_flags);
  charset_desc *cs = id != 0 ? get_internal_charset(id, flags) : nullptr;
  if (cs == nullptr && (flags & kof_report) != 0) {
    char path[path_buffer_size];
    index_path(path);
    ko_error(gerr_charset, 0, charset_name, path);
  }
  return cs;
}

charset_desc *get_charset_by_name(const char *collation_name, kof flags) {
  const std::uint32_t id = get_collation_number(collation_name);
  charset_desc *cs = id != 0 ? get_internal_charset(id, flags) : nullptr;
  if (cs == nullptr && (flags & kof_report) != 0) {
    char path[path_buffer_size];
    index_path(path);
    ko_error(gerr_collation, 0, collation_name, path);
  }
  return cs;
}

// Returns the name of the collation, not of its character set, and "?" instead of null.
const char *get_charset_name(std::uint32_t id) {
  ensure_registry();
  if (id >= cs_all_charsets_size) return "?";
  const charset_desc *cs = all_charsets[id];
  // Comparing the ids rejects a descriptor that the mask in add_compiled_collation put into
  // another id's slot.
  if (cs != nullptr && cs->id == id && cs->collation_name != nullptr) return cs->collation_name;
  return "?";
}

// True means that the fallback was taken. Nothing is reported, so the caller decides whether an
// unknown name is an error.
bool resolve_charset(const char *charset_name, charset_desc *fallback, charset_desc **result) {
  *result = get_charset_by_csname(charset_name, cs_flag_primary, kof_no_flags);
  if (*result != nullptr) return false;
  *result = fallback;
  return true;
}

bool resolve_collation(const char *collation_name, charset_desc *fallback, charset_desc **result) {
  *result = get_charset_by_name(collation_name, kof_no_flags);
  if (*result != nullptr) return false;
  *result = fallback;
  return true;
}

// Two collations of one set count as the same. Set names are compared exactly here, with case,
// unlike in the lookups.
bool ko_charset_same(const charset_desc *a, const charset_desc *b) {
  return a == b || (a->charset_name != nullptr && b->charset_name != nullptr &&
                    std::strcmp(a->charset_name, b->charset_name) == 0);
}

// Returns the end of the text written, where callers append a file name. The buffer needs
// cs_dir_buffer_size bytes.
char *get_charsets_dir(char *buffer) {
  char raw[ko_fn_reflen];
  if (charsets_dir != nullptr) {
    strmake(raw, charsets_dir, ko_fn_reflen - 1);
  } else if (test_if_hard_path(share_directory) || is_prefix(share_directory, home_directory)) {
    // An absolute share directory is used as it stands, giving "/usr/local/korvo/share/charsets/".
    // A relative one is placed under the home directory below.
    strxnmov(raw, ko_fn_reflen - 1, share_directory, "/", charsets_subdirectory, nullptr);
  } else {
    strxnmov(raw, ko_fn_reflen - 1, home_directory, "/", share_directory, "/",
             charsets_subdirectory, nullptr);
  }
  return convert_dirname(buffer, raw, nullptr);
}

// Builds both maps completely before attaching them, so a failure, reported as true, leaves the
// descriptor as it was. Needs the ctype map and the set's operations.
bool init_state_maps(charset_desc *cs) {
  auto *classes = static_cast<uchar *>(ko_once_alloc(256, kof_report));
  auto *ident = static_cast<uchar *>(ko_once_alloc(256, kof_report));
  if (classes == nullptr || ident == nullptr) return true;
  for (unsigned b = 0; b < 256; ++b) {
    const uchar bits = cs->ctype_map[b + 1];
    uchar c = 1;
    // The first test that holds wins: a letter that is also a lead byte is settled by its ctype
    // bits, and a byte that passes no test keeps class 1.
    if ((bits & (cs_class_upper | cs_class_lower)) != 0)
      c = 2;
    else if ((bits & cs_class_digit) != 0)
      c = 14;
    else if (cs->charset_ops->mbcharlen(cs, static_cast<int>(b)) >= 2)
      c = 2;
    else if ((bits & cs_class_space) != 0)
      c = 26;
    classes[b] = c;
  }
  constexpr std::pair<uchar, uchar> fixed[] = {
      {0x24, 2},  {0x5F, 2},  {0x27, 10}, {0x2E, 16}, {0x21, 8},  {0x3D, 8},  {0x3E, 8},
      {0x3C, 9},  {0x7C, 17}, {0x26, 17}, {0x23, 11}, {0x3B, 22}, {0x3A, 23}, {0x00, 18},
      {0x5C, 19}, {0x2F, 20}, {0x2A, 21}, {0x40, 24}, {0x60, 27}, {0x22, 33},
  };
  // Applied after the ctype classes, so these bytes get the same class in every character set.
  for (const auto &[byte, c] : fixed) classes[byte] = c;
  ident[0] = 0;
  // Taken at this point on purpose: "$" and "_" have just become class 2 and so count as
  // identifier characters, while the literal introducers still have class 2. Byte 0x78 gets 1 here
  // and only then changes to class 30; in the other order it would drop out of identifiers.
  for (unsigned b = 1; b < 256; ++b) ident[b] = (classes[b] == 2 || classes[b] == 14) ? 1 : 0;
  // Introducers of hexadecimal, bit and national literals; still identifier characters.
  for (uchar b : {uchar{0x58}, uchar{0x78}}) classes[b] = 30;
  for (uchar b : {uchar{0x42}, uchar{0x62}}) classes[b] = 31;
  for (uchar b : {uchar{0x4E}, uchar{0x6E}}) classes[b] = 32;
  cs->lexer_class_map = classes;
  cs->ident_char_map = ident;
  return false;
}
