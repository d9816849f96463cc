// Sign-in through the identity provider from the command line: the vscm program against the
// scripted server, whose login answer is an identity-provider challenge naming the test
// provider. The program's browser is a small script that hands the authorize URL back to this
// test, where the scripted browser fills in the provider's login page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/crypto/certificate.h"
#include "foundation/crypto/crypto.h"
#include "foundation/oidc/oidc_token_service.h"
#include "protocol/records/server_info_records.h"
#include "protocol/records/session_records.h"
#include "tests/cli/cli_test_util.h"
#include "tests/protocol/client/scripted_server_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/oidc_test_provider.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

// The provider's certificate as PEM, read off its TLS handshake with openssl s_client.
std::string ProviderCertificatePem(uint16_t port) {
  const auto run = testing_util::RunProgram(
      "/usr/bin/openssl", {"s_client", "-connect", "127.0.0.1:" + std::to_string(port)}, {}, "");
  const size_t begin = run.out.find("-----BEGIN CERTIFICATE-----");
  const std::string end_marker = "-----END CERTIFICATE-----";
  const size_t end = run.out.find(end_marker);
  if (begin == std::string::npos || end == std::string::npos) return "";
  return run.out.substr(begin, end + end_marker.size() - begin) + "\n";
}

TEST(OidcCommandLineSignInTest, BrowserSignInThenTheCachedToken) {
  testing::OidcTestProvider provider;
  testing::TestBrowser browser(provider);
  testing_util::TempDir dir;
  const std::filesystem::path roots = dir / "roots.pem";
  testing_util::WriteFile(roots, ProviderCertificatePem(provider.port()));
  ASSERT_GT(std::filesystem::file_size(roots), 100u);
  const std::filesystem::path urls = dir / "urls.txt";
  const std::filesystem::path opener = dir / "open-url";
  testing_util::WriteFile(opener,
                          "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + urls.string() + "\"\n");
  ::chmod(opener.c_str(), 0700);

  auto certificate = Certificate::CreateSelfSigned("localhost");
  ASSERT_TRUE(certificate.ok());
  const std::string thumbprint = certificate->Sha256Thumbprint();
  testing::ScriptedServer server(std::make_shared<const Certificate>(std::move(*certificate)));
  auto challenge = std::make_unique<LoginResult>(ResultCode::Ok);
  challenge->OIDC.emplace();
  challenge->OIDC->Authority = provider.base_url();
  challenge->OIDC->ClientId = testing::OidcTestProvider::kClientId;
  challenge->OIDC->Audience = testing::OidcTestProvider::kClientId;
  challenge->OIDC->Scopes = "openid profile";
  challenge->OIDC->RedirectUri =
      "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/cb";
  server.set_auth_reply(std::move(challenge));
  std::mutex mu;
  std::vector<std::string> users_in_tokens;
  server.set_challenge_script([&](const LogInChallengeResponseRequest& response) {
    std::string user;
    if (OIDCTokenService::TryGetJwtStringClaim(response.Response.value_or(""), "preferred_username",
                                               &user)) {
      std::lock_guard lock(mu);
      users_in_tokens.push_back(user);
    }
    return std::make_unique<LogInChallengeResponseResult>(user == "alice" ? ResultCode::Ok
                                                                          : ResultCode::Failed);
  });
  server.set_script([](const Record& request, const auto&) -> std::unique_ptr<Record> {
    return std::make_unique<GetServerInfoResult>();
  });
  ASSERT_TRUE(server.Start());

  const std::map<std::string, std::string> env{{"VORLEN_SCM_APPDATA", (dir / "appdata").string()},
                                               {"SSL_CERT_FILE", roots.string()},
                                               {"VSCM_OIDC_BROWSER", opener.string()},
                                               {"VSCM_OIDC_DEBUG", "Yes"}};
  const std::vector<std::string> login{"login", "--server:" + server.endpoint(), "--user:alice",
                                       "--servercertthumbprint:" + thumbprint};
  // The program runs on a thread of its own while this thread plays the browser.
  testing_util::ProgramRun run;
  std::thread program([&] { run = testing_util::RunVscm(login, env); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Wait for the whole line, not just the file's name.
  while (!testing_util::ReadFile(urls).ends_with('\n') &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string url = testing_util::ReadFile(urls);
  if (!url.empty()) url.pop_back();
  if (!url.empty()) browser.Launcher()(url);
  program.join();
  browser.Wait();
  ASSERT_FALSE(url.empty()) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("[OIDC] "), std::string::npos) << run.err;
  EXPECT_EQ(users_in_tokens, std::vector<std::string>{"alice"});
  EXPECT_TRUE(std::filesystem::exists(dir / "appdata" / "oidc-session-store"));
  for (const std::string& secret : provider.secrets()) {
    EXPECT_EQ(run.err.find(secret), std::string::npos) << "a secret was printed";
  }

  // The next login is served from the saved session store: no browser, no diagnostics asked.
  std::map<std::string, std::string> quiet = env;
  quiet["VSCM_OIDC_DEBUG"] = " on";
  run = testing_util::RunVscm({"login"}, quiet);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find("[OIDC] "), std::string::npos) << run.err;
  EXPECT_EQ(browser.launches(), 1);
  EXPECT_EQ(users_in_tokens.size(), 2u);
}

}  // namespace
}  // namespace vscm
