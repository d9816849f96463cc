// Repository-map uploads through the real client against a real server: any user adds a map,
// only a server administrator replaces one, and the stored maps and the server information
// agree afterwards.
#include <gtest/gtest.h>

#include "protocol/records/server_info_records.h"
#include "protocol/records/upload_records.h"
#include "tests/server/admin/admin_test_util.h"

namespace vscm {
namespace {

RepositoryMap Map(const std::string& name,
                  std::vector<std::pair<std::string, std::string>> entries) {
  RepositoryMap map(name);
  for (const auto& [path, repository] : entries) map.Set(path, repository, "main");
  return map;
}

class RepositoryMapAdminTest : public testing_util::SettingsAdminTest {
 protected:
  RepositoryMaps Stored() { return StoredRecord<RepositoryMaps>(paths_.RepositoryMaps); }
  RepositoryMaps Served(VorlenClient& client) {
    auto info = client.GetServerInfo();
    EXPECT_TRUE(info && info->Code == ResultCode::Ok);
    return info && info->RepositoryMaps ? *info->RepositoryMaps : RepositoryMaps();
  }
};

TEST_F(RepositoryMapAdminTest, AnyUserAddsAMapOnlyAdministratorsReplaceOne) {
  const RepositoryMap first = Map("team", {{"/", "Proj"}, {"/art", "Art"}});
  ASSERT_EQ(CodeOf(alice_->UploadRepositoryMap(first, false)), ResultCode::Ok);
  ASSERT_NE(Stored().Find("team"), nullptr);
  EXPECT_EQ(*Stored().Find("team"), first);
  ASSERT_NE(Served(*root_).Find("team"), nullptr);
  EXPECT_EQ(*Served(*root_).Find("team"), first);

  const RepositoryMap second = Map("team", {{"/", "Other"}});
  const std::string before = Text(paths_.RepositoryMaps);
  EXPECT_EQ(CodeOf(alice_->UploadRepositoryMap(second, false)),
            ResultCode::RepositoryMapAlreadyExists);
  EXPECT_EQ(CodeOf(root_->UploadRepositoryMap(second, false)),
            ResultCode::RepositoryMapAlreadyExists);
  EXPECT_EQ(CodeOf(alice_->UploadRepositoryMap(second, true)), ResultCode::AdminError);
  EXPECT_EQ(Text(paths_.RepositoryMaps), before);

  // Replaced whole: the "/art" entry is gone.
  ASSERT_EQ(CodeOf(root_->UploadRepositoryMap(second, true)), ResultCode::Ok);
  EXPECT_EQ(*Stored().Find("team"), second);
  EXPECT_EQ(*Served(*alice_).Find("team"), second);
  // Names are exact: "Team" is another map, and overwriting a map that is not there adds it.
  EXPECT_EQ(CodeOf(alice_->UploadRepositoryMap(Map("Team", {{"/", "Proj"}}), true)),
            ResultCode::Ok);
  EXPECT_EQ(Stored().size(), 2u);

  // The maps survive a restart of the server.
  Restart();
  EXPECT_EQ(*Served(*alice_).Find("team"), second);
  EXPECT_NE(Served(*alice_).Find("Team"), nullptr);
}

TEST_F(RepositoryMapAdminTest, InvalidOrMissingMapsAreRefused) {
  const std::string before = Text(paths_.RepositoryMaps);
  EXPECT_EQ(CodeOf(alice_->UploadRepositoryMap(RepositoryMap("empty"), false)),
            ResultCode::FailedParameterValidation);
  EXPECT_EQ(CodeOf(alice_->UploadRepositoryMap(Map("", {{"/", "Proj"}}), false)),
            ResultCode::FailedParameterValidation);
  // The server's own callers skip the intake's checks.
  EXPECT_EQ(SendInternal(std::make_unique<UploadRepositoryMapRequest>(std::nullopt, true)),
            ResultCode::InvalidParameters);
  EXPECT_EQ(Text(paths_.RepositoryMaps), before);
}

// A map's workspace paths are joined to workspace roots: one that climbs out is refused at the
// intake and nothing is stored.
TEST_F(RepositoryMapAdminTest, AMapWhosePathClimbsIsRefused) {
  const std::string before = Text(paths_.RepositoryMaps);
  for (const std::string path : {"/src/../../x", "/..", "\\..\\x"}) {
    SCOPED_TRACE(path);
    RepositoryMap map("climbs");
    map.Entries.push_back({path, "Proj", "main"});
    EXPECT_NE(CodeOf(alice_->UploadRepositoryMap(map, false)), ResultCode::Ok);
  }
  EXPECT_EQ(Text(paths_.RepositoryMaps), before);
  EXPECT_EQ(Served(*alice_).Find("climbs"), nullptr);
  // Two dots inside a name are a name.
  EXPECT_EQ(CodeOf(alice_->UploadRepositoryMap(Map("dots", {{"/a..b", "Proj"}}), false)),
            ResultCode::Ok);
}

}  // namespace
}  // namespace vscm
