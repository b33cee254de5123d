// Arbitrary bytes as the server's side of a connect: greeting, authentication reply, old-password
// request and the replies after it. The first input byte picks client options (compression,
// refusing old authentication, a database, an init statement). Whatever the server sends, the
// connect must fail or succeed cleanly, without reading outside a packet.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "libkorvo/korvo.h"

namespace {

struct listener {
  std::string dir;
  std::string path;
  int fd = -1;
  listener() {
    char pattern[] = "/tmp/korvo_fz_XXXXXX";
    // Without its own directory the target cannot run at all: stop rather than bind elsewhere.
    if (mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir = pattern;
    path = dir + "/s.sock";
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        listen(fd, 4) != 0)
      std::abort();
  }
  ~listener() {
    close(fd);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

listener &the_listener() {
  static listener l;
  return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1 || size > 60000) return 0;
  listener &l = the_listener();
  std::thread server([&] {
    int fd = accept(l.fd, nullptr, nullptr);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < size - 1) {
      ssize_t n = write(fd, data + 1 + done, size - 1 - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char sink[4096];
    while (read(fd, sink, sizeof(sink)) > 0) {
    }
    close(fd);
  });
  korvo_handle handle;
  if (korvo_init(&handle) == nullptr) std::abort();
  std::uint8_t choice = data[0];
  // Known codes with their arguments: the handle takes every one of them.
  if ((choice & 1) != 0 && korvo_options(&handle, option_compress, nullptr) != 0) std::abort();
  bool refuse = (choice & 2) != 0;
  if (korvo_options(&handle, option_secure_auth, &refuse) != 0) std::abort();
  if ((choice & 4) != 0 && korvo_options(&handle, option_init_command, "SET autocommit=1") != 0)
    std::abort();
  // Connected or refused, both are answers to the peer's bytes; the close below cleans up either.
  static_cast<void>(korvo_real_connect(&handle, nullptr, "fuzz", (choice & 8) != 0 ? "" : "secret",
                                       (choice & 16) != 0 ? "db" : nullptr, 0, l.path.c_str(), 0));
  korvo_close(&handle);
  server.join();
  return 0;
}
