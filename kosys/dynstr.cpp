// DYNAMIC_STRING: a zero-terminated growable text buffer whose capacity is always a multiple of
// its growth step (or the exact initial capacity). Every size is computed with overflow checks,
// and a failed growth leaves the text, length and capacity as they were.
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "kosys/containers.h"
#include "kosys/errors.h"

namespace {

constexpr std::size_t default_string_step = 128;
constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

// A size that cannot even be computed is out of memory as far as the caller is concerned.
int report_unrepresentable() {
  ko_errno = ENOMEM;
  ko_error(gerr_no_memory, 0x64, std::numeric_limits<unsigned>::max());
  return 1;
}

// Smallest multiple of step that is >= n; false when it does not fit in size_t.
bool round_up(std::size_t n, std::size_t step, std::size_t &result) {
  const std::size_t units = n / step + (n % step != 0);
  if (units > size_max / step) return false;
  result = units * step;
  return true;
}

int resize(DYNAMIC_STRING *ds, std::size_t capacity) {
  auto *text = static_cast<char *>(ko_realloc(ds->text, capacity, kof_report));
  if (text == nullptr) return 1;
  ds->text = text;
  ds->capacity = capacity;
  return 0;
}

}  // namespace

int init_dynamic_string(DYNAMIC_STRING *ds, const char *initial_text, std::size_t initial_capacity,
                        std::size_t growth_step) {
  const std::size_t step = growth_step != 0 ? growth_step : default_string_step;
  const std::size_t needed = initial_text != nullptr ? std::strlen(initial_text) + 1 : 0;
  std::size_t capacity = initial_capacity;
  if (initial_text != nullptr && needed != initial_capacity && !round_up(needed, step, capacity)) {
    ds->text = nullptr;
    return report_unrepresentable();
  }
  if (capacity == 0) capacity = step;

  ds->text = static_cast<char *>(ko_malloc(capacity, kof_report));
  if (ds->text == nullptr) return 1;
  ds->text_length = needed != 0 ? needed - 1 : 0;
  ds->capacity = capacity;
  ds->growth_step = step;
  if (initial_text != nullptr) std::memcpy(ds->text, initial_text, needed);
  return 0;
}

int dynstr_append_mem(DYNAMIC_STRING *ds, const char *bytes, std::size_t count) {
  if (count >= size_max - ds->text_length) return report_unrepresentable();
  const std::size_t length = ds->text_length + count;
  if (length >= ds->capacity) {
    // The smallest multiple of the step strictly greater than the new length.
    std::size_t capacity;
    if (!round_up(length + 1, ds->growth_step, capacity)) return report_unrepresentable();
    if (resize(ds, capacity)) return 1;
  }
  // The buffer always holds the text and its terminator.
  assert(length < ds->capacity);
  if (count != 0) std::memcpy(ds->text + ds->text_length, bytes, count);
  ds->text_length = length;
  ds->text[length] = '\0';
  return 0;
}

int dynstr_append(DYNAMIC_STRING *ds, const char *text) {
  return dynstr_append_mem(ds, text, std::strlen(text));
}

int dynstr_set(DYNAMIC_STRING *ds, const char *text) {
  if (text == nullptr) {
    ds->text_length = 0;
    return 0;
  }
  const std::size_t needed = std::strlen(text) + 1;
  if (needed > ds->capacity) {
    std::size_t capacity;
    if (!round_up(needed, ds->growth_step, capacity)) return report_unrepresentable();
    if (resize(ds, capacity)) return 1;
  }
  std::memcpy(ds->text, text, needed);
  ds->text_length = needed - 1;
  return 0;
}

int dynstr_realloc(DYNAMIC_STRING *ds, std::size_t extra) {
  if (extra == 0) return 0;
  if (extra > size_max - ds->text_length) return report_unrepresentable();
  const std::size_t wanted = ds->text_length + extra;
  if (wanted <= ds->capacity) return 0;
  std::size_t capacity;
  if (!round_up(wanted, ds->growth_step, capacity)) return report_unrepresentable();
  return resize(ds, capacity);
}

int dynstr_trunc(DYNAMIC_STRING *ds, std::size_t count) {
  ds->text_length -= count < ds->text_length ? count : ds->text_length;
  // Keep the invariant that the text is terminated at its length.
  if (ds->text != nullptr) ds->text[ds->text_length] = '\0';
  return 0;
}

void dynstr_free(DYNAMIC_STRING *ds) {
  ko_no_flags_free(ds->text);
  ds->text = nullptr;
}

int dynstr_append_os_quoted(DYNAMIC_STRING *ds, ...) {
  int failed = dynstr_append_mem(ds, "'", 1);
  va_list texts;
  va_start(texts, ds);
  while (const char *text = va_arg(texts, const char *)) {
    // Each quote inside becomes backslash-quote; the runs between quotes go in unchanged.
    for (const char *quote; (quote = std::strchr(text, '\'')) != nullptr; text = quote + 1) {
      failed |= dynstr_append_mem(ds, text, static_cast<std::size_t>(quote - text));
      failed |= dynstr_append_mem(ds, "\\'", 2);
    }
    failed |= dynstr_append(ds, text);
  }
  va_end(texts);
  failed |= dynstr_append_mem(ds, "'", 1);
  return failed;
}
