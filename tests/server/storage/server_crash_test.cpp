// Crash safety of the server's stored state: a real child process that opens the state as
// start-up does and allocates server ids is killed with SIGKILL at random moments, again and
// again, on the same storage. Every restart must load, no id may be handed out twice, and no
// stored file may be lost, half written or moved aside as damaged.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/crypto/crypto.h"
#include "foundation/files/file_persistence.h"
#include "protocol/model/user_database.h"
#include "server/storage/keys_passphrase.h"
#include "server/storage/server_paths.h"
#include "tests/server/crash_host_test_util.h"
#include "tests/server/server_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using testing_util::TempDir;

std::string HostPath() { return testing_util::CrashHostPath("server_crash_host"); }

TEST(ServerCrashTest, KilledWhileAllocatingIdsNeverRepeatsAnIdNorLosesAFile) {
  TempDir dir;
  constexpr int kRounds = 60;
  std::mt19937 random(std::random_device{}());
  std::set<uint64_t> handed_out;
  uint64_t highest = 0;
  int rounds_with_ids = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // One run of the host on the storage location.
    auto host = vscm::testing::ChildProcess::Start({HostPath(), dir.path().string()});
    ASSERT_TRUE(host) << HostPath();
    // Some rounds die while the state is still being opened.
    const bool during_start = round > 0 && random() % 5 == 0;
    std::optional<std::string> first;
    if (during_start) {
      ::usleep(random() % 20000);
      host->Kill();
    } else {
      auto ready = host->ReadLine(std::chrono::seconds(30));
      ASSERT_TRUE(ready && ready->starts_with("READY ")) << ready.value_or("(no output)");
      const uint64_t next = std::stoull(ready->substr(6));
      EXPECT_GT(next, highest);
      // Kill at a random moment while ids are handed out, once the first one is out, so a busy
      // machine still gives rounds with ids.
      first = host->ReadLine(std::chrono::seconds(30));
      ::usleep(random() % 60000);
      host->Kill();
    }
    std::vector<std::string> lines;
    if (first) lines.push_back(*first);
    while (auto line = host->ReadLine(std::chrono::milliseconds(0))) lines.push_back(*line);
    int ids = 0;
    for (const std::string& line : lines) {
      if (!line.starts_with("ID ")) {
        ADD_FAILURE() << line;
        continue;
      }
      const uint64_t id = std::stoull(line.substr(3));
      EXPECT_TRUE(handed_out.insert(id).second) << "id " << id << " handed out twice";
      EXPECT_GT(id, highest);
      highest = std::max(highest, id);
      ++ids;
    }
    if (ids > 0) ++rounds_with_ids;
  }
  EXPECT_GT(rounds_with_ids, kRounds / 2);

  // Every stored file is whole: the state opens once more, nothing was moved aside, and each
  // file reads directly (not from a backup).
  {
    auto last = vscm::testing::ChildProcess::Start({HostPath(), dir.path().string()});
    ASSERT_TRUE(last) << HostPath();
    auto ready = last->ReadLine(std::chrono::seconds(30));
    ASSERT_TRUE(ready && ready->starts_with("READY ")) << ready.value_or("(no output)");
    EXPECT_GT(std::stoull(ready->substr(6)), highest);
  }
  const ServerPaths paths = ServerPaths::ForBase((dir / "VORLEN").string());
  for (const auto& e : fs::directory_iterator(paths.Base)) {
    EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << e.path();
  }
  EXPECT_TRUE(
      Utils::LoadAndDeserializeFromFile<ServerIdContainer>(paths.IdSequence, nullptr, false));
  EXPECT_TRUE(
      Utils::LoadAndDeserializeFromFile<ServerConfiguration>(paths.Configuration, nullptr, false));
  auto users = Utils::LoadAndDeserializeFromFile<UserDatabase>(paths.UserDatabase, nullptr, false);
  ASSERT_TRUE(users);
  EXPECT_GT(users->Users.size(), 1u);
  auto secret = ResolveKeysPassphrase(paths, false);
  ASSERT_TRUE(secret.ok());
  auto key = Crypto::GenerateVorlenKey(*secret);
  EXPECT_TRUE(Utils::LoadAndDeserializeFromFile<UserKeys>(paths.Keys, &*key, false));
  EXPECT_TRUE(Utils::LoadAndDeserializeFromFile<ServerRules>(paths.Rules, nullptr, false));
}

}  // namespace
}  // namespace vscm
