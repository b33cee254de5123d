// Fuzzes the path-name functions with arbitrary names: every result goes into a heap buffer of
// exactly 512 bytes, so a write past the file-name buffer is a sanitizer report, and every
// result must be terminated within it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kosys/init.h"
#include "kosys/paths.h"

namespace {

void check_terminated(const char *buffer) {
  if (strnlen(buffer, ko_fn_reflen) >= ko_fn_reflen) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static bool initialised = [] {
    std::strcpy(home_dir_buff, "/home/fuzz/");
    home_dir = home_dir_buff;
    std::strcpy(curr_dir, "/work/dir/");
    return true;
  }();
  (void)initialised;
  if (size < 2) return 0;
  const unsigned flags = data[0] | (data[1] & 0x1) << 8;
  // The name and a directory, split at the first zero byte of the input.
  std::string input(reinterpret_cast<const char *>(data + 2), size - 2);
  const std::string name = input.c_str();
  const std::string directory =
      input.size() > name.size() ? input.substr(name.size() + 1).c_str() : "";

  auto buffer = std::make_unique<char[]>(ko_fn_reflen);
  cleanup_dirname(buffer.get(), name.c_str());
  check_terminated(buffer.get());
  normalize_dirname(buffer.get(), name.c_str());
  check_terminated(buffer.get());
  unpack_dirname(buffer.get(), name.c_str());
  check_terminated(buffer.get());
  unpack_filename(buffer.get(), name.c_str());
  check_terminated(buffer.get());
  pack_dirname(buffer.get(), name.c_str());
  check_terminated(buffer.get());
  intern_filename(buffer.get(), name.c_str());
  check_terminated(buffer.get());
  convert_dirname(buffer.get(), name.c_str(), nullptr);
  check_terminated(buffer.get());
  ko_load_path(buffer.get(), name.c_str(), directory.c_str());
  check_terminated(buffer.get());
  // Links and real paths would touch the file system; keep the fuzzer to text.
  const unsigned text_flags = flags & ~(fmt_resolve_symlinks | fmt_real_path);
  if (fn_format(buffer.get(), name.c_str(), directory.c_str(), ".sql", text_flags) != nullptr)
    check_terminated(buffer.get());
  return 0;
}
