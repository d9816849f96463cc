// What a workspace records of its files' revisions when more than one process works on it:
// real vscm processes against a server hosted by `vscm host-server`. Submissions run round after
// round beside a loop of syncs, and an editor host is killed at points of its submissions.
// Neither may leave the files recorded behind what was submitted, so the next submission of the
// same files always goes through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/app/hosted_server_test_util.h"
#include "tests/support/child_process_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing_util::HostedServerForCommands;
using testing_util::ProgramRun;
using namespace std::chrono_literals;

using testing_util::Lines;

class WorkspaceRevisionsTest : public ::testing::Test {
 protected:
  static constexpr int kRounds = 20;
  // Each kill point of the editor host gets four rounds.
  static constexpr int kKillRounds = 20;
  static constexpr int kFiles = 3;

  void SetUp() override {
    ASSERT_TRUE(host_.Start());
    ASSERT_TRUE(host_.LogInWithRepository());
    fs::create_directories(root_);
    ASSERT_TRUE(host_.CreateWorkspace("work1", root_));
    for (int i = 0; i < kFiles; ++i) {
      testing_util::WriteFile(File(i), "first " + std::to_string(i) + "\n");
      files_ += (i ? "," : "") + File(i).string();
    }
    testing_util::WriteFile(Touched(), "unchanged\n");
    ExpectOk(Run({"add", "--workspace:work1", "--directory:" + root_.string()}), "add");
    ExpectOk(Run({"submit-changelist", "--workspace:work1", "--clid:0", "--description:First"}),
             "first submission");
  }

  fs::path File(int i) const { return root_ / ("f" + std::to_string(i) + ".txt"); }
  // Submitted once and never edited.
  fs::path Touched() const { return root_ / "touched.txt"; }
  ProgramRun Run(const std::vector<std::string>& args) { return host_.Run(args); }
  static void ExpectOk(const ProgramRun& run, const std::string& what) {
    EXPECT_EQ(run.exit_code, 0) << what << "\n" << Lines(run);
    EXPECT_NE(run.err.find("Result: Ok"), std::string::npos) << what << "\n" << run.err;
  }
  // Opens every file for edit and gives each a new content of this round.
  void EditFiles(const std::string& what) {
    ExpectOk(Run({"edit", "--workspace:work1", "--files:" + files_}), "edit, " + what);
    for (int i = 0; i < kFiles; ++i) testing_util::WriteFile(File(i), Content(i, what));
  }
  static std::string Content(int i, const std::string& what) {
    return std::to_string(i) + " " + what + "\n";
  }
  ProgramRun SubmitFiles(const std::string& what) {
    return Run({"submit-files", "--workspace:work1", "--files:" + files_, "--description:" + what});
  }
  // No file recorded behind its head.
  void ExpectNothingBehind() {
    const ProgramRun reconciled = Run({"reconcile", "--workspace:work1"});
    EXPECT_EQ(reconciled.exit_code, 0) << Lines(reconciled);
    EXPECT_EQ(reconciled.out.find("not-latest"), std::string::npos) << reconciled.out;
  }
  // The changelists the server has stored so far.
  size_t StoredChangelists() const {
    size_t count = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(host_.ServerLocation(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path& path = it->path();
      if (path.extension() == ".json" && path.filename() != "digest.json" &&
          path.string().find("/ChangeLists/") != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  testing_util::TempDir dir_;
  HostedServerForCommands host_{dir_};
  const fs::path root_ = dir_ / "ws";
  std::string files_;
};

// A sync writes no copy opened for edit that already is its target revision: the user may be
// writing it at that moment, and the copy pulled would put the old content over the new.
TEST_F(WorkspaceRevisionsTest, ASyncLeavesAnOpenedCopyOfItsTargetRevisionAsItIs) {
  ExpectOk(Run({"edit", "--workspace:work1", "--files:" + files_}), "edit");
  struct stat before {};
  ASSERT_EQ(::stat(File(0).c_str(), &before), 0);
  ExpectOk(Run({"sync", "--workspace:work1"}), "sync");
  struct stat after {};
  ASSERT_EQ(::stat(File(0).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(WorkspaceRevisionsTest, SubmissionsBesideALoopOfSyncsLoseNoRevision) {
  std::atomic<bool> done{false};
  auto syncs = std::async(std::launch::async, [&] {
    std::vector<ProgramRun> failed;
    int count = 0;
    for (; !done; ++count) {
      ProgramRun run = Run({"sync", "--workspace:work1"});
      // Waiting longer than its wait for the workspace is the one refusal a sync may give here.
      if (run.exit_code != 0 && run.err.find("in use by another process") == std::string::npos) {
        failed.push_back(std::move(run));
      }
    }
    return std::pair{count, failed};
  });
  for (int round = 1; round <= kRounds && !HasFailure(); ++round) {
    const std::string what = "round" + std::to_string(round);
    EditFiles(what);
    // A tool rewrites this file unchanged: the syncs record its new write time, so they save
    // the revision files while the submissions run.
    testing_util::WriteFile(Touched(), "unchanged\n");
    ExpectOk(SubmitFiles(what), "submission, " + what);
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(testing_util::ReadFile(File(i)), Content(i, what));
  }
  done = true;
  const auto [count, failed] = syncs.get();
  EXPECT_GT(count, 1);
  for (const ProgramRun& run : failed) ADD_FAILURE() << "sync\n" << Lines(run);
  ExpectNothingBehind();
}

// One command line of the editor host.
std::string HostCommand(const char* command, const json::object& payload) {
  return json::serialize(json::object{{"Command", command}, {"Payload", json::serialize(payload)}});
}

TEST_F(WorkspaceRevisionsTest, AnEditorHostKilledDuringItsSubmissionsLosesNoRevision) {
  // Where the kill lands, round after round: once the server stored the changelist, as the
  // host answers, and a little after its answer, while it takes the new revisions in.
  const std::chrono::milliseconds kAfterAnswer[] = {-1ms, 0ms, 5ms, 20ms, 60ms};
  const std::string connect =
      HostCommand("Connect", {{"Workspace", "work1"},
                              {"Username", HostedServerForCommands::kAdmin},
                              {"Password", HostedServerForCommands::kAdminPassword}});
  for (int round = 1; round <= kKillRounds && !HasFailure(); ++round) {
    const std::string what = "round" + std::to_string(round);
    const std::chrono::milliseconds after = kAfterAnswer[round % std::size(kAfterAnswer)];
    SCOPED_TRACE(what + ", killed " + std::to_string(after.count()) + " ms after the answer");
    EditFiles(what);
    auto editor = testing::ChildProcess::Start({testing_util::VscmProgram(), "host-workspace"},
                                               {"VORLEN_SCM_APPDATA=" + host_.AppData()});
    ASSERT_TRUE(editor.has_value());
    ASSERT_TRUE(editor->Write(connect + "\n"));
    const std::optional<std::string> loaded = editor->ReadLine(60s);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->find("\"Code\""), std::string::npos) << *loaded;
    const size_t stored = StoredChangelists();
    ASSERT_TRUE(editor->Write(
        HostCommand("SubmitWorkspaceChangelist", {{"CLID", "0"}, {"Description", what}}) + "\n"));
    if (after.count() < 0) {
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (StoredChangelists() == stored && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
    } else {
      const std::optional<std::string> answer = editor->ReadLine(60s);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->find("\"Code\""), std::string::npos) << *answer;
      std::this_thread::sleep_for(after);
    }
    editor->Kill();

    // The next submission of the same files goes through, whatever the kill cut short.
    const std::string again = what + "-again";
    EditFiles(again);
    ExpectOk(SubmitFiles(again), "submission after the kill, " + what);
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(testing_util::ReadFile(File(i)), Content(i, again));
  }
  ExpectNothingBehind();
}

}  // namespace
}  // namespace vscm
