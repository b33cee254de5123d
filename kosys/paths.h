// Text operations on file names: directory and file parts, the canonical directory form (one
// trailing "/", no "//", no "." components, no component followed by ".."), "~" expansion,
// fn_format, and absolute paths from the working directory. Buffers are 512 bytes (ko_fn_reflen)
// unless stated; the separator is "/" and there is no device part.
#pragma once

#include <cstddef>

#include "kosys/init.h"
#include "kosys/memory.h"

// fn_format flags
inline constexpr unsigned fmt_replace_dir = 0x1;
inline constexpr unsigned fmt_replace_ext = 0x2;
inline constexpr unsigned fmt_unpack = 0x4;
inline constexpr unsigned fmt_pack = 0x8;
inline constexpr unsigned fmt_resolve_symlinks = 0x10;
inline constexpr unsigned fmt_real_path = 0x20;
inline constexpr unsigned fmt_safe_path = 0x40;
inline constexpr unsigned fmt_relative_path = 0x80;
inline constexpr unsigned fmt_append_ext = 0x100;

[[nodiscard]] std::size_t dirname_length(const char *name);
std::size_t dirname_part(char *destination, const char *name, std::size_t *destination_length);
char *convert_dirname(char *destination, const char *source, const char *source_end);
[[nodiscard]] char *fn_ext(const char *name);
[[nodiscard]] std::size_t strlength(const char *text);
[[nodiscard]] bool has_path(const char *name);
[[nodiscard]] bool test_if_hard_path(const char *name);
char *intern_filename(char *destination, const char *source);
std::size_t system_filename(char *destination, const char *source);
std::size_t cleanup_dirname(char *destination, const char *source);
std::size_t normalize_dirname(char *destination, const char *source);
std::size_t unpack_dirname(char *destination, const char *source);
std::size_t unpack_filename(char *destination, const char *name);
void pack_dirname(char *destination, const char *source);
char *fn_format(char *destination, const char *name, const char *directory, const char *extension,
                unsigned flags);
[[nodiscard]] int ko_getwd(char *buffer, std::size_t size, kof flags);
[[nodiscard]] int ko_setwd(const char *directory, kof flags);
char *ko_load_path(char *destination, const char *path, const char *prefix);
void to_unix_path(char *path);
