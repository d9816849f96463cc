// Workspace selection, settings and history parameters, and the result read through its
// constructor that takes the code.
#include "helper/records/workspace_selection_records.h"

#include <gtest/gtest.h>

#include "tests/helper/records/helper_golden_test_util.h"

namespace vscm {
namespace {

using helper_golden::Golden;
using testing::ExpectReadFails;
using testing::ReadJson;

// The two CleanWorkspaceParams rows show that an empty CLID is written as "" and not dropped, so
// it stays distinct from a CLID that was never set. The nested workspace description has a row of
// its own besides appearing inside the result.
TEST(WorkspaceSelectionRecordsTest, GoldenTable) {
  helper_golden::ExpectGoldenTable({
      Golden<CleanWorkspaceParams>(
          "CleanWorkspaceParams", [](auto& p) { p.CLID = "5"; }, R"({"CLID":"5"})"),
      Golden<CleanWorkspaceParams>(
          "CleanWorkspaceParams", [](auto& p) { p.CLID = ""; }, R"({"CLID":""})"),
      Golden<EditWorkspaceParams>(
          "EditWorkspaceParams",
          [](EditWorkspaceParams& p) {
            p.PrimaryFSName = "FS-1";
            p.PrimaryFSEndpoint = "a:1";
            p.SecondaryFSName = "FS-2";
            p.SecondaryFSEndpoint = "b:2";
          },
          R"({"PrimaryFSName":"FS-1","PrimaryFSEndpoint":"a:1","SecondaryFSName":"FS-2",)"
          R"("SecondaryFSEndpoint":"b:2"})"),
      Golden<GetAvailableWorkspacesParams>(
          "GetAvailableWorkspacesParams", [](auto& p) { p.ProjectPath = "/w/src"; },
          R"({"ProjectPath":"/w/src"})"),
      Golden<GetAvailableWorkspacesResult>("GetAvailableWorkspacesResult", nullptr,
                                           R"({"WorkspaceDescriptions":[]})",
                                           R"({"WorkspaceDescriptions":[]})"),
      Golden<GetAvailableWorkspacesResult>(
          "GetAvailableWorkspacesResult",
          [](GetAvailableWorkspacesResult& r) {
            // Assigns a whole new record, so it has to run before the list is filled. The
            // constructor that takes the code still leaves an empty list in place, which the next
            // line relies on.
            r = GetAvailableWorkspacesResult(ResultCode::InvalidParameters);
            // A description with nothing set is kept in the list and written as {}.
            r.WorkspaceDescriptions->emplace_back();
            // The reference is taken after the last element is added, because a further
            // emplace_back could move the elements and leave it dangling.
            auto& d = r.WorkspaceDescriptions->emplace_back();
            d.Name = "ws1";
            d.WorkspacePath = "/w";
            d.ServerName = "srv";
            d.ServerGUID = "g";
            d.Username = "ann";
            r.MsgKey = "Key";
          },
          R"({"WorkspaceDescriptions":[{},{"Name":"ws1","WorkspacePath":"/w","ServerName":"srv",)"
          R"("ServerGUID":"g","Username":"ann"}],"Code":2214592512,"MsgKey":"Key"})",
          R"({"WorkspaceDescriptions":[]})"),
      Golden<GetAvailableWorkspacesResult::WorkspaceDesc>(
          "AvailableWorkspaceDesc", [](auto& d) { d.ServerGUID = "g"; }, R"({"ServerGUID":"g"})"),
      Golden<GetHistoryParams>("GetHistoryParams", nullptr, R"({"Count":50})", R"({"Count":50})"),
      Golden<GetHistoryParams>(
          "GetHistoryParams",
          [](GetHistoryParams& p) {
            p.File = "a.txt";
            p.Files = std::vector<std::string>{"b", "c"};
            p.Directory = "src";
            // A negative count is neither clamped nor replaced by the initial 50; the record only
            // carries the number.
            p.Count = -2;
          },
          R"({"File":"a.txt","Files":["b","c"],"Directory":"src","Count":-2})", R"({"Count":50})"),
  });
}

TEST(WorkspaceSelectionRecordsTest, TheResultTakesItsCodeThroughItsConstructor) {
  // The code arrives once alone in lower case and once in capitals after the list, so neither the
  // case of the name nor its position may matter.
  for (const char* text :
       {R"({"code":2214592512})", R"({"WorkspaceDescriptions":[],"CODE":2214592512})"}) {
    // Adds the text to a failure message, which would otherwise not tell which of the two inputs
    // failed.
    SCOPED_TRACE(text);
    const auto r = ReadJson<GetAvailableWorkspacesResult>(text);
    EXPECT_EQ(r.Code, ResultCode::InvalidParameters);
    // Stops the test before the next line dereferences a list that has no value.
    ASSERT_TRUE(r.WorkspaceDescriptions.has_value());
    EXPECT_TRUE(r.WorkspaceDescriptions->empty());
  }
  // The number is carried over as it stands: 3 becomes the code with the value 3.
  EXPECT_EQ(ReadJson<GetAvailableWorkspacesResult>(R"({"code":3})").Code,
            static_cast<ResultCode>(3));
  // A null list replaces the constructor's empty one and leaves no value.
  EXPECT_FALSE(ReadJson<GetAvailableWorkspacesResult>(R"({"WorkspaceDescriptions":null})")
                   .WorkspaceDescriptions.has_value());
}

TEST(WorkspaceSelectionRecordsTest, ReadingEdges) {
  // An explicit 0 is kept. Only a missing Count gives the initial 50.
  EXPECT_EQ(ReadJson<GetHistoryParams>(R"({"Count":0})").Count, 0);
  EXPECT_EQ(ReadJson<GetHistoryParams>(R"({"count":7})").Count, 7);
  ExpectReadFails<GetHistoryParams>(R"({"Count":"7"})");
  // 2^31 is one past the signed 32-bit maximum, 2147483647, so the read fails and does not wrap.
  ExpectReadFails<GetHistoryParams>(R"({"Count":2147483648})");
  ExpectReadFails<GetHistoryParams>(R"({"Files":"a"})");
  // Conversion is refused in this direction too: CLID is text, and the number 5 is not turned into
  // "5".
  ExpectReadFails<CleanWorkspaceParams>(R"({"CLID":5})");
  // One member of the wrong type in a single description fails the whole result, so no partial
  // list is returned.
  ExpectReadFails<GetAvailableWorkspacesResult>(R"({"WorkspaceDescriptions":[{"Name":1}]})");
}

}  // namespace
}  // namespace vscm
