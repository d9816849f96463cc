/*
 * Checks the tree of access rules, which runs from the server through repositories and branches to
 * directories and files, both as stored text and as searched in memory. Repositories and branches
 * are keyed by a hash of their name, directories and files by unsigned 64-bit ids, and groups by
 * signed 32-bit ids. FindGroupAccess walks from the most specific level outwards and stops at the
 * first rule that names the group, even if an outer rule grants more. The server level takes part
 * only when the query asks for it.
 */
#include "protocol/model/server_rules.h"

#include <gtest/gtest.h>

#include "foundation/crypto/vorlen_string_extension.h"
#include "protocol/model/user_database.h"
#include "tests/protocol/model/data_model_golden.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm {
namespace {

using golden::kNewServerRules;
using golden::kRulesWithTree;

using testing::ExpectReadFails;
using testing::ExpectRoundTrip;
using testing::ReadJson;
using testing::WriteJson;
using VorlenStringExtension::VorlenHashCode;

TEST(ServerRulesStoredTest, NewServerRulesAreTheGoldenText) {
  EXPECT_EQ(WriteJson(ServerRules::CreateNew(), true), kNewServerRules);
  ExpectRoundTrip<ServerRules>(kNewServerRules);
}

TEST(ServerRulesStoredTest, TreeReadsBackAndWritesAgainByteIdentical) {
  ExpectRoundTrip<ServerRules>(kRulesWithTree);
  auto rules = ReadJson<ServerRules>(kRulesWithTree);
  const BranchRules* main = rules.FindBranchRules("Game", "main");
  // The assertion ends the test on a null result; the lines below dereference the pointer.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(*main->AccessPerGroup.Find(-17), AccessLevel::NoAccess);
  // Ids are unsigned, so the largest 64-bit value is an ordinary key that must survive the trip
  // through text.
  EXPECT_NE(main->Directories.Find(UINT64_MAX), nullptr);
  EXPECT_EQ(main->GetMaximumNumberOfRevisionsAvailableForFile(42), 3);
  EXPECT_EQ(main->GetMaximumNumberOfRevisionsAvailableForFile(1ull << 63), -1);
  EXPECT_EQ(main->GetMaximumNumberOfRevisionsAvailableForFile(7), -1);
}

TEST(ServerRulesStoredTest, DefaultsAndOmission) {
  // Empty maps are written; MaxRevisions 0 is left out and so reads back as unlimited.
  FileRules file;
  file.MaxRevisions = 0;
  EXPECT_EQ(WriteJson(file), R"({"AccessPerGroup":{}})");
  EXPECT_EQ(ReadJson<FileRules>(WriteJson(file)).MaxRevisions, -1);
  EXPECT_EQ(ReadJson<FileRules>("{}").MaxRevisions, -1);
  EXPECT_EQ(WriteJson(BranchRules()), R"({"AccessPerGroup":{},"Directories":{},"Files":{}})");
  // Member names match in any letter case. This holds for the JSON members only: repository names
  // in look-ups are case-sensitive.
  auto names = ReadJson<RepositoryRules>(R"({"name":"R","BRANCHES":{"5":{"NAME":"b"}}})");
  EXPECT_EQ(names.Branches.Find(5)->Name, "b");

  // A limit is either -1 or a positive count. 0 is refused, and since it would not be written
  // either, it could not be stored as "no revisions".
  EXPECT_TRUE(FileRules::IsValidMaxRevisions(-1));
  EXPECT_TRUE(FileRules::IsValidMaxRevisions(1));
  EXPECT_FALSE(FileRules::IsValidMaxRevisions(0));
  EXPECT_FALSE(FileRules::IsValidMaxRevisions(-2));
}

TEST(ServerRulesStoredTest, BadKeysAndValuesFailTheWholeRead) {
  // A bad rule is not skipped, however deep it sits. 2147483648 is one above the largest signed
  // 32-bit group id, blanks and fractions are not trimmed or rounded, a level has to be a number
  // and not its name, and the unsigned file ids reject -1.
  for (std::string_view text : {
           R"({"AccessPerGroup":{"abc":1}})",
           R"({"AccessPerGroup":{"2147483648":1}})",
           R"({"AccessPerGroup":{" 1":1}})",
           R"({"AccessPerGroup":{"1.5":1}})",
           R"({"AccessPerGroup":{"1":"Read"}})",
           R"({"Repositories":{"1":{"Branches":{"1":{"Files":{"-1":{}}}}}}})",
           R"({"Repositories":{"1":[]}})",
       }) {
    SCOPED_TRACE(text);
    ExpectReadFails<ServerRules>(text);
  }
  // Any 32-bit value is an AccessLevel on reading, named or not.
  auto odd = ReadJson<DirectoryRules>(R"({"AccessPerGroup":{"1":77}})");
  // The comparison uses the raw number, since 77 need not have a name in the enumeration. Code
  // that switches on a level read from a file has to cope with such values.
  EXPECT_EQ(static_cast<int32_t>(*odd.AccessPerGroup.Find(1)), 77);
}

// Builds the tree of kRulesWithTree through the model and checks the look-ups and the most
// specific rule per group.
class ServerRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rules_ = ServerRules::CreateNew();
    // The key has to come from the same hash that the look-ups use, or FindRepositoryRules would
    // miss the entry. The hash does not give the name back, so Name is set separately.
    RepositoryRules& game = rules_.Repositories[VorlenHashCode("Game")];
    game.Name = "Game";
    game.AccessPerGroup.insert_or_assign(kArt, AccessLevel::Read);
    game.AccessPerGroup.insert_or_assign(kQa, AccessLevel::Read);
    BranchRules& main = game.Branches[VorlenHashCode("main")];
    main.Name = "main";
    // kArt gets a different level at every depth, so the level returned tells which rule answered:
    // Read from the repository, Write from the branch, SuperUser and NoAccess from the
    // directories, Admin from the file. kQa is named by the repository alone and so tests the
    // fall-through.
    main.AccessPerGroup.insert_or_assign(kArt, AccessLevel::Write);
    main.Directories[kRootDir].AccessPerGroup.insert_or_assign(kArt, AccessLevel::SuperUser);
    main.Directories[kSubDir].AccessPerGroup.insert_or_assign(kArt, AccessLevel::NoAccess);
    main.Files[kFile].AccessPerGroup.insert_or_assign(kArt, AccessLevel::Admin);
    main.Files[kFile].MaxRevisions = 2;
  }
  static constexpr int32_t kArt = 17;
  static constexpr int32_t kQa = 18;
  static constexpr int32_t kNobody = 19;
  static constexpr uint64_t kRootDir = 100;
  static constexpr uint64_t kSubDir = 101;
  // This id lies above the signed 64-bit range, so a signed conversion anywhere in a look-up would
  // turn it negative.
  static constexpr uint64_t kFile = 0xFFFFFFFFFFFFFFF0ull;
  ServerRules rules_;
};

TEST_F(ServerRulesTest, LookUps) {
  EXPECT_NE(rules_.FindRepositoryRules("Game"), nullptr);
  EXPECT_EQ(rules_.FindRepositoryRules("game"), nullptr);  // hashed as spelled
  EXPECT_NE(rules_.FindBranchRules("Game", "main"), nullptr);
  EXPECT_EQ(rules_.FindBranchRules("Game", "dev"), nullptr);
  EXPECT_EQ(rules_.FindBranchRules("Tools", "main"), nullptr);
}

TEST_F(ServerRulesTest, MostSpecificRuleThatNamesTheGroupDecides) {
  // The directories are listed from the innermost outwards, and the order decides: with kSubDir
  // first the answer is NoAccess, while kRootDir alone gives SuperUser.
  const uint64_t sub_then_root[] = {kSubDir, kRootDir};
  const uint64_t root_only[] = {kRootDir};
  const uint64_t unruled[] = {555};
  using Q = ServerRules::AccessQuery;
  // File 7 has no rule, so its query goes on to the directories and, when those have none either,
  // to the branch. On "dev" the same directory and file ids find nothing, because their rules
  // belong to "main", and the repository's Read applies.
  struct Case {
    const char* what;
    Q query;
    int32_t group;
    // An empty result means that no rule names the group, which is not the same as a NoAccess
    // rule. The administrator group gets an empty result until the query's last member turns the
    // server level on.
    std::optional<AccessLevel> want;
  } cases[] = {
      {"file rule first", Q{"Game", "main", sub_then_root, kFile}, kArt, AccessLevel::Admin},
      {"innermost directory next", Q{"Game", "main", sub_then_root, 7}, kArt,
       AccessLevel::NoAccess},
      {"outer directory", Q{"Game", "main", root_only, std::nullopt}, kArt, AccessLevel::SuperUser},
      {"branch", Q{"Game", "main", unruled, 7}, kArt, AccessLevel::Write},
      {"repository when the branch has no rules", Q{"Game", "dev", sub_then_root, kFile}, kArt,
       AccessLevel::Read},
      {"repository when no branch level names the group", Q{"Game", "main", sub_then_root, kFile},
       kQa, AccessLevel::Read},
      {"server level only when asked", Q{"Game", "main", {}, std::nullopt},
       UserDatabase::AdminGroupId(), std::nullopt},
      {"server level", Q{"Game", "main", {}, std::nullopt, true}, UserDatabase::AdminGroupId(),
       AccessLevel::Admin},
      {"unknown repository, server level", Q{"Tools", "main", {}, kFile, true},
       UserDatabase::FileServersGroupId(), AccessLevel::FileServer},
      {"no rule names the group", Q{"Game", "main", sub_then_root, kFile, true}, kNobody,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rules_.FindGroupAccess(c.query, c.group), c.want);
  }
}

TEST_F(ServerRulesTest, MaxRevisions) {
  const BranchRules* main = rules_.FindBranchRules("Game", "main");
  EXPECT_EQ(main->GetMaximumNumberOfRevisionsAvailableForFile(kFile), 2);
  // The neighbouring id has no rule, and the answer is -1, meaning no limit.
  EXPECT_EQ(main->GetMaximumNumberOfRevisionsAvailableForFile(kFile - 1), -1);
  // The test changes a copy, so the fixture's tree stays as SetUp built it. The new entry for file
  // 5 starts with MaxRevisions at -1, so a rule that only grants access does not limit the
  // revisions.
  BranchRules copy = *main;
  copy.Files[5].AccessPerGroup.insert_or_assign(kArt, AccessLevel::Read);  // access only
  EXPECT_EQ(copy.GetMaximumNumberOfRevisionsAvailableForFile(5), -1);
}

}  // namespace
}  // namespace vscm
