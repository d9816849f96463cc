// OidcHttpClient: the small HTTP client of the sign-in client (discovery document, token
// requests), on Boost.Beast. https is verified against the system's trusted roots and checks the
// host name; plain http is refused unless the host is a loopback address. Each request has its
// own time limit and may be cut short by a cancellation token. Also HttpUrl, the absolute URL
// form shared with the loopback listener.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/crypto/certificate.h"
#include "foundation/threading/cancellation_token.h"
#include "foundation/values/result.h"

namespace vscm {

// An absolute http or https URL split into its parts.
struct HttpUrl {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; IPv6 addresses without brackets
  uint16_t port = 0;   // the scheme's default when the text names none
  std::string path;    // starts with '/'
  std::string query;   // without the '?'; empty for none

  // None for anything but an absolute http or https URL (no user information, a port number
  // up to 65535).
  static std::optional<HttpUrl> Parse(std::string_view text);
  // host, or host:port when the port is not the scheme's default; IPv6 hosts in brackets.
  std::string Authority() const;
  // path, then '?' and the query when there is one.
  std::string Target() const;
  // scheme://authority + path, without the query.
  std::string WithoutQuery() const;
  bool IsLoopback() const;
};

// "localhost", an IPv4 address in 127.0.0.0/8 or ::1 (with or without brackets).
bool IsLoopbackHost(std::string_view host);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string content_type;  // empty: no body type
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra header lines
};

struct HttpResponse {
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (compared without regard to case).
  std::optional<std::string> Header(std::string_view name) const;
};

class OidcHttpClient {
 public:
  // Responses larger than this are refused.
  static constexpr size_t kMaxBodyBytes = 1 << 20;

  OidcHttpClient();
  ~OidcHttpClient();
  OidcHttpClient(const OidcHttpClient&) = delete;
  OidcHttpClient& operator=(const OidcHttpClient&) = delete;

  // The process-wide client, created on first use; safe for concurrent requests.
  static OidcHttpClient& Shared();

  // One request and its whole response. Redirects are not followed. Fails (with
  // ResultCode::Timeout after `timeout`) for a URL that is not allowed, connection and TLS
  // errors, a response that is malformed or too large, and cancellation.
  Result<HttpResponse> Send(const HttpRequest& request, std::chrono::milliseconds timeout,
                            const CancellationToken& cancel = {});

  // Trusts `root` in addition to the system's roots, for identity providers whose certificate
  // chains to a private authority.
  void AddTrustedRoot(const Certificate& root);

 private:
  struct Tls;
  std::unique_ptr<Tls> tls_;
};

}  // namespace vscm
