// Crash safety of submissions: a real server process that takes submissions of batches of new
// files without end is killed with SIGKILL at random moments, again and again, on the same
// storage. After every restart each batch that was pending is either recorded whole as one
// changelist or still wholly pending; a batch whose recording was reported is in the history.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/server/branches/submission_test_util.h"
#include "tests/server/crash_host_test_util.h"
#include "tests/server/server_test_util.h"

namespace vscm {
namespace {
using testing_util::TempDir;

struct Found {
  std::map<std::string, int> History;  // batch -> operations of its changelist
  std::map<std::string, int> Pending;  // batch -> pending operations
};

// One storage killed `rounds` times, then checked once more.
void RunLane(const std::filesystem::path& location, int rounds, uint32_t seed) {
  std::string error;
  ASSERT_TRUE(testing_util::SeedSubmissionServer(location, {}, &error)) << error;
  const std::string host = testing_util::CrashHostPath("submission_crash_host");
  constexpr int kFiles = 20;
  std::mt19937 random(seed);
  std::set<std::string> marked, recorded;
  int recorded_rounds = 0;
  for (int round = 0; round <= rounds; ++round) {
    SCOPED_TRACE(location.string() + " round " + std::to_string(round));
    auto child = vscm::testing::ChildProcess::Start({host, location.string()});
    ASSERT_TRUE(child) << host;
    Found found;
    for (;;) {
      auto line = child->ReadLine(std::chrono::seconds(60));
      ASSERT_TRUE(line) << "no READY";
      if (*line == "READY") break;
      std::istringstream in(*line);
      std::string kind, batch;
      in >> kind;
      if (kind == "HIST") {
        uint64_t id = 0;
        int n = 0;
        in >> id >> batch >> n;
        EXPECT_FALSE(found.History.contains(batch)) << batch << " recorded twice";
        found.History[batch] = n;
      } else if (kind == "PEND") {
        int n = 0;
        in >> batch >> n;
        found.Pending[batch] = n;
      } else {
        FAIL() << *line;
      }
    }
    for (const std::string& batch : marked) {
      const bool in_history = found.History.contains(batch);
      const bool still_pending = found.Pending.contains(batch);
      EXPECT_TRUE(in_history || still_pending) << batch << " was lost";
      if (in_history) {
        EXPECT_EQ(found.History[batch], kFiles) << batch;
      } else if (still_pending) {
        EXPECT_EQ(found.Pending[batch], kFiles) << batch;
      }
    }
    for (const std::string& batch : recorded) {
      EXPECT_TRUE(found.History.contains(batch)) << batch << " was reported recorded";
    }
    if (round == rounds) {
      child->Kill();
      break;
    }
    // Let a submission through or not (always in the first round, so that every lane records
    // something), then kill at a random moment of the next one (one takes well below 100 ms).
    const int wait_for = round == 0 ? 1 : static_cast<int>(random() % 2);
    for (int seen = 0; seen < wait_for;) {
      auto line = child->ReadLine(std::chrono::seconds(60));
      ASSERT_TRUE(line) << "the host ended";
      std::istringstream in(*line);
      std::string kind, batch;
      in >> kind >> batch;
      ASSERT_TRUE(kind == "PENDING" || kind == "RECORDED") << *line;
      (kind == "PENDING" ? marked : recorded).insert(batch);
      if (kind == "RECORDED") ++seen;
    }
    ::usleep(random() % 120000);
    child->Kill();
    while (auto line = child->ReadLine(std::chrono::milliseconds(0))) {
      std::istringstream in(*line);
      std::string kind, batch;
      in >> kind >> batch;
      if (kind == "PENDING") marked.insert(batch);
      if (kind == "RECORDED") recorded.insert(batch);
    }
    if (wait_for > 0) ++recorded_rounds;
  }
  EXPECT_GT(recorded_rounds, 0);
  EXPECT_FALSE(recorded.empty());
}

// Three storages side by side, so that 30 restarts fit in a short time.
TEST(SubmissionCrashTest, KilledDuringSubmissionsNeverLosesABatch) {
  TempDir dir;
  testing_util::QuietServerLog();
  std::random_device seeds;
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < 3; ++lane) {
    lanes.emplace_back(RunLane, dir / ("lane" + std::to_string(lane)), 10, seeds());
  }
  for (std::thread& t : lanes) t.join();
}

}  // namespace
}  // namespace vscm
