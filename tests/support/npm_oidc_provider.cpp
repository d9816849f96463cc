/*
 * Starts the Node provider as a child process and drives its login pages with a Python script, one
 * process per sign-in. Start installs the package, launches the provider and reads its issuer from
 * the first line it prints. IssueIdToken waits for its browser, while Launcher runs each one on a
 * thread and leaves the outcome for WaitForBrowsers. Those threads share the lists of threads and
 * results under mu_.
 */
#include "tests/support/npm_oidc_provider.h"

#include <boost/json.hpp>
#include <filesystem>

#include "tests/support/npm_tool.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kScripts = NpmTool::SourceFolder("oidc_provider");

// Node loads the provider slowly on a machine busy with parallel sanitizer tests.
constexpr auto kStartTimeout = std::chrono::seconds(60);
// Together with the timeout above, a provider that never prints holds Start for about 180 seconds.
constexpr int kStartAttempts = 3;
constexpr auto kBrowserTimeout = std::chrono::seconds(60);

// Runs a helper to its end; its output, or a message naming what failed.
Result<std::string> Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  // The error text reads argv[1], so callers pass at least a program and one argument.
  auto child = ChildProcess::Start(argv);
  if (!child) return Status::Error("cannot start " + argv[0]);
  std::string out;
  const int rc = child->Wait(timeout, &out);
  if (rc != 0) {
    return Status::Error(argv[0] + " " + argv[1] + " failed (exit " + std::to_string(rc) +
                         "; its messages are on standard error): " + out);
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<NpmOidcProvider>> NpmOidcProvider::Start() {
  Result<fs::path> installed = NpmTool::Install("oidc_provider", "oidc-provider");
  if (!installed.ok()) return installed.status();
  const fs::path install_dir = *installed;
  // A provider that prints nothing in time is killed and started again: on a machine busy with
  // parallel sanitizer tests, a node start now and then stalls where the next one does not.
  std::optional<ChildProcess> child;
  std::optional<std::string> line;
  for (int attempt = 0; attempt < kStartAttempts && !line; ++attempt) {
    child.reset();  // the stalled one, killed before the next starts
    auto started =
        ChildProcess::Start({"node", (kScripts / "provider.mjs").string(), install_dir.string()});
    if (!started) return Status::Error("node could not be started");
    child.emplace(std::move(*started));
    line = child->ReadLine(kStartTimeout);
  }
  if (!line) return Status::Error("The OpenID provider did not start (see standard error).");
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(*line, ec);
  if (ec || !v.is_object() || !v.as_object().contains("issuer")) {
    return Status::Error("The OpenID provider printed an unexpected line: " + *line);
  }
  return std::unique_ptr<NpmOidcProvider>(
      new NpmOidcProvider(std::move(*child), std::string(v.as_object().at("issuer").as_string())));
}

std::string NpmOidcProvider::BrowserScript() { return (kScripts / "browser.py").string(); }

// The threads use this object, and destroying a std::thread not yet joined ends the program.
// Joining here also keeps process_ alive until the browsers are done.
NpmOidcProvider::~NpmOidcProvider() { WaitForBrowsers(); }

Result<std::string> NpmOidcProvider::IssueIdToken(const std::string& client_id,
                                                  const std::string& user,
                                                  const std::string& nonce) {
  VSCM_ASSIGN_OR_RETURN(std::string out, Run({"python3", (kScripts / "browser.py").string(),
                                              "token", issuer_, client_id, user, nonce},
                                             kBrowserTimeout));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The returned function answers true at once, before the sign-in has succeeded or failed. It
// captures this, so it must not be called after the provider is destroyed.
std::function<bool(const std::string&)> NpmOidcProvider::Launcher(const std::string& user) {
  return [this, user](const std::string& url) {
    std::lock_guard lock(mu_);
    browsers_.emplace_back([this, user, url] {
      auto r = Run({"python3", (kScripts / "browser.py").string(), "navigate", url, user},
                   kBrowserTimeout);
      std::string text = r.ok() ? *r : r.status().message();
      while (!text.empty() && text.back() == '\n') text.pop_back();
      std::lock_guard lock(mu_);
      browser_results_.push_back(text);
    });
    return true;
  };
}

// The threads are swapped out and joined without the lock, because each one takes mu_ to store its
// result and would deadlock otherwise. Results stand in the order the browsers finished and are
// not cleared, so a later call returns the earlier ones as well.
std::vector<std::string> NpmOidcProvider::WaitForBrowsers() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(browsers_);
  }
  for (auto& t : threads) t.join();
  std::lock_guard lock(mu_);
  return browser_results_;
}

}  // namespace vscm::testing
