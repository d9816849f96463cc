// Pending file operations: the branch's "FileOps/ops.json" as a golden text, the list and
// submit records, the value constructor and the copy.
#include "protocol/model/file_operation.h"

#include <gtest/gtest.h>

#include "tests/protocol/model/work_model_golden.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm::testing {
namespace {

using golden::kOpsJson;

TEST(FileOperationTest, GoldenPendingOperationsFile) {
  ExpectRoundTrip<FileOperationArray>(kOpsJson);
  const auto ops = ReadJson<FileOperationArray>(kOpsJson);
  // The null entry counts: four operations and one null make five, so the operation after it keeps
  // index 4.
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_FALSE(ops[3].has_value());
  EXPECT_TRUE(ops[4]->Obliterate);
  // One bad entry fails the whole file.
  ExpectReadFails<FileOperationArray>(R"([{"SID":1},{"MD5":"x"}])", "Invalid UInt128 value 'x'.");
  // SID does not accept a negative number; the read fails and does not wrap it to a huge id.
  ExpectReadFails<FileOperationArray>(R"([{"SID":-1}])");
}

TEST(FileOperationTest, AsTheWorkspaceSendsIt) {
  // The argument order differs from the written order, and several neighbours share a type, so a
  // swap would still compile. Here 77 goes to RL, 123 to RUID and the last 1 to R, while the
  // workspace comes fourth but is written first. Members the constructor does not set are left out
  // of the text.
  FileOperation op("Game", "main", 77, "ws", "/new.txt", 123, "add", 1);
  EXPECT_EQ(WriteJson(op), R"({"W":"ws","Repo":"Game","B":"main","RL":77,"Op":"add",)"
                           R"("F":"/new.txt","RUID":123,"R":1})");
  // Any verb reads here, unlike a changelist operation.
  EXPECT_EQ(ReadJson<FileOperation>(R"({"Op":"ADD"})").Op, "ADD");
  // The compact text kept for answers reads back to the same operation.
  op.SID = 5;
  op.Obliterate = true;
  const FileOperation copy = op.CloneMe();
  EXPECT_TRUE(copy.Obliterate);
  EXPECT_EQ(copy.SID, 5u);
  // The comparison is made on the written texts, so it covers the clone and the reading back in
  // one step.
  EXPECT_EQ(WriteJson(ReadJson<FileOperation>(WriteJson(copy))), WriteJson(op));
}

TEST(FileOperationTest, ListAndSubmitInfo) {
  FileOperationList list;
  EXPECT_EQ(WriteJson(list), R"({"FileOps":[]})");
  // A missing list and an empty one are different states: the first writes nothing, the second
  // `[]`. Reading `{}` gives the empty list, because the constructor's value stays when the member
  // is absent.
  list.FileOps.reset();
  EXPECT_EQ(WriteJson(list), "{}");
  EXPECT_TRUE(ReadJson<FileOperationList>("{}").FileOps.has_value());

  FileOperationSubmitInfo info;
  info.OperationId = 18;
  info.Revision = 3;
  EXPECT_EQ(WriteJson(info), R"({"OperationId":18,"Revision":3})");
  ExpectRoundTrip<std::vector<FileOperationSubmitInfo>>(
      R"([{"OperationId":17,"Revision":8,"FileSize":1024,"MD5":"255"}])");
  // The fingerprint reads from a bare number as well as from a quoted one, but the round trip
  // above shows that it is written quoted.
  EXPECT_TRUE(ReadJson<FileOperationSubmitInfo>(R"({"MD5":255})").MD5 == 255);
}

TEST(FileOperationTest, IsValid) {
  const FileOperation base("Game", "main", 1, "alice-desk", "/src/a.cpp", 2, "edit", 3);
  // The base must be valid by itself. Otherwise the cases that expect false would pass whatever
  // their change did.
  ASSERT_TRUE(base.IsValid());  // U absent
  const struct {
    const char* what;
    // A lambda without captures converts to this plain function pointer, so each row can carry its
    // own change.
    void (*change)(FileOperation&);
    bool valid;
  } cases[] = {
      {"a valid user", [](FileOperation& o) { o.U = "alice"; }, true},
      {"a three-character user", [](FileOperation& o) { o.U = "bob"; }, false},
      {"no workspace", [](FileOperation& o) { o.W.reset(); }, false},
      {"a four-character workspace", [](FileOperation& o) { o.W = "desk"; }, true},
      // The workspace is a name the server may build paths from: the workspace name rule holds.
      {"a three-character workspace", [](FileOperation& o) { o.W = "abc"; }, false},
      {"a workspace that climbs", [](FileOperation& o) { o.W = "../../x"; }, false},
      {"a workspace of dots", [](FileOperation& o) { o.W = "...."; }, false},
      {"a 65-character workspace", [](FileOperation& o) { o.W = std::string(65, 'w'); }, false},
      {"no repository", [](FileOperation& o) { o.Repo.reset(); }, false},
      {"a branch named ..", [](FileOperation& o) { o.B = ".."; }, false},
      {"the verb revert", [](FileOperation& o) { o.Op = "revert"; }, true},
      {"any ten-character verb", [](FileOperation& o) { o.Op = "abcdefghij"; }, true},
      {"an eleven-character verb", [](FileOperation& o) { o.Op = "abcdefghijk"; }, false},
      {"a 4096-character file", [](FileOperation& o) { o.F = std::string(4096, 'f'); }, true},
      {"a 4097-character file", [](FileOperation& o) { o.F = std::string(4097, 'f'); }, false},
      {"a file of blanks", [](FileOperation& o) { o.F = "   "; }, false},
      {"a control character in the file", [](FileOperation& o) { o.F = "/a\nb"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh copy with one thing changed, so a result can only come from
    // that change. The paired rows mark the limits: 10 characters pass for the verb and 11 fail,
    // 4096 pass for the file and 4097 fail.
    FileOperation op = base;
    c.change(op);
    EXPECT_EQ(op.IsValid(), c.valid);
  }
}

}  // namespace
}  // namespace vscm::testing
