// What every form shares (see form.h): the formatted form of the text between objects.
#include "client/form.h"

#include <cstdarg>
#include <cstdlib>
#include <memory>

#include "client/errors.h"

void dump_form::print_text(FILE *out, const char *format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  char *formatted = nullptr;
  const int length = vasprintf(&formatted, format, arguments);
  va_end(arguments);
  if (length < 0) die(exit_out_of_memory, "Couldn't allocate memory");
  const std::unique_ptr<char, decltype(&std::free)> owned(formatted, &std::free);
  text(out, std::string_view(formatted, static_cast<std::size_t>(length)));
}
