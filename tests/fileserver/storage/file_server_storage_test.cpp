// The file server's storage: the start-up scan and index, fs.json saves and loads, and a
// SIGKILL of a real child process in the middle of fs.json saves.
#include "fileserver/storage/file_server_storage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "foundation/crypto/uid.h"
#include "foundation/files/file_persistence.h"
#include "tests/fileserver/fileserver_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using testing_util::TempDir;

// The missing folders are made first because an output stream cannot create them. The temporary
// stream closes at the end of its statement, so the text is written out before the caller opens a
// storage over it.
void Touch(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(FileServerStorageTest, BasePathIsFullWithForwardSlashesAndATrailingOne) {
  TempDir dir;
  const std::string base = FileServerStorage::BasePathFor(dir.path().string(), "FS-ONE");
  EXPECT_EQ(base, (dir.path() / "FS-ONE").string() + "/");
  // A root that already ends in a slash must give the same base path, without a doubled slash.
  EXPECT_EQ(FileServerStorage::BasePathFor(dir.path().string() + "/", "FS-ONE"), base);
}

TEST(FileServerStorageTest, FirstStartWritesNothingUntilTheFirstSave) {
  TempDir dir;
  const std::string base = FileServerStorage::BasePathFor(dir.path().string(), "FS-ONE");
  FileServerStorage storage(base, "FS-ONE");
  std::vector<std::string> progress;
  storage.Open([&](const std::string& t) { progress.push_back(t); });
  // With no base folder there is nothing to load or scan, so Open reports no progress, and it must
  // not create the folder either.
  EXPECT_TRUE(progress.empty());
  EXPECT_FALSE(fs::exists(base));
  {
    // The status may only be touched while its mutex is held. The block releases the mutex before
    // the storage's own methods are called.
    MutexLock lock(storage.status_mutex());
    EXPECT_EQ(storage.status().Name, "FS-ONE");
  }
  EXPECT_EQ(storage.GetRepositoryAccess("VORLEN", "R"), FileServerAccess::NoAccess);
  // An unknown server, repository or branch is not an error: the access is NoAccess and the
  // changelist id is 0.
  EXPECT_EQ(storage.GetLatestAvailableCLIDFromBranch("VORLEN", "R", "main"), 0u);

  {
    MutexLock lock(storage.status_mutex());
    FileServerStatus::ServerStatus server;
    server.Name = "VORLEN";
    FileServerStatus::ServerStatus::RepositoryStatus repo;
    repo.Name = "R";
    repo.Access = FileServerAccess::Secondary;
    repo.Branches.insert_or_assign("main", {1042, "main"});
    server.Repositories.insert_or_assign("R", repo);
    storage.status().Servers.insert_or_assign("VORLEN", server);
  }
  ASSERT_TRUE(storage.SaveFileServerStatus());
  // Nothing is saved explicitly after this call, yet the reopened storage must find FS-TWO, so the
  // call itself has to bring the bindings to disk.
  storage.UpdateFSBindings({{"FS-TWO", "host:1"}});

  FileServerStorage again(base, "FS-ONE");
  again.Open(nullptr);
  EXPECT_EQ(again.GetRepositoryAccess("VORLEN", "R"), FileServerAccess::Secondary);
  EXPECT_EQ(again.GetLatestAvailableCLIDFromBranch("VORLEN", "R", "main"), 1042u);
  // The repository is known here and only the branch is missing, which still gives 0.
  EXPECT_EQ(again.GetLatestAvailableCLIDFromBranch("VORLEN", "R", "dev"), 0u);
  EXPECT_EQ(*again.GetCurrentFSBindings().Find("FS-TWO"), "host:1");
}

TEST(FileServerStorageTest, RestartIndexesStoredFilesLowerCasedAndDeletesLeftovers) {
  TempDir dir;
  const std::string base = FileServerStorage::BasePathFor(dir.path().string(), "FS-ONE");
  // Mixed case on disk: the lookup below uses the UID of the lower-cased path.
  Touch(fs::path(base) / "VORLEN/repos/r/main/Src/A.txt,1");
  Touch(fs::path(base) / "VORLEN/repos/r/main/src/b.txt,2");
  Touch(fs::path(base) / "VORLEN/repos/r/main/src/b.txt,3.backup");
  Touch(fs::path(base) / "VORLEN/stashes/0f8fad5b-d9cb-469f-a165-70867728950e/x.bin.backup");
  Touch(fs::path(base) / "fs.json", "{\"Name\":\"FS-ONE\"}");
  Touch(fs::path(base) / "fs.json.backup", "{}");

  FileServerStorage storage(base, "FS-ONE");
  std::vector<std::string> progress;
  storage.Open([&](const std::string& t) { progress.push_back(t); });

  // Six files were written and three of them end in .backup, which leaves a.txt,1, b.txt,2 and
  // fs.json.
  EXPECT_EQ(storage.StoredFileCount(), 3u);  // fs.json is indexed like any other file
  EXPECT_EQ(storage.FindStoredFile(Utils::GenerateUID("vorlen/repos/r/main/src/a.txt,1")),
            "vorlen/repos/r/main/src/a.txt,1");
  EXPECT_TRUE(storage.FindStoredFile(Utils::GenerateUID("vorlen/repos/r/main/src/b.txt,2")));
  EXPECT_TRUE(storage.FindStoredFile(Utils::GenerateUID("fs.json")));
  EXPECT_FALSE(fs::exists(fs::path(base) / "VORLEN/repos/r/main/src/b.txt,3.backup"));
  EXPECT_FALSE(fs::exists(fs::path(base) / "fs.json.backup"));
  // Only the indexed name is lower-cased; the file on disk keeps its spelling.
  EXPECT_TRUE(fs::exists(fs::path(base) / "VORLEN/repos/r/main/Src/A.txt,1"));
  EXPECT_EQ(progress, (std::vector<std::string>{"Loading existing file server state",
                                                "Scanning existing files: 0 files",
                                                "Scanning existing files: 3 files"}));
  // A second registration of an indexed path keeps the first.
  EXPECT_FALSE(storage.RegisterFileRevision("fs.json"));
}

TEST(FileServerStorageTest, ScanReportsEvery250Files) {
  TempDir dir;
  const std::string base = FileServerStorage::BasePathFor(dir.path().string(), "FS-ONE");
  // The files are spread over seven folders, d0 to d6, so the count has to run across folders. 520
  // files give lines at 250 and 500, then a closing line with the total.
  for (int i = 0; i < 520; ++i)
    Touch(fs::path(base) / ("d" + std::to_string(i % 7)) / std::to_string(i));
  FileServerStorage storage(base, "FS-ONE");
  std::vector<std::string> progress;
  storage.Open([&](const std::string& t) { progress.push_back(t); });
  EXPECT_EQ(progress,
            (std::vector<std::string>{
                "Loading existing file server state", "Scanning existing files: 0 files",
                "Scanning existing files: 250 files", "Scanning existing files: 500 files",
                "Scanning existing files: 520 files"}));
}

TEST(FileServerStorageTest, DamagedStatusFileIsKeptAsideAndAFreshStatusStarts) {
  TempDir dir;
  const std::string base = FileServerStorage::BasePathFor(dir.path().string(), "FS-ONE");
  // The JSON breaks off inside an array, so it cannot be parsed.
  Touch(fs::path(base) / "fs.json", "{\"Servers\": [");
  FileServerStorage storage(base, "FS-ONE");
  storage.Open(nullptr);
  {
    MutexLock lock(storage.status_mutex());
    EXPECT_EQ(storage.status().Name, "FS-ONE");
    EXPECT_TRUE(storage.status().Servers.empty());
  }
  int aside = 0;
  // The name continues after the dash, so the file is found by its prefix. Exactly one may exist
  // after one failed load.
  for (const auto& e : fs::directory_iterator(base)) {
    if (e.path().filename().string().starts_with("fs.json.corrupt-")) ++aside;
  }
  EXPECT_EQ(aside, 1);
}

// Each round starts a child that saves in a loop, kills it at a random moment and then reads the
// file it left. The rounds share one folder, so each child starts from what the killed one before
// it left behind.
TEST(FileServerStorageCrashTest, StatusFileSurvivesSigkillDuringItsSaves) {
  TempDir dir;
  std::mt19937 random(std::random_device{}());
  const fs::path file =
      fs::path(FileServerStorage::BasePathFor(dir.path().string(), "FS-CRASH")) / "fs.json";
  // Kept across rounds, so a later round also fails if a save reported in an earlier one is lost.
  int last_saved = -1;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto host = vscm::testing::ChildProcess::Start(
        {testing_util::FileServerHostPath(), "save-loop", dir.path().string()});
    ASSERT_TRUE(host);
    auto first = host->WaitForLine("SAVED ", std::chrono::seconds(30));
    ASSERT_TRUE(first);
    last_saved = std::max(last_saved, std::stoi(*first));
    ::usleep(1000 + random() % 30000);
    // The sleep lasts from 1 to just under 31 milliseconds, so the kill falls at varying points of
    // the save loop.
    host->Kill();
    // Lines the child wrote before it died can still be read, and each raises the number the file
    // must hold. ReadLine gives the whole line, so the six characters of the prefix are cut off
    // before the number is parsed.
    while (auto line = host->ReadLine(std::chrono::milliseconds(0))) {
      if (line->starts_with("SAVED "))
        last_saved = std::max(last_saved, std::stoi(line->substr(6)));
    }
    // The file reads directly, whole, and holds at least every save reported.
    auto status = Utils::TryLoadFromFile<FileServerStatus>(file, nullptr, /*fallback=*/false);
    ASSERT_TRUE(status.ok()) << status.status().message();
    ASSERT_TRUE(status->has_value());
    // The child can die after a save but before reporting it, so the file may hold more than
    // last_saved. That is why the test looks for one entry and does not compare the whole content.
    EXPECT_TRUE((*status)->Servers.contains("VORLEN-" + std::to_string(last_saved)));
  }
}

}  // namespace
}  // namespace vscm
