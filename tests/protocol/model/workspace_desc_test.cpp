// Workspace descriptions and tool lists in their stored form.
#include "protocol/model/workspace_desc.h"

#include <gtest/gtest.h>

#include "protocol/model/tool.h"
#include "tests/protocol/model/work_model_golden.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm::testing {
namespace {

using golden::kWorkspace;

// Checks the stored JSON of a workspace description and of the diff and merge tool lists. Each
// test compares written text with a fixed string, reads text back, and then feeds in members of
// the wrong kind, which must fail the read. Null members and the flags and numbers that hold false
// or 0 are left out of the text.
TEST(WorkspaceDescTest, GoldenDescription) {
  ExpectRoundTrip<WorkspaceDesc>(kWorkspace);
  auto desc = ReadJson<WorkspaceDesc>(kWorkspace);
  EXPECT_EQ(desc.MostRecentCLID, 18446744073709551615u);
  EXPECT_FALSE(desc.SecondaryFS.has_value());
  // Clearing these four members must remove them from the text, leaving only the names, the path
  // and the primary server.
  desc.ShowDeletedFiles = false;
  desc.HardResetRequested = false;
  desc.MostRecentCLID = 0;
  desc.RepositoryMap.reset();
  EXPECT_EQ(WriteJson(desc),
            R"({"ServerName":"Studio","ServerGUID":"3f2504e0-4f89-11d3-9a0c-0305e82c3301",)"
            R"("WorkspacePath":"/home/alice/game","Name":"alice-desk","Username":"alice",)"
            R"("PrimaryFS":{"FSName":"FS-DEFAULT","Endpoint":"127.0.0.1:8667"}})");
  // Names in any case read as the declared members.
  EXPECT_EQ(ReadJson<WorkspaceDesc>(R"({"username":"bob","SHOWDELETEDFILES":true})").Username,
            "bob");
  // Strings are not converted to numbers or flags, and null is not taken as false.
  const char* bad[] = {R"({"MostRecentCLID":-1})", R"({"MostRecentCLID":"5"})",
                       R"({"ShowIgnoredFiles":"true"})", R"({"ShowIgnoredFiles":null})",
                       R"({"PrimaryFS":[]})"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    ExpectReadFails<WorkspaceDesc>(text);
  }
}

TEST(ToolTest, StoredForm) {
  // A new tool starts with an empty list, which is written as [].
  EXPECT_EQ(WriteJson(Tool()), R"({"Extensions":[]})");
  Tool t;
  t.Name = "Meld";
  t.MergeArguments = "$1 $2";
  t.SupportsThreeWayMerge = true;
  t.SupportsAutoMerge = true;
  t.ThreeWayMergeExecutable = "meld";
  t.Extensions->push_back(".txt");
  DiffMergeTools tools;
  tools.DiffTools.push_back(t);
  EXPECT_EQ(
      WriteJson(tools),
      R"({"DiffTools":[{"Name":"Meld","MergeArguments":"$1 $2","SupportsThreeWayMerge":true,)"
      R"("SupportsAutoMerge":true,"ThreeWayMergeExecutable":"meld","Extensions":[".txt"]}]})");
  ExpectRoundTrip<DiffMergeTools>(WriteJson(tools));
  // A missing member keeps the constructor's empty list, while an explicit null replaces it and is
  // left out again.
  EXPECT_TRUE(ReadJson<Tool>("{}").Extensions.has_value());
  EXPECT_EQ(WriteJson(ReadJson<Tool>(R"({"Extensions":null})")), "{}");
  ExpectReadFails<Tool>(R"({"SupportsAutoMerge":"yes"})");
  ExpectReadFails<Tool>(R"({"Extensions":[1]})");
}

}  // namespace
}  // namespace vscm::testing
