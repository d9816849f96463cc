/*
 * Runs an https sign-in provider on a background thread and plays the user's browser against it
 * with real requests. A connection carries one request: Serve reads it, Route picks the handler
 * under one mutex, and the Reply goes back. A sign-in passes from Authorize to LoginPage to Login,
 * which issues a code; Token then exchanges the code for tokens. Transactions, sessions, codes and
 * refresh tokens live in maps in Impl, where the test's setters and counters reach them under the
 * same mutex. TestBrowser walks the same path from outside, one thread per launch, until a
 * non-provider address answers.
 */
#include "tests/support/oidc_test_provider.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json.hpp>

#include "foundation/crypto/certificate.h"
#include "foundation/oidc/internal/beast_coroutines.h"
#include "foundation/oidc/oidc_http_client.h"
#include "foundation/oidc/oidc_token_service.h"
#include "foundation/values/date_time.h"

namespace vscm::testing {
namespace {

using namespace internal::net;  // NOLINT: the short Asio and Beast names

using Query = OIDCTokenService::QueryMap;

// Form bodies write blanks as '+'.
Query ParseForm(std::string body) {
  // The replacement has to come before percent decoding: a real plus sign travels as %2B and must
  // not become a blank.
  for (char& c : body) {
    if (c == '+') c = ' ';
  }
  return OIDCTokenService::ParseQuery(body);
}

// A missing parameter reads as an empty string, so handlers can't tell it from one sent empty.
std::string Get(const Query& q, const std::string& name) {
  auto it = q.find(name);
  return it == q.end() ? std::string() : it->second;
}

// Borrows the query writer's escaping: a single parameter named x is written and the three
// characters in front of its value (separator, name and equals sign) are cut off.
std::string Escape(std::string_view s) {
  return OIDCTokenService::AppendQuery("", {{"x", std::string(s)}}).substr(3);
}

std::string RandomToken(std::string_view prefix) {
  return std::string(prefix) + OIDCTokenService::GenerateBase64UrlToken(18);
}

std::string B64(std::string_view text) {
  return OIDCTokenService::Base64UrlEncode(
      {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// What a handler answers, independent of Beast; Serve turns it into the HTTP response. The field
// order matters because replies are built by position.
struct Reply {
  http::status status = http::status::ok;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

Reply Json(http::status status, const boost::json::value& v) {
  return Reply{status, "application/json", boost::json::serialize(v), {}};
}

Reply Redirect(const std::string& location) {
  return Reply{http::status::found, "text/html", "", {{"Location", location}}};
}

// A redirect address may already carry a query: "/cb/" gets "?code=..", "/cb/?a=1" gets
// "&code=..".
std::string AppendParams(const std::string& uri, const std::string& params) {
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + params;
}

}  // namespace

struct OidcTestProvider::Impl {
  // The parts of an authorization request that must survive until the login form comes back.
  struct AuthRequest {
    std::string redirect_uri, state, nonce, code_challenge, scope;
  };
  // What a code or refresh token stands for. The redirect address and code challenge are kept so
  // that Token can compare them when the code is redeemed.
  struct Grant {
    std::string user, nonce, redirect_uri, code_challenge, scope;
  };
  static inline const std::map<std::string, std::string> kUsers = {{"alice", "alice-pw"},
                                                                   {"bob", "bob-pw"}};

  // The context outlives the io_context, whose destruction ends unfinished connections.
  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<Certificate> cert;
  // Written once, before the thread starts, and only read afterwards, so Base() and port() need no
  // lock.
  uint16_t port = 0;
  std::thread thread;

  // Guards the fields below, which both the server thread and the test's threads use. Route holds
  // it for the whole handler and it isn't recursive, so the handlers and their helpers must not
  // lock it again.
  mutable std::mutex mu;
  std::chrono::seconds id_lifetime{3600};
  std::optional<CannedResponse> token_canned, discovery_canned;
  std::map<std::string, AuthRequest> transactions;  // login page transaction -> request
  std::map<std::string, std::string> sessions;      // session cookie -> user
  std::map<std::string, Grant> codes;               // unused authorization codes
  std::map<std::string, Grant> refresh_tokens;
  std::map<std::string, int> token_counts;
  std::vector<std::string> authorize_log;
  std::vector<std::string> secrets;

  std::string Base() const { return "https://localhost:" + std::to_string(port); }

  // Builds a signed JWT: encoded header, dot, encoded payload, dot, signature over the first two
  // parts with the certificate's private key. With the default lifetime, exp is iat + 3600; a
  // negative lifetime gives a token that has already expired.
  std::string IdToken(const Grant& g) {
    const int64_t now = DateTime::UtcNow().ToUnixSeconds();
    boost::json::object payload = {{"iss", Base()},
                                   {"sub", "sub-" + g.user},
                                   {"aud", kClientId},
                                   {"iat", now},
                                   {"exp", now + id_lifetime.count()},
                                   {"preferred_username", g.user},
                                   {"jti", RandomToken("")}};
    // The claim is left out when there is no nonce, which is also the case for tokens from a
    // refresh.
    if (!g.nonce.empty()) payload["nonce"] = g.nonce;
    const std::string signing_input = B64(R"({"alg":"RS256","typ":"JWT","kid":"test"})") + "." +
                                      B64(boost::json::serialize(payload));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Room for an RSA signature of a key up to 4096 bits. EVP_DigestSign takes the capacity in len
    // and puts the real length there, to which the buffer is then cut.
    std::vector<uint8_t> sig(512);
    size_t len = sig.size();
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, cert->private_key());
    EVP_DigestSign(ctx.get(), sig.data(), &len,
                   reinterpret_cast<const uint8_t*>(signing_input.data()), signing_input.size());
    sig.resize(len);
    return signing_input + "." + OIDCTokenService::Base64UrlEncode(sig);
  }

  Reply Tokens(const Grant& g) {
    boost::json::object out = {{"token_type", "Bearer"}, {"expires_in", 3600}, {"scope", g.scope}};
    const std::string id = IdToken(g), access = RandomToken("at-");
    out["id_token"] = id;
    out["access_token"] = access;
    secrets.insert(secrets.end(), {id, access});
    // A refresh token is given only if the scope asks for it. It keeps a copy of the grant, scope
    // included, so a later refresh yields a new refresh token in turn.
    if (g.scope.find("offline_access") != std::string::npos) {
      const std::string refresh = RandomToken("rt-");
      refresh_tokens[refresh] = g;
      out["refresh_token"] = refresh;
      secrets.push_back(refresh);
    }
    return Json(http::status::ok, out);
  }

  Reply TokenError(std::string_view error, std::string_view description) {
    return Json(http::status::bad_request, {{"error", error}, {"error_description", description}});
  }

  // Sends the browser back to the client with a fresh code.
  Reply IssueCode(const AuthRequest& a, const std::string& user) {
    const std::string code = RandomToken("code-");
    // The code is bound to this request's redirect address and challenge; Token refuses it if
    // either doesn't match.
    codes[code] = Grant{user, a.nonce, a.redirect_uri, a.code_challenge, a.scope};
    secrets.push_back(code);
    return Redirect(
        AppendParams(a.redirect_uri, "code=" + Escape(code) + "&state=" + Escape(a.state)));
  }

  Reply LoginPage(const AuthRequest& a, std::string_view message) {
    const std::string txn = RandomToken("txn-");
    // The request is parked under a random key that travels in the hidden form field, so Login can
    // find it again. TestBrowser::Navigate searches for that field by its exact text; change the
    // markup and the search together.
    transactions[txn] = a;
    return Reply{http::status::ok,
                 "text/html",
                 "<html><body><h1>Sign in</h1><p>" + std::string(message) +
                     "</p><form method=\"post\" action=\"/login\">"
                     "<input type=\"hidden\" name=\"txn\" value=\"" +
                     txn +
                     "\">"
                     "<input name=\"username\"><input name=\"password\" type=\"password\">"
                     "<button name=\"deny\" value=\"1\">Cancel</button>"
                     "<button>Sign in</button></form></body></html>",
                 {}};
  }

  Reply Authorize(const std::string& query, const std::string& cookie) {
    // Logged before any check, so refused requests count too.
    authorize_log.push_back(query);
    const Query q = OIDCTokenService::ParseQuery(query);
    AuthRequest a{Get(q, "redirect_uri"), Get(q, "state"), Get(q, "nonce"),
                  Get(q, "code_challenge"), Get(q, "scope")};
    // Registered redirect: http://127.0.0.1/cb/ on any port, as loopback redirects are.
    const auto redirect = HttpUrl::Parse(a.redirect_uri);
    // Client and redirect address are checked first, and a failure is answered directly: an error
    // may be sent to the redirect address only once that address is accepted.
    if (Get(q, "client_id") != kClientId || !redirect || redirect->scheme != "http" ||
        redirect->host != "127.0.0.1" || redirect->path != "/cb/") {
      return Reply{http::status::bad_request, "text/html", "unknown client or redirect", {}};
    }
    if (Get(q, "response_type") != "code" || Get(q, "code_challenge_method") != "S256" ||
        a.code_challenge.empty()) {
      return Redirect(
          AppendParams(a.redirect_uri, "error=invalid_request&state=" + Escape(a.state)));
    }
    const std::string prompt = Get(q, "prompt");
    auto session = sessions.find(cookie);
    // With prompt=none no page may be shown: a known session gets a code at once, otherwise the
    // client gets login_required. For other prompts the login page appears even if a session
    // exists.
    if (prompt == "none") {
      if (session == sessions.end()) {
        return Redirect(
            AppendParams(a.redirect_uri, "error=login_required&state=" + Escape(a.state)));
      }
      return IssueCode(a, session->second);
    }
    return LoginPage(a, "Please sign in.");
  }

  Reply Login(const Query& form) {
    auto txn = transactions.find(Get(form, "txn"));
    if (txn == transactions.end()) return Reply{http::status::bad_request, "text/html", "", {}};
    // Copied, because the erase destroys the stored request. A transaction serves one submission;
    // a wrong password gets a new page with a new transaction.
    const AuthRequest a = txn->second;
    transactions.erase(txn);
    // Checked before the credentials, so cancelling works whatever the name and password fields
    // hold.
    if (Get(form, "deny") == "1") {
      return Redirect(AppendParams(a.redirect_uri, "error=access_denied&state=" + Escape(a.state)));
    }
    const std::string user = Get(form, "username");
    auto known = kUsers.find(user);
    // Recorded before it is checked, so wrong passwords are in the list as well.
    secrets.push_back(Get(form, "password"));
    if (known == kUsers.end() || known->second != Get(form, "password")) {
      return LoginPage(a, "Wrong user name or password.");
    }
    const std::string sid = RandomToken("sid-");
    sessions[sid] = user;
    Reply r = IssueCode(a, user);
    r.headers.emplace_back("Set-Cookie", "sid=" + sid + "; Path=/; Secure; HttpOnly");
    return r;
  }

  Reply Token(const Query& form) {
    const std::string grant_type = Get(form, "grant_type");
    // Counted ahead of the canned answer and the checks, so a test also sees the requests that
    // failed.
    ++token_counts[grant_type];
    if (token_canned) {
      return Reply{static_cast<http::status>(token_canned->status),
                   token_canned->content_type,
                   token_canned->body,
                   {}};
    }
    if (Get(form, "client_id") != kClientId) return TokenError("invalid_client", "Unknown client.");
    if (grant_type == "authorization_code") {
      auto it = codes.find(Get(form, "code"));
      if (it == codes.end()) return TokenError("invalid_grant", "Unknown or used code.");
      const Grant g = it->second;
      // The code is used up before the checks below, so a request with a wrong redirect address or
      // verifier spends it and a second try gets invalid_grant.
      codes.erase(it);
      const std::string verifier = Get(form, "code_verifier");
      secrets.push_back(verifier);
      if (Get(form, "redirect_uri") != g.redirect_uri) {
        return TokenError("invalid_grant", "The redirect_uri does not match.");
      }
      // PKCE: the challenge computed from the verifier must equal the one sent with the
      // authorization request.
      if (verifier.empty() ||
          OIDCTokenService::GenerateCodeChallenge(verifier) != g.code_challenge) {
        return TokenError("invalid_grant", "PKCE verification failed.");
      }
      return Tokens(g);
    }
    if (grant_type == "refresh_token") {
      auto it = refresh_tokens.find(Get(form, "refresh_token"));
      if (it == refresh_tokens.end()) return TokenError("invalid_grant", "Refresh token expired.");
      Grant g = it->second;
      refresh_tokens.erase(it);  // rotated
      // The nonce belongs to the original authorization request, so refreshed identity tokens, and
      // the grant stored for the next refresh, go without it.
      g.nonce.clear();
      return Tokens(g);
    }
    return TokenError("unsupported_grant_type", "Unsupported grant type.");
  }

  Reply Route(const http::request<http::string_body>& req) {
    std::lock_guard lock(mu);
    const std::string target(req.target());
    const size_t q = target.find('?');
    // Without a question mark q is npos and substr gives the whole target. "/authorize?a=1" splits
    // into "/authorize" and "a=1".
    const std::string path = target.substr(0, q);
    const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    std::string cookie;
    if (auto it = req.find(http::field::cookie); it != req.end()) {
      std::string_view v = it->value();
      // "sid=sid-ab" gives "sid-ab". Without such a cookie the string stays empty, and no session
      // has an empty key.
      if (v.starts_with("sid=")) cookie = std::string(v.substr(4));
    }
    if (path == "/.well-known/openid-configuration") {
      if (discovery_canned) {
        return Reply{static_cast<http::status>(discovery_canned->status),
                     discovery_canned->content_type,
                     discovery_canned->body,
                     {}};
      }
      return Json(http::status::ok, {{"issuer", Base()},
                                     {"authorization_endpoint", Base() + "/authorize"},
                                     {"token_endpoint", Base() + "/token"},
                                     {"response_types_supported", {"code"}},
                                     {"code_challenge_methods_supported", {"S256"}}});
    }
    if (path == "/authorize" && req.method() == http::verb::get) return Authorize(query, cookie);
    if (path == "/login" && req.method() == http::verb::post) return Login(ParseForm(req.body()));
    if (path == "/token" && req.method() == http::verb::post) return Token(ParseForm(req.body()));
    return Reply{http::status::not_found, "text/html", "not found", {}};
  }

  asio::awaitable<void> Serve(tcp::socket socket) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
    // Set once, so the ten seconds cover the handshake, the read and the write together, and a
    // stalled client can't hold the connection open.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kUseAwaitable);
    if (hec) co_return;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    auto [rec, n] = co_await http::async_read(stream, buffer, req, kUseAwaitable);
    if (rec) co_return;
    // Route is a plain call that releases the mutex before the next co_await, so the lock is never
    // held across a suspension.
    const Reply reply = Route(req);
    http::response<http::string_body> res(reply.status, 11);
    res.set(http::field::content_type, reply.content_type);
    res.set(http::field::connection, "close");
    for (const auto& [k, v] : reply.headers) res.set(k, v);
    res.body() = reply.body;
    res.prepare_payload();
    auto [wec, w] = co_await http::async_write(stream, res, kUseAwaitable);
    auto [sec] = co_await stream.async_shutdown(kUseAwaitable);
  }

  asio::awaitable<void> AcceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kUseAwaitable);
      if (ec) co_return;
      // Each connection gets a coroutine of its own, so a slow one doesn't keep the loop from
      // accepting the next.
      asio::co_spawn(ioc, Serve(std::move(socket)), asio::detached);
    }
  }
};

OidcTestProvider::OidcTestProvider() : impl_(std::make_unique<Impl>()) {
  // One certificate for every provider of the process: trust stores find an issuer by its
  // name, so several self-signed "localhost" roots would shadow each other.
  static const Certificate kCert = [] {
    auto cert = Certificate::CreateSelfSigned("localhost");
    if (!cert.ok()) std::abort();
    OidcHttpClient::Shared().AddTrustedRoot(*cert);
    return std::move(cert).value();
  }();
  // Clones share the certificate and key, so the root registered once above covers every provider.
  impl_->cert.emplace(kCert.Clone());
  SSL_CTX_use_certificate(impl_->tls.native_handle(), impl_->cert->x509());
  SSL_CTX_use_PrivateKey(impl_->tls.native_handle(), impl_->cert->private_key());
  // Port 0 lets the system pick a free port, read back below; providers can thus run side by side.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, because run() returns at once when it has no work. The
  // pending accept then keeps it running.
  asio::co_spawn(impl_->ioc, impl_->AcceptLoop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

OidcTestProvider::~OidcTestProvider() {
  // stop() makes run() return without waiting for open connections. The join must come before
  // impl_ is destroyed, since the thread uses it.
  impl_->ioc.stop();
  impl_->thread.join();
}

std::string OidcTestProvider::base_url() const { return impl_->Base(); }
uint16_t OidcTestProvider::port() const { return impl_->port; }

void OidcTestProvider::SetIdTokenLifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(impl_->mu);
  impl_->id_lifetime = lifetime;
}

void OidcTestProvider::RevokeRefreshTokens() {
  std::lock_guard lock(impl_->mu);
  impl_->refresh_tokens.clear();
}

void OidcTestProvider::SetTokenResponse(std::optional<CannedResponse> response) {
  std::lock_guard lock(impl_->mu);
  // An empty optional brings back the endpoint's own answers.
  impl_->token_canned = std::move(response);
}

void OidcTestProvider::SetDiscoveryResponse(std::optional<CannedResponse> response) {
  std::lock_guard lock(impl_->mu);
  impl_->discovery_canned = std::move(response);
}

int OidcTestProvider::token_requests(const std::string& grant_type) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->token_counts.find(grant_type);
  return it == impl_->token_counts.end() ? 0 : it->second;
}

int OidcTestProvider::authorize_requests() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->authorize_log.size());
}

std::vector<std::string> OidcTestProvider::authorize_queries() const {
  std::lock_guard lock(impl_->mu);
  return impl_->authorize_log;
}

std::vector<std::string> OidcTestProvider::secrets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->secrets;
}

// --- TestBrowser -------------------------------------------------------------------------------

void TestBrowser::SetScript(Script script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
}

std::function<bool(const std::string&)> TestBrowser::Launcher() {
  // Captures this, so the browser must outlive the returned function. The thread is started under
  // the lock, so Wait sees either both the launch and its thread or neither.
  return [this](const std::string& url) {
    std::lock_guard lock(mu_);
    ++launches_;
    threads_.emplace_back([this, url] { Navigate(url); });
    return true;
  };
}

void TestBrowser::Wait() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // The threads are taken out under the lock but joined without it: Navigate locks mu_ too, and
    // joining while holding it would deadlock.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

int TestBrowser::launches() const {
  std::lock_guard lock(mu_);
  return launches_;
}

std::string TestBrowser::last_listener_page() const {
  std::lock_guard lock(mu_);
  return last_page_;
}

void TestBrowser::ClearCookies() {
  std::lock_guard lock(mu_);
  cookie_.clear();
}

void TestBrowser::Navigate(std::string url) {
  Script script;
  {
    std::lock_guard lock(mu_);
    // A copy taken at the start, so SetScript affects only later navigations.
    script = script_;
  }
  const std::string provider = provider_.base_url();
  HttpRequest request{"GET", url, "", "", {}};
  // A normal sign-in takes three hops: the authorize page, the login post and the listener. The
  // limit ends the loop when a wrong password keeps bringing the login page back.
  for (int hop = 0; hop < 10; ++hop) {
    const bool to_provider = request.url.starts_with(provider);
    if (to_provider) {
      std::lock_guard lock(mu_);
      // Set on each hop because every step builds a new request without headers.
      if (!cookie_.empty()) request.headers = {{"Cookie", "sid=" + cookie_}};
    }
    auto response = OidcHttpClient::Shared().Send(request, std::chrono::seconds(10));
    if (!response.ok()) return;
    if (!to_provider) {  // the loopback listener: the end of the journey
      std::lock_guard lock(mu_);
      last_page_ = response->body;
      return;
    }
    if (auto set = response->Header("Set-Cookie"); set && set->starts_with("sid=")) {
      std::lock_guard lock(mu_);
      // For "sid=sid-ab; Path=/" the semicolon is at 10, so 6 characters from position 4 give
      // "sid-ab".
      cookie_ = set->substr(4, set->find(';') - 4);
    }
    if (auto location = response->Header("Location")) {
      std::string next = *location;
      if (script.tamper_state) {
        // "state=abc" becomes "state=xabc"; the 6 skips the name and the equals sign.
        const size_t s = next.find("state=");
        if (s != std::string::npos) next.insert(s + 6, "x");
      }
      request = HttpRequest{"GET", next, "", "", {}};
      continue;
    }
    // The provider's login page: fill in the form.
    const std::string& page = response->body;
    const size_t at = page.find("name=\"txn\" value=\"");
    // An answer with neither redirect nor login form, such as a refused client, ends the
    // navigation and leaves last_page_ as it was.
    if (at == std::string::npos) return;
    // 18 is the length of the text searched for, so start is the first character of the value.
    const size_t start = at + 18;
    const std::string txn = page.substr(start, page.find('"', start) - start);
    std::string form = "txn=" + Escape(txn) + "&username=" + Escape(script.user) +
                       "&password=" + Escape(script.password);
    if (script.deny) form += "&deny=1";
    request =
        HttpRequest{"POST", provider + "/login", "application/x-www-form-urlencoded", form, {}};
  }
}

}  // namespace vscm::testing
