/*
 * Checks how workspace description files are listed, looked up and tested for free names. The
 * fixture points the application data path at a temporary folder, so the `Utils` functions, which
 * take no folder argument, work on files under `workspaces/` there. One test mixes complete,
 * incomplete and broken files; the other passes names that would lead out of that folder.
 */
#include "protocol/client/workspace_description_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

class WorkspaceDescriptionFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride(dir_.path().string(), &error)) << error;
  }
  // A null `user` or `guid` leaves that member unset, which is how the incomplete descriptions are
  // made. The assertion ends only this helper on failure, and the calling test runs on.
  void Save(const std::string& name, const char* user, const char* guid) {
    WorkspaceDesc desc;
    desc.Name = name;
    if (user != nullptr) desc.Username = user;
    if (guid != nullptr) desc.ServerGUID = guid;
    ASSERT_TRUE(
        Utils::SerializeAndSaveToFile(desc, dir_ / ("workspaces/" + name + ".json"), nullptr, false)
            .ok());
  }
  testing_util::TempDir dir_;
};

TEST_F(WorkspaceDescriptionFilesTest, ListsOnlyDescriptionsWithUserAndServer) {
  EXPECT_TRUE(Utils::GetAllWorkspacesDescriptions().empty());  // no folder yet
  Save("Alpha", "alice", "0b6f6d3e-6c1e-4a39-9b8e-1d2c3b4a5f60");
  Save("NoGuid", "alice", nullptr);
  Save("NoUser", nullptr, "0b6f6d3e-6c1e-4a39-9b8e-1d2c3b4a5f60");
  testing_util::WriteFile(dir_ / "workspaces/notes.txt", "not a description");
  testing_util::WriteFile(dir_ / "workspaces/Broken.json", "{\"Name\":");

  auto all = Utils::GetAllWorkspacesDescriptions();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Name, "Alpha");
  // Unreadable files are only read here, never moved or replaced.
  EXPECT_EQ(testing_util::ReadFile(dir_ / "workspaces/Broken.json"), "{\"Name\":");

  auto alpha = Utils::GetWorkspaceDescription("Alpha");
  ASSERT_TRUE(alpha.has_value());
  EXPECT_EQ(alpha->Username, "alice");
  EXPECT_FALSE(Utils::GetWorkspaceDescription("Missing").has_value());
  EXPECT_FALSE(Utils::IsWorkspaceNameAvailable("Alpha"));
  EXPECT_TRUE(Utils::IsWorkspaceNameAvailable("Beta"));
}

TEST_F(WorkspaceDescriptionFilesTest, NamesThatAreNoWorkspaceNamesNeverBecomePaths) {
  // This file sits one level above `workspaces/`, exactly where joining `../secret` and `.json` to
  // that folder would land.
  testing_util::WriteFile(dir_ / "secret.json", "{\"Name\":\"x\",\"Username\":\"u\"}");
  for (const char* name : {"../secret", "..", "a/b", "Name.", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Utils::GetWorkspaceDescription(name).has_value());
    // False means taken or unusable, so an invalid name is refused although no workspace holds it.
    EXPECT_FALSE(Utils::IsWorkspaceNameAvailable(name));
  }
}

}  // namespace
}  // namespace vscm
