// A new server's stored files of the data model, written and read through the persistence
// layer as the server does: atomic, indented, read back with the backup fallback.
#include <gtest/gtest.h>

#include "foundation/crypto/crypto.h"
#include "foundation/files/file_persistence.h"
#include "protocol/model/file_server_database.h"
#include "protocol/model/repository_map.h"
#include "protocol/model/server_configuration.h"
#include "protocol/model/server_rules.h"
#include "protocol/model/user_database.h"
#include "tests/protocol/model/data_model_golden.h"
#include "tests/support/json_golden_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

using testing::WriteJson;
using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

TEST(ServerStorageFilesTest, NewServerFilesSaveAndLoad) {
  TempDir dir;
  // The test does not create this folder itself, so the first save has to succeed without that.
  const auto base = dir / "studio";
  ASSERT_TRUE(
      Utils::SerializeAndSaveToFile(ServerRules::CreateNew(), base / "Rules.json", nullptr, true)
          .ok());
  ASSERT_TRUE(Utils::SerializeAndSaveToFile(FileServerDatabase(), base / "FileServerDatabase.json",
                                            nullptr, true)
                  .ok());
  ASSERT_TRUE(
      Utils::SerializeAndSaveToFile(RepositoryMaps(), base / "RepositoryMaps.json", nullptr, true)
          .ok());
  // Group ids appear in quotes because JSON object keys are strings, with the negative id first;
  // the access levels are bare numbers.
  EXPECT_EQ(ReadFile(base / "Rules.json"),
            "{\n  \"AccessPerGroup\": {\n    \"-483999249\": 5,\n    \"373638176\": 2\n  },\n"
            "  \"Repositories\": {}\n}");
  // Both lists are written although they are empty, whereas the empty map of maps below shrinks to
  // "{}".
  EXPECT_EQ(ReadFile(base / "FileServerDatabase.json"),
            "{\n  \"FileServers\": [],\n  \"RepositoryBindings\": []\n}");
  EXPECT_EQ(ReadFile(base / "RepositoryMaps.json"), "{}");

  auto rules = Utils::LoadAndDeserializeFromFile<ServerRules>(base / "Rules.json", nullptr, true);
  ASSERT_TRUE(rules.has_value());
  // Looking the group up by its computed id, and not by the number in the text, ties the stored
  // key to the function that the server uses.
  EXPECT_EQ(*rules->AccessPerGroup.Find(UserDatabase::AdminGroupId()), AccessLevel::Admin);

  // A missing file is read from its backup copy when the caller asks for it.
  std::filesystem::rename(base / "Rules.json", base / "Rules.json.backup");
  // With the last argument false the backup is not consulted, and a missing file gives an empty
  // result even though a good copy lies beside it.
  EXPECT_FALSE(Utils::LoadAndDeserializeFromFile<ServerRules>(base / "Rules.json", nullptr, false)
                   .has_value());
  rules = Utils::LoadAndDeserializeFromFile<ServerRules>(base / "Rules.json", nullptr, true);
  ASSERT_TRUE(rules.has_value());
  // Both default groups are back, so the content came from the backup and not from an empty
  // ServerRules.
  EXPECT_EQ(rules->AccessPerGroup.size(), 2u);

  // A configuration without a GUID gets a fresh one, which the next save keeps.
  WriteFile(base / "VorlenServer.json", R"({"Name":"studio"})");
  // The GUID comes from the constructor, because the text has no such member. Until the
  // configuration is saved, each load produces a different one.
  auto config = Utils::LoadAndDeserializeFromFile<ServerConfiguration>(base / "VorlenServer.json",
                                                                       nullptr, true);
  ASSERT_TRUE(config.has_value() && config->GUID.has_value());
  EXPECT_EQ(config->Name, "studio");
}

// Each golden file, loaded from disk and saved again atomically, is byte-identical.
template <class T>
bool ReloadAndSave(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The backup fallback is off, so a successful result can only come from the file just written.
  auto value = Utils::LoadAndDeserializeFromFile<T>(from, nullptr, false);
  if (!value) return false;
  // A loaded user database is initialised before it is saved again. The compile-time condition
  // keeps the call out of the other instantiations, whose types therefore need no Initialize.
  if constexpr (std::is_same_v<T, UserDatabase>) value->Initialize();
  return Utils::SerializeAndSaveToFile(*value, to, nullptr, true).ok();
}

TEST(ServerStorageFilesTest, GoldenFilesReloadByteIdentical) {
  using Reload = bool (*)(const std::filesystem::path&, const std::filesystem::path&);
  // The instantiations of ReloadAndSave share one signature whatever their type, so a plain
  // function pointer lets a single table cover all the stored types.
  struct Case {
    const char* file;
    std::string_view text;
    Reload reload;
  } cases[] = {
      {"UserDatabase.json", golden::kNewServerDatabase, &ReloadAndSave<UserDatabase>},
      {"UserDatabase.json", golden::kDatabaseWithUsers, &ReloadAndSave<UserDatabase>},
      {"Rules.json", golden::kNewServerRules, &ReloadAndSave<ServerRules>},
      {"Rules.json", golden::kRulesWithTree, &ReloadAndSave<ServerRules>},
      {"FileServerDatabase.json", golden::kTwoServers, &ReloadAndSave<FileServerDatabase>},
      {"RepositoryMaps.json", golden::kMapsFile, &ReloadAndSave<RepositoryMaps>},
  };
  TempDir dir;
  // Some cases share a file name, so the later one writes over the earlier one's input and output.
  // This also exercises saving onto a file that already exists.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(dir / "in" / c.file, c.text);
    ASSERT_TRUE(c.reload(dir / "in" / c.file, dir / "out" / c.file));
    // The comparison covers the raw bytes, so a change in member order, indentation, key order or
    // number form fails here even if the data means the same.
    EXPECT_EQ(ReadFile(dir / "out" / c.file), c.text);
  }
}

TEST(ServerStorageFilesTest, KeysMapIsWrittenInIdOrder) {
  // The ids go in as 30, -5, 7 and come out as -5, 7, 30. That is numeric order; sorting the keys
  // as text would put "30" before "7".
  UserKeys keys;
  // Two zero bytes make 16 bits, which Base64 fills up to 18: three "A" characters and one "=" as
  // padding.
  for (int32_t id : {30, -5, 7}) keys[id].DerivedBytes = std::vector<uint8_t>(2, 0);
  EXPECT_EQ(WriteJson(keys), R"({"-5":{"DerivedBytes":"AAA="},"7":{"DerivedBytes":"AAA="},)"
                             R"("30":{"DerivedBytes":"AAA="}})");
}

}  // namespace
}  // namespace vscm
