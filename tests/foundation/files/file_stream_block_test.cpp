/*
 * Pins down the JSON form of a block with its segments, and the name check of a segment. Whole
 * objects are serialized and compared as exact text, so member order and omitted defaults count;
 * parsing is checked member by member. A missing list and an empty one are different states: a
 * fresh block, or one read from "{}", has an empty list, while a reset list or a JSON null means
 * no list.
 */
#include "foundation/files/file_stream_block.h"

#include <gtest/gtest.h>

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/json_text.h"

namespace vscm {
namespace {

using Segment = FileStreamBlock::Segment;

TEST(FileStreamBlockJson, WritesMembersInOrderAndLeavesDefaultsOut) {
  Segment empty_file;
  empty_file.F = "a/empty";
  empty_file.I = 1;
  empty_file.C = 1;
  EXPECT_EQ(*Utils::SerializeJson(empty_file), R"({"F":"a/empty","I":1,"C":1})");

  FileStreamBlock block;
  // The empty list is written although it is the default, because the member holds a value; only a
  // list without a value is left out, as the last check of this test shows.
  EXPECT_EQ(*Utils::SerializeJson(block), R"({"Segments":[]})");
  block.Data = Bytes{1, 2, 3};
  block.DataUsed = 3;
  block.LastBlock = true;
  block.BlockId = 7;
  Segment piece;
  piece.F = "f";
  piece.FWR = "g";
  piece.R = 4;
  piece.I = 2;
  piece.C = 2;
  // A zero equals the default, so DP is missing from the expected text, while DS with 3 appears.
  piece.DP = 0;
  piece.DS = 3;
  block.Segments->push_back(piece);
  EXPECT_EQ(*Utils::SerializeJson(block),
            R"({"Data":"AQID","DataUsed":3,"LastBlock":true,"BlockId":7,)"
            R"("Segments":[{"F":"f","FWR":"g","R":4,"I":2,"C":2,"DS":3}]})");
  block.Segments.reset();
  EXPECT_EQ(*Utils::SerializeJson(block),
            R"({"Data":"AQID","DataUsed":3,"LastBlock":true,"BlockId":7})");
}

TEST(FileStreamBlockJson, ReadsWithDefaultsAndWithoutRegardToCase) {
  auto empty = Utils::DeserializeFromJsonString<FileStreamBlock>("{}");
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->Segments.has_value());
  EXPECT_TRUE(empty->Segments->empty());
  EXPECT_FALSE(empty->Data.has_value());

  auto null_list = Utils::DeserializeFromJsonString<FileStreamBlock>(R"({"Segments":null})");
  ASSERT_TRUE(null_list.has_value());
  // An explicit null overrides the default empty list, so callers must test for a value before
  // using Segments.
  EXPECT_FALSE(null_list->Segments.has_value());

  auto block = Utils::DeserializeFromJsonString<FileStreamBlock>(
      R"({"blockid":3,"DATA":"AQID","segments":[{"f":"x","i":1,"c":1,"ds":3}]})");
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->BlockId, 3);
  EXPECT_EQ(block->Data, (Bytes{1, 2, 3}));
  ASSERT_EQ(block->Segments->size(), 1u);
  EXPECT_EQ((*block->Segments)[0].F, "x");
  EXPECT_FALSE((*block->Segments)[0].FWR.has_value());
  EXPECT_EQ((*block->Segments)[0].DS, 3);

  EXPECT_NE(AotTypeRegistry::Resolve("VorlenSCM.FileStreamBlock, VorlenSCM"), nullptr);
}

TEST(FileStreamBlockSegment, ValidatesBothNames) {
  struct Case {
    std::optional<std::string> f, fwr;
    bool valid;
  };
  // Both names are required. The content cases vary F only, and the length limit lies between 4096
  // characters, accepted, and 4097, refused.
  const Case cases[] = {
      {"a", "b", true},
      {std::nullopt, "b", false},
      {"a", std::nullopt, false},
      {"", "b", false},
      {"  ", "b", false},
      {"a\tb", "b", false},
      {"a\xC2\x85", "b", false},  // U+0085 is a control character
      {std::string(4096, 'x'), "b", true},
      {std::string(4097, 'x'), "b", false},
  };
  for (const Case& c : cases) {
    Segment s;
    s.F = c.f;
    s.FWR = c.fwr;
    // The name is cut to 20 characters to keep the 4097-character case from flooding a failure
    // message.
    EXPECT_EQ(s.Validate(), c.valid) << c.f.value_or("<null>").substr(0, 20);
  }
}

}  // namespace
}  // namespace vscm
