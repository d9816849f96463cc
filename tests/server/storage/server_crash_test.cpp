// Crash safety of the server's stored state: a real child process that opens the state as
// start-up does and allocates server ids is killed with SIGKILL at random moments, again and
// again, on the same storage. Every restart must load, no id may be handed out twice, and no
// stored file may be lost, half written or moved aside as damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
#include "tests/server/server_test_util.h"

extern char** environ;

namespace vscm {
namespace {
namespace fs = std::filesystem;
using testing_util::TempDir;

std::string HostPath() {
  const char* build = std::getenv("VSCM_BUILD_DIR");
  // Beside the test binary, which CTest and a direct run both find through the build folder.
  if (build) return (fs::path(build) / "tests/server_crash_host").string();
  return (fs::read_symlink("/proc/self/exe").parent_path() / "server_crash_host").string();
}

// One run of the host with its standard output on a pipe.
class Host {
 public:
  explicit Host(const fs::path& location) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string path = HostPath();
    const std::string arg = location.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    spawned_ = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Host() {
    Kill();
    ::close(out_);
  }
  bool spawned() const { return spawned_; }

  // The next line, waiting at most `timeout`; none at the end of output or on time-out.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool spawned_ = false;
  int out_ = -1;
  std::string buffer_;
};

TEST(ServerCrashTest, KilledWhileAllocatingIdsNeverRepeatsAnIdNorLosesAFile) {
  TempDir dir;
  constexpr int kRounds = 60;
  std::mt19937 random(std::random_device{}());
  std::set<uint64_t> handed_out;
  uint64_t highest = 0;
  int rounds_with_ids = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Host host(dir.path());
    ASSERT_TRUE(host.spawned()) << HostPath();
    // Some rounds die while the state is still being opened.
    const bool during_start = round > 0 && random() % 5 == 0;
    if (during_start) {
      ::usleep(random() % 20000);
      host.Kill();
    } else {
      auto ready = host.ReadLine(std::chrono::seconds(30));
      ASSERT_TRUE(ready && ready->starts_with("READY ")) << ready.value_or("(no output)");
      const uint64_t next = std::stoull(ready->substr(6));
      EXPECT_GT(next, highest);
      // Kill at a random moment while ids are handed out.
      ::usleep(2000 + random() % 60000);
      host.Kill();
    }
    int ids = 0;
    while (auto line = host.ReadLine(std::chrono::milliseconds(0))) {
      if (!line->starts_with("ID ")) {
        ADD_FAILURE() << *line;
        continue;
      }
      const uint64_t id = std::stoull(line->substr(3));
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
    Host last(dir.path());
    auto ready = last.ReadLine(std::chrono::seconds(30));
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
