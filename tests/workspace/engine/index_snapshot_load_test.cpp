// The index snapshot at load: a valid one stands for the digest's decoding and the revision
// files' parsing, and one that is stale or damaged is ignored, so that a load with it always
// gives the very index a load without it gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>
#include <utility>

#include "foundation/files/application_data_path.h"
#include "foundation/text/text.h"
#include "tests/workspace/engine/workspace_test_util.h"
#include "tests/workspace/history/history_test_util.h"
#include "tests/workspace/workspace_fixture_test_util.h"
#include "workspace/history/change_list_batches.h"
#include "workspace/history/change_list_digest.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

const uint64_t kA = Utils::GenerateUID("/src/a.txt");
const uint64_t kB = Utils::GenerateUID("/src/deep/B.txt");
const uint64_t kC = Utils::GenerateUID("/docs/c.md");
const uint64_t kD = Utils::GenerateUID("/d.bin");
const uint64_t kGone = 4242;  // in the revision files, not in the history

// What a load made: the tree in its own order with each file's state, the revision files'
// entries for the files above, and how much of it the load had to derive itself.
struct Loaded {
  std::string index;
  int64_t digest_reads = 0;
  int64_t json_reads = 0;
  int64_t parts_taken = 0;
};

void DumpDirectory(const WorkspaceDirectory& d, std::ostringstream& out) {
  out << "dir " << d.Name() << " " << d.WUID() << " " << d.NameLength() << "\n";
  for (const WorkspaceFile* f : d.GetFiles()) {
    out << "  file " << f->Name() << " " << f->WUID() << " " << f->RUID() << " " << f->Flags()
        << " " << f->NameLength() << " " << f->Extension() << " " << f->AccessLevel() << " "
        << f->MaxRevisions() << " ops";
    for (uint32_t r = 0; r < f->OperationCount(); ++r) {
      const WorkspaceFile::Operation* op = f->GetOperationAtRevision(r);
      out << " [" << (op->OwnerChangeList ? op->OwnerChangeList->Id : 0) << " " << op->Op.view()
          << " " << op->R << " " << op->F.value_or("-") << " " << op->FS << " "
          << static_cast<uint64_t>(op->MD5) << " " << (op->MS ? op->MS->File.value_or("") : "")
          << "]";
    }
    out << "\n";
  }
  for (const WorkspaceDirectory* sub : d.GetSubDirectories()) DumpDirectory(*sub, out);
}

class IndexSnapshotLoadTest : public ::testing::Test {
 public:
  void SetUp() override { Prepare(dir_.path()); }

  // The fixture workspace with its data directory under `base`, loaded twice: the first load
  // reads the batches and writes the digest, the second decodes the digest and so completes
  // the snapshot.
  void Prepare(const fs::path& base) {
    Text::SetCurrentUICulture("en-US");
    std::string error;
    ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride((base / "data").string(), &error));
    data_dir_ = *Utils::GetApplicationDataPath();
    WriteFixtureMetadata(data_dir_);
    root_ = base / "root";
    meta_ = FixtureMetadataFolder(data_dir_).string();
    // The fixture's revision files name other files; these name the history's.
    WriteFile(meta_ + "/Revisions.json", Map({{kA, "2"}, {kB, "1"}, {kGone, "7"}}));
    WriteFile(meta_ + "/LastAccessTimes.json",
              Map({{kA, "639020000000000001"}, {kB, "639020000000000002"}}));
    WriteFile(meta_ + "/FilesDeleted.json", Map({{kC, std::to_string(kC)}}));
    WriteFile(meta_ + "/oodf.json", "[\n  " + std::to_string(kB) + "\n]");

    link_ = std::make_unique<RepositoryLink>();
    link_->Init("Stage", "main", "", meta_, /*save=*/true, nullptr);
    auto first =
        MakeChangeList(1001,
                       {Op("add", "/src/a.txt", 1, 2, 7), Op("add", "/src/deep/B.txt", 1, 3, 8),
                        Op("add", "/docs/c.md", 1, 4, 9), Op("add", "/d.bin", 1, 5, 10)},
                       "#release 1.0");
    auto second = MakeChangeList(
        1002, {Op("edit", "/src/a.txt", 2, 6, 11), Op("delete", "/docs/c.md", 2, 0, 0)});
    ASSERT_TRUE(SaveChangeListBatch(*link_, {first.get(), second.get()}).ok());
    prepared_ = {Load(), Load()};
    ASSERT_TRUE(fs::exists(SnapshotFile()));
  }

  static std::string Map(const std::vector<std::pair<uint64_t, std::string>>& entries) {
    std::string text = "{";
    for (const auto& [key, value] : entries) {
      text += (text.size() > 1 ? ",\n  \"" : "\n  \"") + std::to_string(key) + "\": " + value;
    }
    return text + "\n}";
  }
  std::string SnapshotFile() const { return meta_ + "/IndexSnapshot.bin"; }
  std::string DigestFile() const { return link_->DigestFile(); }

  // Loads the workspace once; `on_refresh`, when given, runs on the worker as its refresh.
  Loaded Load(std::function<void(ScriptedWorkspace&)> on_refresh = nullptr) {
    WorkspaceDesc desc = FixtureDescription(root_, "Stage");
    Workspace::InitializationParams params;
    params.ReconcileOnFirstConnection = false;
    ScriptedWorkspace ws;
    ws.login = [] { return VorlenResult(ResultCode::ConnectionRefused, "nobody home"); };
    if (on_refresh) {
      // The worker may refresh by itself too; the other process's refresh happens once.
      ws.scripts[static_cast<int32_t>(RequestRefreshWorkspace::kKind)] = [&](Request&) {
        if (on_refresh) std::exchange(on_refresh, nullptr)(ws);
        return nullptr;
      };
    }
    Loaded loaded;
    EXPECT_TRUE(ws.Initialize(desc, params).ok());
    EXPECT_TRUE(WaitFor([&] { return ws.Initialized(); }));
    if (ws.scripts.contains(static_cast<int32_t>(RequestRefreshWorkspace::kKind))) {
      auto refresh = std::make_shared<RequestRefreshWorkspace>();
      ws.AddRequest(refresh);
      EXPECT_TRUE(WaitFor([&] { return refresh->Completed(); }));
    }
    std::ostringstream out;
    DumpDirectory(*ws.Index().RootDirectory(), out);
    FileRevisions& revisions = ws.Revisions();
    for (uint64_t wuid : {kA, kB, kC, kD, kGone}) {
      out << "rev " << wuid << " " << revisions.GetRevision(wuid) << " "
          << revisions.GetLastAccessTime(wuid) << " " << revisions.IsDeleted(wuid) << "\n";
    }
    for (uint64_t wuid : revisions.GetFilesNotAtLatest()) out << "behind " << wuid << "\n";
    out << "changelists " << ws.Links().ChangeListCount() << " tagged "
        << ws.Tags().GetChangeListsForTag("release").size() << "\n";
    loaded.index = out.str();
    loaded.digest_reads = ws.Links().DigestReads();
    loaded.json_reads = revisions.JsonReads();
    loaded.parts_taken = ws.Snapshot()->PartsTaken();
    ws.Shutdown();
    return loaded;
  }

  // The load as it is without a snapshot: the reference every load must equal.
  Loaded LoadWithoutSnapshot() {
    fs::remove(SnapshotFile());
    Loaded loaded = Load();
    EXPECT_EQ(loaded.parts_taken, 0);
    return loaded;
  }
  // A load, and a load without the snapshot from the same stored state (a load may itself
  // save, such as the listing of the files it finds behind their head).
  std::pair<Loaded, Loaded> LoadWithAndWithoutSnapshot() {
    const std::string kept = meta_ + ".kept";
    fs::copy(meta_, kept, fs::copy_options::recursive);
    Loaded with = Load();
    fs::remove_all(meta_);
    fs::rename(kept, meta_);
    return {with, LoadWithoutSnapshot()};
  }

  TempDir dir_;
  fs::path root_;
  std::string data_dir_;
  std::string meta_;
  std::unique_ptr<RepositoryLink> link_;
  std::vector<Loaded> prepared_;  // the two loads of Prepare
};

TEST_F(IndexSnapshotLoadTest, AValidSnapshotStandsForTheDigestAndTheRevisionFiles) {
  const std::string revisions_before = ReadFile(meta_ + "/Revisions.json");
  const std::string digest_before = ReadFile(DigestFile());
  const Loaded with = Load();
  EXPECT_EQ(with.digest_reads, 0);
  EXPECT_EQ(with.json_reads, 0);
  EXPECT_EQ(with.parts_taken, 5);  // four revision files and the link's digest
  EXPECT_NE(with.index.find("file /src/deep/B.txt"), std::string::npos) << with.index;
  // The stored forms stay as they were: the snapshot only stands for them.
  EXPECT_EQ(ReadFile(meta_ + "/Revisions.json"), revisions_before);
  EXPECT_EQ(ReadFile(DigestFile()), digest_before);

  const Loaded without = LoadWithoutSnapshot();
  EXPECT_EQ(without.digest_reads, 1);
  EXPECT_EQ(without.json_reads, 4);
  EXPECT_EQ(with.index, without.index);
}

// A load that finds a file recorded behind its head lists it as such; the next load, which
// reads that list, must show every file as the first one did.
TEST_F(IndexSnapshotLoadTest, TheLoadThatFindsAFileBehindItsHeadShowsWhatTheNextLoadShows) {
  struct Case {
    const char* name;
    const char* on_disk;  // the copy of /src/a.txt on disk; null for none
  };
  const std::vector<Case> cases = {
      {"no copy on disk", nullptr},
      {"a copy that is none of its revisions", "edited here"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(dir_ / ("case-" + std::to_string(++n)));
    // Recorded at revision 1 of its 2, and not listed as behind its head.
    WriteFile(meta_ + "/Revisions.json", Map({{kA, "1"}, {kB, "1"}, {kGone, "7"}}));
    if (c.on_disk) WriteFile((root_ / "src/a.txt").string(), c.on_disk);
    const Loaded first = Load();
    EXPECT_NE(first.index.find("behind " + std::to_string(kA)), std::string::npos);
    EXPECT_EQ(first.index, Load().index);
  }
}

// Puts back the bytes of a file as they were, with their modification time.
void Restore(const std::string& path, const std::string& bytes, const struct stat& before) {
  WriteFile(path, bytes);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(IndexSnapshotLoadTest, AStoredFileChangedSinceTheSnapshotIsReadItself) {
  struct Case {
    const char* name;
    std::function<void(IndexSnapshotLoadTest&)> change;
    int64_t digest_reads;
    int64_t json_reads;
  };
  const std::vector<Case> cases = {
      // An edit in place that keeps the size and the modification time: only the bytes tell.
      {"a revision rewritten with its size and time kept",
       [](IndexSnapshotLoadTest& t) {
         const std::string path = t.meta_ + "/Revisions.json";
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         std::string text = ReadFile(path);
         const size_t at = text.find(": 2");
         ASSERT_NE(at, std::string::npos);
         text[at + 2] = '1';
         Restore(path, text, before);
       },
       0, 1},
      // Another workspace object on the same folder saves a revision (and its own snapshot);
      // the first one's snapshot, written later by a slower process, comes back over it.
      {"a revision file saved by another workspace",
       [](IndexSnapshotLoadTest& t) {
         const std::string stale = ReadFile(t.SnapshotFile());
         t.Load([](ScriptedWorkspace& other) {
           other.Revisions().SetRevision(kD, 1);
           other.Revisions().SetLastAccessTime(kD, 639020000000000003);
           ASSERT_TRUE(other.Revisions().Save().ok());
         });
         WriteFile(t.SnapshotFile(), stale);
       },
       0, 2},
      // Another workspace object's refresh brings a changelist and rewrites the digest.
      {"a digest rewritten by another workspace's refresh",
       [](IndexSnapshotLoadTest& t) {
         const std::string stale = ReadFile(t.SnapshotFile());
         t.Load([](ScriptedWorkspace& other) {
           RepositoryLink& link = *other.Links().Links().at(0);
           auto cl = MakeChangeList(1003, {Op("edit", "/src/a.txt", 3, 12, 13)});
           ASSERT_TRUE(SaveChangeListBatch(link, {cl.get()}).ok());
           ASSERT_NE(other.Links().AddRepositoryChangeList(link, std::move(cl)), nullptr);
           ASSERT_TRUE(SaveDigestBin(link.DigestFile(), link, nullptr).ok());
         });
         WriteFile(t.SnapshotFile(), stale);
       },
       1, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(dir_ / ("case-" + std::to_string(++n)));
    const Loaded before = Load();
    c.change(*this);
    const auto [stale, without] = LoadWithAndWithoutSnapshot();
    EXPECT_EQ(stale.digest_reads, c.digest_reads);
    EXPECT_EQ(stale.json_reads, c.json_reads);
    EXPECT_NE(stale.index, before.index);
    EXPECT_EQ(stale.index, without.index);
  }
}

// The process that takes a changelist in and writes the digest anew (a submission, a sync)
// makes the digest's part too, so the next command's load decodes nothing and still gives
// what a load without the snapshot gives.
TEST_F(IndexSnapshotLoadTest, ADigestWrittenAnewByThisProcessIsTakenFromTheSnapshotNext) {
  const Loaded before = Load();
  Load([](ScriptedWorkspace& ws) {
    RepositoryLink& link = *ws.Links().Links().at(0);
    auto cl = MakeChangeList(1003, {Op("edit", "/src/a.txt", 3, 12, 13)});
    ASSERT_TRUE(SaveChangeListBatch(link, {cl.get()}).ok());
    ASSERT_NE(ws.Links().AddRepositoryChangeList(link, std::move(cl)), nullptr);
    ASSERT_TRUE(SaveDigestBin(link.DigestFile(), link, nullptr).ok());
    ws.Links().SnapshotDigest(link);
    ASSERT_TRUE(ws.Revisions().Save().ok());  // the snapshot is written with the revisions
  });
  const auto [next, without] = LoadWithAndWithoutSnapshot();
  EXPECT_EQ(next.digest_reads, 0);
  EXPECT_EQ(without.digest_reads, 1);
  EXPECT_NE(next.index, before.index);
  EXPECT_EQ(next.index, without.index);
}

TEST_F(IndexSnapshotLoadTest, ADamagedSnapshotIsIgnoredWholeAndWrittenAnew) {
  const std::string good = ReadFile(SnapshotFile());
  const std::string reference = Load().index;
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
  };
  const std::vector<Case> cases = {
      {"empty", [](std::string) { return std::string(); }},
      {"cut short", [](std::string s) { return s.substr(0, s.size() - 7); }},
      {"cut inside the header", [](std::string s) { return s.substr(0, 10); }},
      {"one bit flipped in a part",
       [](std::string s) {
         s[s.size() / 2] = static_cast<char>(s[s.size() / 2] ^ 0x10);
         return s;
       }},
      {"another format version",
       [](std::string s) {
         s[8] = static_cast<char>(s[8] + 1);
         return s;
       }},
      {"another kind of file",
       [](std::string s) {
         s[0] = 'X';
         return s;
       }},
      {"bytes past its end", [](std::string s) { return s + "tail"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(SnapshotFile(), c.damage(good));
    const Loaded damaged = Load();
    EXPECT_EQ(damaged.parts_taken, 0);
    EXPECT_EQ(damaged.digest_reads, 1);
    EXPECT_EQ(damaged.json_reads, 4);
    EXPECT_EQ(damaged.index, reference);
    // That load wrote it anew, whole.
    const Loaded again = Load();
    EXPECT_EQ(again.parts_taken, 5);
    EXPECT_EQ(again.index, reference);
  }
}

}  // namespace
}  // namespace vscm::testing
