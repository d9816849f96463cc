// The rules for editing a workspace's preferred file servers, as a table: each case starts from
// one description and one file-server database.
#include "workspace/settings/file_server_preferences.h"

#include <gtest/gtest.h>

#include "foundation/json/json_text.h"

namespace vscm::testing {
namespace {

using Text = std::optional<std::string>;
using Endpoint = WorkspaceDesc::PreferredEndpoint;

// The three servers cover the endpoint lookup: one endpoint, two of which the first is taken, and
// none, where the current endpoint has to serve.
FileServerDatabase Database() {
  return *Utils::DeserializeFromJsonString<FileServerDatabase>(
      R"({"FileServers":[{"Name":"FS-DEFAULT","Endpoints":["10.0.0.1:8667"]},)"
      R"({"Name":"FS-EU","Endpoints":["eu.example:8669","eu2.example:8669"]},)"
      R"({"Name":"FS-BARE","Endpoints":[]}]})");
}

// The endpoints differ from those the database lists for the same names, so a case can tell a kept
// endpoint from one that was looked up.
WorkspaceDesc Start() {
  WorkspaceDesc desc;
  desc.PrimaryFS = Endpoint{"FS-DEFAULT", "127.0.0.1:8667"};
  desc.SecondaryFS = Endpoint{"FS-EU", "eu.local:8669"};
  return desc;
}

// The four texts of an edit: primary name and endpoint, secondary name and endpoint.
struct Edit {
  // An unset text and a blank one mean different things: an unset endpoint is left to the rules, a
  // blank one is refused, and a blank secondary name clears the secondary.
  Text primary_name, primary_endpoint, secondary_name, secondary_endpoint;
};
// A refusal's key and arguments, or the two servers afterwards.
struct Outcome {
  // A null key means the edit is accepted; then an empty secondary means that it was cleared.
  const char* key = nullptr;
  std::vector<std::string> args;
  std::optional<Endpoint> primary, secondary;
};
Outcome Refused(const char* key, std::vector<std::string> args = {}) { return {key, args}; }
Outcome Becomes(std::optional<Endpoint> primary, std::optional<Endpoint> secondary) {
  return {nullptr, {}, primary, secondary};
}

TEST(FileServerPreferencesTest, EditRules) {
  const Endpoint def_local{"FS-DEFAULT", "127.0.0.1:8667"};
  const Endpoint eu_local{"FS-EU", "eu.local:8669"};
  struct Case {
    const char* what;
    Edit edit;
    Outcome want;
  };
  // clang-format off
  const Case cases[] = {
      {"only the primary endpoint keeps the primary name", {{}, " 10.9.9.9:1 ", {}, {}},
       Becomes(Endpoint{"FS-DEFAULT", "10.9.9.9:1"}, eu_local)},
      {"a named primary takes the database's first endpoint", {" FS-EU ", {}, {}, {}},
       Becomes(Endpoint{"FS-EU", "eu.example:8669"}, eu_local)},
      {"a server without endpoints keeps the current one", {"FS-BARE", {}, {}, {}},
       Becomes(Endpoint{"FS-BARE", "127.0.0.1:8667"}, eu_local)},
      {"unknown primary", {"FS-NOPE", {}, {}, {}},
       Refused("Workspace_Error_UnknownPrimaryFileServer", {"FS-NOPE"})},
      {"blank primary name", {"  ", {}, {}, {}},
       Refused("Workspace_Error_InvalidPrimaryFileServerName")},
      {"blank primary endpoint", {{}, "", "FS-EU", {}},
       Refused("Workspace_Error_PrimaryFileServerEndpointEmpty")},
      {"NONE in capitals clears the secondary, whatever the endpoint", {{}, {}, " NONE ", "x:1"},
       Becomes(def_local, std::nullopt)},
      {"a blank secondary name clears it too", {{}, {}, "", {}},
       Becomes(def_local, std::nullopt)},
      {"only the secondary endpoint keeps its name", {{}, {}, {}, "eu3:1"},
       Becomes(def_local, Endpoint{"FS-EU", "eu3:1"})},
      {"a named secondary takes the database's endpoint", {{}, {}, "FS-DEFAULT", {}},
       Becomes(def_local, Endpoint{"FS-DEFAULT", "10.0.0.1:8667"})},
      {"unknown secondary", {{}, {}, "FS-X", {}},
       Refused("Workspace_Error_UnknownSecondaryFileServer", {"FS-X"})},
      {"blank secondary endpoint", {{}, {}, "FS-EU", " "},
       Refused("Workspace_Error_SecondaryFileServerEndpointEmpty")},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RequestEditWorkspaceSettings request;
    request.PrimaryFSName = c.edit.primary_name;
    request.PrimaryFSEndpoint = c.edit.primary_endpoint;
    request.SecondaryFSName = c.edit.secondary_name;
    request.SecondaryFSEndpoint = c.edit.secondary_endpoint;
    // Each case gets its own description, so no edit builds on an earlier one.
    WorkspaceDesc desc = Start();
    const VorlenResult result = ApplyFileServerPreferences(request, Database(), desc);
    if (c.want.key) {
      // All refusals share this code; only the key and its arguments tell them apart.
      EXPECT_EQ(result.Code, ResultCode::InvalidParameters);
      EXPECT_EQ(result.MsgKey, c.want.key);
      EXPECT_EQ(result.MsgArgs, VorlenResult::ToMsgArgs(c.want.args));
      EXPECT_EQ(desc.PrimaryFS, Start().PrimaryFS);  // nothing changed on a refusal
      // The blank primary endpoint case also names a valid secondary, "FS-EU", which would change
      // the endpoint to "eu.example:8669" if the edit were applied in part.
      EXPECT_EQ(desc.SecondaryFS, Start().SecondaryFS);
    } else {
      EXPECT_EQ(result.Code, ResultCode::Ok);
      EXPECT_FALSE(result.MsgKey.has_value());
      EXPECT_EQ(desc.PrimaryFS, c.want.primary);
      EXPECT_EQ(desc.SecondaryFS, c.want.secondary);
    }
  }
}

TEST(FileServerPreferencesTest, WithoutSettingsThePrimaryIsTheDefaultServer) {
  RequestEditWorkspaceSettings request;
  EXPECT_TRUE(IsEmptyFileServerEdit(request));
  // Here a blank secondary name alone counts as no edit, while ApplyFileServerPreferences, given
  // one, clears the secondary. A caller that tests for emptiness first will not get that clearing.
  request.SecondaryFSName = " ";
  EXPECT_TRUE(IsEmptyFileServerEdit(request));
  request.PrimaryFSEndpoint = "h:1";
  EXPECT_FALSE(IsEmptyFileServerEdit(request));

  WorkspaceDesc desc;  // no preferred servers at all
  // Removes the blank name left from above, so that the primary endpoint is the only thing edited.
  request.SecondaryFSName.reset();
  ASSERT_TRUE(ApplyFileServerPreferences(request, Database(), desc).IsOk());
  EXPECT_EQ(desc.PrimaryFS, (Endpoint{"FS-DEFAULT", "h:1"}));
  // Without a secondary, naming only its endpoint has nothing to attach it to.
  request.SecondaryFSEndpoint = "s:1";
  // A fresh description, as desc now has a primary. The request still carries the valid "h:1", so
  // the refusal is due to the secondary endpoint alone.
  WorkspaceDesc none;
  EXPECT_EQ(ApplyFileServerPreferences(request, Database(), none).MsgKey,
            "Workspace_Error_SecondaryFileServerNotSet");
  // A blank current primary endpoint is filled from the database.
  WorkspaceDesc blank;
  RequestEditWorkspaceSettings only_secondary;
  // Lower case works like the " NONE " of the table. The edit does not mention the primary, yet
  // the primary is filled in with both name and endpoint.
  only_secondary.SecondaryFSName = "none";
  ASSERT_TRUE(ApplyFileServerPreferences(only_secondary, Database(), blank).IsOk());
  EXPECT_EQ(blank.PrimaryFS, (Endpoint{"FS-DEFAULT", "10.0.0.1:8667"}));
}

}  // namespace
}  // namespace vscm::testing
