// File-name text: directory and file parts, the canonical directory form, "~" expansion,
// fn_format and absolute paths from the working directory. Every result is bounded by the
// 512-byte file-name buffer before it is written; work buffers are local and never overrun.
#include "kosys/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "kosys/errors.h"
#include "kosys/files.h"
#include "kosys/strings.h"

namespace {

// The longest text that fits a file-name buffer together with its terminator.
constexpr std::size_t max_path_chars = ko_fn_reflen - 1;  // 511 characters and a terminator

// A text buffer that silently stops growing at its capacity, for intermediate path texts that
// may be longer than a final 512-byte result (a home directory put in front of a long tail).
class path_text {
 public:
  static constexpr std::size_t capacity = 2 * ko_fn_reflen;

  path_text() = default;
  explicit path_text(std::string_view text) { append(text); }
  void push_back(char c) {
    if (length_ < capacity) data_[length_++] = c;
  }
  void append(std::string_view text) {
    for (char c : text) push_back(c);
  }
  // Can only shorten; a larger length is ignored, so characters that were not written are not
  // exposed.
  void resize(std::size_t length) { length_ = length < length_ ? length : length_; }
  void clear() { length_ = 0; }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  char operator[](std::size_t i) const { return data_[i]; }
  // Needs a non-empty text, since there is no check here.
  char back() const { return data_[length_ - 1]; }
  // The view has no terminator and points into this object, so it shows later changes and must not
  // outlive it.
  std::string_view view() const { return {data_, length_}; }
  bool ends_with(std::string_view tail) const { return view().ends_with(tail); }

 private:
  char data_[capacity];
  std::size_t length_ = 0;
};

// Stores at most 511 characters and a terminator into a 512-byte destination; returns the length.
std::size_t store(char *destination, std::string_view text) {
  const std::size_t length = text.size() < max_path_chars ? text.size() : max_path_chars;
  // memmove, because callers pass text that already lies in the destination, as when a path is
  // cleaned in place.
  std::memmove(destination, text.data(), length);
  destination[length] = '\0';
  return length;
}

std::string_view without_trailing_slash(std::string_view text) {
  // Removes one slash at most. The root "/" becomes empty, which replace_before_parent tests for.
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The component of `text` that ends just before index `end` (exclusive), and where it starts.
std::size_t component_start(const path_text &text, std::size_t end) {
  // The search stops before `end`, so the slash that closes the component is not found. Without an
  // earlier slash the component starts at 0.
  const std::size_t slash = text.view().substr(0, end).rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// "X/../" was just completed in `text` ("/../" at its end): drop X and the "..", unless X is a
// "~user" or ".." component, which must stay.
void remove_parent_component(path_text &text) {
  // Requires the text to end in "/../", otherwise the subtraction is wrong. For "a/b/../" this is
  // index 3, X is "b" starting at 2, and cutting there leaves "a/".
  const std::size_t dots_slash = text.size() - 4;  // the "/" in front of ".."
  const std::size_t x_start = component_start(text, dots_slash);
  const std::string_view x = text.view().substr(x_start, dots_slash - x_start);
  if ((!x.empty() && x[0] == '~') || x == "..") return;
  text.resize(x_start);
}

// Replaces everything copied so far by `directory` followed by "/../", so that the following
// removal takes away the directory's last component.
void replace_before_parent(path_text &text, std::string_view directory) {
  // Dropping the slash avoids a doubled one below: "/home/ann/" becomes "/home/ann/../", which
  // reduces to "/home/".
  directory = without_trailing_slash(directory);
  text.clear();
  if (directory.empty()) {  // the parent of the root is the root
    text.push_back('/');
    return;
  }
  text.append(directory);
  text.append("/../");
  remove_parent_component(text);
}

}  // namespace

// Length of the directory part including its last slash: 4 for "a/b/c.txt", 0 for a bare file
// name.
std::size_t dirname_length(const char *name) {
  const char *slash = std::strrchr(name, '/');
  return slash == nullptr ? 0 : static_cast<std::size_t>(slash + 1 - name);
}

// Returns the directory length in `name`, which is where the file part starts. The length written
// is passed back separately, because convert_dirname may cut a long directory.
std::size_t dirname_part(char *destination, const char *name, std::size_t *destination_length) {
  const std::size_t length = dirname_length(name);
  *destination_length =
      static_cast<std::size_t>(convert_dirname(destination, name, name + length) - destination);
  return length;
}

// Copies a directory name and makes it end in "/", returning the address of the terminator. A null
// source_end means the source runs to its terminator. Source and destination may overlap.
char *convert_dirname(char *destination, const char *source, const char *source_end) {
  // 510 characters leave room for the "/" and the terminator in a 512-byte buffer.
  std::size_t length =
      source_end != nullptr ? static_cast<std::size_t>(source_end - source) : max_path_chars - 1;
  if (length > max_path_chars - 1) length = max_path_chars - 1;
  // A terminator before source_end ends the name early.
  length = strnlen(source, length);
  std::memmove(destination, source, length);
  char *end = destination + length;
  // An empty name stays empty, since a "/" would turn "no directory" into the root.
  if (length != 0 && end[-1] != '/') *end++ = '/';
  *end = '\0';
  return end;
}

char *fn_ext(const char *name) {
  const char *slash = std::strrchr(name, '/');
  const char *file = slash != nullptr ? slash + 1 : name;
  // The first dot counts, and only within the file part: "a.b/x.tar.gz" gives ".tar.gz". Without a
  // dot the result points at the terminator, so it is never null.
  const char *dot = std::strchr(file, '.');
  return const_cast<char *>(dot != nullptr ? dot : file + std::strlen(file));
}

// Length without trailing spaces; 0 for a text of spaces alone.
std::size_t strlength(const char *text) {
  std::size_t length = std::strlen(text);
  while (length != 0 && text[length - 1] == ' ') --length;
  return length;
}

bool has_path(const char *name) {
  return std::strchr(name, '/') != nullptr;
}

bool test_if_hard_path(const char *name) {
  if (name[0] == '/') return true;
  // "~/" is absolute only if the home directory is known and itself absolute. "~user/" does not
  // qualify.
  if (name[0] == '~' && name[1] == '/') return home_dir != nullptr && home_dir[0] == '/';
  return false;
}

char *intern_filename(char *destination, const char *source) {
  char copy[ko_fn_reflen];
  // Working from a copy lets destination and source be the same buffer.
  store(copy, std::string_view(source, strnlen(source, max_path_chars)));
  std::size_t directory_length;
  const std::size_t name_start = dirname_part(destination, copy, &directory_length);
  // The file part gets whatever room the directory left, so the two together stay within 511
  // characters.
  store(destination + directory_length,
        std::string_view(copy + name_start).substr(0, max_path_chars - directory_length));
  return destination;
}

std::size_t system_filename(char *destination, const char *source) {
  return store(destination, std::string_view(source, strnlen(source, max_path_chars)));
}

// Copies the path and simplifies it at each slash, when a component is complete. Text after the
// last slash is copied unexamined, so a final ".." needs a trailing slash to be resolved. Source
// and destination may be the same, because the work is done in a separate buffer.
std::size_t cleanup_dirname(char *destination, const char *source) {
  path_text text;
  std::size_t start = 0;  // what lies before `start` is never removed
  for (const char *p = source; *p != '\0' && text.size() < path_text::capacity; ++p) {
    text.push_back(*p);
    if (*p != '/') continue;
    const std::size_t slash = text.size() - 1;
    const std::size_t after_start = slash - start;

    if (after_start > 3 && text.ends_with("/../")) {
      // The slash before ".." is at slash - 3, so this finds the component that ".." would cancel.
      const std::size_t x_start = component_start(text, slash - 3);
      const std::string_view x = text.view().substr(x_start, slash - 3 - x_start);
      if (x == "~") {
        // With an unknown home directory "~/../" is left as it is.
        if (home_dir == nullptr) continue;
        replace_before_parent(text, home_dir);
      } else if (x == ".") {
        // "." survives only at the very front, where no slash precedes it, so "./../" means the
        // parent of the working directory. On success curr_dir holds that directory.
        if (ko_getwd(curr_dir, ko_fn_reflen, kof_no_flags) != 0) continue;
        replace_before_parent(text, curr_dir);
      } else {
        remove_parent_component(text);
      }
      // The text may have become shorter than the protected part, which then no longer exists.
      if (start > text.size()) start = 0;
    } else if (after_start == 2 && text.view().substr(start, 2) == "..") {
      // Moving `start` to this slash protects the "..": in "../a/../" the "a" is removed and "../"
      // remains.
      start = slash;  // a leading ".." stays
    } else if (slash > start && text[slash - 1] == '/') {
      text.resize(slash);  // "//" becomes "/"
    } else if (after_start >= 2 && text.ends_with("/./")) {
      // Cuts after the slash before the dot: "a/./" has its last slash at 3 and keeps 2
      // characters, "a/".
      text.resize(slash - 1);  // drop a "." component
    } else if (slash >= 2 && text.ends_with("/~/")) {
      text.clear();  // everything up to a "~" component is replaced by the home directory
      text.append("~/");
      start = 0;
    }
  }
  return store(destination, text.view());
}

std::size_t normalize_dirname(char *destination, const char *source) {
  char work[ko_fn_reflen];
  intern_filename(work, source);
  std::size_t length = std::strlen(work);
  // The added slash makes cleanup_dirname examine the last component too. A full-length name loses
  // its last character to make room for it.
  if (length != 0 && work[length - 1] != '/') {
    if (length > max_path_chars - 1) length = max_path_chars - 1;
    work[length] = '/';
    work[length + 1] = '\0';
  }
  return cleanup_dirname(destination, work);
}

// Normalizes a directory and expands a leading "~" or "~user". If the home directory is unknown or
// the result would not fit, the normalized name keeps its "~".
std::size_t unpack_dirname(char *destination, const char *source) {
  char work[ko_fn_reflen];
  const std::size_t length = normalize_dirname(work, source);
  if (work[0] == '~') {
    const char *rest = work + 1;
    const char *home = nullptr;
    char user_home[ko_fn_reflen];
    if (*rest == '/') {
      home = home_dir;
    } else {
      // "~name": the home directory of that user, from the system's user database.
      const char *name_end = std::strchr(rest, '/');
      std::string_view user(rest, name_end != nullptr ? static_cast<std::size_t>(name_end - rest)
                                                      : std::strlen(rest));
      char user_name[ko_fn_reflen];
      store(user_name, user);
      rest += user.size();
      if (const passwd *entry = getpwnam(user_name); entry != nullptr && entry->pw_dir != nullptr) {
        // Copied at once because getpwnam returns storage owned by the library, which later
        // database calls may overwrite.
        store(user_home, entry->pw_dir);
        home = user_home;
      }
      endpwent();
    }
    if (home != nullptr) {
      // `rest` begins with "/", so the home directory must not end in one: "/home/ann/" and "/x/"
      // join as "/home/ann/x/".
      const std::string_view prefix = without_trailing_slash(home);
      const std::size_t rest_length = length - static_cast<std::size_t>(rest - work);
      if (prefix.size() + rest_length < ko_fn_reflen) {
        path_text expanded(prefix);
        expanded.append(std::string_view(rest, rest_length));
        store(work, expanded.view());
      }
    }
  }
  return system_filename(destination, work);
}

// Expands the directory of a file name and returns the length of the directory written. If the
// whole does not fit, the name is stored unexpanded, cut to 511 characters.
std::size_t unpack_filename(char *destination, const char *name) {
  char work[ko_fn_reflen];
  std::size_t directory_length;
  const std::size_t name_start = dirname_part(work, name, &directory_length);
  const std::size_t expanded_length = unpack_dirname(work, work);
  const char *file = name + name_start;
  if (expanded_length + std::strlen(file) < ko_fn_reflen) {
    // Joined in a separate buffer before storing, because `file` points into `name`, which may be
    // the destination.
    path_text joined(std::string_view(work, expanded_length));
    joined.append(file);
    store(destination, joined.view());
    return expanded_length;
  }
  system_filename(destination, name);
  return dirname_length(destination);
}

// Shortens a directory for display: relative to the working directory if it lies beneath it,
// otherwise with "~" for the home directory. An empty source stays empty.
void pack_dirname(char *destination, const char *source) {
  char work[ko_fn_reflen];
  intern_filename(work, source);
  char cwd[ko_fn_reflen];
  const bool cwd_known = ko_getwd(cwd, sizeof cwd, kof_no_flags) == 0;
  path_text text;
  // A "~/x/" is also put behind the working directory, but cleanup_dirname then discards what
  // precedes the "~" component.
  if (cwd_known && work[0] != '/' && work[0] != '\0') text.append(cwd);
  text.append(work);
  char cleaned[ko_fn_reflen];
  store(cleaned, text.view());
  cleanup_dirname(cleaned, cleaned);

  auto shorten_home = [](char *path) {
    if (home_dir == nullptr) return;
    const std::string_view home = without_trailing_slash(home_dir);
    const std::size_t length = std::strlen(path);
    // The slash test keeps "/home/annex/" from matching "/home/ann". A home of "/" is excluded
    // because it would match every absolute path.
    if (home.size() > 1 && home.size() < length && std::string_view(path).starts_with(home) &&
        path[home.size()] == '/') {
      path[0] = '~';
      std::memmove(path + 1, path + home.size(), length - home.size() + 1);
    }
  };

  if (cleaned[0] != '\0') {
    shorten_home(cleaned);
    if (cwd_known) {
      // Both texts need the same short form to be comparable. With home "/home/ann" and working
      // directory "/home/ann/src/", the path "/home/ann/src/lib/" becomes "~/src/lib/", and
      // removing "~/src/" leaves "lib/".
      shorten_home(cwd);
      const std::size_t cwd_length = std::strlen(cwd);
      if (cwd_length != 0 && std::strncmp(cleaned, cwd, cwd_length) == 0) {
        std::memmove(cleaned, cleaned + cwd_length, std::strlen(cleaned + cwd_length) + 1);
        // The working directory itself would leave an empty text, which means "no directory".
        if (cleaned[0] == '\0') std::strcpy(cleaned, "./");
      }
    }
  }
  std::strcpy(destination, cleaned);
}

char *fn_format(char *destination, const char *name, const char *directory, const char *extension,
                unsigned flags) {
  // The name, the directory and the extension may all live in the destination.
  char original[ko_fn_reflen];
  const std::size_t original_length = strlength(name);
  store(original, std::string_view(name, original_length));
  char directory_copy[ko_fn_reflen];
  system_filename(directory_copy, directory);
  char extension_copy[ko_fn_reflen];
  system_filename(extension_copy, extension);
  const bool name_too_long = std::strlen(name) > max_path_chars;

  char dir[ko_fn_reflen];
  std::size_t dir_length;
  const std::size_t file_start = dirname_part(dir, original, &dir_length);
  const char *file = original + file_start;

  if (dir_length == 0 || (flags & fmt_replace_dir)) {
    convert_dirname(dir, directory_copy, nullptr);
  } else if ((flags & fmt_relative_path) && !test_if_hard_path(dir)) {
    char old_dir[ko_fn_reflen];
    std::strcpy(old_dir, dir);
    path_text joined(std::string_view(
        dir, static_cast<std::size_t>(convert_dirname(dir, directory_copy, nullptr) - dir)));
    joined.append(old_dir);
    store(dir, joined.view());
  }
  if (flags & fmt_pack) pack_dirname(dir, dir);
  if (flags & fmt_unpack) unpack_dirname(dir, dir);

  std::string_view name_part;
  const char *ext = extension_copy;
  const char *dot = std::strchr(file, '.');
  if ((flags & fmt_append_ext) || dot == nullptr) {
    name_part = std::string_view(file, strlength(file));
  } else if (flags & fmt_replace_ext) {
    name_part = std::string_view(file, static_cast<std::size_t>(dot - file));
  } else {
    name_part = std::string_view(file, strlength(file));
    ext = "";
  }

  const std::size_t total = std::strlen(dir) + name_part.size() + std::strlen(ext);
  if (total >= ko_fn_reflen || name_part.size() >= ko_fn_len || name_too_long) {
    if (flags & fmt_safe_path) return nullptr;
    store(destination, std::string_view(original, std::strlen(original)));
  } else {
    path_text joined(dir);
    joined.append(name_part);
    joined.append(ext);
    store(destination, joined.view());
  }

  if (flags & fmt_real_path) {
    // On failure ko_realpath still leaves the absolute form of the name, which is what we want.
    static_cast<void>(ko_realpath(destination, destination, kof_no_flags));
  } else if (flags & fmt_resolve_symlinks) {
    char target[ko_fn_reflen];
    if (ko_readlink(target, destination, kof_no_flags) >= 0) std::strcpy(destination, target);
  }
  return destination;
}

// Gives the working directory ending in "/", from the curr_dir cache when that is filled,
// otherwise from the system, which also fills the cache. Returns 0, or -1 on failure.
int ko_getwd(char *buffer, std::size_t size, kof flags) {
  if (size == 0) return -1;
  if (curr_dir[0] != '\0') {
    strmake(buffer, curr_dir, size - 1);
    return 0;
  }
  if (size == 1) return -1;
  // Two bytes stay free: one for an added "/", one for the terminator.
  if (size < 3 || getcwd(buffer, size - 2) == nullptr) {
    ko_errno = size < 3 ? ERANGE : errno;
    if (flags & kof_report) ko_error(gerr_getcwd, 0x24, ko_errno);
    return -1;
  }
  char *end = strend(buffer);
  if (end == buffer || end[-1] != '/') {
    *end++ = '/';
    *end = '\0';
  }
  strmake(curr_dir, buffer, max_path_chars);
  return 0;
}

// Changes the working directory and keeps the curr_dir cache in step with it. An empty name means
// the root. If chdir fails, the cache is untouched because the directory has not changed.
int ko_setwd(const char *directory, kof flags) {
  const char *target =
      directory[0] == '\0' || (directory[0] == '/' && directory[1] == '\0') ? "/" : directory;
  const int result = chdir(target);
  if (result != 0) {
    // Saved before reporting, since later calls may change errno.
    ko_errno = errno;
    if (flags & kof_report) ko_error(gerr_chdir, 0x24, directory, ko_errno);
    return result;
  }
  // Only an absolute name can stand for the working directory; "~/..." or a name too long for
  // the cache just forgets it, so the next ko_getwd asks the system.
  const std::size_t length = std::strlen(target);
  // The limit leaves room for an added slash and the terminator: a 510-character name puts them at
  // indexes 510 and 511. The name is cached as given, without resolving ".." or links.
  if (target[0] == '/' && length < max_path_chars) {
    std::memcpy(curr_dir, target, length + 1);
    if (curr_dir[length - 1] != '/') {
      curr_dir[length] = '/';
      curr_dir[length + 1] = '\0';
    }
  } else {
    curr_dir[0] = '\0';
  }
  return 0;
}

// Makes a path loadable from anywhere: absolute and "~/" paths are kept, "./", ".." and
// prefix-less ones go behind the working directory, and others behind the prefix. Nothing is
// cleaned or expanded, so with "/srv/" the path "../a" becomes "/srv/../a".
char *ko_load_path(char *destination, const char *path, const char *prefix) {
  path_text result;
  const bool is_current = path[0] == '.' && path[1] == '/';
  if ((path[0] == '~' && path[1] == '/') || test_if_hard_path(path)) {
    result.append(path);
  } else if (is_current || is_prefix(path, "..") || prefix == nullptr) {
    const char *tail = is_current ? path + 2 : path;
    char cwd[ko_fn_reflen];
    if (ko_getwd(cwd, sizeof cwd, kof_no_flags) == 0) {
      result.append(cwd);
      result.append(tail);
    } else {
      // Without a known working directory the path is kept as given, including its "./".
      result.append(path);
    }
  } else {
    // No separator is added, so the prefix must bring its own trailing slash.
    result.append(prefix);
    result.append(path);
  }
  store(destination, result.view().substr(0, max_path_chars));
  destination[max_path_chars] = '\0';
  return destination;
}

// Paths here already use "/", so there is nothing to convert.
void to_unix_path(char * /*path*/) {}
