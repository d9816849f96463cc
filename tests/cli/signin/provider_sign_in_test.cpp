// Sign-in from the command line against the real parts: the vscm program logs in to a central
// server on loopback that checks identity tokens, through the npm OpenID provider, whose pages a
// scripted browser fills in. The program's browser is a small script that hands the authorize
// URL to that scripted browser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/regex.hpp>

#include "tests/cli/cli_test_util.h"
#include "tests/server/intake_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/npm_oidc_provider.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

using testing::NpmOidcProvider;
namespace fs = std::filesystem;

// Every file under `dir`, concatenated.
std::string ReadAllFiles(const fs::path& dir) {
  std::string all;
  if (!fs::exists(dir)) return all;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) all += testing_util::ReadFile(entry.path());
  }
  return all;
}

// The query value `name` of `url`, "" when absent.
std::string QueryValue(const std::string& url, const std::string& name) {
  boost::smatch m;
  if (!boost::regex_search(url, m, boost::regex("[?&]" + name + "=([^&#]*)"))) return "";
  return m[1];
}

TEST(ProviderCommandLineSignInTest, LoginThroughTheProviderThenFromTheTokenCache) {
  auto started = NpmOidcProvider::Start();
  ASSERT_TRUE(started.ok()) << started.status().message();
  std::unique_ptr<NpmOidcProvider> provider = std::move(*started);

  testing_util::TempDir dir;
  OIDCConfiguration settings;
  settings.Authority = provider->issuer();
  settings.ClientId = NpmOidcProvider::kClientId;
  settings.Scopes = "openid profile";
  settings.RedirectUri = "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/cb";
  testing_util::SeedServer(dir / "server", {{"alice", "", "Staff", "Sso"}}, settings);
  testing_util::StartedServer s(testing_util::TestServerParams(dir / "server"));
  ASSERT_EQ(s.Outcome, VorlenServerStatus::Running);

  // The program's browser: records the URL it was given and signs in on the provider's pages
  // as alice; the scripted browser records where the provider sent it back.
  const fs::path urls = dir / "urls.txt";
  const fs::path targets = dir / "targets.txt";
  const fs::path statuses = dir / "statuses.txt";
  const fs::path opener = dir / "open-url";
  const std::string browser = NpmOidcProvider::BrowserScript();
  testing_util::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + urls.string() +
                                      "'\nexec python3 '" + browser + "' navigate \"$1\" alice '" +
                                      targets.string() + "' >> '" + statuses.string() + "' 2>&1\n");
  ::chmod(opener.c_str(), 0700);

  const fs::path appdata = dir / "appdata";
  const std::map<std::string, std::string> env{{"VORLEN_SCM_APPDATA", appdata.string()},
                                               {"VSCM_OIDC_BROWSER", opener.string()},
                                               {"VSCM_OIDC_DEBUG", "1"}};
  const std::string endpoint = "127.0.0.1:" + std::to_string(s.Server->ListenerPort());
  const std::string thumbprint = s.Server->certificate()->Sha256Thumbprint();
  auto run = testing_util::RunProgram(
      testing_util::VscmProgram(),
      {"login", "--server:" + endpoint, "--user:alice", "--servercertthumbprint:" + thumbprint},
      env, "", std::chrono::seconds(150));
  EXPECT_EQ(run.exit_code, 0) << run.err << "\nbrowser: " << testing_util::ReadFile(statuses);
  EXPECT_EQ(run.out, "");  // login prints nothing of its own
  EXPECT_NE(run.err.find("[OIDC] "), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(appdata / "token"));
  EXPECT_TRUE(fs::exists(appdata / "oidc-session-store"));
  const std::string url = testing_util::ReadFile(urls);
  EXPECT_TRUE(url.starts_with(provider->issuer())) << url;
  const std::string target = testing_util::ReadFile(targets);
  const std::string code = QueryValue(target, "code");
  EXPECT_FALSE(code.empty()) << target;
  std::string shown = run.out + run.err;

  // The next login needs no options and no browser: the saved binding, and the refresh token of
  // the token cache (the server's live session lets the renewed token through).
  run = testing_util::RunProgram(testing_util::VscmProgram(), {"login"}, env, "",
                                 std::chrono::seconds(150));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("session token found=True"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("refresh token grant succeeded"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("interactive"), std::string::npos) << run.err;
  EXPECT_EQ(testing_util::ReadFile(urls), url) << "the browser was opened again";
  const std::string log = ReadAllFiles(appdata / "logs");
  EXPECT_NE(log.find("[client][VSCM]"), std::string::npos) << log;
  shown += run.out + run.err + log;

  // No token, code or verifier on the output or in the log.
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(shown.find(code), std::string::npos) << "the authorization code was shown";
  const boost::regex secret("eyJ[A-Za-z0-9_-]{10,}|code_verifier|[?&]code=");
  EXPECT_FALSE(boost::regex_search(shown, secret)) << shown;
}

}  // namespace
}  // namespace vscm
