// The compressing layer of the main output stream (-Z, --output-compression): the dump's writers
// keep writing to a stream, and what reaches the descriptor underneath is zstd, lz4 or gzip.
//
// Frames (gzip members) end only where the dump says so (end_output_frame) and every 64 MiB of
// input, never on a timer, and the codecs are fed in fixed pieces whatever the stream's writes
// were: so the compressed bytes depend only on the dump's bytes and the settings (for one
// library version), not on the worker count, the buffering or the machine's load.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "client/settings.h"

// Reads -Z's text ("METHOD[:DETAIL]") into settings; the mistake in words, or empty when the
// text is sound.
std::string parse_output_compression(std::string_view text, output_compression_settings &settings);

// A stream whose bytes are compressed as settings say and written to inner's descriptor; inner
// itself is left untouched (it stays the file that is synced, closed and put in place). With
// codec none, inner is returned. Ends the run (status 4) when the codec cannot be set up.
FILE *start_compressed_output(FILE *inner, const output_compression_settings &settings);

// A fixed point of the dump (after the header, after a table): the current frame is ended so
// that what was written so far decompresses on its own. Nothing for a stream not compressed.
// A write failure ends the run with status 5 ("Got errno %d on write").
void end_output_frame(FILE *stream);

// The end of a compressed stream: the last frame ended, everything written to inner, the stream
// released; returns inner (stream itself when it is not compressed). A write failure ends the
// run with status 5.
FILE *finish_compressed_output(FILE *stream);

// The stream underneath stream when it is the compressed one; else stream itself.
FILE *inner_stream_of(FILE *stream);

// The end of a failed run: the compressed stream released without writing anything more;
// returns inner (stream itself when it is not compressed).
FILE *abandon_compressed_output(FILE *stream);
