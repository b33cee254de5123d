// ko_vsnprintf: the small formatter behind every numbered message. It walks the format once,
// never reads past the format's terminator or past a "%.Ns" argument's N bytes, never writes past
// size - 1 characters, and always terminates. Output ends at the first thing that does not fit.
#include "kosys/format.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

// Widths and precisions beyond this cannot matter for a message buffer; saturating keeps the
// digit accumulation from overflowing.
constexpr std::size_t field_limit = 1u << 20;

struct field_format {
  std::size_t width = 0;
  bool zero_fill = false;
  bool has_precision = false;
  std::size_t precision = 0;
  bool is_long = false;
};

std::size_t read_count(const char *&format) {
  std::size_t value = 0;
  while (*format >= '0' && *format <= '9') {
    value = value * 10 + static_cast<std::size_t>(*format - '0');
    if (value > field_limit) value = field_limit;
    ++format;
  }
  return value;
}

std::size_t star_count(va_list &arguments) {
  const int value = va_arg(arguments, int);
  const std::size_t magnitude =
      value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  return magnitude > field_limit ? field_limit : magnitude;
}

class output {
 public:
  output(char *buffer, std::size_t size) : position_(buffer), end_(buffer + size - 1) {}
  std::size_t room() const { return static_cast<std::size_t>(end_ - position_); }
  void put(char c) { *position_++ = c; }
  void put(const char *bytes, std::size_t n) {
    std::memmove(position_, bytes, n);
    position_ += n;
  }
  void fill(char c, std::size_t n) {
    std::memset(position_, c, n);
    position_ += n;
  }
  char *position() const { return position_; }

 private:
  char *position_;
  char *const end_;  // where the terminator goes
};

// Formats a number; false when it does not fit, which ends the output.
bool put_number(output &out, const field_format &field, char conversion, va_list &arguments) {
  char digits[24];
  std::to_chars_result converted;
  char *const last = digits + sizeof digits;
  if (conversion == 'd') {
    const long long value = field.is_long ? va_arg(arguments, long) : va_arg(arguments, int);
    converted = std::to_chars(digits, last, value);
  } else {
    const unsigned long long value =
        field.is_long ? va_arg(arguments, unsigned long) : va_arg(arguments, unsigned);
    converted = std::to_chars(digits, last, value, conversion == 'x' ? 16 : 10);
  }
  const auto length = static_cast<std::size_t>(converted.ptr - digits);
  if (length > out.room()) return false;
  const std::size_t width = field.width > out.room() ? out.room() : field.width;
  const char *text = digits;
  std::size_t text_length = length;
  if (length < width && field.zero_fill && digits[0] == '-') {
    // Zeros go between the sign and the digits: "-0042", never "00-42".
    out.put('-');
    ++text;
    --text_length;
  }
  if (length < width) out.fill(field.zero_fill ? '0' : ' ', width - length);
  out.put(text, text_length);
  return true;
}

void put_text(output &out, const field_format &field, const char *text) {
  if (text == nullptr) text = "(null)";
  std::size_t limit = out.room();
  if (field.has_precision && field.precision < limit) limit = field.precision;
  out.put(text, strnlen(text, limit));
}

void put_bytes(output &out, const field_format &field, const unsigned char *bytes) {
  // Exactly `precision` bytes, zero bytes included; the last position before the terminator is
  // never used by this conversion. Without a precision there is no length, so nothing is copied.
  std::size_t length = field.has_precision ? field.precision : 0;
  if (length >= out.room()) length = out.room() == 0 ? 0 : out.room() - 1;
  out.put(reinterpret_cast<const char *>(bytes), length);
}

}  // namespace

std::size_t ko_vsnprintf(char *buffer, std::size_t size, const char *format, va_list arguments) {
  if (size == 0) return 0;
  output out(buffer, size);
  va_list args;
  va_copy(args, arguments);

  while (*format != '\0') {
    if (*format != '%') {
      if (out.room() == 0) break;
      out.put(*format++);
      continue;
    }
    ++format;
    field_format field;
    if (*format == '-') ++format;
    if (*format == '*') {
      field.width = star_count(args);
      ++format;
    } else {
      field.zero_fill = *format == '0';
      field.width = read_count(format);
    }
    if (*format == '.') {
      ++format;
      field.has_precision = true;
      if (*format == '*') {
        field.precision = star_count(args);
        ++format;
      } else {
        field.precision = read_count(format);
      }
    }
    if (*format == 'l') {
      field.is_long = true;
      ++format;
      if (*format == 'l') ++format;  // "%lld" is the same 64-bit conversion on this platform
    }

    const char conversion = *format;
    if (conversion == '\0') {
      // A format cut off inside a conversion prints its "%" and stops at the terminator.
      if (out.room() != 0) out.put('%');
      break;
    }
    ++format;
    switch (conversion) {
      case 's':
        put_text(out, field, va_arg(args, const char *));
        break;
      case 'b':
        put_bytes(out, field, va_arg(args, const unsigned char *));
        break;
      case 'd':
      case 'u':
      case 'x':
        if (!put_number(out, field, conversion, args)) goto finished;
        break;
      case 'c': {
        const int c = va_arg(args, int);
        if (out.room() != 0) out.put(static_cast<char>(c));
        break;
      }
      default:
        if (out.room() == 0) goto finished;
        out.put('%');
        break;
    }
  }
finished:
  va_end(args);
  *out.position() = '\0';
  return static_cast<std::size_t>(out.position() - buffer);
}

std::size_t ko_snprintf(char *buffer, std::size_t size, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::size_t length = ko_vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}
