// The helper against a real server: loading the fixture workspace, the reuse rules, failed
// logins, refused load requests, and the refusals every command makes before it queues work.
#include "helper/core/workspace_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "foundation/files/log_in_token.h"
#include "foundation/json/json_text.h"
#include "tests/helper/core/helper_test_util.h"
#include "workspace/links/repository_link.h"

namespace vscm::testing_util {
namespace {

namespace fs = std::filesystem;

using HelperLoadTest = HelperServerFixture;
using HelperCommandTest = HelperServerFixture;

TEST_F(HelperLoadTest, LoadsTheSavedWorkspaceAndDescribesItsLinks) {
  LoadWorkspaceResult r =
      helper().LoadWorkspace(LoadJson("alice-secret", R"(, "AutoReconcile": false)"));
  ASSERT_EQ(r.Code, ResultCode::Ok) << r.ToString();
  ASSERT_TRUE(r.Description.has_value());
  EXPECT_EQ(r.Description->Name, testing::kFixtureWorkspace);
  EXPECT_EQ(r.Description->WorkspacePath, root_.string());
  EXPECT_EQ(r.Description->Username, "alice");
  ASSERT_EQ(r.Description->RepositoryLinks->size(), 1u);
  const auto& link = r.Description->RepositoryLinks->front();
  EXPECT_EQ(link.Repository, "Proj");
  EXPECT_EQ(link.Branch, "main");
  // The UID as unsigned decimal text, whatever its top bit.
  EXPECT_EQ(link.UID, std::to_string(RepositoryLink::ComputeUID("Proj", "main", "")));
  EXPECT_TRUE(helper().IsWorkspaceLoaded());

  // The login binding was saved, without the password in it.
  const std::string token = ReadFile(data_dir_ + "token");
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(token.find("alice-secret"), std::string::npos);

  // Unloading twice answers code 0 both times.
  EXPECT_EQ(helper().UnloadWorkspace(), "{}");
  EXPECT_EQ(helper().UnloadWorkspace(), "{}");
  EXPECT_FALSE(helper().IsWorkspaceLoaded());
  // With nothing loaded every command, known or not, answers so.
  for (const char* command : {"MarkForAdd", "NoSuchCommand"}) {
    auto answer = helper().ProcessRequest(command, "{}");
    EXPECT_EQ(answer->Code, ResultCode::Failed);
    EXPECT_EQ(answer->Msg, "Workspace not loaded.");
  }
}

TEST_F(HelperLoadTest, ReusesTheLoadedWorkspaceOnlyForTheSameSettings) {
  ASSERT_TRUE(Load());
  struct Case {
    const char* name;
    std::string json;
    bool reusable;
  };
  const std::string ws = R"("Workspace": "alice-desk")";
  const Case cases[] = {
      {"same, blanks not compared", "{" + ws + "}", true},
      {"workspace in other letters", R"({"Workspace": "ALICE-DESK"})", true},
      {"user in other letters", "{" + ws + R"(, "Username": "ALICE"})", true},
      {"same password", "{" + ws + R"(, "Password": "alice-secret"})", true},
      {"password in other letters", "{" + ws + R"(, "Password": "ALICE-SECRET"})", false},
      {"other workspace", R"({"Workspace": "other-desk"})", false},
      {"other server", "{" + ws + R"(, "ServerAddress": "127.0.0.1:1"})", false},
      {"other thumbprint", "{" + ws + R"(, "ServerCertificateSha256Thumbprint": "AB"})", false},
      {"trusted chain asked", "{" + ws + R"(, "ServerMustProvideTrustedCertificate": true})",
       false},
      {"client certificate asked", "{" + ws + R"(, "ClientCertificateThumbprint": "ab"})", false},
      {"no workspace", "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = Utils::DeserializeFromJsonString<LoadWorkspaceRequest>(c.json);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(helper().CanReuseLoadedWorkspace(*request), c.reusable);
  }
  helper().UnloadWorkspace();
  auto same = Utils::DeserializeFromJsonString<LoadWorkspaceRequest>("{" + ws + "}");
  EXPECT_FALSE(helper().CanReuseLoadedWorkspace(*same));
  // The helper keeps the last load's server, user, key and thumbprint for the next one.
  EXPECT_TRUE(Load("{" + ws + "}"));
}

// The process log's text: its file, or, when the file was removed, the open descriptor the log
// still writes through. Empty (a failure) when neither is there.
std::string ReadProcessLog() {
  const std::optional<fs::path> path = LogManager::Sink().path();
  if (!path) {
    ADD_FAILURE() << "the process log has no file";
    return {};
  }
  if (fs::exists(*path)) return ReadFile(*path);
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(fd.path(), link_ec).string() == path->string() + " (deleted)") {
      return ReadFile(fd.path());
    }
  }
  ADD_FAILURE() << "the process log " << *path << " cannot be read";
  return {};
}

TEST_F(HelperLoadTest, AFailedLoginLeavesTheWorkspaceLoadedAndALaterGoodLoginWorks) {
  LoadWorkspaceResult bad = helper().LoadWorkspace(LoadJson("wrong-password"));
  ASSERT_NE(bad.Code, ResultCode::Ok);
  ASSERT_TRUE(bad.Msg.has_value());
  EXPECT_FALSE(bad.Msg->empty());
  EXPECT_EQ(bad.Msg->find("wrong-password"), std::string::npos);
  EXPECT_TRUE(helper().IsWorkspaceLoaded());
  EXPECT_FALSE(fs::exists(data_dir_ + "token"));  // nothing saved for a failed login
  // The process log has the helper's lines, and no password in any line. The log may have
  // been configured by an earlier test of this process in a folder that is gone since: the
  // log keeps its file open, so it is read through that descriptor then.
  const std::string log = ReadProcessLog();
  EXPECT_NE(log.find("Attempting to load workspace 'alice-desk'"), std::string::npos);
  EXPECT_EQ(log.find("wrong-password"), std::string::npos);
  // While the logins fail, a command answers at once instead of waiting for the worker.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(helper().ProcessRequest("RefreshWorkspace", "")->Code, ResultCode::UserNotLoggedIn);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  ASSERT_TRUE(Load());
  EXPECT_NE(helper().ProcessRequest("RefreshWorkspace", "")->Code, ResultCode::UserNotLoggedIn);
}

TEST_F(HelperLoadTest, AWrongPasswordIsForgottenSoTheNextLoadWithoutOneSignsIn) {
  ASSERT_TRUE(Load());
  ASSERT_NE(helper().LoadWorkspace(LoadJson("wrong-password")).Code, ResultCode::Ok);
  // Neither the workspace that failed to sign in nor the wrong key is kept for the session: a
  // load that names no password signs in with the key that worked.
  const std::string plain = R"({"Workspace": "alice-desk"})";
  auto request = Utils::DeserializeFromJsonString<LoadWorkspaceRequest>(plain);
  ASSERT_TRUE(request.has_value());
  EXPECT_FALSE(helper().CanReuseLoadedWorkspace(*request));
  EXPECT_TRUE(Load(plain));
  EXPECT_TRUE(helper().CanReuseLoadedWorkspace(*request));
}

TEST_F(HelperLoadTest, RefusedLoadRequestsTouchNothingAndKeepTheLoadedWorkspace) {
  ASSERT_TRUE(Load());
  struct Case {
    const char* name;
    std::string json;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"not JSON", "nope", std::nullopt},
      {"not an object", "[1, 2]", std::nullopt},
      {"wrong member type", R"({"Workspace": 5})", std::nullopt},
      {"no workspace", "{}", "No workspace was specified"},
      {"blank workspace", R"({"Workspace": "  "})", "No workspace was specified"},
      {"parent folder", R"({"Workspace": "../x"})", "Invalid workspace name"},
      {"deeper parent", R"({"Workspace": "../../etc/passwd"})", "Invalid workspace name"},
      {"sub-folder", R"({"Workspace": "a/b"})", "Invalid workspace name"},
      {"dot", R"({"Workspace": "."})", "Invalid workspace name"},
      {"trailing dot", R"({"Workspace": "desk."})", "Invalid workspace name"},
  };
  const auto entries_before = std::distance(fs::directory_iterator(data_dir_ + "workspaces"), {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadWorkspaceResult r = helper().LoadWorkspace(c.json);
    EXPECT_EQ(r.Code, ResultCode::InvalidParameters);
    EXPECT_EQ(r.Msg, c.message);
    EXPECT_TRUE(helper().IsWorkspaceLoaded());
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir_ + "workspaces"), {}), entries_before);
  EXPECT_FALSE(fs::exists(dir() / "x"));
  EXPECT_FALSE(fs::exists(dir() / "data" / "x"));

  // A valid name without a saved description: refused when the description is read.
  LoadWorkspaceResult missing = helper().LoadWorkspace(
      R"({"Workspace": "no-such-desk", "ServerCertificateSha256Thumbprint": ")" + Thumbprint() +
      "\"}");
  EXPECT_EQ(missing.Code, ResultCode::InvalidParameters);
  ASSERT_TRUE(missing.Msg.has_value());
  EXPECT_NE(missing.Msg->find("Failed to setup workspace"), std::string::npos);
  EXPECT_FALSE(helper().IsWorkspaceLoaded());
}

TEST_F(HelperLoadTest, ALoadRewritesTheSavedBindingOnlyWhenItChangedOrAged) {
  const std::string path = data_dir_ + "token";
  const auto inode = [&path] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  ASSERT_TRUE(Load());
  const auto first = inode();
  ASSERT_NE(first, 0u);
  // Every save renames a new file into place: the same inode is the same file, not rewritten.
  helper().UnloadWorkspace();
  helper_ = std::make_unique<WorkspaceHelper>();
  helper_->Init();
  ASSERT_TRUE(Load(R"({"Workspace": "alice-desk"})"));
  EXPECT_EQ(inode(), first);

  // A binding saved over an hour ago is renewed, so that its expiry keeps moving with use.
  LogInTokenContents saved;
  std::optional<LogInToken> token = Utils::LoadFromLogInToken(&saved);
  ASSERT_TRUE(token.has_value());
  const int64_t aged = DateTime::UtcNow().ticks + Utils::kLogInTokenLifetimeTicks -
                       2 * Utils::kLogInTokenRenewAfterTicks;
  token->TimeStamp = aged;
  ASSERT_TRUE(Utils::SerializeToProtectedFile(*token, path).ok());
  const auto before_renewal = inode();
  ASSERT_TRUE(Load(R"({"Workspace": "alice-desk"})"));
  EXPECT_NE(inode(), before_renewal);
  token = Utils::LoadFromLogInToken(&saved);
  ASSERT_TRUE(token.has_value());
  EXPECT_GT(token->TimeStamp, aged);

  // A changed value is saved: a binding without the server's name gets it back.
  token->ServerName.reset();
  ASSERT_TRUE(Utils::SerializeToProtectedFile(*token, path).ok());
  ASSERT_TRUE(Load(R"({"Workspace": "alice-desk"})"));
  token = Utils::LoadFromLogInToken(&saved);
  ASSERT_TRUE(token.has_value());
  EXPECT_TRUE(token->ServerName.has_value());
}

TEST_F(HelperLoadTest, TheSavedBindingPinsOnlyItsOwnServerAndNothingLeftFailsClosed) {
  ASSERT_TRUE(Load());
  helper().UnloadWorkspace();
  // A fresh helper (a new process) with the saved binding: the same server is pinned by it.
  helper_ = std::make_unique<WorkspaceHelper>();
  helper_->Init();
  EXPECT_TRUE(Load(R"({"Workspace": "alice-desk"})"));
  helper().UnloadWorkspace();

  // Another endpoint gets neither the binding's key nor its thumbprint: with nothing to check
  // the server's certificate against, the load is refused before anything starts.
  helper_ = std::make_unique<WorkspaceHelper>();
  helper_->Init();
  LoadWorkspaceResult other =
      helper().LoadWorkspace(R"({"Workspace": "alice-desk", "ServerAddress": "localhost:)" +
                             std::to_string(server().ListenerPort()) + "\"}");
  EXPECT_EQ(other.Code, ResultCode::InvalidServerCertificate);
  EXPECT_FALSE(helper().IsWorkspaceLoaded());
}

TEST_F(HelperLoadTest, AskingForATrustedChainOnceKeepsItOn) {
  // The server's self-signed certificate is not trusted: a load that asks for a trusted chain
  // fails, and so does a later one that leaves the member out.
  LoadWorkspaceResult trusted = helper().LoadWorkspace(
      LoadJson("alice-secret", R"(, "ServerMustProvideTrustedCertificate": true)"));
  EXPECT_NE(trusted.Code, ResultCode::Ok);
  LoadWorkspaceResult later = helper().LoadWorkspace(LoadJson());
  EXPECT_NE(later.Code, ResultCode::Ok);
}

TEST_F(HelperLoadTest, SavedWorkspacesAreFoundByAPathInsideTheirRoot) {
  for (const auto& [name, root] : {std::pair<std::string, fs::path>{"outer-desk", dir() / "nest"},
                                   {"inner-desk", dir() / "nest" / "inner"}}) {
    WorkspaceDesc desc = testing::FixtureDescription(root);
    desc.Name = name;
    ASSERT_TRUE(Utils::SerializeAndSaveToFile(desc, data_dir_ + "workspaces/" + name + ".json",
                                              nullptr, true)
                    .ok());
  }
  const auto names = [](const GetAvailableWorkspacesResult& r) {
    std::set<std::string> out;
    for (const auto& d : *r.WorkspaceDescriptions) out.insert(d.Name.value_or(""));
    return out;
  };
  GetAvailableWorkspacesResult inside =
      helper().GetAvailableWorkspacesByPath((dir() / "nest" / "inner" / "a.txt").string());
  EXPECT_EQ(inside.Code, ResultCode::Ok);
  EXPECT_EQ(names(inside), (std::set<std::string>{"outer-desk", "inner-desk"}));
  EXPECT_EQ(names(helper().GetAvailableWorkspacesByPath((dir() / "nest").string())),
            (std::set<std::string>{"outer-desk"}));
  // Whole segments only: "nest2" is not inside "nest".
  EXPECT_TRUE(names(helper().GetAvailableWorkspacesByPath((dir() / "nest2").string())).empty());
  GetAvailableWorkspacesResult blank = helper().GetAvailableWorkspacesByPath("  ");
  EXPECT_EQ(blank.Code, ResultCode::InvalidParameters);
  EXPECT_TRUE(blank.WorkspaceDescriptions->empty());

  EXPECT_EQ(helper().GetAvailableWorkspacesByPath_S("nope"), R"({"Code":4294967295})");
  const std::string found = helper().GetAvailableWorkspacesByPath_S(
      R"({"ProjectPath": ")" + (dir() / "nest").string() + "\"}");
  EXPECT_NE(found.find("outer-desk"), std::string::npos);
  EXPECT_EQ(found.find("inner-desk"), std::string::npos);
  EXPECT_EQ(helper().GetWorkspaceStatusDetails(), std::nullopt);  // nothing loaded
}

// Each command answers Failed without a message for a name it does not know: names match
// exactly.
TEST_F(HelperCommandTest, CommandNamesMatchExactly) {
  ASSERT_TRUE(Load());
  for (const char* name : {"markforadd", "MARKFORADD", "MarkForAdd ", "", "Connect"}) {
    SCOPED_TRACE(name);
    auto answer = helper().ProcessRequest(name, "{}");
    EXPECT_EQ(answer->Code, ResultCode::Failed);
    EXPECT_FALSE(answer->Msg.has_value());
  }
  // The table's own name reaches the handler, which refuses the empty selection.
  EXPECT_EQ(helper().ProcessRequest("MarkForAdd", "{}")->Msg,
            "no files or directories were specified.");
}

TEST_F(HelperCommandTest, TheTargetChangelistIsCheckedBeforeThePaths) {
  ASSERT_TRUE(Load());
  struct Case {
    const char* clid;
    std::optional<std::string> refusal;  // none: accepted
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"0", std::nullopt},
      {" 0 ", std::nullopt},
      {"1042", std::nullopt},  // the fixture's numbered changelist
      {"abc", "invalid clid (expected an integer >= 0)."},
      {"-1", "invalid clid (expected an integer >= 0)."},
      {"+5", "invalid clid (expected an integer >= 0)."},
      {"CL-1042", "invalid clid (expected an integer >= 0)."},
      {"99999999999999999999999", "invalid clid (expected an integer >= 0)."},
      {"999", "changelist not found: 999"},
      {" 7 ", "changelist not found: 7"},
  };
  for (const char* command : {"MarkForAdd", "MarkForDelete", "MarkForEdit", "Move"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " CLID '" + c.clid + "'");
      // No files: an accepted changelist goes on to the missing-selection refusal.
      auto answer = helper().ProcessRequest(
          command, R"({"CLID": ")" + std::string(c.clid) +
                       (std::string(command) == "Move" ? R"(", "Destination": "b.txt"})" : "\"}"));
      EXPECT_EQ(answer->Code, ResultCode::InvalidParameters);
      if (c.refusal) {
        EXPECT_EQ(answer->Msg, *c.refusal);
      } else {
        EXPECT_NE(answer->Msg.value_or("").find("specified"), std::string::npos) << *answer->Msg;
      }
    }
  }
}

TEST_F(HelperCommandTest, BadParametersAreRefusedWithoutTouchingAFile) {
  ASSERT_TRUE(Load());
  const fs::path outside = dir() / "outside.txt";
  WriteFile(outside, "keep me");
  WriteFile(root_ / "a.txt", "mine");
  const std::string outside_list = List({outside.string()});
  std::string upper_root = root_.string();
  for (char& c : upper_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string escape_list = List({Path("../outside.txt")});
  struct Case {
    const char* command;
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {"MarkForAdd", "nope", "invalid request data."},
      {"MarkForAdd", "[]", "invalid request data."},
      {"MarkForAdd", "\"text\"", "invalid request data."},
      {"MarkForAdd", R"({"Files": "a.txt"})", "invalid request data."},
      {"MarkForAdd", R"({"Files": [1, 2]})", "invalid request data."},
      {"MarkForEdit", R"({"Lock": "yes"})", "invalid request data."},
      {"Revert", R"({"UnchangedOnly": 1})", "invalid request data."},
      {"MarkForDelete", R"({"CLID": 5})", "invalid request data."},
      {"Save", "[]", "invalid request data."},
      {"Move", "{", "invalid request data."},
      {"MarkForDelete", R"({"Files": )" + outside_list + "}",
       "path is outside the workspace: " + outside.string()},
      {"Revert", R"({"Files": )" + escape_list + "}",
       "path is outside the workspace: " + Path("../outside.txt")},
      {"MarkForEdit", R"({"Directories": ["/"]})", "path is outside the workspace: /"},
      {"Save", R"({"Files": )" + outside_list + "}",
       "path is outside the workspace: " + outside.string()},
      {"MarkForAdd", R"({"Files": [""], "Directories": []})",
       "no files or directories were specified."},
      {"Revert", "{}", "no files or directories were specified."},
      {"Save", R"({"Lock": true})", "no files were specified."},
      {"Move", R"({"Files": ["a.txt"]})", "destination is required."},
      {"Move", R"({"Files": ["a.txt"], "Destination": "  "})", "destination is required."},
      {"Move", R"({"Files": ["a.txt"], "Destination": ")" + outside.string() + "\"}",
       "destination is required."},
      {"Move", R"({"Files": ["a.txt"], "Destination": "../b.txt"})", "destination is required."},
      {"Move", R"({"Files": ["a.txt"], "Destination": ")" + root_.string() + "/\"}",
       "destination must be inside the workspace root."},
      {"Move", R"({"Files": ["a.txt"], "Destination": ")" + upper_root + "\"}",
       "destination must be inside the workspace root."},
      {"Move", R"({"Destination": "b.txt"})",
       "exactly one source file or directory must be specified."},
      {"Move", R"({"Files": ["a.txt"], "Directories": ["sub"], "Destination": "b.txt"})",
       "exactly one source file or directory must be specified."},
      {"Move", R"({"Files": [" "], "Destination": "b.txt"})",
       "a source file or directory must be specified."},
      {"Move", R"({"Files": )" + outside_list + R"(, "Destination": "b.txt"})",
       "source file must be inside the workspace."},
      {"Move", R"({"Directories": ["../.."], "Destination": "b"})",
       "source directory must be inside the workspace."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.json);
    auto answer = helper().ProcessRequest(c.command, c.json);
    EXPECT_EQ(answer->Code, ResultCode::InvalidParameters);
    EXPECT_EQ(answer->Msg, c.message);
  }
  EXPECT_EQ(ReadFile(outside), "keep me");
  EXPECT_EQ(ReadFile(root_ / "a.txt"), "mine");
}

// Commands fired from several threads while the worker reconciles a tree, and the progress
// getters polled meanwhile: under the sanitizers, no race and no crash.
TEST_F(HelperCommandTest, CommandsFromSeveralThreadsWhileTheWorkerReconciles) {
  for (int i = 0; i < 150; ++i) {
    WriteFile(root_ / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".txt"),
              std::string(i, 'x'));
  }
  ASSERT_TRUE(Load(LoadJson("alice-secret", R"(, "AutoReconcile": true)")));
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop) {
      (void)helper().GetWorkspaceStatusDetails();
      (void)helper().GetNumFailedWorkspaceGlobalMutexAcquisitions();
      std::this_thread::yield();
    }
  });
  const std::string files = List({Path("d1/f1.txt"), Path("d2/f2.txt"), Path("d1/f1.txt")});
  const std::pair<const char*, std::string> commands[] = {
      {"ReconcileStatus", ""},
      {"Save", R"({"Files": )" + files + "}"},
      {"MarkForEdit", R"({"Files": )" + files + "}"},
      {"RefreshWorkspace", "junk"},
  };
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        const auto& [name, json] = commands[(t + round) % 4];
        auto answer = helper().ProcessRequest(name, json);
        EXPECT_NE(answer, nullptr);
        EXPECT_NE(answer->Code, ResultCode::Exception) << answer->ToString();
      }
    });
  }
  for (auto& caller : callers) caller.join();
  stop = true;
  poller.join();
  EXPECT_EQ(helper().UnloadWorkspace(), "{}");
}

}  // namespace
}  // namespace vscm::testing_util
