/*
 * Fixes the JSON form of the server configuration with its OIDC settings, and of the id counter,
 * repository description and progress tracker stored beside it. Members absent from a text take
 * their constructor values, so whatever the writer leaves out must read back as something
 * acceptable. Null texts are left out, whereas RequirePkce and ClockSkewSeconds are written even
 * as false and 0. A new configuration draws a random GUID, so a test has to set a fixed one before
 * it compares whole texts.
 */
#include "protocol/model/server_configuration.h"

#include <gtest/gtest.h>

#include "foundation/text/unicode_text.h"
#include "foundation/values/guid.h"
#include "protocol/model/progression_tracker.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm {
namespace {

using testing::ExpectRoundTrip;
using testing::ReadJson;
using testing::WriteJson;

// Member order and the two-space indentation are part of the expectation. Version is absent
// because it is null in a new configuration.
constexpr std::string_view kConfiguration = R"({
  "OIDC": {
    "Authority": "",
    "ClientId": "",
    "Audience": "",
    "Scopes": "",
    "AuthorizeEndpoint": "",
    "TokenEndpoint": "",
    "RedirectUri": "",
    "RequirePkce": true,
    "UserNameClaim": "preferred_username",
    "Issuer": "",
    "ClockSkewSeconds": 120
  },
  "Name": "studio",
  "GUID": "0f8fad5b-d9cb-469f-a165-70867728950e"
})";

TEST(ServerConfigurationTest, NewConfiguration) {
  ServerConfiguration config;
  ASSERT_TRUE(config.GUID.has_value());
  const std::string& guid = *config.GUID;
  ASSERT_EQ(guid.size(), 36u);
  // A GUID text has 32 hex digits in groups of 8, 4, 4, 4 and 12, which puts the dashes at 8, 13,
  // 18 and 23 and gives 36 characters.
  for (size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ(guid[pos], '-');
  EXPECT_TRUE(IsGuidText(guid));
  // Comparing the text with its own lower-case form shows that it holds no upper-case digits.
  EXPECT_EQ(guid, Utils::ToLowerInvariant(guid));
  EXPECT_NE(ServerConfiguration().GUID, config.GUID);
  EXPECT_FALSE(config.Version.has_value());

  config.Name = "studio";
  config.GUID = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(WriteJson(config, true), kConfiguration);
  ExpectRoundTrip<ServerConfiguration>(kConfiguration);
}

TEST(ServerConfigurationTest, MissingMembersTakeTheConstructorValues) {
  auto config = ReadJson<ServerConfiguration>(R"({"Name":"x"})");
  // The text has no OIDC object at all, yet the settings exist with their defaults.
  ASSERT_TRUE(config.OIDC.has_value());
  EXPECT_EQ(config.OIDC->UserNameClaim, "preferred_username");
  EXPECT_TRUE(config.GUID.has_value() && IsGuidText(*config.GUID));

  // A version read from the file is written back as it was.
  constexpr std::string_view with_version =
      R"({"OIDC":{"Authority":"","ClientId":"","Audience":"","Scopes":"","AuthorizeEndpoint":"",)"
      R"("TokenEndpoint":"","RedirectUri":"","RequirePkce":true,"UserNameClaim":"preferred_username",)"
      R"("Issuer":"","ClockSkewSeconds":120},"Name":"x","GUID":"g","Version":{"ReleaseName":"Alpha","Major":0,"Minor":0,"Patch":3}})";
  // The GUID "g" passes through unchanged, so reading does not check its form. The zeros inside
  // Version are written too.
  EXPECT_EQ(WriteJson(ReadJson<ServerConfiguration>(with_version)), with_version);
}

TEST(OIDCConfigurationTest, StoredForm) {
  OIDCConfiguration oidc;
  EXPECT_TRUE(oidc.RequirePkce);
  EXPECT_EQ(oidc.ClockSkewSeconds, 120);

  // False and 0 survive a reload; null texts are left out and read back as the defaults.
  oidc.RequirePkce = false;
  // The defaults are true and 120. If false and 0 were left out, a reload would turn PKCE back on
  // and restore the 120 seconds.
  oidc.ClockSkewSeconds = 0;
  oidc.UserNameClaim.reset();
  oidc.Authority.reset();
  const std::string text = WriteJson(oidc);
  EXPECT_EQ(text,
            R"({"ClientId":"","Audience":"","Scopes":"","AuthorizeEndpoint":"","TokenEndpoint":"",)"
            R"("RedirectUri":"","RequirePkce":false,"Issuer":"","ClockSkewSeconds":0})");
  auto back = ReadJson<OIDCConfiguration>(text);
  EXPECT_FALSE(back.RequirePkce);
  EXPECT_EQ(back.ClockSkewSeconds, 0);
  EXPECT_EQ(back.UserNameClaim, "preferred_username");
  // A null text comes back as the default, here an empty string, so the difference between null
  // and empty is lost in the file.
  EXPECT_EQ(back.Authority, "");
}

TEST(ServerDescriptionsTest, StoredForms) {
  ServerIdContainer ids;
  EXPECT_EQ(ids.NextAvailableId, 1000u);
  // The largest 64-bit id needs every bit; passing it through a signed integer or a double on the
  // way to the text would change it.
  ids.NextAvailableId = UINT64_MAX;
  EXPECT_EQ(WriteJson(ids), R"({"NextAvailableId":18446744073709551615})");

  // VersionMinor is 0 here and does not appear in the text.
  constexpr std::string_view repo = R"({
  "VersionMajor": 1,
  "Name": "Game",
  "Branches": [
    {
      "Name": "main",
      "RepositoryName": "Game",
      "ParentBranchName": "root"
    },
    {
      "Name": "dev",
      "RepositoryName": "Game",
      "ParentBranchName": "main",
      "RootRevisionCLID": 1042
    }
  ]
})";
  ExpectRoundTrip<RepositoryDesc>(repo);
  RepositoryDesc fresh;
  EXPECT_EQ(fresh.VersionMajor, 1);
  EXPECT_EQ(fresh.VersionMinor, 0);
  // A zero VersionMajor is left out, and a text without it reads back as 1, so 0 does not survive
  // a save and reload.
  fresh.VersionMajor = 0;
  EXPECT_EQ(WriteJson(fresh), R"({"Branches":[]})");
  EXPECT_EQ(ReadJson<RepositoryDesc>(R"({"Branches":[]})").VersionMajor, 1);

  ProgressionTracker progress;
  // Total starts at 1, and it is the only member that a new tracker writes.
  EXPECT_EQ(WriteJson(progress), R"({"Total":1})");
}

}  // namespace
}  // namespace vscm
