// A new server's stored files of the data model, written and read through the persistence
// layer as the server does: atomic, indented, read back with the backup fallback.
#include <gtest/gtest.h>

#include "foundation/crypto.h"
#include "foundation/file_persistence.h"
#include "protocol/file_server_database.h"
#include "protocol/repository_map.h"
#include "protocol/server_configuration.h"
#include "protocol/server_rules.h"
#include "protocol/user_database.h"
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
  EXPECT_EQ(ReadFile(base / "Rules.json"),
            "{\n  \"AccessPerGroup\": {\n    \"-483999249\": 5,\n    \"373638176\": 2\n  },\n"
            "  \"Repositories\": {}\n}");
  EXPECT_EQ(ReadFile(base / "FileServerDatabase.json"),
            "{\n  \"FileServers\": [],\n  \"RepositoryBindings\": []\n}");
  EXPECT_EQ(ReadFile(base / "RepositoryMaps.json"), "{}");

  auto rules = Utils::LoadAndDeserializeFromFile<ServerRules>(base / "Rules.json", nullptr, true);
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ(*rules->AccessPerGroup.Find(UserDatabase::AdminGroupId()), AccessLevel::Admin);

  // A missing file is read from its backup copy when the caller asks for it.
  std::filesystem::rename(base / "Rules.json", base / "Rules.json.backup");
  EXPECT_FALSE(Utils::LoadAndDeserializeFromFile<ServerRules>(base / "Rules.json", nullptr, false)
                   .has_value());
  rules = Utils::LoadAndDeserializeFromFile<ServerRules>(base / "Rules.json", nullptr, true);
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ(rules->AccessPerGroup.size(), 2u);

  // A configuration without a GUID gets a fresh one, which the next save keeps.
  WriteFile(base / "VorlenServer.json", R"({"Name":"studio"})");
  auto config = Utils::LoadAndDeserializeFromFile<ServerConfiguration>(base / "VorlenServer.json",
                                                                       nullptr, true);
  ASSERT_TRUE(config.has_value() && config->GUID.has_value());
  EXPECT_EQ(config->Name, "studio");
}

TEST(ServerStorageFilesTest, KeysMapIsWrittenInIdOrder) {
  UserKeys keys;
  for (int32_t id : {30, -5, 7}) keys[id].DerivedBytes = std::vector<uint8_t>(2, 0);
  EXPECT_EQ(WriteJson(keys), R"({"-5":{"DerivedBytes":"AAA="},"7":{"DerivedBytes":"AAA="},)"
                             R"("30":{"DerivedBytes":"AAA="}})");
}

}  // namespace
}  // namespace vscm
