// The compressing layer of the main stream (see compressed_output.h). The writers' stream is a
// stdio stream on functions of ours (so every writer, formatted, plain or "direct", goes through
// it unchanged); its bytes are gathered into fixed pieces, handed to the codec, and the codec's
// output is written to the inner stream's descriptor with write(2), so that the inner stream
// holds nothing of its own when it is synced, closed and renamed.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_c_rsyncable
#include "client/compressed_output.h"

#include <lz4frame.h>
#include <sched.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "client/errors.h"
#include "client/output.h"
#include "client/run_state.h"

namespace {

// The codec is fed pieces of exactly this size (the last of a frame may be shorter), whatever the
// writes to the stream were: the bytes out may then depend on nothing but the bytes in.
constexpr std::size_t piece_size = std::size_t{1} << 20;
// A frame ends at the latest after this much input, so that a reader can start within a large
// table and a damaged frame costs at most this much; a multiple of piece_size.
constexpr std::size_t frame_limit = std::size_t{64} << 20;
static_assert(frame_limit % piece_size == 0);
constexpr unsigned most_default_workers = 8;

struct codec_limits {
  std::string_view name;
  output_codec codec;
  int default_level;
  int lowest_level;
  int highest_level;
};
constexpr std::array<codec_limits, 4> codecs = {{
    {"none", output_codec::none, 0, 0, 0},
    {"zstd", output_codec::zstd, 3, 1, 19},
    {"lz4", output_codec::lz4, 1, 1, 12},
    {"gzip", output_codec::gzip, 6, 1, 9},
}};
constexpr unsigned most_workers = 64;

bool read_number(std::string_view text, long lowest, long highest, long &value) {
  const char *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && !text.empty() && value >= lowest &&
         value <= highest;
}

std::string level_mistake(const codec_limits &codec, std::string_view level) {
  return "the level of " + std::string(codec.name) + " is a number from " +
         std::to_string(codec.lowest_level) + " to " + std::to_string(codec.highest_level) +
         ", not '" + std::string(level) + "'";
}

}  // namespace

std::string parse_output_compression(std::string_view text, output_compression_settings &settings) {
  const std::size_t colon = text.find(':');
  const std::string_view method = text.substr(0, colon);
  const auto found = std::find_if(codecs.begin(), codecs.end(),
                                  [&](const codec_limits &c) { return c.name == method; });
  if (found == codecs.end())
    return "unknown method '" + std::string(method) + "' (none, zstd, lz4 or gzip)";
  output_compression_settings result;
  result.codec = found->codec;
  result.level = found->default_level;
  if (colon == std::string_view::npos) {
    settings = result;
    return {};
  }
  std::string_view detail = text.substr(colon + 1);
  if (found->codec == output_codec::none) return "none takes no settings";
  if (detail.empty()) return "nothing after ':'";
  long number = 0;
  if (detail.find_first_not_of("0123456789") == std::string_view::npos) {
    if (!read_number(detail, found->lowest_level, found->highest_level, number))
      return level_mistake(*found, detail);
    result.level = static_cast<int>(number);
    settings = result;
    return {};
  }
  const bool zstd = found->codec == output_codec::zstd;
  while (!detail.empty()) {
    const std::size_t comma = detail.find(',');
    const std::string_view item = detail.substr(0, comma);
    detail = comma == std::string_view::npos ? std::string_view() : detail.substr(comma + 1);
    if (comma != std::string_view::npos && detail.empty()) return "nothing after ','";
    const std::size_t equals = item.find('=');
    const std::string_view word = item.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    const bool has_value = equals != std::string_view::npos;
    if (word == "level" && has_value) {
      if (!read_number(value, found->lowest_level, found->highest_level, number))
        return level_mistake(*found, value);
      result.level = static_cast<int>(number);
    } else if ((word == "workers" && has_value) ||
               ((word == "long" || word == "rsyncable") && !has_value)) {
      if (!zstd) return std::string(found->name) + " has no setting '" + std::string(word) + "'";
      if (word == "long") {
        result.long_window = true;
      } else if (word == "rsyncable") {
        result.rsyncable = true;
      } else {
        if (!read_number(value, 1, most_workers, number))
          return "workers is a number from 1 to " + std::to_string(most_workers) + ", not '" +
                 std::string(value) + "'";
        result.workers = static_cast<unsigned>(number);
      }
    } else {
      return "unknown setting '" + std::string(item) + "'";
    }
  }
  settings = result;
  return {};
}

// The state behind the writers' stream. Everything it needs while the stream writes is allocated
// when it starts: the stream's callbacks must not fail for want of memory of their own.
struct compressed_stream {
  FILE *outer = nullptr;  // the stream the writers get
  FILE *inner = nullptr;  // the stream whose descriptor receives the compressed bytes
  int inner_fd = -1;
  output_compression_settings settings;
  std::vector<char> staged;  // input not yet fed, less than a piece
  std::size_t staged_used = 0;
  std::vector<char> out;  // the codec's output before it is written
  std::size_t frame_input = 0;
  bool frame_open = false;    // the codec started a frame not ended yet
  bool anything_out = false;  // at least one frame was ended
  bool abandoned = false;     // a failed run: nothing more is written
  int error = 0;              // errno of the first failed write (or 0)
  ZSTD_CCtx *zstd = nullptr;
  LZ4F_cctx *lz4 = nullptr;
  LZ4F_preferences_t lz4_preferences{};
  z_stream gzip{};
  bool gzip_ready = false;

  ~compressed_stream() {
    if (zstd != nullptr) ZSTD_freeCCtx(zstd);
    if (lz4 != nullptr) LZ4F_freeCompressionContext(lz4);
    if (gzip_ready) deflateEnd(&gzip);
  }

  // Writes the codec's output; false (error set) when the write failed.
  bool emit(const char *bytes, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(inner_fd, bytes, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
      }
      bytes += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }

  // Feeds input (at most a piece) to the codec, ending the frame after it when asked.
  bool feed(const char *bytes, std::size_t size, bool end_frame) {
    if (error != 0) return false;
    if (size == 0 && (!end_frame || !frame_open)) return true;  // no empty frames
    frame_open = true;
    frame_input += size;
    bool fed = false;
    switch (settings.codec) {
      case output_codec::zstd:
        fed = feed_zstd(bytes, size, end_frame);
        break;
      case output_codec::lz4:
        fed = feed_lz4(bytes, size, end_frame);
        break;
      case output_codec::gzip:
        fed = feed_gzip(bytes, size, end_frame);
        break;
      case output_codec::none:
        fed = emit(bytes, size);
        break;
    }
    if (end_frame) {
      frame_open = false;
      frame_input = 0;
      anything_out = anything_out || fed;
    }
    return fed;
  }

  bool codec_failed() {
    error = ENOMEM;  // what the libraries fail with while compressing: their allocations
    return false;
  }

  bool feed_zstd(const char *bytes, std::size_t size, bool end_frame) {
    ZSTD_inBuffer input{bytes, size, 0};
    const ZSTD_EndDirective mode = end_frame ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      ZSTD_outBuffer output{out.data(), out.size(), 0};
      const std::size_t left = ZSTD_compressStream2(zstd, &output, &input, mode);
      if (ZSTD_isError(left)) return codec_failed();
      if (!emit(out.data(), output.pos)) return false;
      if (end_frame ? left == 0 : input.pos == input.size) return true;
    }
  }

  bool feed_lz4(const char *bytes, std::size_t size, bool end_frame) {
    std::size_t made = 0;
    if (frame_input == size) {  // the frame's first input
      made = LZ4F_compressBegin(lz4, out.data(), out.size(), &lz4_preferences);
      if (LZ4F_isError(made)) return codec_failed();
    }
    const std::size_t compressed =
        LZ4F_compressUpdate(lz4, out.data() + made, out.size() - made, bytes, size, nullptr);
    if (LZ4F_isError(compressed)) return codec_failed();
    made += compressed;
    if (end_frame) {
      const std::size_t ended =
          LZ4F_compressEnd(lz4, out.data() + made, out.size() - made, nullptr);
      if (LZ4F_isError(ended)) return codec_failed();
      made += ended;
    }
    return emit(out.data(), made);
  }

  bool feed_gzip(const char *bytes, std::size_t size, bool end_frame) {
    gzip.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes));
    gzip.avail_in = static_cast<uInt>(size);
    const int flush = end_frame ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      gzip.next_out = reinterpret_cast<Bytef *>(out.data());
      gzip.avail_out = static_cast<uInt>(out.size());
      const int result = deflate(&gzip, flush);
      if (result == Z_STREAM_ERROR) return codec_failed();
      if (!emit(out.data(), out.size() - gzip.avail_out)) return false;
      if (end_frame ? result == Z_STREAM_END : gzip.avail_in == 0 && gzip.avail_out != 0) break;
    }
    // Each member has zlib's fixed header (no time, no name); the next starts afresh.
    if (end_frame && deflateReset(&gzip) != Z_OK) return codec_failed();
    return true;
  }

  // Takes the stream's bytes: whole pieces go to the codec straight from the caller's buffer
  // when nothing is staged, the rest is staged until a piece is full.
  bool take(const char *bytes, std::size_t size) {
    while (size > 0) {
      const std::size_t room = piece_size - staged_used;
      if (staged_used == 0 && size >= piece_size) {
        if (!feed(bytes, piece_size, frame_input + piece_size == frame_limit)) return false;
        bytes += piece_size;
        size -= piece_size;
        continue;
      }
      const std::size_t part = std::min(room, size);
      std::memcpy(staged.data() + staged_used, bytes, part);
      staged_used += part;
      bytes += part;
      size -= part;
      if (staged_used == piece_size) {
        staged_used = 0;
        if (!feed(staged.data(), piece_size, frame_input + piece_size == frame_limit)) return false;
      }
    }
    return true;
  }

  bool end_frame() {
    const std::size_t size = staged_used;
    staged_used = 0;
    return feed(staged.data(), size, true);
  }
};

namespace {

ssize_t stream_write(void *cookie, const char *bytes, std::size_t size) {
  auto &state = *static_cast<compressed_stream *>(cookie);
  if (state.abandoned) return static_cast<ssize_t>(size);
  if (!state.take(bytes, size)) {
    errno = state.error;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

int stream_close(void *) {
  return 0;  // the state is released by its owner, after the stream
}

unsigned processors_available() {
  unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  if (cpu_set_t allowed; sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
    processors = static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::max(1u, processors);
}

[[noreturn]] void setup_failed() {
  die(exit_out_of_memory, "Couldn't set up the output compression: out of memory");
}

void set_up_zstd(compressed_stream &state) {
  const output_compression_settings &s = state.settings;
  state.zstd = ZSTD_createCCtx();
  if (state.zstd == nullptr) setup_failed();
  // At least one worker always: the bytes of the multi-threaded format do not depend on the
  // count, but they differ from those of the single-threaded one.
  const unsigned workers =
      s.workers != 0 ? s.workers : std::min(processors_available(), most_default_workers);
  const std::array<std::pair<ZSTD_cParameter, int>, 5> parameters = {{
      {ZSTD_c_compressionLevel, s.level},
      {ZSTD_c_checksumFlag, 1},
      {ZSTD_c_nbWorkers, static_cast<int>(workers)},
      {ZSTD_c_enableLongDistanceMatching, s.long_window ? 1 : 0},
      {ZSTD_c_rsyncable, s.rsyncable ? 1 : 0},
  }};
  for (const auto &[parameter, value] : parameters)
    if (ZSTD_isError(ZSTD_CCtx_setParameter(state.zstd, parameter, value)))
      die(exit_usage_error, "The zstd library refused the output compression's settings");
  state.out.resize(ZSTD_CStreamOutSize());
}

void set_up_lz4(compressed_stream &state) {
  if (LZ4F_isError(LZ4F_createCompressionContext(&state.lz4, LZ4F_VERSION))) setup_failed();
  LZ4F_preferences_t &p = state.lz4_preferences;
  p.compressionLevel = state.settings.level;
  p.frameInfo.blockSizeID = LZ4F_max4MB;
  p.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  p.autoFlush = 0;
  // Room for a whole piece with the frame's start and end around it.
  state.out.resize(LZ4F_compressBound(piece_size, &p) + LZ4F_HEADER_SIZE_MAX +
                   LZ4F_compressBound(0, &p));
}

void set_up_gzip(compressed_stream &state) {
  constexpr int gzip_window_bits = 15 + 16;  // 16: a gzip wrapper
  constexpr int memory_level = 8;
  if (deflateInit2(&state.gzip, state.settings.level, Z_DEFLATED, gzip_window_bits, memory_level,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    setup_failed();
  state.gzip_ready = true;
  state.out.resize(std::size_t{256} << 10);
}

// The state of stream, or null when it is not the compressed one.
compressed_stream *state_of(FILE *stream) {
  compressed_stream *state = main_compression;
  return state != nullptr && state->outer == stream ? state : nullptr;
}

// Releases the state after its stream: returns the inner stream.
FILE *release(compressed_stream *state) {
  state->abandoned = true;  // what the close flushes is not written
  static_cast<void>(std::fclose(state->outer));
  FILE *inner = state->inner;
  main_compression = nullptr;
  delete state;
  return inner;
}

}  // namespace

FILE *start_compressed_output(FILE *inner, const output_compression_settings &settings) {
  if (settings.codec == output_codec::none) return inner;
  auto state = std::unique_ptr<compressed_stream>(new (std::nothrow) compressed_stream);
  if (state == nullptr) setup_failed();
  state->inner = inner;
  state->inner_fd = fileno(inner);
  state->settings = settings;
  try {
    state->staged.resize(piece_size);
    switch (settings.codec) {
      case output_codec::zstd:
        set_up_zstd(*state);
        break;
      case output_codec::lz4:
        set_up_lz4(*state);
        break;
      case output_codec::gzip:
        set_up_gzip(*state);
        break;
      case output_codec::none:
        break;
    }
  } catch (const std::bad_alloc &) {
    setup_failed();
  }
  // What the inner stream holds goes first, as ours goes straight to its descriptor.
  if (std::fflush(inner) != 0) write_failed(errno);
  const cookie_io_functions_t functions{nullptr, stream_write, nullptr, stream_close};
  state->outer = fopencookie(state.get(), "w", functions);
  if (state->outer == nullptr) setup_failed();
  main_compression = state.release();
  return main_compression->outer;
}

void end_output_frame(FILE *stream) {
  compressed_stream *state = state_of(stream);
  if (state == nullptr) return;
  if (std::fflush(stream) != 0) write_failed(state->error != 0 ? state->error : errno);
  if (!state->end_frame()) write_failed(state->error);
}

FILE *finish_compressed_output(FILE *stream) {
  compressed_stream *state = state_of(stream);
  if (state == nullptr) return stream;
  end_output_frame(stream);
  // A dump of nothing is still one valid (empty) frame, which the tools accept.
  if (!state->anything_out) {
    state->frame_open = true;
    if (!state->feed(nullptr, 0, true)) write_failed(state->error);
  }
  return release(state);
}

FILE *inner_stream_of(FILE *stream) {
  const compressed_stream *state = state_of(stream);
  return state != nullptr ? state->inner : stream;
}

FILE *abandon_compressed_output(FILE *stream) {
  compressed_stream *state = main_compression;
  if (state == nullptr) return stream;
  const bool ours = state->outer == stream;
  FILE *inner = release(state);
  return ours ? inner : stream;
}
