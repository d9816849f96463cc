// OidcLoopbackListener: the minimal HTTP server that receives the identity provider's redirect
// after a browser sign-in. It listens on one loopback address and port only for the length of
// one sign-in attempt, takes the first request that arrives, and answers it with a short page.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/oidc/oidc_http_client.h"
#include "foundation/threading/cancellation_token.h"
#include "foundation/values/result.h"

namespace vscm {

// The request line of the redirect the browser sent.
struct LoopbackRequest {
  std::string method;
  std::string path;
  std::string query;  // without the '?'
};

class OidcLoopbackListener {
 public:
  // The page every browser request is answered with.
  static constexpr std::string_view kBrowserPage =
      "<html><body><h3>Login completed.</h3><p>You may close this window.</p></body></html>";

  // Listens on the URL's host and port. The host must be a loopback address ("localhost" is
  // 127.0.0.1); port 0 takes a free port chosen by the system.
  static Result<std::unique_ptr<OidcLoopbackListener>> Start(const HttpUrl& url);
  ~OidcLoopbackListener();
  OidcLoopbackListener(const OidcLoopbackListener&) = delete;
  OidcLoopbackListener& operator=(const OidcLoopbackListener&) = delete;

  uint16_t port() const { return port_; }

  // The first complete request to arrive; none after `timeout` or once `cancel` is set.
  std::optional<LoopbackRequest> WaitForCallback(std::chrono::milliseconds timeout,
                                                 const CancellationToken& cancel);
  // Answers the request taken by WaitForCallback with kBrowserPage; errors are ignored.
  void WriteBrowserResponse();
  // Stops listening and drops the connection; safe to call more than once.
  void Stop();

  struct Io;  // the sockets; defined with the implementation

 private:
  explicit OidcLoopbackListener(std::unique_ptr<Io> io, uint16_t port);
  std::unique_ptr<Io> io_;
  uint16_t port_;
};

}  // namespace vscm
