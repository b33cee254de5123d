// A deliberately small client written inside the tests: raw sockets, its own packet framing
// and its own SHA-1 token (OpenSSL), so that the server is checked against an independent
// reading of the protocol rather than against its own code.
#pragma once

#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace rawc {

// Plays the client side of the MySQL protocol over one blocking socket. After connecting, login
// reads the greeting, answers it and may switch to compressed framing; command or query then sends
// a request and read_result collects the reply. Requests and replies pass through write_packet and
// read_packet, which share the seq counter, while read_physical hides whether the bytes come
// straight from the socket or from an inflated frame. The greeting stays in the object because its
// capability bits and scramble decide the layout and token of the authentication packet.
[[nodiscard]] inline std::string sha1(const std::string &a) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char *>(a.data()), a.size(), d);
  return std::string(reinterpret_cast<char *>(d), sizeof d);
}

// token = SHA1(password) XOR SHA1(scramble + SHA1(SHA1(password)))
[[nodiscard]] inline std::string token41(const std::string &scramble, const std::string &password) {
  // A server that stores only s2 can check the token: it computes t itself, XORs it with the token
  // to regain s1, and compares sha1(s1) with s2. The scramble must be hashed before s2, or the two
  // sides disagree.
  std::string s1 = sha1(password), s2 = sha1(s1), t = sha1(scramble + s2);
  for (int i = 0; i < 20; ++i) t[i] = static_cast<char>(t[i] ^ s1[i]);
  return t;
}

inline void old_hash(const std::string &s, std::uint32_t &r1, std::uint32_t &r2) {
  std::uint32_t a = 1345345333u, b = 0x12345671u, add = 7;
  for (unsigned char c : s) {
    // Blanks change neither the sums nor add, so "a b" and "ab" hash alike.
    if (c == ' ' || c == '\t') continue;
    // Unsigned wraparound is part of the hash. For a first character 'a' (97), a & 63 is 53, so
    // the product is (53 + 7) * 97 = 5820. b must take the already updated a.
    a ^= (((a & 63) + add) * c) + (a << 8);
    b += (b << 8) ^ a;
    add += c;
  }
  r1 = a & 0x7FFFFFFFu;
  r2 = b & 0x7FFFFFFFu;
}

[[nodiscard]] inline std::string token323(const std::string &scramble8,
                                          const std::string &password) {
  if (password.empty()) return "";
  std::uint32_t p1, p2, m1, m2;
  old_hash(password, p1, p2);
  // The scramble may be 20 bytes long, but this older scheme uses its first 8 only.
  old_hash(scramble8.substr(0, 8), m1, m2);
  const std::uint32_t max = 0x3FFFFFFFu;
  std::uint64_t s1 = (p1 ^ m1) % max, s2 = (p2 ^ m2) % max;
  auto rnd = [&] {
    // s2 is computed from the new s1, so these two lines cannot be swapped. Both stay below max,
    // which keeps the returned value below 1.
    s1 = (s1 * 3 + s2) % max;
    s2 = (s1 + s2 + 33) % max;
    return static_cast<double>(s1) / max;
  };
  std::string out(8, '\0');
  // The draw gives 0 to 30, so each character starts in the range 64 to 94. The XOR with extra,
  // also 0 to 30, touches only the low five bits, so no byte becomes zero and the token can be
  // sent with a terminating NUL.
  for (char &c : out) c = static_cast<char>(std::floor(rnd() * 31) + 64);
  char extra = static_cast<char>(std::floor(rnd() * 31));
  for (char &c : out) c = static_cast<char>(c ^ extra);
  return out;
}

// An OK packet: what a successful login or command answers.
[[nodiscard]] inline bool is_ok_packet(const std::optional<std::string> &reply) {
  return reply && !reply->empty() && (*reply)[0] == 0;
}

struct server_greeting {
  int protocol = 0;
  std::string version;
  std::uint32_t id = 0;
  // Holds 8 bytes, or 20 when the greeting carries the second part.
  std::string scramble;
  std::uint32_t caps = 0;
  std::uint16_t status = 0;
};

// Owns the socket and closes it on destruction. Read a reply to its end before sending the next
// command, because leftover packets would be taken for the next answer.
class raw_connection {
 public:
  ~raw_connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  [[nodiscard]] bool connect_tcp(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket call leaves fd_ at -1, which makes connect fail too, so the one result
    // covers both.
    return ::connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
  }

  [[nodiscard]] bool connect_unix(const std::string &path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un su{};
    su.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed su supplies the terminator.
    std::strncpy(su.sun_path, path.c_str(), sizeof su.sun_path - 1);
    return ::connect(fd_, reinterpret_cast<sockaddr *>(&su), sizeof su) == 0;
  }

  // Loops because recv may deliver fewer bytes than asked for. End of stream and errors both give
  // false, possibly with p partly filled; n of 0 succeeds without touching the socket, as an empty
  // packet body needs.
  [[nodiscard]] bool read_exact(char *p, std::size_t n) {
    while (n) {
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

  // One logical packet; records the sequence numbers seen.
  std::optional<std::string> read_packet() {
    std::string out;
    for (;;) {
      unsigned char h[4];
      if (!read_physical(h, 4)) return std::nullopt;
      // The length is three bytes, lowest first: 05 01 00 means 5 + 256 = 261.
      std::size_t len = h[0] | (h[1] << 8) | (h[2] << 16);
      seqs.push_back(h[3]);
      // An answer within the same exchange continues the peer's numbering; the cast wraps 255 to
      // 0.
      seq = static_cast<std::uint8_t>(h[3] + 1);
      std::size_t base = out.size();
      out.resize(base + len);
      if (!read_physical(reinterpret_cast<unsigned char *>(out.data() + base), len))
        return std::nullopt;
      // A part of full length announces another one, so a payload of exactly 0xFFFFFF bytes ends
      // with an empty part.
      if (len != 0xFFFFFF) return out;
    }
  }

  void write_packet(const std::string &payload) {
    std::string wire;
    std::size_t off = 0;
    for (;;) {
      std::size_t len = std::min<std::size_t>(payload.size() - off, 0xFFFFFF);
      wire.push_back(static_cast<char>(len & 0xFF));
      wire.push_back(static_cast<char>((len >> 8) & 0xFF));
      wire.push_back(static_cast<char>((len >> 16) & 0xFF));
      wire.push_back(static_cast<char>(seq++));
      wire.append(payload, off, len);
      off += len;
      // Mirrors the rule in read_packet: a payload of 16777215 bytes goes out as one full part and
      // one of length 0. Stopping when off reaches the end would leave the reader waiting.
      if (len < 0xFFFFFF) break;
    }
    // Compression wraps the finished packets, headers included, so frame boundaries need not match
    // packet boundaries.
    if (compressed) {
      // Compressed frames of at most 0xFFFFFF bytes each; short ones go raw, as the library does.
      std::string framed;
      for (std::size_t at = 0; at < wire.size(); at += 0xFFFFFF) {
        std::size_t n = std::min<std::size_t>(wire.size() - at, 0xFFFFFF);
        std::string body = wire.substr(at, n);
        // Zero in the header's second length tells the reader that the body is not compressed; it
        // stays so for short bodies and for those that deflate does not shrink.
        std::size_t raw = 0;
        if (n >= 50) {
          uLongf zlen = compressBound(static_cast<uLong>(n));
          std::string z(zlen, '\0');
          if (compress(reinterpret_cast<Bytef *>(z.data()), &zlen,
                       reinterpret_cast<const Bytef *>(body.data()),
                       static_cast<uLong>(n)) == Z_OK &&
              zlen < n) {
            z.resize(zlen);
            body = z;
            raw = n;
          }
        }
        std::size_t len = body.size();
        // Frame header: three bytes of length as sent, the frame counter, then three bytes of
        // length before compression.
        framed += {static_cast<char>(len & 0xFF),         static_cast<char>((len >> 8) & 0xFF),
                   static_cast<char>((len >> 16) & 0xFF), static_cast<char>(cseq++),
                   static_cast<char>(raw & 0xFF),         static_cast<char>((raw >> 8) & 0xFF),
                   static_cast<char>((raw >> 16) & 0xFF)};
        framed += body;
      }
      wire = framed;
    }
    std::size_t done = 0;
    while (done < wire.size()) {
      // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
      // test process. A short send continues from done.
      ssize_t w = ::send(fd_, wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
      if (w <= 0) return;
      done += static_cast<std::size_t>(w);
    }
  }

  std::optional<server_greeting> read_greeting() {
    auto p = read_packet();
    if (!p) return std::nullopt;
    server_greeting g;
    const std::string &s = *p;
    g.protocol = static_cast<unsigned char>(s[0]);
    // The version ends at a NUL, so the later fields have no fixed offset and are counted from
    // that NUL at v.
    std::size_t v = s.find('\0', 1);
    g.version = s.substr(1, v - 1);
    auto u8 = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]));
    };
    g.id = u8(v + 1) | (u8(v + 2) << 8) | (u8(v + 3) << 16) | (u8(v + 4) << 24);
    g.scramble = s.substr(v + 5, 8);
    g.caps = u8(v + 14) | (u8(v + 15) << 8);
    if (s.size() >= v + 32) g.status = static_cast<std::uint16_t>(u8(v + 17) | (u8(v + 18) << 8));
    // The other 12 scramble bytes are present only in longer greetings; token41 needs them joined
    // to the first 8.
    if (s.size() >= v + 45) g.scramble += s.substr(v + 32, 12);
    greeting = g;
    return g;
  }

  // Builds the authentication packet the way the client library does.
  [[nodiscard]] std::string auth_packet(const std::string &user, const std::string &password,
                                        std::uint32_t flags, const std::string &db = {}) {
    std::string p;
    // Writes the low n bytes of v, lowest first: put(0xA005, 2) appends 05 A0.
    auto put = [&](std::uint64_t v, int n) {
      for (int i = 0; i < n; ++i) p.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // The server's capabilities, not flags, choose between the 32-byte and the 5-byte fixed part,
    // so callers must pass flags that agree with the greeting, as login does.
    bool v41 = greeting.caps & 0x200;
    if (v41) {
      put(flags, 4);
      put(16777216, 4);
      p.push_back(33);
      p.append(23, '\0');
    } else {
      put(flags & 0xFFFF, 2);
      put(16777216, 3);
    }
    p += user;
    p.push_back('\0');
    if (password.empty()) {
      // One zero byte serves both forms: it reads as a token length of 0 or as an empty terminated
      // string.
      p.push_back('\0');
    } else if (greeting.caps & 0x8000) {
      // A SHA-1 token may contain zero bytes, so it is sent with its length, unlike the terminated
      // older token.
      p.push_back(20);
      p += token41(greeting.scramble, password);
    } else {
      p += token323(greeting.scramble, password);
      p.push_back('\0');
    }
    if (!db.empty()) {
      p += db;
      p.push_back('\0');
    }
    return p;
  }

  // Full login; returns the final reply packet (OK or error).
  [[nodiscard]] std::optional<std::string> login(const std::string &user,
                                                 const std::string &password,
                                                 std::uint32_t flags = 0xA205,
                                                 const std::string &db = {}) {
    if (!read_greeting()) return std::nullopt;
    if (!db.empty()) flags |= 0x8;
    // Withdraws what the server did not offer, so the flags match the layout auth_packet picks:
    // 0xA205 becomes 0xA005.
    if (!(greeting.caps & 0x200)) flags &= ~0x200u;
    if (!(greeting.caps & 0x20)) flags &= ~0x20u;
    write_packet(auth_packet(user, password, flags, db));
    auto r = read_packet();
    // A lone 0xFE asks for the older token. The answer belongs to the same exchange, so seq runs
    // on and is not reset.
    if (r && r->size() == 1 && static_cast<unsigned char>((*r)[0]) == 0xFE) {
      std::string answer = token323(greeting.scramble, password);
      answer.push_back('\0');
      write_packet(answer);
      r = read_packet();
    }
    // Set only after the OK packet has been read, because the login exchange itself is
    // uncompressed in both directions.
    if (r && !r->empty() && (*r)[0] == 0 && (flags & 0x20)) compressed = true;
    return r;
  }

  void command(std::uint8_t cmd, const std::string &arg = {}) {
    // Each command starts a new exchange, so packet and frame numbering both restart at 0.
    seq = 0;
    cseq = 0;
    write_packet(std::string(1, static_cast<char>(cmd)) + arg);
  }

  // When neither ok nor error is set, the reply broke off; the columns and rows read until then
  // remain.
  struct query_result {
    bool ok = false;  // OK packet or complete result set
    bool error = false;
    std::uint16_t code = 0;
    std::string message;
    std::uint16_t status = 0;
    std::vector<std::string> columns;
    std::vector<std::string> fixed;  // 12-byte descriptor tails
    // A value of nullopt is SQL NULL, distinct from an empty string.
    std::vector<std::vector<std::optional<std::string>>> rows;
  };

  static std::optional<std::uint64_t> lenenc(const std::string &s, std::size_t &pos) {
    if (pos >= s.size()) return std::nullopt;
    unsigned char c = static_cast<unsigned char>(s[pos++]);
    // Below 251 the byte is the value itself; otherwise it tells how many bytes follow. FC 2C 01
    // gives 0x012C = 300.
    int n = c < 251 ? 0 : c == 0xFC ? 2 : c == 0xFD ? 3 : c == 0xFE ? 8 : -1;
    // The NULL marker yields nullopt just as the end of data does, but pos has moved past it.
    if (c == 0xFB) return std::nullopt;
    if (n == 0) return c;
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[pos++])) << (8 * i);
    return v;
  }

  query_result query(const std::string &sql) {
    command(3, sql);
    return read_result();
  }

  query_result read_result() {
    query_result r;
    auto p = read_packet();
    if (!p || p->empty()) return r;
    if (fill_simple(*p, r)) return r;
    std::size_t pos = 0;
    std::uint64_t n = lenenc(*p, pos).value_or(0);
    for (std::uint64_t i = 0; i < n; ++i) {
      auto d = read_packet();
      if (!d) return r;
      if (fill_simple(*d, r)) return r;
      std::size_t q = 0;
      std::string strings[6];
      for (auto &s : strings) {
        std::uint64_t len = lenenc(*d, q).value_or(0);
        s = d->substr(q, len);
        q += len;
      }
      // The fifth of the six strings is the column's name as the query shows it, alias included.
      r.columns.push_back(strings[4]);
      r.fixed.push_back(d->substr(q));
    }
    auto eof = read_packet();
    if (!eof) return r;
    for (;;) {
      auto row = read_packet();
      if (!row) return r;
      // A row may also start with 0xFE, as the prefix of an 8-byte length, but then it has at
      // least 9 bytes; the size tells the end marker apart.
      if (!row->empty() && static_cast<unsigned char>((*row)[0]) == 0xFE && row->size() < 9) {
        r.ok = true;
        if (row->size() >= 5)
          r.status = static_cast<std::uint16_t>(static_cast<unsigned char>((*row)[3]) |
                                                (static_cast<unsigned char>((*row)[4]) << 8));
        return r;
      }
      if (!row->empty() && static_cast<unsigned char>((*row)[0]) == 0xFF) {
        fill_simple(*row, r);
        return r;
      }
      std::vector<std::optional<std::string>> values;
      std::size_t q = 0;
      for (std::uint64_t i = 0; i < n; ++i) {
        // Must be tested before lenenc, whose nullopt would become length 0 and turn NULL into an
        // empty string.
        if (static_cast<unsigned char>((*row)[q]) == 0xFB) {
          ++q;
          values.push_back(std::nullopt);
          continue;
        }
        std::uint64_t len = lenenc(*row, q).value_or(0);
        values.push_back(row->substr(q, len));
        q += len;
      }
      r.rows.push_back(std::move(values));
    }
  }

  // Returns true when p alone is the whole answer, an error or an OK packet. p must not be empty.
  bool fill_simple(const std::string &p, query_result &r) {
    unsigned char first = static_cast<unsigned char>(p[0]);
    if (first == 0xFF) {
      r.error = true;
      r.code = static_cast<std::uint16_t>(static_cast<unsigned char>(p[1]) |
                                          (static_cast<unsigned char>(p[2]) << 8));
      // A '#' introduces a five-character SQL state, so the text starts at 3 + 1 + 5 = 9.
      r.message = p.size() > 3 && p[3] == '#' ? p.substr(9) : p.substr(3);
      return true;
    }
    if (first == 0x00) {
      r.ok = true;
      std::size_t pos = 1;
      // Both numbers are read only to move pos to the status bytes, whose offset depends on their
      // encoded lengths.
      lenenc(p, pos);
      lenenc(p, pos);
      if (pos + 2 <= p.size())
        r.status = static_cast<std::uint16_t>(static_cast<unsigned char>(p[pos]) |
                                              (static_cast<unsigned char>(p[pos + 1]) << 8));
      return true;
    }
    return false;
  }

  int fd() const { return fd_; }
  // Number of the next packet to send; read_packet sets it to one past the last received.
  std::uint8_t seq = 0;
  std::uint8_t cseq = 0;
  bool compressed = false;
  // Grows with each packet part read and is not cleared between commands.
  std::vector<int> seqs;
  server_greeting greeting;

 private:
  bool read_physical(unsigned char *p, std::size_t n) {
    if (!compressed) return read_exact(reinterpret_cast<char *>(p), n);
    while (n) {
      // A new frame is fetched only when the last one is used up. After a 4-byte header is taken
      // from a frame of 100 bytes, the other 96 wait here for the next call.
      if (inflated_pos_ == inflated_.size()) {
        unsigned char h[7];
        if (!read_exact(reinterpret_cast<char *>(h), 7)) return false;
        std::size_t len = h[0] | (h[1] << 8) | (h[2] << 16);
        std::size_t raw = h[4] | (h[5] << 8) | (h[6] << 16);
        cseqs.push_back(h[3]);
        std::string data(len, '\0');
        if (!read_exact(data.data(), len)) return false;
        if (raw == 0) {
          inflated_ = data;
        } else {
          // uncompress writes into existing storage, so the buffer must have its full size first.
          inflated_.assign(raw, '\0');
          uLongf out = raw;
          if (uncompress(reinterpret_cast<Bytef *>(inflated_.data()), &out,
                         reinterpret_cast<const Bytef *>(data.data()), len) != Z_OK)
            return false;
        }
        inflated_pos_ = 0;
      }
      std::size_t take = std::min(n, inflated_.size() - inflated_pos_);
      std::memcpy(p, inflated_.data() + inflated_pos_, take);
      inflated_pos_ += take;
      p += take;
      n -= take;
    }
    return true;
  }

  int fd_ = -1;
  std::string inflated_;
  std::size_t inflated_pos_ = 0;

 public:
  std::vector<int> cseqs;
};

}  // namespace rawc
