// The login the raw-socket tests of the server start from: root over TCP, with the
// capability flags a test asks for. A refused login fails the calling test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/raw_client.h"
#include "tests/support/testserver_harness.h"

namespace ko_test {

inline void login_as_root(rawc::raw_connection &c, const test_server &s,
                          std::uint32_t flags = 0xA205) {
  ASSERT_TRUE(c.connect_tcp(s.port()));
  auto r = c.login("root", "secret", flags);
  ASSERT_TRUE(r && !r->empty() && (*r)[0] == 0);
}

}  // namespace ko_test
