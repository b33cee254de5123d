// The packet layer against a socket pair: the peer end frames and compresses bytes with its own
// code (below), so that a misunderstanding of the wire format in ko_net cannot hide behind the
// same misunderstanding on the other side.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "libkorvo/compress.h"
#include "libkorvo/net.h"
#include "libkorvo/vio.h"

namespace {

using bytes = std::vector<unsigned char>;
// The largest length a three-byte field can hold. A physical packet of exactly this length tells
// the reader that another piece follows, so a logical packet ends with the first shorter piece.
constexpr std::size_t chunk = 0xFFFFFF;

// The i / 251 term moves the sequence on by one every 251 bytes, so it does not simply repeat each
// 256. With seed 7, index 0 gives 0 but index 256 gives 1, which makes a dropped or doubled block
// show up in a comparison.
bytes pattern(std::size_t n, unsigned seed = 7) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>((i * seed + i / 251) & 0xFF);
  return b;
}

// The generator has a fixed seed, so each run sees the same bytes, and a shorter result is a
// prefix of a longer one.
bytes random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  bytes b(n);
  for (auto &c : b) c = static_cast<unsigned char>(gen());
  return b;
}

// Least significant byte first: 0x010203 goes out as 03 02 01. Bits above the 24th are dropped, so
// callers keep v at or below chunk.
void put3(bytes &out, std::size_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v >> 16));
}

std::size_t get3(const unsigned char *p) {
  return p[0] | (p[1] << 8) | (static_cast<std::size_t>(p[2]) << 16);
}

// Loops because write may take only part of the data. It blocks once the socket buffer is full,
// which is why the tests with large wires run it in a thread of its own. A failed ASSERT_GT leaves
// this function, not the test that called it.
void write_all(int fd, const bytes &b) {
  std::size_t done = 0;
  while (done < b.size()) {
    ssize_t n = write(fd, b.data() + done, b.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

// On end of stream or an error the result is cut to the bytes that did arrive, so callers detect
// failure by comparing its size with n.
bytes read_exact(int fd, std::size_t n) {
  bytes b(n);
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = read(fd, b.data() + done, n - done);
    if (got <= 0) {
      b.resize(done);
      return b;
    }
    done += static_cast<std::size_t>(got);
  }
  return b;
}

// The peer's framing of one logical packet; seq is advanced per physical packet.
bytes frame_logical(const bytes &payload, unsigned &seq) {
  bytes out;
  std::size_t pos = 0;
  for (;;) {
    // An empty payload gives n = 0 on the first pass and still produces one header, because the
    // end test comes after the append.
    std::size_t n = std::min(chunk, payload.size() - pos);
    put3(out, n);
    // The cast keeps the low eight bits while the counter itself goes on growing, so the packet
    // after 255 carries 0.
    out.push_back(static_cast<unsigned char>(seq++));
    out.insert(out.end(), payload.begin() + static_cast<long>(pos),
               payload.begin() + static_cast<long>(pos + n));
    pos += n;
    // A full piece can't be the last. A payload of exactly chunk bytes goes round once more and
    // adds a header of length 0.
    if (n < chunk) return out;
  }
}

// The peer's compressed packets over a stream of physical packets, cut every `cut` bytes.
bytes compress_stream(const bytes &stream, unsigned &seq, std::size_t cut = chunk,
                      bool really = true) {
  bytes out;
  // The cuts ignore packet boundaries, so one compressed packet may hold several physical packets,
  // or a header or payload may be split between two.
  for (std::size_t pos = 0; pos < stream.size(); pos += cut) {
    std::size_t n = std::min(cut, stream.size() - pos);
    // compressBound gives the worst-case size for n input bytes; compress then replaces
    // body_length with the size really used, and body is trimmed to it.
    bytes body(compressBound(n));
    uLongf body_length = body.size();
    compress(body.data(), &body_length, stream.data() + pos, n);
    body.resize(body_length);
    // The first length counts the bytes that follow the seven-byte header, in whatever form they
    // are sent.
    put3(out, really ? body.size() : n);
    out.push_back(static_cast<unsigned char>(seq++));
    // The second length is the size before compression, and 0 here marks a body sent as it is.
    put3(out, really ? n : 0);
    if (really)
      out.insert(out.end(), body.begin(), body.end());
    else
      out.insert(out.end(), stream.begin() + static_cast<long>(pos),
                 stream.begin() + static_cast<long>(pos + n));
  }
  return out;
}

struct physical {
  std::size_t length;
  unsigned seq;
  bytes payload;
};

// A header that does not arrive whole gives seq 999, which no single byte can hold. Callers
// comparing seq therefore fail even where the expected length is 0.
physical read_physical(int fd) {
  bytes head = read_exact(fd, 4);
  if (head.size() < 4) return {0, 999, {}};
  physical p{get3(head.data()), head[3], {}};
  p.payload = read_exact(fd, p.length);
  return p;
}

// Decompressed bytes of one compressed packet read from fd.
bytes read_compressed_packet(int fd, std::size_t *announced = nullptr, unsigned *seq = nullptr) {
  // Seven header bytes: three for the length on the wire, one for the sequence number, three for
  // the original length.
  bytes head = read_exact(fd, 7);
  if (head.size() < 7) return {};
  std::size_t length = get3(head.data());
  std::size_t original = get3(head.data() + 4);
  if (announced != nullptr) *announced = original;
  if (seq != nullptr) *seq = head[3];
  bytes body = read_exact(fd, length);
  // An original length of 0 means the body was not compressed and is already the result.
  if (original == 0) return body;
  bytes out(original);
  // uncompress takes the room available in out_length and leaves the real size there. A stream
  // that holds more than was announced fails the check below; one that holds less is trimmed by
  // the resize.
  uLongf out_length = original;
  EXPECT_EQ(uncompress(out.data(), &out_length, body.data(), body.size()), Z_OK);
  out.resize(out_length);
  return out;
}

// One client ko_net on a socket pair; the test plays the server on `peer`.
struct packet_pair {
  int peer = -1;
  vio *transport = nullptr;
  ko_net net{};
  // EXPECT is used rather than ASSERT because a fatal assertion returns from the enclosing
  // function, which a constructor does not allow.
  packet_pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    transport = vio_new(fds[0], transport_unix_socket, vio_flag_local | vio_flag_read_ahead);
    EXPECT_EQ(ko_net_init(&net, transport), 0);
    ko_net_set_read_timeout(&net, 10);  // a wrong wait fails the test instead of hanging it
    peer = fds[1];
  }
  // The order matters: net was initialised with the transport pointer, so it is ended while the
  // transport still exists.
  ~packet_pair() {
    net_end(&net);
    vio_delete(transport);
    if (peer >= 0) close(peer);
  }
  // Shuts down only the sending direction. The client can still read what was already sent and
  // then sees end of stream, while the descriptor stays open for the destructor to close.
  void close_peer() { shutdown(peer, SHUT_WR); }
};

// A logical payload size and the lengths of the physical packets it must become, in order. The
// write and the read tests share the table, so both directions are held to the same splits.
struct split_case {
  std::size_t size;
  std::vector<std::size_t> physical_lengths;
};

const split_case split_cases[] = {
    {0, {0}},
    {1, {1}},
    {chunk - 1, {chunk - 1}},
    {chunk, {chunk, 0}},  // an exact multiple ends with an empty packet
    {chunk + 1, {chunk, 1}},
    {2 * chunk + 5, {chunk, chunk, 5}},
};

}  // namespace

TEST(PacketWrite, SplitsLogicalPacketsAtTheChunkSize) {
  for (const auto &c : split_cases) {
    packet_pair pair;
    bytes payload = pattern(c.size);
    // The writer needs its own thread: a payload of about 16 MB does not fit in the socket
    // buffers, so writing blocks until the peer end reads.
    std::thread writer([&] {
      EXPECT_EQ(ko_net_write(&pair.net, payload.data(), payload.size()), 0);
      EXPECT_EQ(net_flush(&pair.net), 0);
    });
    bytes joined;
    for (std::size_t i = 0; i < c.physical_lengths.size(); ++i) {
      physical p = read_physical(pair.peer);
      EXPECT_EQ(p.length, c.physical_lengths[i]) << "size " << c.size << " piece " << i;
      EXPECT_EQ(p.seq, i);
      joined.insert(joined.end(), p.payload.begin(), p.payload.end());
    }
    // Joined before net.seq is looked at, since the writer thread changes it.
    writer.join();
    EXPECT_TRUE(joined == payload) << "size " << c.size;
    // The counter ends one past the last number used. Two chunks plus 5 bytes go out as packets 0,
    // 1 and 2 and leave it at 3.
    EXPECT_EQ(pair.net.seq, c.physical_lengths.size());
  }
}

TEST(PacketRead, JoinsPhysicalPackets) {
  for (const auto &c : split_cases) {
    packet_pair pair;
    bytes payload = pattern(c.size, 13);
    unsigned seq = 0;
    bytes wire = frame_logical(payload, seq);
    std::thread writer([&] { write_all(pair.peer, wire); });
    unsigned long length = ko_net_read(&pair.net);
    writer.join();
    ASSERT_EQ(length, c.size);
    // The size test comes first because an empty vector may have a null data pointer, which must
    // not reach memcmp.
    EXPECT_TRUE(c.size == 0 || std::memcmp(pair.net.packet_data, payload.data(), c.size) == 0)
        << "size " << c.size;
    // The packet buffer needs room for one byte beyond the payload, also when the payload is empty
    // or was joined from several pieces.
    EXPECT_EQ(pair.net.packet_data[c.size], 0) << "a zero follows the payload";
    EXPECT_EQ(pair.net.seq, c.physical_lengths.size());
  }
}

TEST(PacketWrite, CommandPayloadAroundTheChunkSize) {
  // The command byte counts towards the chunk along with header and data. In the last case 1 + 4 +
  // (chunk - 5) + (chunk + 1) is 2 * chunk + 1, hence two full packets and one of a single byte.
  struct {
    std::size_t header_length;
    std::size_t data_length;
    std::vector<std::size_t> physical_lengths;
  } cases[] = {
      {0, chunk - 2, {chunk - 1}},
      {0, chunk - 1, {chunk, 0}},  // command byte + data is exactly one chunk
      {4, chunk - 5, {chunk, 0}},
      {4, chunk - 5 + chunk + 1, {chunk, chunk, 1}},
  };
  for (const auto &c : cases) {
    packet_pair pair;
    bytes header = pattern(c.header_length, 3);
    bytes data = pattern(c.data_length, 5);
    std::thread writer([&] {
      // No flush follows, unlike with ko_net_write: net_write_command has to send the bytes
      // itself, or the reads below would wait for them.
      EXPECT_EQ(net_write_command(&pair.net, 3, c.header_length ? header.data() : nullptr,
                                  c.header_length, data.data(), data.size()),
                0);
    });
    bytes joined;
    for (std::size_t i = 0; i < c.physical_lengths.size(); ++i) {
      physical p = read_physical(pair.peer);
      EXPECT_EQ(p.length, c.physical_lengths[i]) << "piece " << i;
      EXPECT_EQ(p.seq, i);
      joined.insert(joined.end(), p.payload.begin(), p.payload.end());
    }
    writer.join();
    // Braces make this one byte of value 3, the command number, not three zero bytes.
    bytes expected{3};
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_TRUE(joined == expected);
  }
}

TEST(PacketSequence, WrapsFrom255ToZeroBothWays) {
  packet_pair pair;
  bytes one{42};
  // The 300 packets take 5 bytes each, 1500 in all, so the loop can finish before anyone reads
  // from the peer end.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(ko_net_write(&pair.net, one.data(), 1), 0);
  std::thread flusher([&] { EXPECT_EQ(net_flush(&pair.net), 0); });
  for (unsigned i = 0; i < 300; ++i) {
    physical p = read_physical(pair.peer);
    // The peer sees the counter modulo 256: packet 255 carries 255, packet 256 carries 0 and the
    // last one, 299, carries 43.
    ASSERT_EQ(p.seq, i & 0xFF);
  }
  flusher.join();

  // The peer's frames below start again at 0, so the client's number has to go back to 0 after the
  // 300 writes, or the first read would fail on its sequence.
  net_clear(&pair.net, false);
  unsigned seq = 0;
  bytes wire;
  for (int i = 0; i < 300; ++i) {
    bytes w = frame_logical(one, seq);
    wire.insert(wire.end(), w.begin(), w.end());
  }
  std::thread writer([&] { write_all(pair.peer, wire); });
  for (int i = 0; i < 300; ++i) ASSERT_EQ(ko_net_read(&pair.net), 1u) << i;
  writer.join();
}

TEST(PacketSequence, WrongNumberFailsWithoutAnErrorCode) {
  packet_pair pair;
  unsigned seq = 5;
  // A fresh connection expects number 0, so a well-formed packet numbered 5 is wrong in its
  // sequence alone.
  write_all(pair.peer, frame_logical(pattern(10), seq));
  EXPECT_EQ(ko_net_read(&pair.net), packet_error);
  // The return value is the only sign of this failure; the other failed reads in these tests also
  // set error_code.
  EXPECT_EQ(pair.net.error_code, 0u);
}

TEST(PacketLimit, PacketOfTheLimitIsRefusedUnread) {
  struct {
    std::size_t length;
    bool accepted;
  } cases[] = {{65535, true}, {65536, false}, {chunk, false}};
  for (const auto &c : cases) {
    packet_pair pair;
    // The limit is exclusive: 65535 bytes pass and 65536 do not. The chunk case is refused on its
    // first header, before any later piece could be known.
    pair.net.max_packet_bytes = 65536;
    bytes payload = pattern(c.length);
    unsigned seq = 0;
    bytes wire = frame_logical(payload, seq);
    if (!c.accepted) wire.resize(4);  // only the header: reading the payload would stall
    std::thread writer([&] { write_all(pair.peer, wire); });
    unsigned long got = ko_net_read(&pair.net);
    writer.join();
    if (c.accepted) {
      EXPECT_EQ(got, c.length);
      EXPECT_GE(pair.net.capacity, c.length);
      // The buffer grows in whole 4096-byte steps.
      EXPECT_EQ(pair.net.capacity % 4096, 0u);
    } else {
      EXPECT_EQ(got, packet_error);
      EXPECT_EQ(pair.net.error_code, net_error_packet_too_large);
      // An oversized packet leaves the level at usable, while a closed or silent peer, or bad
      // compressed data, sets it to broken.
      EXPECT_EQ(pair.net.error_level, net_error_usable);
    }
  }
}

TEST(PacketRead, PeerClosingGivesReadError) {
  packet_pair pair;
  pair.close_peer();
  EXPECT_EQ(ko_net_read(&pair.net), packet_error);
  // End of stream counts as a read error, not as an empty packet, which would return 0.
  EXPECT_EQ(pair.net.error_code, net_error_read);
  EXPECT_EQ(pair.net.error_level, net_error_broken);
}

// A transport whose every read times out, counting what the packet layer asks of it: the retry
// rule is checked by the number of reads, not by how long a real socket took to give up.
struct silent_transport {
  vio base{};  // first, so the operations can find the counters from the vio pointer
  int reads = 0;
  int switches_to_blocking = 0;
  bool blocking = false;
  silent_transport();
};

// Valid because base is the first member, so both objects begin at the same address. It must only
// be given a vio that lives inside a silent_transport.
silent_transport &counters_of(vio *v) {
  return *reinterpret_cast<silent_transport *>(v);
}

// The operation table that stands in for a real socket. Its functions capture nothing, so they
// convert to plain function pointers, and state is reached through the vio argument.
constexpr vio_operations silent_operations = {
    .viodelete = [](vio *) {},
    .vioerrno = [](vio *) { return EAGAIN; },
    .read = [](vio *v, unsigned char *, std::size_t) -> long {
      ++counters_of(v).reads;
      // Set along with the -1 result so that the failure looks like a real time-out whether the
      // caller checks errno or vioerrno.
      errno = EAGAIN;
      return -1;
    },
    .write = [](vio *, const unsigned char *, std::size_t size) -> long {
      // Claims that all bytes were taken, so nothing on the write side can fail or wait.
      return static_cast<long>(size);
    },
    .vioblocking =
        [](vio *v, bool set_blocking, bool *old_mode) {
          // The old mode is stored before the change, since the caller needs it to restore the
          // mode later.
          silent_transport &t = counters_of(v);
          *old_mode = t.blocking;
          // Counts real changes from non-blocking to blocking. Asking again while already
          // blocking, or switching back, adds nothing.
          if (set_blocking && !t.blocking) ++t.switches_to_blocking;
          t.blocking = set_blocking;
          return 0;
        },
    .is_blocking = [](vio *v) { return counters_of(v).blocking; },
    .viokeepalive = [](vio *, bool) { return 0; },
    .fastsend = [](vio *) { return 0; },
    .peer_addr = [](vio *, char *, std::uint16_t *) { return false; },
    .in_addr = [](vio *, struct in_addr *) {},
    .should_retry = [](vio *) { return true; },  // a time-out reads as "try again"
    .was_interrupted = [](vio *) { return true; },
    .vioclose = [](vio *) { return 0; },
    .timeout = [](vio *, unsigned, unsigned) {},
};

silent_transport::silent_transport() {
  // No descriptor lies behind this transport; everything goes through the operation table.
  base.fd = -1;
  base.ops = &silent_operations;
}

TEST(PacketRead, SilentPeerFailsAfterTheRetries) {
  struct retry_case {
    unsigned retry_limit;
    int reads;  // the first time-out forces blocking mode, then retry_limit retries, then failure
  };
  // The expected count is retry_limit + 2. With a limit of 1, read 1 times out and switches to
  // blocking, read 2 times out and uses up the one retry, and read 3 times out and ends the call.
  for (const retry_case c : {retry_case{1, 3}, retry_case{0, 2}, retry_case{4, 6}}) {
    SCOPED_TRACE(c.retry_limit);
    // A new transport for each case, so the counters start from zero and the mode from
    // non-blocking.
    silent_transport transport;
    ko_net net{};
    ASSERT_EQ(ko_net_init(&net, &transport.base), 0);
    // Set after ko_net_init, so that initialisation can't replace it.
    net.retry_limit = c.retry_limit;
    EXPECT_EQ(ko_net_read(&net), packet_error);
    EXPECT_EQ(transport.reads, c.reads);
    EXPECT_EQ(transport.switches_to_blocking, 1);
    EXPECT_FALSE(transport.blocking) << "the caller's non-blocking mode is put back";
    EXPECT_EQ(net.error_code, net_error_read_interrupted);
    EXPECT_EQ(net.error_level, net_error_broken);
    net_end(&net);
  }
}

TEST(PacketWrite, BrokenConnectionFailsEveryLaterWrite) {
  packet_pair pair;
  // The level is set by hand while the socket itself still works, so the failure below comes from
  // the level and not from a system call.
  pair.net.error_level = net_error_broken;
  bytes one{1};
  EXPECT_EQ(ko_net_write(&pair.net, one.data(), 1), 0) << "queued only";
  // A one-byte packet fits in the write buffer, so the broken state first shows when the buffer
  // has to be sent.
  EXPECT_EQ(net_flush(&pair.net), 1);
}

TEST(Compression, ThresholdAndIncompressibleBlocks) {
  struct {
    std::size_t length;
    bool repeated;
    bool compressed;
    const char *why;
  } cases[] = {
      {49, true, false, "below the threshold"},
      {50, true, true, "a run of one byte shrinks"},
      {50, false, false, "random bytes do not shrink"},
      {100000, true, true, ""},
  };
  for (const auto &c : cases) {
    bytes data = c.repeated ? bytes(c.length, 'a') : random_bytes(c.length);
    bytes original = data;
    data.resize(c.length + 8);
    std::size_t length = c.length;
    // A value that is neither 0 nor one of the lengths, so the checks below prove that the call
    // wrote it.
    std::size_t uncompressed = 99;
    // Compresses in place: data receives the result and length its new size. When nothing is
    // gained the call still returns 0, with uncompressed set to 0 and length unchanged.
    EXPECT_EQ(ko_compress(data.data(), &length, &uncompressed), 0);
    if (!c.compressed) {
      EXPECT_EQ(uncompressed, 0u) << c.why;
      EXPECT_EQ(length, c.length);
      continue;
    }
    EXPECT_EQ(uncompressed, c.length) << c.why;
    EXPECT_LT(length, c.length);
    // ko_uncompress also works in place, so the buffer is sized for the restored data and not just
    // for the compressed input copied into it.
    bytes restored(c.length);
    std::memcpy(restored.data(), data.data(), length);
    std::size_t announced = c.length;
    ASSERT_EQ(ko_uncompress(restored.data(), length, &announced), 0);
    EXPECT_EQ(announced, c.length);
    EXPECT_TRUE(restored == original);
  }
  bytes garbage = random_bytes(64);
  std::size_t announced = 64;
  // Only 20 of the 64 bytes are given as input; the rest is room for the announced result.
  EXPECT_EQ(ko_uncompress(garbage.data(), 20, &announced), 1);
}

TEST(CompressedWrite, SmallPacketsGoAsIsAndLargerOnesCompressed) {
  struct {
    std::size_t payload;
    // The threshold of 50 applies to the framed bytes, not the payload: 45 + 4 = 49 goes as it is
    // and 46 + 4 = 50 is compressed.
    bool compressed;
  } cases[] = {{45, false}, {46, true}, {chunk + 10, true}};  // 45 + 4 header bytes = 49
  for (const auto &c : cases) {
    packet_pair pair;
    pair.net.use_compression = true;
    bytes payload(c.payload, 'q');
    std::thread writer([&] {
      EXPECT_EQ(ko_net_write(&pair.net, payload.data(), payload.size()), 0);
      EXPECT_EQ(net_flush(&pair.net), 0);
    });
    bytes stream;
    std::size_t announced = 0;
    unsigned seq = 0;
    bool any_compressed = false;
    // Reads until the whole framed stream has arrived: the payload plus four bytes per physical
    // packet. For chunk + 10 that is two headers, so chunk + 18 bytes, which needs at least two
    // compressed packets.
    for (unsigned expected_seq = 0;
         stream.size() < payload.size() + 4 * (1 + payload.size() / chunk); ++expected_seq) {
      bytes part = read_compressed_packet(pair.peer, &announced, &seq);
      ASSERT_FALSE(part.empty());
      EXPECT_EQ(seq, expected_seq);
      EXPECT_LE(part.size(), chunk) << "one compressed packet carries at most a chunk";
      // One compressed packet is enough, because a short tail below the threshold is sent as it is
      // even when the rest was compressed.
      any_compressed |= announced != 0;
      stream.insert(stream.end(), part.begin(), part.end());
    }
    writer.join();
    EXPECT_EQ(any_compressed, c.compressed) << c.payload;
    // The decompressed stream is ordinary framing.
    bytes joined;
    std::size_t pos = 0;
    for (unsigned i = 0;; ++i) {
      ASSERT_LE(pos + 4, stream.size());
      std::size_t n = get3(&stream[pos]);
      // The inner packets have their own numbers from 0, independent of the compressed packets
      // that carried them.
      EXPECT_EQ(stream[pos + 3], i);
      joined.insert(joined.end(), stream.begin() + static_cast<long>(pos + 4),
                    stream.begin() + static_cast<long>(pos + 4 + n));
      pos += 4 + n;
      if (n < chunk) break;
    }
    EXPECT_TRUE(joined == payload);
  }
}

TEST(CompressedRead, SeveralPacketsInOneAndOneAcrossTwo) {
  packet_pair pair;
  pair.net.use_compression = true;
  unsigned seq = 0;
  bytes first = pattern(30, 3);
  bytes second = bytes(200, 'z');
  bytes third = pattern(120, 11);
  // The three logical packets share seq and carry 0, 1 and 2, while comp_seq counts the compressed
  // packets separately.
  bytes stream = frame_logical(first, seq);
  bytes more = frame_logical(second, seq);
  stream.insert(stream.end(), more.begin(), more.end());
  unsigned comp_seq = 0;
  // The first two packets, 34 and 204 bytes with their headers, travel in a single compressed
  // packet.
  bytes wire = compress_stream(stream, comp_seq);
  // The third packet is cut in the middle of its payload, the first half sent uncompressed.
  bytes third_stream = frame_logical(third, seq);
  // The cut at byte 50 leaves the header and 46 payload bytes in the first half and the other 74
  // bytes in the second.
  bytes half1(third_stream.begin(), third_stream.begin() + 50);
  bytes half2(third_stream.begin() + 50, third_stream.end());
  bytes w1 = compress_stream(half1, comp_seq, chunk, false);
  bytes w2 = compress_stream(half2, comp_seq);
  wire.insert(wire.end(), w1.begin(), w1.end());
  wire.insert(wire.end(), w2.begin(), w2.end());
  write_all(pair.peer, wire);
  pair.close_peer();  // everything is sent: a read that touches the socket now fails

  ASSERT_EQ(ko_net_read(&pair.net), first.size());
  EXPECT_EQ(std::memcmp(pair.net.packet_data, first.data(), first.size()), 0);
  EXPECT_EQ(pair.net.packet_data[first.size()], 0);
  ASSERT_EQ(ko_net_read(&pair.net), second.size()) << "served from the buffer";
  EXPECT_EQ(std::memcmp(pair.net.packet_data, second.data(), second.size()), 0);
  ASSERT_EQ(ko_net_read(&pair.net), third.size());
  EXPECT_EQ(std::memcmp(pair.net.packet_data, third.data(), third.size()), 0);
  // Fails because the stream is used up, which also shows that the reads above left no bytes
  // behind.
  EXPECT_EQ(ko_net_read(&pair.net), packet_error);
}

TEST(CompressedRead, LargePacketsSpanningCompressedPackets) {
  for (std::size_t size : {chunk, 2 * chunk + 5}) {
    packet_pair pair;
    pair.net.use_compression = true;
    unsigned seq = 0;
    bytes payload = pattern(size, 17);
    bytes stream = frame_logical(payload, seq);
    unsigned comp_seq = 0;
    // Cuts of 5,000,000 bytes do not line up with the chunk size. One chunk of payload frames to
    // 16,777,223 bytes and needs four compressed packets, with the closing empty packet inside the
    // fourth.
    bytes wire = compress_stream(stream, comp_seq, 5000000);
    std::thread writer([&] { write_all(pair.peer, wire); });
    unsigned long got = ko_net_read(&pair.net);
    writer.join();
    ASSERT_EQ(got, size);
    EXPECT_EQ(std::memcmp(pair.net.packet_data, payload.data(), size), 0);
  }
}

TEST(CompressedRead, CorruptDataIsAnUncompressError) {
  packet_pair pair;
  pair.net.use_compression = true;
  bytes wire;
  bytes body = random_bytes(40);
  put3(wire, body.size());
  wire.push_back(0);
  // A non-zero original length makes the client treat the 40 random bytes as a zlib stream of 500
  // bytes.
  put3(wire, 500);
  wire.insert(wire.end(), body.begin(), body.end());
  write_all(pair.peer, wire);
  EXPECT_EQ(ko_net_read(&pair.net), packet_error);
  EXPECT_EQ(pair.net.error_code, net_error_uncompress);
  EXPECT_EQ(pair.net.error_level, net_error_broken);
}

// A damaged compressed packet after good ones: the packets before it are read whole, from data
// read apart from the packet buffer, and the damaged one is refused however it is damaged.
TEST(CompressedRead, ADamagedPacketAfterGoodOnesEndsTheRead) {
  unsigned seq = 0;
  const bytes small = pattern(300, 5);
  const bytes large = pattern(200000, 9);  // a larger compressed packet grows what it lands in
  const bytes small_stream = frame_logical(small, seq);
  const bytes large_stream = frame_logical(large, seq);
  const bytes next = frame_logical(pattern(100, 1), seq);
  struct damage_case {
    const char *why;
    std::size_t announced;  // the uncompressed length the damaged packet claims
    bytes data;             // its data
  };
  bytes deflated(compressBound(next.size()));
  uLongf deflated_length = deflated.size();
  ASSERT_EQ(compress(deflated.data(), &deflated_length, next.data(), next.size()), Z_OK);
  deflated.resize(deflated_length);
  bytes flipped = deflated;
  // The first two bytes are the zlib header, so the stream is refused from the start: the method
  // in the low four bits of byte 0 turns from 8 into 7, which zlib does not accept.
  for (std::size_t i = 0; i < 8; ++i) flipped[i] = static_cast<unsigned char>(~flipped[i]);
  // The framed packet is 104 bytes. The second case announces 103 for an intact stream, and the
  // third announces 104 with no data behind it, so neither depends on corrupted bytes.
  const damage_case cases[] = {
      {"a damaged zlib stream", next.size(), flipped},
      {"more data than announced", next.size() - 1, deflated},
      {"no data at all", next.size(), {}},
  };
  for (const damage_case &c : cases) {
    packet_pair pair;
    pair.net.use_compression = true;
    unsigned comp_seq = 0;
    bytes wire = compress_stream(small_stream, comp_seq);
    const bytes large_wire = compress_stream(large_stream, comp_seq);
    wire.insert(wire.end(), large_wire.begin(), large_wire.end());
    put3(wire, c.data.size());
    // The two good packets used numbers 0 and 1, so this one carries the expected 2 and is refused
    // for its data, not its sequence.
    wire.push_back(static_cast<unsigned char>(comp_seq));
    put3(wire, c.announced);
    wire.insert(wire.end(), c.data.begin(), c.data.end());
    write_all(pair.peer, wire);
    pair.close_peer();
    ASSERT_EQ(ko_net_read(&pair.net), small.size()) << c.why;
    EXPECT_EQ(std::memcmp(pair.net.packet_data, small.data(), small.size()), 0) << c.why;
    ASSERT_EQ(ko_net_read(&pair.net), large.size()) << c.why;
    EXPECT_EQ(std::memcmp(pair.net.packet_data, large.data(), large.size()), 0) << c.why;
    EXPECT_EQ(ko_net_read(&pair.net), packet_error) << c.why;
    EXPECT_EQ(pair.net.error_code, net_error_uncompress) << c.why;
    EXPECT_EQ(pair.net.error_level, net_error_broken) << c.why;
  }
}

TEST(LengthEncoding, DecodeTable) {
  // The first byte chooses the form: up to 250 it is the value, 251 means null, and 252, 253 and
  // 254 announce 2, 3 and 8 bytes, lowest first. The table decodes 255 like 254.
  struct {
    bytes input;
    unsigned long long value;
    unsigned long low32;
    std::size_t consumed;
  } cases[] = {
      {{0}, 0, 0, 1},
      {{250}, 250, 250, 1},
      {{251}, null_length, static_cast<unsigned long>(null_length), 1},
      {{252, 0x34, 0x12}, 0x1234, 0x1234, 3},
      {{253, 1, 2, 3}, 0x030201, 0x030201, 4},
      {{254, 1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201ULL, 0x04030201, 9},
      {{255, 1, 0, 0, 0, 0, 0, 0, 1}, 0x0100000000000001ULL, 1, 9},
  };
  for (auto &c : cases) {
    bytes buf = c.input;
    unsigned char *pos = buf.data();
    EXPECT_EQ(net_field_length_ll(&pos), c.value);
    EXPECT_EQ(static_cast<std::size_t>(pos - buf.data()), c.consumed);
    pos = buf.data();
    // Returns just the low 32 bits of an eight-byte value but must still step over all nine bytes,
    // or the next field would be read from the middle of this one.
    EXPECT_EQ(net_field_length(&pos), c.low32);
    EXPECT_EQ(static_cast<std::size_t>(pos - buf.data()), c.consumed);
    // The size follows from the first byte alone, without looking at the rest.
    EXPECT_EQ(net_field_length_size(buf[0]), c.consumed);
  }
}

TEST(LengthEncoding, StoreWritesTheShortestForm) {
  // 251 is the first value that needs a marker, since that byte alone means null: it becomes 252,
  // FB, 00. The other pairs stand on either side of each change of width.
  struct {
    unsigned long long value;
    bytes expected;
  } cases[] = {
      {250, {250}},
      {251, {252, 0xFB, 0x00}},
      {0xFFFF, {252, 0xFF, 0xFF}},
      {0x10000, {253, 0x00, 0x00, 0x01}},
      {0xFFFFFF, {253, 0xFF, 0xFF, 0xFF}},
      {0x1000000, {254, 0, 0, 0, 1, 0, 0, 0, 0}},
  };
  for (auto &c : cases) {
    // Nine bytes hold the longest form, a marker and eight bytes of value.
    unsigned char buf[9];
    unsigned char *end = net_store_length(buf, c.value);
    EXPECT_EQ(bytes(buf, end), c.expected) << c.value;
  }
}

TEST(Transport, CloseTwiceIsHarmless) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  vio *v = vio_new(fds[0], transport_unix_socket, vio_flag_local);
  EXPECT_STREQ(vio_description(v), ("socket (" + std::to_string(fds[0]) + ")").c_str());
  EXPECT_TRUE(vio_is_blocking(v));
  EXPECT_EQ(vio_close(v), 0);
  // Closing sets the descriptor to -1, so a second close can't hit an unrelated descriptor that
  // was given the same number.
  EXPECT_EQ(vio_fd(v), -1);
  EXPECT_EQ(vio_close(v), 0) << "an already closed transport makes no system call";
  vio_delete(v);
  close(fds[1]);
}

TEST(Transport, ReadAheadServesSmallReadsAndBypassesLargeOnes) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  vio *v = vio_new(fds[0], transport_unix_socket, vio_flag_read_ahead);
  bytes data = pattern(3000);
  write_all(fds[1], data);
  unsigned char small[10];
  EXPECT_EQ(v->ops->read(v, small, sizeof(small)), 10);
  // The ten-byte read pulled all 3000 bytes into the read-ahead buffer, leaving 3000 - 10 between
  // its position and its end.
  EXPECT_EQ(v->read_buffer_end - v->read_buffer_pos, 2990) << "the rest waits in the buffer";
  bytes rest(4000);
  // Asks for more than is buffered and gets the 2990 bytes at hand. The socket is empty by now and
  // the peer still open, so waiting for a full 4000 would block.
  EXPECT_EQ(v->ops->read(v, rest.data(), rest.size()), 2990);
  EXPECT_EQ(std::memcmp(rest.data(), data.data() + 10, 2990), 0);
  vio_delete(v);
  close(fds[1]);
}
