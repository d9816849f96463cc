// Changelists and attachments in their stored form: golden texts, the refusals that fail a
// whole file, and the small operations of the records.
#include "protocol/model/change_list.h"

#include <gtest/gtest.h>

#include "tests/protocol/model/work_model_golden.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm::testing {
namespace {

using golden::kAttachmentList;
using golden::kChangeList;

// Changelists of 100,000 operations are read whole; the rare move records stay off the record.
static_assert(sizeof(ChangeList::Operation) <= 128);

TEST(ChangeListTest, GoldenChangeListReadsBackAndWritesAgain) {
  ExpectRoundTrip<ChangeList>(kChangeList);
  const auto cl = ReadJson<ChangeList>(kChangeList);
  ASSERT_EQ(cl.O->size(), 9u);
  EXPECT_EQ(cl.O->at(3).MD->UID, 45u);
  EXPECT_EQ(cl.O->at(4).MS->File, "/a/from.txt");
  EXPECT_EQ(cl.O->at(0).OwnerChangeList, nullptr);
  // The bucket digest and the workspace batches hold arrays of changelists.
  ExpectRoundTrip<std::vector<ChangeList>>(R"([{"O":[],"Id":999},{"R":"Game","O":[],"Id":1000}])");
  // A stored changelist without O reads back with the constructor's empty list.
  EXPECT_EQ(WriteJson(ReadJson<std::vector<ChangeList>>(R"([{"Id":999}])")),
            R"([{"O":[],"Id":999}])");
}

TEST(ChangeListTest, DefaultsAndOperationList) {
  ChangeList cl;
  EXPECT_EQ(WriteJson(cl), R"({"O":[]})");
  EXPECT_TRUE(ReadJson<ChangeList>("{}").O.has_value());
  EXPECT_FALSE(ReadJson<ChangeList>(R"({"O":null})").O.has_value());
  EXPECT_EQ(WriteJson(ReadJson<ChangeList>(R"({"O":null})")), "{}");
  ChangeList::Operation op;
  EXPECT_EQ(WriteJson(op), "{}");
  // OwnerChangeList is never written, and a member of that name is skipped.
  op.OwnerChangeList = &cl;
  EXPECT_EQ(WriteJson(op), "{}");
  const auto read = ReadJson<ChangeList>(R"({"O":[{"Op":"add","OwnerChangeList":{"Id":5}}]})");
  EXPECT_EQ(read.O->at(0).OwnerChangeList, nullptr);
  EXPECT_EQ(read.Id, 0u);
  // Names match without regard to case in the shared set.
  EXPECT_EQ(ReadJson<ChangeList>(R"({"id":7,"r":"Game"})").R, "Game");
}

TEST(ChangeListTest, RefusalsFailTheWholeRead) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"O":[{"Op":"edit"},{"Op":"ADD"}]})", "Unknown file operation 'ADD'."},
      {R"({"O":[{"Op":"Add"}]})", "Unknown file operation 'Add'."},
      {R"({"O":[{"Op":"branch"}]})", "Unknown file operation 'branch'."},
      {R"({"O":[{"Op":1}]})", "Expected string value"},
      {R"({"U":5})", "Expected string value"},
      {R"({"R":[]})", "Expected string value"},
      {R"({"O":[{"MD5":"12ab"}]})", "Invalid UInt128 value '12ab'."},
      {R"({"O":[{"MD5":null}]})", "Expected a UInt128 string or number, got Null."},
      {R"({"O":[{"RUID":-1}]})", ""},
      {R"({"T":"5"})", ""},
      {R"({"Id":1.0})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ExpectReadFails<ChangeList>(c.json, c.message);
    // Inside a bucket digest, one bad changelist fails the whole array.
    ExpectReadFails<std::vector<ChangeList>>(std::string(R"([{"Id":1},)") + c.json + "]",
                                             c.message);
  }
  EXPECT_FALSE(ReadJson<ChangeList>(R"({"O":[{"Op":null}]})").O->at(0).Op.has_value());
}

TEST(ChangeListTest, ContainsOperationForFileUID) {
  ChangeList cl;
  EXPECT_FALSE(cl.ContainsOperationForFileUID(7));
  cl.O->resize(2);
  cl.O->at(0).RUID = 7;
  cl.O->at(1).RUID = 7;
  EXPECT_TRUE(cl.ContainsOperationForFileUID(7));
  EXPECT_FALSE(cl.ContainsOperationForFileUID(8));
  cl.O.reset();
  EXPECT_FALSE(cl.ContainsOperationForFileUID(7));
}

TEST(ChangeListTest, StoragePaths) {
  const struct {
    uint64_t id;
    const char* file;
    const char* digest;
    const char* attachments;
  } cases[] = {
      {999, "ChangeLists/0/9/999.json", "ChangeLists/0/digest.json",
       "ChangeListMetadata/0/9/999.json"},
      {1000, "ChangeLists/1/10/1000.json", "ChangeLists/1/digest.json",
       "ChangeListMetadata/1/0/1000.json"},
      {1234, "ChangeLists/1/12/1234.json", "ChangeLists/1/digest.json",
       "ChangeListMetadata/1/2/1234.json"},
      {123456, "ChangeLists/123/1234/123456.json", "ChangeLists/123/digest.json",
       "ChangeListMetadata/123/4/123456.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ChangeListFilePath(c.id), c.file);
    EXPECT_EQ(ChangeListDigestPath(c.id), c.digest);
    EXPECT_EQ(ChangeListAttachmentsPath(c.id), c.attachments);
  }
  EXPECT_EQ(ChangeListBatchPath(1500, 2750), "changelists/json/1/1500-2750.json");
}

TEST(ChangeListAttachmentTest, ListsAndMaps) {
  ExpectRoundTrip<ChangeListAttachmentList>(kAttachmentList);
  EXPECT_TRUE(ReadJson<ChangeListAttachmentList>(R"([{"MD5":255}])")[0].MD5 == 255);
  // Stash GUIDs that differ only in case are two entries; a null list stays null.
  ExpectRoundTrip<ChangeListAttachmentMetadata>(R"({"0AB":[],"0ab":[{"Key":"k"}],"x":null})");
  ExpectRoundTrip<ChangeListAttachmentsById>(R"({"7":[],"18446744073709551615":[{"CLID":1}]})");
  ExpectReadFails<ChangeListAttachmentsById>(R"({"-7":[]})", "is not an integer map key");
  ExpectReadFails<ChangeListAttachmentList>(R"([{"MD5":"abc"}])", "Invalid UInt128 value 'abc'.");
}

}  // namespace
}  // namespace vscm::testing
