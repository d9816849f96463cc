// The editor-facing views: copies of pending operations and workspace changelists that repeat
// 64-bit identifiers as decimal text. The two copies are written only; any object read as one,
// alone or inside a list, fails the read.
#include "helper/records/editor_views.h"

#include <gtest/gtest.h>

#include "helper/records/change_list_records.h"
#include "tests/helper/records/helper_golden_test_util.h"

namespace vscm {
namespace {

using helper_golden::Golden;
using helper_golden::WrittenOnly;
using testing::ExpectReadFails;
using testing::ReadJson;
using testing::WriteJson;

FileOperation Operation() {
  FileOperation op("Game", "main", 11, "ws1", "/a.txt", 77, "move", 3);
  // The constructor does not take the user, so U is set afterwards. SID, RUID and RL get the
  // distinct values 5, 77 and 11, so a mix-up between their text copies would show.
  op.SID = 5;
  op.U = "ann";
  op.Obliterate = true;
  // MS is optional and must be created before File can be set through it.
  op.MS.emplace();
  op.MS->File = "/b.txt";
  op.FS = 10;
  op.MD5 = 1;
  return op;
}
// The three text copies come first and repeat SID, RUID and RL, which also stay as numbers further
// on. FS and R get no text copy, and MD5 is text already.
constexpr const char* kOperationView =
    R"({"SID_AsString":"5","RUID_AsString":"77","RL_AsString":"11","SID":5,"U":"ann",)"
    R"("W":"ws1","Repo":"Game","B":"main","RL":11,"Op":"move","F":"/a.txt","RUID":77,"R":3,)"
    R"("MS":{"File":"/b.txt"},"FS":10,"MD5":"1"})";

// Neither Name nor Description is set. The written name follows from the id: 0 gives "default" and
// 7 gives "CL-7".
WorkspaceCL Changelist(uint64_t id) {
  WorkspaceCL cl;
  cl.Id = id;
  cl.GUID = "g1";
  cl.StashBinding = "g2";
  return cl;
}

TEST(EditorViewsTest, GoldenTable) {
  const std::string op = kOperationView;
  // The views are built from a source object, so their rows pass a function that returns a
  // finished view instead of a filler. For a default operation the numeric ids are left out but
  // their text copies still appear as "0"; the changelist with id 0 behaves the same way.
  helper_golden::ExpectGoldenTable({
      // Obliterate is not copied into the view.
      WrittenOnly<UEFileOperation>(
          "UEFileOperation", [] { return UEFileOperation(Operation()); }, op),
      WrittenOnly<UEFileOperation>(
          "UEFileOperation", [] { return UEFileOperation(FileOperation()); },
          R"({"SID_AsString":"0","RUID_AsString":"0","RL_AsString":"0"})"),
      WrittenOnly<UEWorkspaceCL>(
          "UEWorkspaceCL", [] { return UEWorkspaceCL(Changelist(0)); },
          R"({"Id_AsString":"0","FilesByWUID_AsStrings":[],"Name":"default","FilesByWUID":[],)"
          R"("GUID":"g1","StashBinding":"g2"})"),
      WrittenOnly<UEWorkspaceCL>(
          "UEWorkspaceCL",
          [] {
            WorkspaceCL cl = Changelist(18446744073709551615ull);
            // The small and the largest id together show that the number list and the text list
            // keep the same order and length.
            cl.FilesByWUID = {5, 18446744073709551615ull};
            cl.Description = "d";
            return UEWorkspaceCL(cl);
          },
          R"({"Id_AsString":"18446744073709551615",)"
          R"("FilesByWUID_AsStrings":["5","18446744073709551615"],"Id":18446744073709551615,)"
          R"("Name":"CL-18446744073709551615","FilesByWUID":[5,18446744073709551615],)"
          R"("Description":"d","GUID":"g1","StashBinding":"g2"})"),
      Golden<UERepositoryFileOperations>("UERepositoryFileOperations", nullptr, R"({"Ops":[]})",
                                         R"({"Ops":[]})"),
      Golden<UERepositoryFileOperations>(
          "UERepositoryFileOperations",
          [](auto& r) {
            r.UID = "18446744073709551615";
            // A list that has been reset is left out of the written text. Reading that text starts
            // from a fresh record whose Ops is an empty list, so the round trip ends with "Ops":[]
            // and needs its own expected text.
            r.Ops.reset();
          },
          R"({"UID":"18446744073709551615"})", R"({"Ops":[]})")
          .ReadsBackAs(R"({"UID":"18446744073709551615","Ops":[]})"),
  });
}

TEST(EditorViewsTest, ListsOfViewsAreWrittenButNeverRead) {
  const std::string op = kOperationView;
  ListOpsResult ops;
  ops.OperationCount = 1;
  // Operations holds views, so the pending operation is converted before it is added.
  ops.Operations->push_back(UEFileOperation(Operation()));
  EXPECT_EQ(WriteJson(ops), R"({"OperationCount":1,"Operations":[)" + op + "]}");
  ExpectReadFails<ListOpsResult>(WriteJson(ops), "constructor parameter");

  UERepositoryFileOperations link;
  link.UID = "11";
  link.Ops->push_back(UEFileOperation(Operation()));
  EXPECT_EQ(WriteJson(link), R"({"UID":"11","Ops":[)" + op + "]}");
  // The link record itself can be read, as the table shows with no operations; a single view
  // inside Ops is enough to fail the whole read.
  ExpectReadFails<UERepositoryFileOperations>(WriteJson(link));

  UpdateChangelistsStatusResult status;
  status.ChangeLists->push_back(UEWorkspaceCL(Changelist(7)));
  EXPECT_EQ(WriteJson(status),
            R"({"ChangeLists":[{"Id_AsString":"7","FilesByWUID_AsStrings":[],"Id":7,)"
            R"("Name":"CL-7","FilesByWUID":[],"GUID":"g1","StashBinding":"g2"}],"Stashes":[],)"
            R"("RepositoryFileOps":[]})");
  // Even an empty object fails as a list element, so the refusal does not depend on which members
  // the view contains.
  ExpectReadFails<UpdateChangelistsStatusResult>(R"({"ChangeLists":[{}]})");
  // An empty list of views reads.
  EXPECT_TRUE(ReadJson<UpdateChangelistsStatusResult>(R"({"ChangeLists":[]})").ChangeLists);
  EXPECT_TRUE(ReadJson<ListOpsResult>(R"({"Operations":[]})").Operations->empty());
}

TEST(EditorViewsTest, AViewCopiesTheChangelistAndItsFiles) {
  WorkspaceCL cl = Changelist(3);
  cl.AddFile(9);
  cl.AddFile(4);
  // The view must be built between the second and third AddFile: files 9 and 4 belong in it, and
  // file 1 arrives too late.
  UEWorkspaceCL view(cl);
  cl.AddFile(1);  // the view holds its own copy
  // Files stay in the order they were added, 9 before 4, and are not sorted. The outer parentheses
  // keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(view.FilesByWUID, (std::vector<uint64_t>{9, 4}));
  EXPECT_EQ(*view.FilesByWUID_AsStrings, (std::vector<std::string>{"9", "4"}));
  EXPECT_EQ(view.Id_AsString(), "3");
}

}  // namespace
}  // namespace vscm
