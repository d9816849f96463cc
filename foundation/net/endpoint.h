// Endpoints: the "host:port" texts by which clients address the server and the file servers,
// their resolution to an IPv4 address through a process-wide cache, and the derivation of a
// file server's endpoint from the server's host.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values/result.h"

namespace vscm::Utils {

// Splits "host:port" (exactly one ':'; the port a 32-bit decimal integer, blanks and a sign
// allowed around it). On failure `host` is "invalid" and `port` is -1, or 0 when the text had
// two parts but the port did not parse. No range check: 0 and negative ports parse.
bool ParseEndpoint(std::string_view endpoint, std::string* host, int* port);

// The first IPv4 address of the endpoint's host, from the cache or the resolver (which then
// fills the cache). CannotResolveHost for an empty or malformed endpoint (no message) or a
// resolver error (its message); Failed when the host has no IPv4 address. `address` is
// "invalid" unless the call succeeds; `port` as ParseEndpoint leaves it.
Status ResolveEndpointToIPAddress(std::string_view endpoint, std::string* address, int* port);

// The process-wide host cache: host text (compared exactly) -> IPv4 address text.
bool FetchHostnameIPFromCache(std::string_view host, std::string* address);
void StoreHostnameIPToCache(std::string_view host, std::string_view address);
void InvalidateHostnameIPCache();

// "<server host>:<port of endpoint>"; false for blank or malformed texts, a blank server host
// or a port not above 0.
bool TryBuildEndpointFromServerHost(std::string_view server_endpoint, std::string_view endpoint,
                                    std::string* result);

// The endpoint names the server's host (ignoring case) and the port of one of `known`
// (whose hosts are not compared).
bool IsEndpointUsingServerHostAndKnownFsPort(std::string_view server_endpoint,
                                             std::string_view endpoint,
                                             const std::vector<std::string>* known);

namespace internal {
// One address the resolver found.
struct ResolvedAddress {
  bool ipv4 = false;
  std::string text;
};
// The name service: all addresses of a host in the order found, or an error with its message.
using HostResolver = std::function<Result<std::vector<ResolvedAddress>>(const std::string& host)>;
// Replaces the platform's resolver (tests); an empty function restores it.
void SetHostResolver(HostResolver resolver);
}  // namespace internal

}  // namespace vscm::Utils
