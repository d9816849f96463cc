/*
 * Checks how records and text are saved to disk and loaded again: plain, encrypted with a given
 * key, or as a protected file whose key follows an environment variable. Each test works in its
 * own scratch directory and often compares the complete listing, so a forgotten side file fails it
 * as surely as wrong content. The later tests run one set of checks over both kinds of atomic
 * save, using records whose size and bytes reveal any mixture of two versions. They kill the
 * writer, let several processes write at once, and block the names a save needs.
 */
#include "foundation/files/file_persistence.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "foundation/crypto/certificate_reference.h"

namespace vscm {

namespace {

namespace fs = std::filesystem;

// Reads the raw bytes without translation. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file names in `dir`, sorted.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, and the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// The source is set as well, so that the stored form shows an enum being written as its number:
// File becomes 1.
CertificateReference Ref(std::string location) {
  CertificateReference ref;
  ref.CertificateSource = CertificateReference::Source::File;
  ref.CertificateFileLocation = std::move(location);
  return ref;
}

class FilePersistenceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vscm-persist-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    const char* key = std::getenv("VSCM_PROTECTED_FILE_KEY");
    if (key) saved_key_ = key;
    // A key set by the developer's shell would change how protected files are written, so each
    // test starts without one.
    unsetenv("VSCM_PROTECTED_FILE_KEY");
  }
  void TearDown() override {
    if (saved_key_) {
      setenv("VSCM_PROTECTED_FILE_KEY", saved_key_->c_str(), 1);
    } else {
      unsetenv("VSCM_PROTECTED_FILE_KEY");
    }
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::optional<std::string> saved_key_;
};

TEST_F(FilePersistenceTest, PlainFileFormAndRoundTrip) {
  const fs::path file = dir_ / "sub" / "deeper" / "ref.json";  // folders are created
  // Both ways of saving must give the same bytes. The file is removed after each pass so that the
  // second also starts without one.
  for (bool safe : {false, true}) {
    SCOPED_TRACE(safe);
    ASSERT_TRUE(Utils::SerializeAndSaveToFile(Ref("a"), file, nullptr, safe).ok());
    EXPECT_EQ(ReadAll(file),
              "{\n  \"CertificateSource\": 1,\n  \"CertificateFileLocation\": \"a\"\n}");
    auto back = Utils::LoadAndDeserializeFromFile<CertificateReference>(file, nullptr, false);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->CertificateFileLocation, "a");
    fs::remove(file);
  }
  // A leading byte-order mark written by an editor is tolerated.
  std::ofstream(file) << "\xEF\xBB\xBF{\"CertificateSource\":2}";
  // Without skipping the three mark bytes, the parser would meet them before the opening brace and
  // refuse the file.
  EXPECT_EQ(Utils::LoadAndDeserializeFromFile<CertificateReference>(file, nullptr, false)
                ->CertificateSource,
            CertificateReference::Source::Store);
}

TEST_F(FilePersistenceTest, SafeSaveLeavesOnlyTheNewFile) {
  const fs::path file = dir_ / "state.json";
  ASSERT_TRUE(Utils::SerializeAndSaveToFile(Ref("old"), file, nullptr, true).ok());
  std::ofstream(dir_ / "state.json.backup") << "stale";
  std::ofstream(dir_ / "state.json.tmp") << "stale";
  // The stale side files must neither block this save nor survive it.
  ASSERT_TRUE(Utils::SerializeAndSaveToFile(Ref("new"), file, nullptr, true).ok());
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{"state.json"});
  EXPECT_EQ(Utils::LoadAndDeserializeFromFile<CertificateReference>(file, nullptr, false)
                ->CertificateFileLocation,
            "new");
  EXPECT_TRUE(Utils::SaveStringToFile("text", file, true).ok());
  EXPECT_EQ(ReadAll(file), "text");
  // Saving plain text does not create missing folders, unlike SerializeAndSaveToFile in the test
  // above.
  EXPECT_FALSE(Utils::SaveStringToFile("x", dir_ / "no-such-folder" / "f", false).ok());
}

TEST_F(FilePersistenceTest, UncoveredTypeWritesNothing) {
  // No contract set covers this list type.
  const std::vector<int16_t> uncovered{1, 2};
  EXPECT_FALSE(Utils::SerializeAndSaveToFile(uncovered, dir_ / "u.json", nullptr, true).ok());
  // Serialization fails before the disk is touched, so not even a temporary file appears.
  EXPECT_TRUE(Listing(dir_).empty());
}

TEST_F(FilePersistenceTest, BackupFallbackOnlyForAMissingFile) {
  const fs::path file = dir_ / "r.json";
  ASSERT_TRUE(
      Utils::SerializeAndSaveToFile(Ref("backup"), dir_ / "r.json.backup", nullptr, false).ok());
  // The last argument allows the backup to stand in. Without it a missing file is simply no
  // record, although the backup lies beside it.
  EXPECT_FALSE(Utils::LoadAndDeserializeFromFile<CertificateReference>(file, nullptr, false));
  EXPECT_EQ(Utils::LoadAndDeserializeFromFile<CertificateReference>(file, nullptr, true)
                ->CertificateFileLocation,
            "backup");

  // A damaged file is not replaced by its backup, and it is kept aside for inspection.
  std::ofstream(file) << "{ damaged";
  // The backup is allowed here as well, yet the load must fail: falling back would hide the damage
  // behind older data.
  auto loaded = Utils::TryLoadFromFile<CertificateReference>(file, nullptr, true);
  EXPECT_FALSE(loaded.ok());
  std::vector<std::string> names = Listing(dir_);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "r.json.backup");
  // Only the start is compared, because the rest of the name is chosen when the file is moved.
  EXPECT_EQ(names[1].rfind("r.json.corrupt-", 0), 0u);
  EXPECT_EQ(ReadAll(dir_ / names[1]), "{ damaged");
}

TEST_F(FilePersistenceTest, DamagedFilePolicies) {
  const fs::path file = dir_ / "ignore.json";
  std::ofstream(file) << "[1,2";
  // With kKeep the load still fails, but the damaged file stays under its own name.
  EXPECT_FALSE(
      Utils::TryLoadFromFile<CertificateReference>(file, nullptr, false, DamagedFilePolicy::kKeep)
          .ok());
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{"ignore.json"});

  // The JSON literal null is a valid empty record, not damage.
  std::ofstream(file, std::ios::trunc) << "null";
  auto null_record = Utils::TryLoadFromFile<CertificateReference>(file, nullptr, false);
  // An OK status without a value means a readable file that holds no record, so callers have to
  // check both levels.
  ASSERT_TRUE(null_record.ok());
  EXPECT_FALSE(null_record->has_value());
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{"ignore.json"});
}

TEST_F(FilePersistenceTest, EncryptedFilesNeedTheirKey) {
  const fs::path file = dir_ / "keys";
  VorlenKey key = *Crypto::GenerateVorlenKey("k1");
  VorlenKey other = *Crypto::GenerateVorlenKey("k2");
  ASSERT_TRUE(Utils::SerializeAndSaveToFile(Ref("secret"), file, &key, true).ok());
  // The value must not be readable in the stored bytes.
  EXPECT_EQ(ReadAll(file).find("secret"), std::string::npos);
  EXPECT_EQ(Utils::LoadAndDeserializeFromFile<CertificateReference>(file, &key, false)
                ->CertificateFileLocation,
            "secret");
  // A wrong key cannot be told from damage, so under the default policy this attempt moves the
  // file away, and the right key would no longer find it under its name.
  EXPECT_FALSE(Utils::LoadAndDeserializeFromFile<CertificateReference>(file, &other, false));
  EXPECT_FALSE(fs::exists(file));  // moved aside, not lost
  EXPECT_EQ(Listing(dir_).size(), 1u);
}

TEST_F(FilePersistenceTest, ProtectedFilesFollowTheKeySettingAndArePrivate) {
  const fs::path file = dir_ / "token";
  std::ofstream(file) << "old";
  ::chmod(file.c_str(), 0644);
  // The existing file was readable by everyone. The save must narrow its mode to 0600 and not
  // carry the old one over.
  ASSERT_TRUE(Utils::SerializeToProtectedFile(Ref("login"), file).ok());
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The same mode must hold for a file that is new, in a folder that is new too.
  ASSERT_TRUE(Utils::SerializeToProtectedFile(Ref("fresh"), dir_ / "new" / "token").ok());
  ASSERT_EQ(stat((dir_ / "new" / "token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The default pass phrase, explicitly or not, reads it.
  setenv("VSCM_PROTECTED_FILE_KEY", "Lumbar.gravities", 1);
  EXPECT_EQ(Utils::LoadAndDeserializeFromProtectedFile<CertificateReference>(
                file, DamagedFilePolicy::kKeep)
                ->CertificateFileLocation,
            "login");
  setenv("VSCM_PROTECTED_FILE_KEY", "Another.passphr", 1);
  // Reading with the wrong pass phrase would move the file aside by default. kKeep leaves it in
  // place for the last check, which reads it with the default again.
  EXPECT_FALSE(Utils::LoadAndDeserializeFromProtectedFile<CertificateReference>(
      file, DamagedFilePolicy::kKeep));
  unsetenv("VSCM_PROTECTED_FILE_KEY");
  EXPECT_TRUE(Utils::LoadAndDeserializeFromProtectedFile<CertificateReference>(file).has_value());
}

// The two ways a stored file is saved atomically, for the tests that attack both.
struct SaveKind {
  const char* name;
  // Plain function pointers are enough because the lambdas below capture nothing.
  Status (*save)(const VorlenKey& record, const fs::path& file);
  Result<std::optional<VorlenKey>> (*load)(const fs::path& file);
};

const SaveKind kAtomicSaves[] = {
    {"safe data file",
     [](const VorlenKey& r, const fs::path& f) {
       return Utils::SerializeAndSaveToFile(r, f, nullptr, true);
     },
     [](const fs::path& f) { return Utils::TryLoadFromFile<VorlenKey>(f, nullptr, false); }},
    {"protected file",
     [](const VorlenKey& r, const fs::path& f) { return Utils::SerializeToProtectedFile(r, f); },
     [](const fs::path& f) { return Utils::TryLoadFromProtectedFile<VorlenKey>(f); }},
};

// Both the size and the fill byte follow from n: 8 gives 101000 bytes of value 8. Keep n within 0
// to 255, since 256 would be stored as byte 0 with a size that does not belong to 0.
VorlenKey Version(int n) {
  VorlenKey k;
  k.DerivedBytes = std::vector<uint8_t>(100000 + n % 7 * 1000, static_cast<uint8_t>(n));
  return k;
}

// Takes n from the first byte, then demands the matching size and the same value in every byte. A
// cut file or a mixture of two versions fails one of the two.
bool IsWholeVersion(const VorlenKey& k) {
  if (!k.DerivedBytes || k.DerivedBytes->empty()) return false;
  const auto& b = *k.DerivedBytes;
  const int n = b[0];
  return b.size() == 100000u + n % 7 * 1000 &&
         std::all_of(b.begin(), b.end(), [&](uint8_t x) { return x == n; });
}

// A child saves again and again and is killed at a random moment; the parent then loads. The
// file must always hold one whole version, never be torn, missing or replaced by its backup.
TEST_F(FilePersistenceTest, AtomicSavesSurviveBeingKilled) {
  for (const SaveKind& kind : kAtomicSaves) {
    SCOPED_TRACE(kind.name);
    const fs::path file = dir_ / "state";
    // The file must exist before the first child starts, because a kill during the very first save
    // could rightly leave nothing to load.
    ASSERT_TRUE(kind.save(Version(0), file).ok());
    // The fixed seed repeats the same delays on each run, though the point where the kill lands
    // still depends on scheduling.
    std::mt19937 rng(12345);
    int last_seen = 0;
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE(round);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // The loop has no end, so the child leaves it only by the signal or by a failed save. It
        // starts after the last version seen, so that new content differs from the old.
        for (int n = last_seen + 1;; ++n) {
          // n % 250 keeps the number within one byte. _exit skips the cleanup inherited from the
          // parent, such as flushing its buffers or running the test framework's exit code.
          if (!kind.save(Version(n % 250), file).ok()) _exit(3);
        }
      }
      // Waits between 2000 and 31999 microseconds, so the kills fall at different stages of a
      // save.
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 30000));
      kill(child, SIGKILL);
      int status = 0;
      // The child must be gone before the load, so that the file is judged as the kill left it.
      waitpid(child, &status, 0);
      // A child that ended by itself with code 3 had a failing save, and the round would prove
      // nothing about being killed.
      ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed: " << status;
      auto loaded = kind.load(file);
      ASSERT_TRUE(loaded.ok()) << loaded.status().message();
      ASSERT_TRUE(loaded->has_value());
      ASSERT_TRUE(IsWholeVersion(**loaded));
      last_seen = (**loaded).DerivedBytes->front();
    }
    // After a completed save no side file is left behind.
    ASSERT_TRUE(kind.save(Version(1), file).ok());
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"state"});
    fs::remove(file);
  }
}

// Processes that save one file at the same time, as two commands saving the login do: each
// save lands whole, so a reader only ever finds one writer's whole version, and no side file is
// left once they are done.
TEST_F(FilePersistenceTest, AtomicSavesOfOneFileByManyProcessesEachLandWhole) {
  for (const SaveKind& kind : kAtomicSaves) {
    SCOPED_TRACE(kind.name);
    const fs::path file = dir_ / "state";
    ASSERT_TRUE(kind.save(Version(0), file).ok());
    std::vector<pid_t> writers;
    for (int w = 1; w <= 4; ++w) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        for (int round = 0; round < 60; ++round) {
          // Writer 1 uses versions 50 to 56 and writer 4 uses 200 to 206, so the ranges do not
          // overlap and all fit in one byte.
          if (!kind.save(Version(w * 50 + round % 7), file).ok()) _exit(3);
        }
        // The child must not return into the test, or it would go on to run the parent's part as
        // well.
        _exit(0);
      }
      writers.push_back(child);
    }
    int reads = 0;
    // Polls without blocking, so that the parent goes on reading while the writers work.
    const auto all_done = [&] {
      for (pid_t& w : writers) {
        int status = 0;
        // A finished writer is set to 0 and skipped from then on. Passing 0 to waitpid would wait
        // for any child in the process group.
        if (w > 0 && waitpid(w, &status, WNOHANG) == w) {
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
          w = 0;
        }
      }
      return std::all_of(writers.begin(), writers.end(), [](pid_t w) { return w == 0; });
    };
    // The parent reads as often as it can while the saves run. Even one load that finds the file
    // missing or mixed ends the test.
    while (!all_done()) {
      auto loaded = kind.load(file);
      ASSERT_TRUE(loaded.ok()) << loaded.status().message();
      ASSERT_TRUE(loaded->has_value());
      ASSERT_TRUE(IsWholeVersion(**loaded)) << "after " << reads << " whole reads";
      ++reads;
    }
    // Reads once more after the last writer has finished, since its final save may have come after
    // the last read in the loop.
    EXPECT_TRUE(IsWholeVersion(**kind.load(file)));
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"state"});
    fs::remove(file);
  }
}

// Names planted where a save puts its side files, or a folder where the file should be: the
// save never writes through a link, and what it cannot replace it leaves exactly as it was.
TEST_F(FilePersistenceTest, AtomicSavesNeitherFollowLinksNorMoveFolders) {
  for (const SaveKind& kind : kAtomicSaves) {
    SCOPED_TRACE(kind.name);
    const fs::path file = dir_ / "state";
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "untouched";

    // The link occupies the temporary name, so a save that simply opened that name for writing
    // would overwrite the victim.
    fs::create_symlink(victim, dir_ / "state.tmp");
    ASSERT_TRUE(kind.save(Version(5), file).ok());
    EXPECT_EQ(ReadAll(victim), "untouched");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_TRUE(IsWholeVersion(**kind.load(file)));
    // The planted link is gone as well, and only the file and the untouched victim remain.
    EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"state", "victim"}));

    // A link standing as the file itself is replaced, its target is not written.
    fs::remove(file);
    fs::create_symlink(victim, file);
    ASSERT_TRUE(kind.save(Version(6), file).ok());
    EXPECT_EQ(ReadAll(victim), "untouched");
    // The name now belongs to a regular file, which shows that the link was replaced and not
    // followed.
    EXPECT_FALSE(fs::is_symlink(file));
    fs::remove(file);

    for (const char* folder : {"state", "state.tmp", "state.backup"}) {
      SCOPED_TRACE(folder);
      const bool side_file = std::string_view(folder) != "state";
      if (side_file) {
        // A blocked side name is only interesting when there is content to lose, so version 7 is
        // stored first. For "state" the folder itself takes the place of the file.
        ASSERT_TRUE(kind.save(Version(7), file).ok());
      }
      fs::create_directory(dir_ / folder);
      // The content makes the folder non-empty, so that moving, emptying or deleting it would be
      // noticed.
      std::ofstream(dir_ / folder / "inside") << "kept";
      const auto before = Listing(dir_);
      // The second attempt shows that the first failure left nothing behind that lets a later save
      // get through or disturb the folder.
      for (int attempt = 0; attempt < 2; ++attempt) EXPECT_FALSE(kind.save(Version(8), file).ok());
      // A failed save must also remove its own temporary files, or the listing would have grown.
      EXPECT_EQ(Listing(dir_), before);
      EXPECT_EQ(ReadAll(dir_ / folder / "inside"), "kept");
      if (side_file) {
        EXPECT_EQ((**kind.load(file)).DerivedBytes->front(), 7);  // the old content stays
      }
      // Once the folder is gone the next save must succeed, so a failure has no lasting effect.
      fs::remove_all(dir_ / folder);
      ASSERT_TRUE(kind.save(Version(9), file).ok());  // the way is clear again
      fs::remove(file);
    }
    fs::remove(victim);
    // An empty directory here also gives the next kind of save a clean start.
    EXPECT_TRUE(Listing(dir_).empty());
  }
}

}  // namespace
}  // namespace vscm
