// Crash safety of submissions: a real server process that takes submissions of batches of new
// files without end is killed with SIGKILL at random moments, again and again, on the same
// storage. After every restart each batch that was pending is either recorded whole as one
// changelist or still wholly pending; a batch whose recording was reported is in the history.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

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

TEST(SubmissionCrashTest, KilledDuringSubmissionsNeverLosesABatch) {
  TempDir dir;
  testing_util::QuietServerLog();
  std::string error;
  ASSERT_TRUE(testing_util::SeedSubmissionServer(dir.path(), {}, &error)) << error;
  const std::string host = testing_util::CrashHostPath("submission_crash_host");
  constexpr int kRounds = 30;
  constexpr int kFiles = 20;
  std::mt19937 random(std::random_device{}());
  std::set<std::string> marked, recorded;
  int recorded_rounds = 0;
  for (int round = 0; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto child = vscm::testing::ChildProcess::Start({host, dir.path().string()});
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
    if (round == kRounds) {
      child->Kill();
      break;
    }
    // Let a few submissions through, then kill at a random moment of the next one.
    const int wait_for = static_cast<int>(random() % 3);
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
    ::usleep(random() % 200000);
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

}  // namespace
}  // namespace vscm
