// The system's own small message formatter. It knows only the conversions the messages use
// (s, b, d, u, x, c with "l", width, "0" fill and precision), never writes beyond the buffer and
// always terminates it. No floating point, no left alignment.
#pragma once

#include <cstdarg>
#include <cstddef>

// Returns the characters written, without the terminating zero byte. size must be at least 1.
std::size_t ko_vsnprintf(char *buffer, std::size_t size, const char *format, va_list arguments);
std::size_t ko_snprintf(char *buffer, std::size_t size, const char *format, ...);
