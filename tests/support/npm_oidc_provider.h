// NpmOidcProvider: the real OpenID provider of the tests, the npm package oidc-provider run by
// Node on 127.0.0.1 (tests/support/oidc_provider/). The package is installed into the build
// folder on first use; a missing node or npm, or an install that fails, makes Start fail with
// a message saying so, and the tests that need the provider fail with it. Identity tokens come
// from the provider's own authorization-code flow, driven by a scripted browser (Python) that
// fills its login and consent pages.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/values/result.h"
#include "tests/support/child_process_test_util.h"

namespace vscm::testing {

class NpmOidcProvider {
 public:
  // Clients registered with the provider (public, PKCE, loopback redirect "/cb/").
  static constexpr char kClientId[] = "vscm-cli";                  // RS256 tokens, 150 s
  static constexpr char kEs256ClientId[] = "vscm-cli-es256";       // ES256 tokens
  static constexpr char kShortLivedClientId[] = "vscm-cli-short";  // tokens valid for 1 s

  // Installs the package when needed and starts the provider.
  static Result<std::unique_ptr<NpmOidcProvider>> Start();
  ~NpmOidcProvider();
  NpmOidcProvider(const NpmOidcProvider&) = delete;
  NpmOidcProvider& operator=(const NpmOidcProvider&) = delete;

  // The scripted browser's program (browser.py), for tests that hand it to another process.
  static std::string BrowserScript();

  // "http://127.0.0.1:<port>"
  const std::string& issuer() const { return issuer_; }

  // An identity token the provider issued to `client_id` for `user`, carrying `nonce` unless
  // it is empty.
  Result<std::string> IssueIdToken(const std::string& client_id, const std::string& user,
                                   const std::string& nonce);

  // A BrowserLauncher that signs in as `user` on a thread of its own and follows the redirect
  // to the sign-in client's loopback listener.
  std::function<bool(const std::string&)> Launcher(const std::string& user);
  // Joins the browsers started so far; the status lines they printed (the listener's HTTP
  // status, or their error).
  std::vector<std::string> WaitForBrowsers();

 private:
  NpmOidcProvider(ChildProcess process, std::string issuer)
      : process_(std::move(process)), issuer_(std::move(issuer)) {}

  ChildProcess process_;
  std::string issuer_;
  std::mutex mu_;
  std::vector<std::thread> browsers_;
  std::vector<std::string> browser_results_;
};

}  // namespace vscm::testing
