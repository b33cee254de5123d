// The dump's output streams and checked writes: the large buffer of the main stream, the check
// that ends the run on an output error, plain and direct writes, the checked close of every
// output file and the string buffers that end the run when memory runs out. Every writer of the
// dump goes through these routines and writes to a stream in no other way.
//
// It knows nothing about databases, tables or quoting; it does not decide what is dumped.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "kosys/containers.h"

// Gives the main output stream a large buffer before anything is written to it: a dump is
// written in long runs, and the default buffer of a few KiB costs one system call per page.
// A dump written into a pipe of the default 64 KiB waits for its reader at every few writes.
void prepare_output_stream(FILE *stream);

// When fd is a pipe, enlarges its buffer up to the system's limit for an unprivileged process
// (at most largest_pipe_buffer), to the largest size the system gives; otherwise, or when every
// size is refused, leaves it as it is.
inline constexpr long largest_pipe_buffer = 16L << 20;
void enlarge_pipe_buffer(int fd);

// Ends the run for a write that failed with error, taken right at the failing call (every call
// after it, even the formatting of the message, may change errno): "Got errno N on write",
// status 5, or status 4 when the write failed for lack of memory.
[[noreturn]] void write_failed(int error);

// Ends the run with status 5 ("Got errno %d on write") if the stream's error indicator is set.
void check_io(FILE *stream);

// Writes bytes to stream and checks it.
void write_checked(FILE *stream, std::string_view bytes);
// Writes bytes to the stream's descriptor with write(2), after what the stream itself holds:
// for a writer with a buffer of its own, so that its bytes are not copied once more. Ends the
// run with status 5 ("Got errno %d on write") when the write fails.
void write_direct(FILE *stream, std::string_view bytes);
// printf to stream, then check_io.
void print_checked(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Flushes the stream, checks it and syncs it when it is a regular file; any failure ends the run
// with status 5. The stream stays open.
void sync_output_checked(FILE *stream);
// The last step of every output file: flush, check the stream and close it (standard output is
// only flushed); any failure ends the run with status 5 and "Got errno %d on write".
void close_output_checked(FILE *stream);

// DYNAMIC_STRING operations that end the run (status 4) when memory runs out.
void init_dynamic_string_checked(DYNAMIC_STRING *ds, const char *initial_text,
                                 std::size_t initial_size, std::size_t increment);
void dynstr_append_checked(DYNAMIC_STRING *ds, const char *text);
void dynstr_append_mem_checked(DYNAMIC_STRING *ds, const char *bytes, std::size_t length);
void dynstr_set_checked(DYNAMIC_STRING *ds, const char *text);
char *alloc_query_str(std::size_t size);
