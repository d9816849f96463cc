// A small OpenID provider and a scripted stand-in for the browser, for the sign-in client's
// tests. The provider serves https on 127.0.0.1 with a fresh self-signed certificate for
// "localhost" (trusted by the shared OIDC HTTP client): a discovery document, an authorization
// endpoint with its own login page and a session cookie, and a token endpoint for the
// authorization-code (PKCE S256 required) and refresh grants. It issues RS256-signed identity
// tokens. The browser fetches the authorize URL, fills in the provider's login form as told and
// follows the redirect to the loopback listener.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vscm::testing {

class OidcTestProvider {
 public:
  static constexpr char kClientId[] = "vscm-cli";

  // An answer given instead of the endpoint's own.
  struct CannedResponse {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };

  OidcTestProvider();
  ~OidcTestProvider();
  OidcTestProvider(const OidcTestProvider&) = delete;
  OidcTestProvider& operator=(const OidcTestProvider&) = delete;

  // "https://localhost:<port>"
  std::string base_url() const;
  uint16_t port() const;

  // Lifetime of the identity tokens issued from now on.
  void SetIdTokenLifetime(std::chrono::seconds lifetime);
  // Every refresh token issued so far stops working.
  void RevokeRefreshTokens();
  void SetTokenResponse(std::optional<CannedResponse> response);
  void SetDiscoveryResponse(std::optional<CannedResponse> response);

  // Requests of the token endpoint by grant type ("authorization_code", "refresh_token").
  int token_requests(const std::string& grant_type) const;
  int authorize_requests() const;
  // The query texts of the authorization requests, in order.
  std::vector<std::string> authorize_queries() const;
  // Every secret the provider handed out or received: codes, tokens, verifiers, passwords.
  std::vector<std::string> secrets() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class TestBrowser {
 public:
  // What the user does on the provider's login page.
  struct Script {
    std::string user = "alice";
    std::string password = "alice-pw";
    bool deny = false;          // press "cancel": the provider answers access_denied
    bool tamper_state = false;  // change the state on the way back to the listener
  };

  explicit TestBrowser(const OidcTestProvider& provider) : provider_(provider) {}
  ~TestBrowser() { Wait(); }

  void SetScript(Script script);
  // A BrowserLauncher: navigates on a thread of its own and returns true.
  std::function<bool(const std::string&)> Launcher();
  // Joins the navigation threads.
  void Wait();
  int launches() const;
  // The page the loopback listener answered with, for the last navigation.
  std::string last_listener_page() const;
  // Drops the provider's session cookie.
  void ClearCookies();

 private:
  void Navigate(std::string url);

  const OidcTestProvider& provider_;
  mutable std::mutex mu_;
  Script script_;
  std::string cookie_;
  std::string last_page_;
  int launches_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace vscm::testing
