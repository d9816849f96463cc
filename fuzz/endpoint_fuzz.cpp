// Endpoint texts come from users, stored descriptions and the server's file-server lists: the
// parsers must never crash, and what they accept must agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/net/endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The input is "<server endpoint>\n<endpoint>\n<known endpoints, one a line>".
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\n') {
      lines.emplace_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  const std::string server = lines[0];
  const std::string endpoint = lines.size() > 1 ? lines[1] : "";
  const std::vector<std::string> known(lines.begin() + std::min<size_t>(lines.size(), 2),
                                       lines.end());

  std::string host;
  int port = 0;
  if (vscm::Utils::ParseEndpoint(server, &host, &port)) {
    // An accepted endpoint has exactly one ':' and the host is its first part.
    if (server.find(':') != host.size() || server.find(':', host.size() + 1) != std::string::npos) {
      std::abort();
    }
  } else if (host != "invalid" || (port != -1 && port != 0)) {
    std::abort();
  }

  std::string built;
  if (vscm::Utils::TryBuildEndpointFromServerHost(server, endpoint, &built)) {
    std::string built_host;
    int built_port = 0;
    // What it builds parses again, with a positive port.
    if (!vscm::Utils::ParseEndpoint(built, &built_host, &built_port) || built_port <= 0) {
      std::abort();
    }
  } else if (!built.empty()) {
    std::abort();
  }
  (void)vscm::Utils::IsEndpointUsingServerHostAndKnownFsPort(server, endpoint, &known);
  return 0;
}
