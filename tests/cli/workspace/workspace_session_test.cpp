// The workspace session's pieces that need no loaded workspace: the name rule, the choice of a
// workspace for the current directory, the load request, and the runner with its display.
#include "cli/workspace/workspace_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/console/console.h"
#include "foundation/files/application_data_path.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

// The refusal covers more than its message says. "abc" fails on length (3, the least is 4) and
// "name." on its last character, but "work..x" has a valid length, valid characters and a valid
// ending, and is refused for the double dot inside it.
TEST(WorkspaceSessionTest, WorkspaceNamesThatWouldLeaveTheirFolderAreRefused) {
  const struct {
    const char* name;
    bool usable;
  } cases[] = {{"../x", false},     {"a:b-name", false}, {"..", false},  {"ab/cdef", false},
               {"ab\\cdef", false}, {"name.", false},    {"abc", false}, {"work..x", false},
               {"my-ws1", true},    {"Work Space", true}};
  for (const auto& c : cases) {
    // The returned optional holds the refusal text, so an empty one means the name is usable.
    const auto refused = WorkspaceSession::CheckWorkspaceName(c.name);
    EXPECT_EQ(!refused.has_value(), c.usable) << c.name;
    if (refused) {
      EXPECT_EQ(*refused, std::string("Invalid workspace name: ") + c.name +
                              " (4 to 64 characters: letters, digits, blanks and . _ -, not ending "
                              "in a dot or blank)");
    }
  }
}

// Builds a server's answer from pairs of workspace name and root path. An empty list with a
// failing code plays a query that was answered with an error.
GetAvailableWorkspacesResult Answer(std::vector<std::pair<std::string, std::string>> workspaces,
                                    ResultCode code = ResultCode::Ok) {
  GetAvailableWorkspacesResult answer(code);
  for (auto& [name, path] : workspaces) {
    GetAvailableWorkspacesResult::WorkspaceDesc desc;
    desc.Name = name;
    desc.WorkspacePath = path;
    answer.WorkspaceDescriptions->push_back(desc);
  }
  return answer;
}

TEST(WorkspaceSessionTest, TheDeepestWorkspaceRootHoldingTheDirectoryIsChosen) {
  // ws-b lies inside ws-a, so /w/proj/src/deep is under both roots and the longer one must win,
  // whatever the order of the list.
  const auto nested = Answer({{"ws-a", "/w/proj"}, {"ws-b", "/w/proj/src"}, {"ws-c", "/w/proj2"}});
  const std::string none =
      "Missing required option: workspace (and no workspace matches current "
      "directory: ";
  const struct {
    // Null means there was no answer at all. Its error text differs from that of an answer with a
    // failing code, which names the code.
    const GetAvailableWorkspacesResult* answer;
    const char* directory;
    const char* name;   // the chosen one, or null
    std::string error;  // when none is chosen
  } cases[] = {
      {&nested, "/w/proj/src/deep", "ws-b", ""},
      {&nested, "/w/proj/src", "ws-b", ""},
      {&nested, "/w/proj", "ws-a", ""},
      {&nested, "/w/proj/docs", "ws-a", ""},
      // Whole segments: /w/proj2 is no part of /w/proj.
      {&nested, "/w/proj2/x", "ws-c", ""},
      {&nested, "/w/other", nullptr, none + "/w/other)"},
      {nullptr, "/w/proj", nullptr,
       "Missing required option: workspace (and failed to infer workspace from current "
       "directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    std::string name, error;
    const bool found = WorkspaceSession::InferWorkspace(c.answer, c.directory, &name, &error);
    // The name is compared only on success and the error only on failure, so nothing here fixes
    // what the other string holds.
    EXPECT_EQ(found, c.name != nullptr);
    if (c.name != nullptr) {
      EXPECT_EQ(name, c.name);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(WorkspaceSessionTest, TwoWorkspacesAtOneRootAreAmbiguousUnlessOnlyTheirCaseDiffers) {
  std::string name, error;
  // ws-up also holds /w/proj/a, but its root is shallower, so it neither breaks the tie nor
  // appears in the message, which lists just the two at the deepest root.
  const auto two = Answer({{"ws-up", "/w"}, {"first", "/w/proj"}, {"second", "/w/proj"}});
  EXPECT_FALSE(WorkspaceSession::InferWorkspace(&two, "/w/proj/a", &name, &error));
  EXPECT_EQ(error,
            "Missing required option: workspace (multiple workspaces match current directory; "
            "specify --workspace).\nCurrent directory: /w/proj/a\n  first  (/w/proj)\n  second  "
            "(/w/proj)");
  // Names that differ only in case count as one workspace. The result keeps the spelling of the
  // entry listed first here.
  const auto cased = Answer({{"Same", "/w/proj"}, {"same", "/w/proj"}});
  EXPECT_TRUE(WorkspaceSession::InferWorkspace(&cased, "/w/proj", &name, &error));
  EXPECT_EQ(name, "Same");
  const auto failed = Answer({}, ResultCode::InvalidParameters);
  EXPECT_FALSE(WorkspaceSession::InferWorkspace(&failed, "/w", &name, &error));
  EXPECT_EQ(error,
            "Missing required option: workspace (and workspace inference failed: "
            "InvalidParameters)");
}

TEST(WorkspaceSessionTest, TheLoadRequestTrustsNoServerThatNothingChecks) {
  testing_util::TempDir appdata;  // no saved binding
  std::string reason;
  // Set before any request is built, so that bindings saved by the user who runs the tests cannot
  // fill in a server or a thumbprint.
  ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride(appdata.path().string(), &reason));
  // The two flags are refresh, then reconcile. Passing true, false here and false, true below
  // would expose a swap of the two. With no certificate option, a trusted certificate is demanded.
  auto request =
      WorkspaceSession::BuildLoadRequest(ParsedArgs::Parse({"sync"}), "my-ws", true, false);
  EXPECT_EQ(request.Workspace, "my-ws");
  EXPECT_TRUE(request.RefreshAfterLoad);
  EXPECT_FALSE(request.AutoReconcile);
  EXPECT_TRUE(request.ServerMustProvideTrustedCertificate);

  // An option's value is all that follows its first colon, so "--server:h:1" yields "h:1". Blanks
  // around the thumbprint are trimmed, and giving a thumbprint lifts the demand for a trusted
  // certificate.
  request = WorkspaceSession::BuildLoadRequest(
      ParsedArgs::Parse({"sync", "--server:h:1", "--user:ann", "--pass:pw",
                         "--servercertthumbprint: AB12 ", "--certpfx:/c.pfx", "--certpfxpwd:x"}),
      "my-ws", false, true);
  EXPECT_EQ(request.ServerAddress, "h:1");
  EXPECT_EQ(request.Username, "ann");
  EXPECT_EQ(request.Password, "pw");
  EXPECT_EQ(request.ServerCertificateSha256Thumbprint, "AB12");
  EXPECT_FALSE(request.ServerMustProvideTrustedCertificate);
  EXPECT_EQ(request.ClientCertificatePFX, "/c.pfx");
  EXPECT_EQ(request.ClientCertificatePFXPwd, "x");
  EXPECT_TRUE(request.AutoReconcile);

  // Blank options change nothing; the trusted-chain option is read as a boolean.
  request = WorkspaceSession::BuildLoadRequest(
      ParsedArgs::Parse({"sync", "--user: ", "--servercertthumbprint:AB", "--trustedservercert:1"}),
      "my-ws", false, false);
  // An absent user name and an empty one both pass, as either shows that the blank option supplied
  // nothing.
  EXPECT_FALSE(request.Username.has_value() && !request.Username->empty());
  // The thumbprint alone would have lifted this demand, as in the request before; the explicit
  // option wins over it.
  EXPECT_TRUE(request.ServerMustProvideTrustedCertificate);
}

// Runs the runner with the console's error writer in a string.
struct RunnerOutput {
  WorkspaceResult result;
  std::string err;
};
RunnerOutput RunWith(const WorkspaceSession::Work& work,
                     const WorkspaceSession::StatusSource& status) {
  std::ostringstream out, err;
  // The streams are declared before the redirect, so they outlive it, and the text is taken once
  // the runner has returned.
  Console::ScopedRedirect redirect(out, err);
  ProgressDisplay display(ProgressDisplay::Surface{false, 0});
  RunnerOutput run;
  run.result = WorkspaceSession::RunWithProgress(work, status, display);
  run.err = err.str();
  return run;
}

TEST(WorkspaceSessionTest, TheRunnerDrawsUntilTheRequestEndsThenPrintsItsResult) {
  // The work ends only after the status source has been asked three times, so the runner must ask
  // for statuses while the work is still running. Asking only afterwards would hang this test. The
  // counter is atomic because the two callbacks can run on different threads.
  std::atomic<int> step{0};
  const RunnerOutput run = RunWith(
      [&step] {
        while (step < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::make_shared<VorlenResult>(ResultCode::Ok);
      },
      [&step]() -> std::optional<WorkspaceStatusDetails> {
        WorkspaceStatusDetails d;
        // The text is made before the count goes up, so the first three statuses read step 0, step
        // 1 and step 2.
        d.Status = "step " + std::to_string(step.load());
        ++step;
        return d;
      });
  ASSERT_NE(run.result, nullptr);
  EXPECT_EQ(run.result->Code, ResultCode::Ok);
  // Only the start and the end are fixed: the work may still be asleep for up to 10 ms or so after
  // the third status, and further steps may be drawn meanwhile.
  EXPECT_TRUE(run.err.starts_with("\rstep 0\rstep 1\rstep 2")) << run.err;
  EXPECT_TRUE(run.err.ends_with("\nResult: Ok\n")) << run.err;
}

TEST(WorkspaceSessionTest, AQuickRequestStillGetsItsLastStatusAndAnErrorBecomesAResult) {
  // This work returns at once, perhaps before any status was asked for, yet its status must still
  // be shown ahead of the result.
  RunnerOutput run = RunWith([] { return std::make_shared<VorlenResult>(ResultCode::Ok); },
                             []() -> std::optional<WorkspaceStatusDetails> {
                               WorkspaceStatusDetails d;
                               d.Status = "Refreshed";
                               return d;
                             });
  EXPECT_EQ(run.err, "\rRefreshed\nResult: Ok\n");

  // The exception does not leave the runner: it turns into a result whose printed line carries its
  // message. No status was ever drawn, so no line break comes before that line.
  run = RunWith([]() -> WorkspaceResult { throw std::runtime_error("disk on fire"); },
                [] { return std::optional<WorkspaceStatusDetails>(); });
  ASSERT_NE(run.result, nullptr);
  EXPECT_EQ(run.result->Code, ResultCode::Exception);
  EXPECT_EQ(run.err, "Result: Exception: disk on fire\n");

  // Work that returns a null result still yields a non-null one with code Failed, and a null
  // status source is accepted.
  run = RunWith([] { return WorkspaceResult(); }, nullptr);
  ASSERT_NE(run.result, nullptr);
  EXPECT_EQ(run.result->Code, ResultCode::Failed);
}

}  // namespace
}  // namespace vscm
