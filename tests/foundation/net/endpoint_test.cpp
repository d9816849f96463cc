/*
 * Checks how "host:port" text is split, resolved to an IPv4 address, and combined or compared with
 * a server's own endpoint. The resolver and the hostname cache are shared by the whole process, so
 * tests that touch them clear the cache before and after. ResolveTest swaps in a fake resolver
 * that counts its calls, which makes cache hits visible as a count that stays put. The localhost
 * test installs no fake, so it depends on that fixture having removed its own.
 */
#include "foundation/net/endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vscm {
namespace {

TEST(EndpointTest, ParseEndpoint) {
  // On failure the port tells the two causes apart: -1 when the text is not exactly two parts, 0
  // when the port part is not a number that fits. A negative port or an empty host still parses.
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"server:8666", true, "server", 8666},
      {"server", false, "invalid", -1},
      {"a:b:8666", false, "invalid", -1},
      {"server:x", false, "invalid", 0},
      {"server: 8666 ", true, "server", 8666},
      {":8666", true, "", 8666},
      {"host:-5", true, "host", -5},
      {"host:+0", true, "host", 0},
      {"host:99999999999", false, "invalid", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // These seeds match no expected value, so the checks prove that both outputs are written even
    // when parsing fails.
    std::string host = "x";
    int port = 7;
    EXPECT_EQ(Utils::ParseEndpoint(c.text, &host, &port), c.ok);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An entry left by an earlier test would answer without reaching the fake, and calls_ would
    // come out too low.
    Utils::InvalidateHostnameIPCache();
    Utils::internal::SetHostResolver(
        [this](const std::string& host) -> Result<std::vector<Utils::internal::ResolvedAddress>> {
          ++calls_;
          if (host == "v6only")
            return std::vector<Utils::internal::ResolvedAddress>{{false, "::1"}};
          if (host == "broken") return Status(ResultCode::Failed, "Name or service not known");
          return std::vector<Utils::internal::ResolvedAddress>{
              {false, "::1"}, {true, "10.0.0.7"}, {true, "10.0.0.8"}};
        });
  }
  void TearDown() override {
    // The fake captures this fixture, so it must be gone before the fixture is destroyed.
    Utils::internal::SetHostResolver(nullptr);
    Utils::InvalidateHostnameIPCache();
  }
  int calls_ = 0;
};

TEST_F(ResolveTest, FirstIPv4AddressIsCachedUntilInvalidated) {
  std::string address;
  int port = 0;
  ASSERT_TRUE(Utils::ResolveEndpointToIPAddress("build:8666", &address, &port).ok());
  EXPECT_EQ(address, "10.0.0.7");
  EXPECT_EQ(port, 8666);
  // Another port on the same host is still a cache hit: entries are kept per host, and the port
  // comes from the text.
  ASSERT_TRUE(Utils::ResolveEndpointToIPAddress("build:8667", &address, &port).ok());
  EXPECT_EQ(calls_, 1);
  // Hosts compare exactly.
  ASSERT_TRUE(Utils::ResolveEndpointToIPAddress("BUILD:8667", &address, &port).ok());
  EXPECT_EQ(calls_, 2);
  Utils::InvalidateHostnameIPCache();
  ASSERT_TRUE(Utils::ResolveEndpointToIPAddress("build:8666", &address, &port).ok());
  EXPECT_EQ(calls_, 3);
}

TEST_F(ResolveTest, Failures) {
  std::string address;
  int port = 0;
  Status s = Utils::ResolveEndpointToIPAddress("", &address, &port);
  EXPECT_EQ(s.code(), ResultCode::CannotResolveHost);
  EXPECT_EQ(s.message(), "");
  EXPECT_EQ(address, "invalid");
  EXPECT_EQ(port, -1);

  s = Utils::ResolveEndpointToIPAddress("host:x", &address, &port);
  EXPECT_EQ(s.code(), ResultCode::CannotResolveHost);
  EXPECT_EQ(port, 0);

  // The lookup itself succeeds but yields no IPv4 address, hence Failed and not CannotResolveHost.
  s = Utils::ResolveEndpointToIPAddress("v6only:1", &address, &port);
  EXPECT_EQ(s.code(), ResultCode::Failed);
  EXPECT_EQ(address, "invalid");

  // The resolver's own code, Failed, is replaced by CannotResolveHost, while its message is passed
  // on.
  s = Utils::ResolveEndpointToIPAddress("broken:1", &address, &port);
  EXPECT_EQ(s.code(), ResultCode::CannotResolveHost);
  EXPECT_EQ(s.message(), "Name or service not known");
  // The two calls are v6only and broken; the empty text and "host:x" fail in parsing, before any
  // lookup.
  EXPECT_EQ(calls_, 2);  // failures are not cached
}

TEST(EndpointPlatformTest, LocalhostResolvesToIPv4) {
  Utils::InvalidateHostnameIPCache();
  std::string address;
  int port = 0;
  ASSERT_TRUE(Utils::ResolveEndpointToIPAddress("localhost:8666", &address, &port).ok());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(address.rfind("127.", 0), 0u) << address;
  EXPECT_EQ(port, 8666);
  std::string cached;
  // The cache key is the bare host, without the port.
  EXPECT_TRUE(Utils::FetchHostnameIPFromCache("localhost", &cached));
  EXPECT_EQ(cached, address);
  Utils::InvalidateHostnameIPCache();
}

TEST(EndpointTest, TryBuildEndpointFromServerHost) {
  // The result joins the server's host to the endpoint's port, both trimmed. The port must be
  // above zero and the host not blank, although ParseEndpoint accepts both; on failure the result
  // is emptied.
  struct Case {
    const char* server;
    const char* endpoint;
    bool ok;
    const char* result;
  } cases[] = {
      {"srv:8666", "0.0.0.0:8667", true, "srv:8667"},
      {" srv:8666 ", " 0.0.0.0:8669 ", true, "srv:8669"},
      {"srv:8666", "0.0.0.0:0", false, ""},
      {"srv:8666", "0.0.0.0:-1", false, ""},
      {" :8666", "0.0.0.0:8667", false, ""},
      {"srv", "0.0.0.0:8667", false, ""},
      {"", "0.0.0.0:8667", false, ""},
      {"srv:8666", "  ", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + c.endpoint);
    std::string result = "x";
    EXPECT_EQ(Utils::TryBuildEndpointFromServerHost(c.server, c.endpoint, &result), c.ok);
    EXPECT_EQ(result, c.result);
  }
}

TEST(EndpointTest, IsEndpointUsingServerHostAndKnownFsPort) {
  // The first two entries do not parse and must be passed over; the third matches by port 8669
  // alone, since its host differs from the server's.
  const std::vector<std::string> known = {"bad", "x:y", "0.0.0.0:8669"};
  const std::vector<std::string> other = {"0.0.0.0:8670"};
  const std::vector<std::string> none;
  // Unlike the hostname cache, this host comparison ignores case.
  EXPECT_TRUE(Utils::IsEndpointUsingServerHostAndKnownFsPort("SRV:8666", "srv:8669", &known));
  EXPECT_FALSE(Utils::IsEndpointUsingServerHostAndKnownFsPort("SRV:8666", "srv:8669", &other));
  EXPECT_FALSE(Utils::IsEndpointUsingServerHostAndKnownFsPort("a:8666", "b:8669", &known));
  EXPECT_FALSE(Utils::IsEndpointUsingServerHostAndKnownFsPort("srv:8666", "srv:8669", &none));
  EXPECT_FALSE(Utils::IsEndpointUsingServerHostAndKnownFsPort("srv:8666", "srv:8669", nullptr));
  EXPECT_FALSE(Utils::IsEndpointUsingServerHostAndKnownFsPort("srv:8666", "srv", &known));
}

}  // namespace
}  // namespace vscm
