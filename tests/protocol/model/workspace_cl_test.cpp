// Workspace changelists: "workspacecls/cls.json" with the default changelist as a golden text,
// the id forms, file membership under the record's lock, and copies.
#include "protocol/model/workspace_cl.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/values/guid.h"
#include "tests/protocol/model/work_model_golden.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm::testing {
namespace {

using golden::kClsJson;

// Checks that a workspace changelist keeps its stored JSON form and that its file list behaves as
// a set of ids. The form tests read text into WorkspaceCL, write it back and compare whole
// strings. The membership tests change the list through AddFile and RemoveFile and look at it
// through Contains or a returned copy. The last test clones a changelist while another thread adds
// files to it.
TEST(WorkspaceCLTest, GoldenChangeListsFile) {
  ExpectRoundTrip<WorkspaceCLList>(kClsJson);
  // The name follows the id alone; a hand-edited name has no effect.
  const auto cls = ReadJson<WorkspaceCLList>(R"([{"Name":"CL-5","GUID":"g","StashBinding":null}])");
  EXPECT_EQ(cls[0].Name(), "default");
  EXPECT_EQ(WriteJson(cls), R"([{"Name":"default","FilesByWUID":[],"GUID":"g"}])");
  // One bad member fails the read of the whole list. 2147483648 is one past the largest signed
  // 32-bit number, and null is refused for Timestamp, although FilesByWUID and StashBinding accept
  // it.
  const struct {
    const char* json;
  } bad[] = {{R"([{"Id":-1}])"},
             {R"([{"Id":"12"}])"},
             {R"([{"FilesByWUID":[1.5]}])"},
             {R"([{"RevisionCount":2147483648}])"},
             {R"([{"Timestamp":null}])"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.json);
    ExpectReadFails<WorkspaceCLList>(c.json);
  }
}

// A file list given as null is written back as null (left out), and walks as empty.
TEST(WorkspaceCLTest, NullFileListStaysNull) {
  const struct {
    const char* json;
    const char* written;
  } cases[] = {
      {R"([{"Id":5,"FilesByWUID":null,"GUID":"g","StashBinding":"s"}])",
       R"([{"Id":5,"Name":"CL-5","GUID":"g","StashBinding":"s"}])"},
      {R"([{"Id":5,"FilesByWUID":[],"GUID":"g","StashBinding":"s"}])",
       R"([{"Id":5,"Name":"CL-5","FilesByWUID":[],"GUID":"g","StashBinding":"s"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto cls = ReadJson<WorkspaceCLList>(c.json);
    EXPECT_EQ(WriteJson(cls), c.written);
    EXPECT_TRUE(cls[0].GetCopyOfAllFileWUIDs().empty());
    EXPECT_FALSE(cls[0].Contains(1));
    // The clone must keep null apart from empty; comparing texts shows it, because null is left
    // out while an empty list is written as [].
    EXPECT_EQ(WriteJson(cls[0].CloneMe()), WriteJson(cls[0]));
  }
  auto cl = ReadJson<WorkspaceCL>(R"({"FilesByWUID":null})");
  // Removing from a null list does nothing, and the first add creates the list.
  cl.RemoveFile(1);
  cl.AddFile(7);
  EXPECT_EQ(cl.GetCopyOfAllFileWUIDs(), std::vector<uint64_t>{7});
  EXPECT_NE(WriteJson(cl).find(R"("FilesByWUID":[7])"), std::string::npos);
}

TEST(WorkspaceCLTest, FreshGuidsForMissingMembers) {
  const auto a = ReadJson<WorkspaceCL>("{}");
  const auto b = ReadJson<WorkspaceCL>("{}");
  ASSERT_TRUE(a.GUID && a.StashBinding);
  EXPECT_TRUE(IsGuidText(*a.GUID));
  EXPECT_EQ(*a.GUID, Guid::Parse(*a.GUID)->ToString());  // lower case
  EXPECT_NE(a.GUID, b.GUID);
  EXPECT_NE(a.GUID, a.StashBinding);
}

TEST(WorkspaceCLTest, IdForms) {
  EXPECT_EQ(WorkspaceCL::FormatId(0), "CL-0");
  WorkspaceCL cl;
  EXPECT_EQ(cl.Name(), "default");
  cl.Id = 7;
  EXPECT_EQ(cl.Name(), "CL-7");
  // Blanks around the number and a leading sign are accepted, but the CL- form that FormatId
  // writes does not parse back. One past the 64-bit maximum gives no id instead of wrapping to 0.
  const struct {
    const char* text;
    std::optional<uint64_t> id;
  } cases[] = {
      {" 12 ", 12},
      {"+12", 12},
      {"-0", 0},
      {"CL-12", {}},
      {"", {}},
      {"  ", {}},
      {"-1", {}},
      {"1.0", {}},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WorkspaceCL::TryParseId(c.text), c.id);
  }
}

TEST(WorkspaceCLTest, FilesAndCopies) {
  WorkspaceCL cl;
  cl.AddFile(5);
  cl.AddFile(5);
  cl.AddFile(6);
  cl.RemoveFile(99);
  EXPECT_EQ(cl.GetCopyOfAllFileWUIDs(), (std::vector<uint64_t>{5, 6}));
  std::vector<uint64_t> copy = cl.GetCopyOfAllFileWUIDs();
  copy.push_back(7);
  EXPECT_FALSE(cl.Contains(7));

  WorkspaceCL clone = cl.CloneMe();
  clone.AddFile(8);
  EXPECT_FALSE(cl.Contains(8));
  // A clone keeps both ids, unlike a read with missing members, which makes fresh ones.
  EXPECT_EQ(clone.GUID, cl.GUID);
  EXPECT_EQ(clone.StashBinding, cl.StashBinding);
  WorkspaceCL target;
  cl.CopyTo(target);
  EXPECT_EQ(WriteJson(target), WriteJson(cl));
  cl.RemoveFile(5);
  EXPECT_EQ(cl.GetCopyOfAllFileWUIDs(), (std::vector<uint64_t>{6}));
}

TEST(WorkspaceCLTest, FileListIsGuardedAgainstConcurrentReaders) {
  WorkspaceCL cl;
  std::thread writer([&] {
    for (uint64_t i = 0; i < 2000; ++i) cl.AddFile(i);
  });
  size_t last = 0;
  for (int i = 0; i < 200; ++i) {
    const size_t n = cl.CloneMe().GetCopyOfAllFileWUIDs().size();
    // The writer only adds new ids, so a later clone can never hold fewer files. EXPECT lets the
    // loop run on after a failure, so the join below is still reached.
    EXPECT_GE(n, last);
    last = n;
  }
  writer.join();
  EXPECT_EQ(cl.GetCopyOfAllFileWUIDs().size(), 2000u);
}

}  // namespace
}  // namespace vscm::testing
