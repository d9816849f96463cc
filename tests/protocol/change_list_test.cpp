// Changelists and attachments in their stored form: golden texts, the refusals that fail a
// whole file, and the small operations of the records.
#include "protocol/change_list.h"

#include <gtest/gtest.h>

#include "tests/support/json_golden_test_util.h"

namespace vscm::testing {
namespace {

// Every verb, a move as its delete and add halves, an obliterated operation, a 39-digit MD5 and
// the largest UID, as "ChangeLists/1/12/1234.json" holds it.
constexpr const char* kChangeList = R"({
  "R": "Game",
  "B": "main",
  "U": "alice",
  "W": "alice-desk",
  "D": "Every verb \u0026 a move",
  "T": 639012345678901234,
  "O": [
    {
      "Op": "add",
      "F": "/src/new.cpp",
      "RUID": 18446744073709551615,
      "R": 1,
      "FS": 3,
      "MD5": "234358582816814405665735047225102276310"
    },
    {
      "Op": "edit",
      "F": "/src/main.cpp",
      "RUID": 42,
      "R": 7,
      "FS": 1024,
      "MD5": "340282366920938463463374607431768211455"
    },
    {
      "Op": "delete",
      "Obliterate": true,
      "F": "/old.txt",
      "RUID": 43,
      "R": 3
    },
    {
      "Op": "delete",
      "F": "/a/from.txt",
      "RUID": 44,
      "R": 2,
      "MD": {
        "Branch": "main",
        "File": "/b/to.txt",
        "UID": 45,
        "Revision": 1
      }
    },
    {
      "Op": "add",
      "F": "/b/to.txt",
      "RUID": 45,
      "R": 1,
      "MS": {
        "Branch": "main",
        "File": "/a/from.txt",
        "UID": 44,
        "Revision": 1
      },
      "FS": 12,
      "MD5": "6241152220913739963707715200668500201"
    },
    {
      "Op": "move",
      "F": "/c",
      "RUID": 46,
      "R": 1
    },
    {
      "Op": "lock",
      "F": "/d",
      "RUID": 47,
      "R": 1
    },
    {
      "Op": "unlock",
      "F": "/d",
      "RUID": 47,
      "R": 1
    },
    {
      "Op": "revert",
      "F": "/e",
      "RUID": 48,
      "R": 1
    }
  ],
  "Id": 1234
})";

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

TEST(ChangeListAttachmentTest, ListsAndMaps) {
  // One stash attachment (no CLID), one of changelist 1234 with the MD5 of an empty file.
  constexpr const char* kList = R"([
  {
    "Key": "notes.txt",
    "OriginalFilename": "Notes.txt",
    "Size": 3,
    "MD5": "255",
    "User": "bob",
    "Timestamp": 639012345678901234
  },
  {
    "CLID": 1234,
    "Key": "empty.bin",
    "MD5": "6241152220913739963707715200668500201"
  }
])";
  ExpectRoundTrip<ChangeListAttachmentList>(kList);
  EXPECT_TRUE(ReadJson<ChangeListAttachmentList>(R"([{"MD5":255}])")[0].MD5 == 255);
  // Stash GUIDs that differ only in case are two entries; a null list stays null.
  ExpectRoundTrip<ChangeListAttachmentMetadata>(R"({"0AB":[],"0ab":[{"Key":"k"}],"x":null})");
  ExpectRoundTrip<ChangeListAttachmentsById>(R"({"7":[],"18446744073709551615":[{"CLID":1}]})");
  ExpectReadFails<ChangeListAttachmentsById>(R"({"-7":[]})", "is not an integer map key");
  ExpectReadFails<ChangeListAttachmentList>(R"([{"MD5":"abc"}])", "Invalid UInt128 value 'abc'.");
}

}  // namespace
}  // namespace vscm::testing
