/*
 * Sends one HTTP or HTTPS request at a time per call and blocks until the whole response or an
 * error is there. Send parses the URL into an HttpUrl, refuses plain http to a host that is not
 * loopback, builds the request and starts the coroutine Run on an io_context of its own. Run
 * resolves, connects, does the TLS handshake if needed, writes and reads, and fills the response
 * that Send owns. Calls share only the TLS context, which the constructor sets up and
 * AddTrustedRoot extends.
 */
#include "foundation/oidc/oidc_http_client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <charconv>

#include "foundation/net/close_on_exec.h"
#include "foundation/oidc/internal/ascii_text.h"
#include "foundation/oidc/internal/beast_coroutines.h"

namespace vscm {
namespace {

using namespace internal::net;  // NOLINT: the short Asio and Beast names

using internal::AsciiLowerText;
using internal::EqualsIgnoreCase;

// Parses numeric addresses without a name lookup, so an empty result tells a host name from an
// address.
std::optional<asio::ip::address> AddressOf(std::string_view host) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return addr;
}

}  // namespace

// --- HttpUrl -----------------------------------------------------------------------------------

std::optional<HttpUrl> HttpUrl::Parse(std::string_view text) {
  // The unsigned type matters: as negative chars, bytes above 0x7f would count as controls. They
  // pass here, but the check on host characters below still refuses them in a name.
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7f) return std::nullopt;  // no blanks or controls inside a URL
  }
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  HttpUrl url;
  url.scheme = AsciiLowerText(text.substr(0, sep));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  // The fragment goes first, so that a '/' or '?' inside it cannot be taken for the start of the
  // path or query.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  // With "idp:8443/a?x=1" the authority is "idp:8443" and the tail "/a?x=1"; the tail stays empty
  // when neither '/' nor '?' follows the host.
  const size_t auth_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view tail = auth_end == std::string_view::npos ? "" : rest.substr(auth_end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view port_text;
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = AsciiLowerText(authority.substr(1, close - 1));
    auto addr = AddressOf(url.host);
    if (!addr || !addr->is_v6()) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
      // A colon with nothing after it is refused here and in the other branch, so an empty
      // port_text later means that no port was given.
      if (port_text.empty()) return std::nullopt;
    }
  } else {
    // An IPv6 address without brackets fails: "::1" splits at its first colon, which leaves an
    // empty host.
    const size_t colon = authority.find(':');
    url.host = AsciiLowerText(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return std::nullopt;
    }
    if (url.host.empty()) return std::nullopt;
    for (char c : url.host) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
      if (!ok) return std::nullopt;
    }
  }
  url.port = url.scheme == "https" ? 443 : 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto r = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // from_chars stops at the first character that is no digit, so "80a" is caught by the end
    // pointer, "65536" by the range check and a number too big for unsigned by the error code.
    // Port 0 passes, which the loopback listener uses to ask for a free port.
    if (r.ec != std::errc() || r.ptr != port_text.data() + port_text.size() || value > 65535) {
      return std::nullopt;
    }
    url.port = static_cast<uint16_t>(value);
  }
  // A tail of "?x=1" has no path and gets "/", with "x=1" as the query. A lone trailing '?' gives
  // an empty query, and Target then leaves the '?' out.
  const size_t q = tail.find('?');
  url.path = std::string(tail.substr(0, q));
  if (url.path.empty()) url.path = "/";
  if (q != std::string_view::npos) url.query = std::string(tail.substr(q + 1));
  return url;
}

// Parse lets a colon into the host only for IPv6, so a colon is enough to call for brackets: host
// "::1" with http and port 8080 gives "[::1]:8080", and with port 80 just "[::1]".
std::string HttpUrl::Authority() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const uint16_t default_port = scheme == "https" ? 443 : 80;
  if (port != default_port) out += ":" + std::to_string(port);
  return out;
}

std::string HttpUrl::Target() const { return query.empty() ? path : path + "?" + query; }

// Send uses this form in its error messages, which keeps query values out of them.
std::string HttpUrl::WithoutQuery() const { return scheme + "://" + Authority() + path; }

bool HttpUrl::IsLoopback() const { return IsLoopbackHost(host); }

bool IsLoopbackHost(std::string_view host) {
  // The size test protects front() and back() on an empty view and keeps size() - 2 from wrapping
  // on a single "[".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (EqualsIgnoreCase(host, "localhost")) return true;
  // Names other than "localhost" are not looked up and count as not loopback, even if they would
  // resolve to this machine.
  auto addr = AddressOf(host);
  return addr && addr->is_loopback();
}

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return std::nullopt;
}

// --- OidcHttpClient ----------------------------------------------------------------------------

struct OidcHttpClient::Tls {
  // One context serves all requests of the client; each Send creates its own TLS stream from it.
  asio::ssl::context context{asio::ssl::context::tls_client};
};

OidcHttpClient::OidcHttpClient() : tls_(std::make_unique<Tls>()) {
  boost::system::error_code ec;
  tls_->context.set_default_verify_paths(ec);  // no system store: only added roots are trusted
  // Without verify_peer a client handshake would go on even when the server's chain does not
  // verify.
  tls_->context.set_verify_mode(asio::ssl::verify_peer);
  SSL_CTX_set_min_proto_version(tls_->context.native_handle(), TLS1_2_VERSION);
}

// Defined here because unique_ptr needs the complete Tls type to delete it.
OidcHttpClient::~OidcHttpClient() = default;

OidcHttpClient& OidcHttpClient::Shared() {
  static OidcHttpClient client;
  return client;
}

// The store takes its own reference to the certificate, so `root` may go away after the call. The
// root then counts for later requests of this client, including other users of Shared().
void OidcHttpClient::AddTrustedRoot(const Certificate& root) {
  // The store has its own lock, so roots may be added while requests run.
  X509_STORE_add_cert(SSL_CTX_get_cert_store(tls_->context.native_handle()), root.x509());
}

namespace {

// The state of one request; it outlives the coroutine that works on it.
template <class Stream>
struct Exchange {
  // These refer to locals of Send, so Send must not return before Run has finished.
  Stream& stream;
  tcp::resolver& resolver;
  const HttpUrl& url;
  http::request<http::string_body>& request;
  HttpResponse& response;
  bool loopback_only;
};

// The two overloads let Run treat both stream types alike where it needs the TCP socket itself.
tcp::socket& LowestSocket(beast::tcp_stream& s) { return s.socket(); }
tcp::socket& LowestSocket(beast::ssl_stream<beast::tcp_stream>& s) {
  return s.next_layer().socket();
}

template <class Stream>
asio::awaitable<Status> Run(Exchange<Stream> x) {
  // With kUseAwaitable the error code arrives as the first element of the tuple, so each step
  // below tests it instead of catching an exception.
  auto [rec, results] =
      co_await x.resolver.async_resolve(x.url.host, std::to_string(x.url.port), kUseAwaitable);
  if (rec) co_return Status::Error("Cannot resolve " + x.url.host + ": " + rec.message());
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) {
    // A plain-http request may only reach this machine, whatever the name resolves to.
    if (!x.loopback_only || entry.endpoint().address().is_loopback()) {
      endpoints.push_back(entry.endpoint());
    }
  }
  if (endpoints.empty()) co_return Status::Error("No usable address for " + x.url.host);
  // Tries the addresses in turn until one accepts; the error is set only when none did.
  auto [cec, ep] = co_await asio::async_connect(LowestSocket(x.stream), endpoints, kUseAwaitable);
  SetCloseOnExec(LowestSocket(x.stream).native_handle());
  if (cec) {
    co_return Status(ResultCode::ConnectionRefused,
                     "Cannot connect to " + x.url.Authority() + ": " + cec.message());
  }
  // The plain stream has no TLS handle, so this block must be discarded at compile time for it.
  if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
    SSL* ssl = x.stream.native_handle();
    // Verifying the chain does not tie the certificate to this host, so the expected address or
    // name must be set before the handshake. Server name indication is sent only for names, as TLS
    // does not allow address literals there.
    if (auto addr = AddressOf(x.url.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), x.url.host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, x.url.host.c_str());
      SSL_set1_host(ssl, x.url.host.c_str());
    }
    auto [hec] = co_await x.stream.async_handshake(asio::ssl::stream_base::client, kUseAwaitable);
    if (hec) {
      // The verifier's own words say why a chain was refused ("self-signed certificate", ...).
      const long verify = SSL_get_verify_result(ssl);
      const std::string why =
          verify != X509_V_OK ? std::string(": ") + X509_verify_cert_error_string(verify) : "";
      co_return Status::Error("TLS handshake with " + x.url.Authority() +
                              " failed: " + hec.message() + why);
    }
  }
  auto [wec, written] = co_await http::async_write(x.stream, x.request, kUseAwaitable);
  if (wec) co_return Status::Error("Cannot send to " + x.url.Authority() + ": " + wec.message());
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Both limits must be set before the read, which then fails with an error instead of storing
  // more than 1 MiB of body or 64 KiB of header.
  parser.body_limit(OidcHttpClient::kMaxBodyBytes);
  parser.header_limit(64 * 1024);
  auto [rdec, read] = co_await http::async_read(x.stream, buffer, parser, kUseAwaitable);
  if (rdec) {
    co_return Status::Error("No valid response from " + x.url.Authority() + ": " + rdec.message());
  }
  auto& msg = parser.get();
  // An HTTP error status such as 404 still ends in Ok; callers must look at `status` themselves.
  x.response.status = static_cast<int>(msg.result_int());
  for (const auto& field : msg) {
    x.response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  x.response.body = std::move(msg.body());
  boost::system::error_code ignored;
  LowestSocket(x.stream).shutdown(tcp::socket::shutdown_both, ignored);
  co_return Status::Ok();
}

}  // namespace

Result<HttpResponse> OidcHttpClient::Send(const HttpRequest& request,
                                          std::chrono::milliseconds timeout,
                                          const CancellationToken& cancel) {
  if (cancel.IsCancellationRequested())
    return Status(ResultCode::Failed, "The request was cancelled.");
  const auto url = HttpUrl::Parse(request.url);
  if (!url) return Status::Error("Not an absolute http or https URL.");
  const bool https = url->scheme == "https";
  if (!https && !url->IsLoopback()) {
    return Status::Error("Plain http is allowed only to a loopback address: " +
                         url->WithoutQuery());
  }

  http::request<http::string_body> req;
  req.version(11);
  req.method_string(request.method);
  req.target(url->Target());
  req.set(http::field::host, url->Authority());
  req.set(http::field::user_agent, "vscm");
  req.set(http::field::accept, "application/json, text/html;q=0.9, */*;q=0.5");
  req.set(http::field::connection, "close");
  // set() replaces a field of the same name, so the caller's headers override the defaults above,
  // and a non-empty content_type overrides both.
  for (const auto& [k, v] : request.headers) req.set(k, v);
  if (!request.content_type.empty()) req.set(http::field::content_type, request.content_type);
  // A POST without a body still goes through prepare_payload, so that it carries Content-Length:
  // 0.
  if (!request.body.empty() || request.method == "POST") {
    req.body() = request.body;
    req.prepare_payload();
  }

  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  beast::tcp_stream plain(ioc);
  beast::ssl_stream<beast::tcp_stream> secure(ioc, tls_->context);
  HttpResponse response;
  std::optional<Status> outcome;
  // Runs when the coroutine ends, inside run_for on this same thread, so `outcome` needs no lock.
  auto finish = [&](std::exception_ptr e, Status s) {
    outcome = e ? Status::Error("The HTTP request failed unexpectedly.") : std::move(s);
  };
  if (https) {
    asio::co_spawn(
        ioc, Run(Exchange<decltype(secure)>{secure, resolver, *url, req, response, false}), finish);
  } else {
    asio::co_spawn(ioc, Run(Exchange<decltype(plain)>{plain, resolver, *url, req, response, true}),
                   finish);
  }

  // One deadline covers all steps from name lookup to the last body byte, not each step
  // separately.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<Status> aborted;
  while (!outcome) {
    // The 50 ms slices bound how long a cancellation or a passed deadline goes unnoticed; run_for
    // returns early once the coroutine is done.
    ioc.run_for(std::chrono::milliseconds(50));
    // After an abort the loop keeps running until `outcome` is set, because the coroutine still
    // uses the locals of this function.
    if (outcome || aborted) continue;
    const bool cancelled = cancel.IsCancellationRequested();
    if (cancelled || std::chrono::steady_clock::now() >= deadline) {
      aborted = cancelled ? Status(ResultCode::Failed, "The request was cancelled.")
                          : Status(ResultCode::Timeout,
                                   "The request to " + url->WithoutQuery() + " timed out.");
      // Ends whatever step is pending; the coroutine then finishes with an error.
      resolver.cancel();
      boost::system::error_code ignored;
      plain.socket().close(ignored);
      secure.next_layer().socket().close(ignored);
    }
  }
  // The abort reason comes first: the coroutine's own outcome would only report the step that was
  // cut off, not the timeout or cancellation behind it.
  if (aborted) return *aborted;
  if (!outcome->ok()) return *outcome;
  return response;
}

}  // namespace vscm
