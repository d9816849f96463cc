// The identity-provider settings commands of the vscm program against the real central server
// hosted by `vscm host-server` on loopback: the printed settings, the patch rules, the refusals,
// and the stored configuration afterwards.
#include <gtest/gtest.h>

#include "tests/cli/app/hosted_server_test_util.h"

namespace vscm {
namespace {

// show-oidc's output for these values, in its order.
std::string Shown(const std::vector<std::string>& values) {
  // The position in this array pairs a label with its value, so callers pass values in exactly
  // this order, and more than eleven would read past the end. The labels are padded to the 18
  // characters of the longest one, which keeps the colons in one column.
  static const char* const kLabels[] = {
      "Authority         ", "Client ID         ", "Audience          ", "Scopes            ",
      "Authorize endpoint", "Token endpoint    ", "Redirect URI      ", "Require PKCE      ",
      "User name claim   ", "Issuer            ", "Clock skew seconds"};
  std::string text = "OIDC Configuration:\n";
  for (size_t i = 0; i < values.size(); ++i) {
    text += std::string("  ") + kLabels[i] + ": " + values[i] + "\n";
  }
  return text;
}

// The order of the steps matters: the calls before LogIn run without a session, the signed-in rows
// build on each other's stored settings, and carol comes last because her login goes through the
// same data directory as the administrator's.
TEST(IdentityCommandsTest, SettingsAreShownPatchedAndCleared) {
  testing_util::TempDir dir;
  testing_util::HostedServerForCommands host(dir);
  ASSERT_TRUE(host.Start());
  auto run = host.Run({"show-oidc"});
  EXPECT_EQ(run.exit_code, 1) << run.err;  // not signed in
  EXPECT_EQ(run.out, "");

  // Expected for a bare edit-oidc and also for an empty "--clear:", which counts as giving no
  // option at all.
  const std::string no_options =
      "No edit options specified (expected one of: authority, clientid, audience, scopes, "
      "authorizeendpoint, tokenendpoint, redirecturi, requirepkce, usernameclaim, issuer, "
      "clockskewseconds, clear)\n";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  // Usage errors, all found before signing in.
  const Case usage[] = {
      {{"edit-oidc"}, 2, "", no_options},
      {{"edit-oidc", "--clear:"}, 2, "", no_options},
      {{"edit-oidc", "--clear:issuer,tenant"},
       2,
       "",
       "Invalid value for: clear (unknown field: tenant)\n"},
      {{"edit-oidc", "--clear:[issuer]"},
       2,
       "",
       "Invalid value for: clear (expected CSV like authority,clientid or JSON list "
       "[\"authority\",\"clientid\"])\n"},
      {{"edit-oidc", "--clockskewseconds:-1"}, 2, "", "Invalid value for: clockskewseconds\n"},
      {{"edit-oidc", "--clockskewseconds:abc"}, 2, "", "Invalid value for: clockskewseconds\n"},
      {{"edit-oidc", "--clockskewseconds:99999999999"},
       2,
       "",
       "Invalid value for: clockskewseconds\n"},
      {{"edit-oidc", "--requirepkce:maybe"},
       2,
       "",
       "Invalid boolean value for: requirepkce (expected true/false or 1/0)\n"},
  };
  // Running these without a session proves the order of the checks: a missing login gives exit
  // code 1, as show-oidc did above, so code 2 means the arguments were refused first.
  for (const Case& c : usage) {
    run = host.Run(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back() << run.err;
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args.back();
  }

  ASSERT_EQ(host.LogIn("admin1", "s3cret-pw").exit_code, 0);
  // Each show-oidc row checks what the edit before it left behind. In the first edit the blanks
  // around the authority are trimmed, "+30" is read as 30, and the issuer, both set and cleared in
  // one command, ends up empty. In the second, field names match in any case, the skew becomes 0
  // rather than the initial 120, and the client ID, not named, stays.
  const Case signed_in[] = {
      {{"show-oidc"},
       0,
       Shown({"", "", "", "", "", "", "", "True", "preferred_username", "", "120"}),
       ""},
      {{"edit-oidc", "--authority: https://id.example/realm ", "--clientid:vscm-cli",
        "--scopes:openid email", "--clockskewseconds:+30", "--requirepkce:false", "--issuer:x",
        "--clear:issuer"},
       0,
       "OIDC configuration updated.\n",
       ""},
      {{"show-oidc"},
       0,
       Shown({"https://id.example/realm", "vscm-cli", "", "openid email", "", "", "", "False",
              "preferred_username", "", "30"}),
       ""},
      // Cleared fields take the clear value, not the default; a given empty text clears too.
      {{"edit-oidc",
        "--clear:[\"Authority\",\"usernameclaim\",\"CLOCKSKEWSECONDS\",\"requirepkce\"]",
        "--scopes:"},
       0,
       "OIDC configuration updated.\n",
       ""},
      {{"show-oidc"}, 0, Shown({"", "vscm-cli", "", "", "", "", "", "True", "", "", "0"}), ""},
  };
  for (const Case& c : signed_in) {
    run = host.Run(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back() << run.err;
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args.back();
  }
  // Read before carol exists, because this text is also the baseline for the comparison after her
  // refused edit.
  const std::string stored = host.StoredFile("VorlenServer.json");
  EXPECT_NE(stored.find("\"ClientId\": \"vscm-cli\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"ClockSkewSeconds\": 0"), std::string::npos) << stored;

  // A user without the server Admin right is refused both ways, and nothing changes.
  ASSERT_TRUE(host.LogInAsNonAdministrator());
  // The first element spells out its type because the loop cannot deduce one from nested braces
  // alone.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show-oidc"}, {"edit-oidc", "--clientid:stolen"}}) {
    run = host.Run(args);
    EXPECT_EQ(run.exit_code, 1) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
    // A result of 0 means the error text starts with "Result: "; the reason after it is left open.
    EXPECT_EQ(run.err.rfind("Result: ", 0), 0u) << run.err;
  }
  // Comparing the whole text catches a change to any setting, not just to the client ID she tried
  // to set.
  EXPECT_EQ(host.StoredFile("VorlenServer.json"), stored);
  // Both passwords were given as command-line options through this data directory, carol's to
  // create-user as well as to login, so logged arguments would show here.
  EXPECT_EQ(host.Log().find("carol-pw"), std::string::npos);
  EXPECT_EQ(host.Log().find("s3cret-pw"), std::string::npos);
}

}  // namespace
}  // namespace vscm
