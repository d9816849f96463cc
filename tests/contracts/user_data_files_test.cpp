// cls.json and fs.json are saved atomically, read with the backup fallback, and moved aside
// (never overwritten) when they do not read.
#include "contracts/user_data_files.h"

#include <gtest/gtest.h>

#include "tests/support/json_golden_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing {
namespace {

using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

size_t CountCorruptCopies(const std::filesystem::path& folder, const std::string& name) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().filename().string().rfind(name + ".corrupt-", 0) == 0) ++n;
  }
  return n;
}

TEST(UserDataFilesTest, WorkspaceChangeListsSurviveSaveLoadAndDamage) {
  TempDir dir;
  const auto path = dir / std::string(kWorkspaceChangeListsFile);
  EXPECT_FALSE(LoadWorkspaceChangeLists(path)->has_value());  // no file: none, no failure

  WorkspaceCLList cls(1);
  cls[0].Description = "<default change list>";
  cls[0].AddFile(7);
  ASSERT_TRUE(SaveWorkspaceChangeLists(cls, path).ok());
  EXPECT_EQ(ReadFile(path), WriteJson(cls, true));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".backup"));
  auto loaded = LoadWorkspaceChangeLists(path);
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ(WriteJson(**loaded), WriteJson(cls));

  // A swap interrupted after the old file went to ".backup": the backup is read.
  std::filesystem::rename(path, path.string() + ".backup");
  loaded = LoadWorkspaceChangeLists(path);
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((**loaded)[0].GetCopyOfAllFileWUIDs(), std::vector<uint64_t>{7});
  std::filesystem::remove(path.string() + ".backup");

  // A damaged file fails the load and is kept aside for the user.
  WriteFile(path, R"([{"Id":"twelve"}])");
  EXPECT_FALSE(LoadWorkspaceChangeLists(path).ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(CountCorruptCopies(path.parent_path(), "cls.json"), 1u);
}

TEST(UserDataFilesTest, FileServerStatusSurvivesSaveLoadAndDamage) {
  TempDir dir;
  const auto path = dir / std::string(kFileServerStatusFile);
  FileServerStatus status;
  status.Name = "FS-DEFAULT";
  status.FSEndpointBindings.insert_or_assign("FS-EU", "10.0.0.5:8669");
  ASSERT_TRUE(SaveFileServerStatus(status, path).ok());
  auto loaded = LoadFileServerStatus(path);
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ(**loaded, status);

  WriteFile(path, R"({"Name":"FS-DEFAULT","Servers":{"S":)");  // cut short
  EXPECT_FALSE(LoadFileServerStatus(path).ok());
  EXPECT_EQ(CountCorruptCopies(dir.path(), "fs.json"), 1u);
  // A fresh status saved afterwards does not touch the kept copy.
  ASSERT_TRUE(SaveFileServerStatus(FileServerStatus(), path).ok());
  EXPECT_EQ(CountCorruptCopies(dir.path(), "fs.json"), 1u);
}

}  // namespace
}  // namespace vscm::testing
