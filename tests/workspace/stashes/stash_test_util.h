// Helpers of the stash and attachment suites: a real server with its in-process file server,
// users "alice" and "bob" of the group that may write "Proj", alice's workspace "desk" signed
// in to it, and the requests the suites send (marking into a changelist of its own, submitting,
// stashing, retrieving) queued on the workspace as the helper queues them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/crypto/uid.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/values/guid.h"
#include "tests/workspace/submit/submit_test_util.h"

namespace vscm::testing {

inline constexpr char kViewer[] = "bobby";
inline constexpr char kViewerPassword[] = "bobby-secret";

class StashFixture : public ::testing::Test {
 protected:
  using ResultPtr = std::shared_ptr<const VorlenResult>;

  void SetUp() override {
    ASSERT_TRUE(UseDataDirectoryBelow(dir_.path()));
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(desk_.Start(server_, "desk", Root(desk_), FileServer()));
  }
  void TearDown() override { Text::SetCurrentUICulture(std::nullopt); }

  std::string FileServer() const { return "127.0.0.1:" + std::to_string(server_.FileServerPort()); }
  std::filesystem::path Root(const SubmitWorkspace& ws) const { return dir_ / ("root-" + Key(ws)); }
  // Starts a further workspace of `user` named `name`, its file server at `file_server`.
  ::testing::AssertionResult StartOther(SubmitWorkspace& ws, const std::string& name,
                                        const std::string& user, const std::string& password,
                                        const std::string& file_server) {
    names_[&ws] = name;
    return ws.Start(server_.Endpoint(), server_.server().certificate()->Sha256Thumbprint(), name,
                    Root(ws), file_server, user, password);
  }
  void Write(SubmitWorkspace& ws, const std::string& name, const std::string& content) {
    WriteBytes(Root(ws) / name.substr(1), content);
  }
  std::string Read(SubmitWorkspace& ws, const std::string& name) {
    return ReadBytes(Root(ws) / name.substr(1));
  }
  static ResultCode CodeOf(const ResultPtr& r) { return r ? r->Code : ResultCode::Failed; }
  static uint64_t Uid(const std::string& name) { return Utils::GenerateUID(name); }

  // Marks the files (or, with none, every file below the root) into `cl`, or into a new
  // changelist described "work" when `cl` is none.
  template <class R>
  ResultPtr Mark(SubmitWorkspace& ws, std::vector<uint64_t> files,
                 std::optional<WorkspaceCL> cl = std::nullopt) {
    auto request = std::make_shared<R>();
    if (files.empty()) {
      request->Directories = {0};
    } else {
      request->Files = std::move(files);
    }
    request->WorkspaceCL = std::move(cl);
    request->Description = "work";
    return ws.Run(request);
  }
  // Adds and submits the files, then refreshes.
  void SubmitTree(SubmitWorkspace& ws, const std::map<std::string, std::string>& tree) {
    for (const auto& [name, content] : tree) Write(ws, name, content);
    ASSERT_EQ(CodeOf(Mark<RequestMarkForAdd>(ws, {}, ws.GetWorkspaceCL(0))), ResultCode::Ok);
    ASSERT_EQ(CodeOf(ws.SubmitFiles({}, {0})), ResultCode::Ok);
    ASSERT_EQ(CodeOf(Refresh(ws)), ResultCode::Ok);
  }
  ResultPtr Refresh(SubmitWorkspace& ws) {
    return ws.Run(std::make_shared<RequestRefreshWorkspace>());
  }
  ResultPtr SyncAll(SubmitWorkspace& ws) {
    auto request = std::make_shared<RequestSyncToRevision>();
    request->Directories = {0};
    request->ChangeListId = ws.Description().MostRecentCLID;
    return ws.Run(request);
  }
  std::shared_ptr<const StashChangeListResult> Stash(SubmitWorkspace& ws, const WorkspaceCL& cl,
                                                     bool local,
                                                     std::optional<std::string> guid = {},
                                                     bool replace = false,
                                                     std::vector<int32_t> viewers = {}) {
    auto request = std::make_shared<RequestStashChangeList>();
    request->ChangeList = cl;
    request->StashGUID = guid ? *guid : Guid::NewGuid().ToString();
    request->Description = "stashed work";
    request->IsLocal = local;
    request->ReplaceExistingStash = replace;
    request->Viewers = std::move(viewers);
    return std::dynamic_pointer_cast<const StashChangeListResult>(ws.Run(request));
  }
  // Retrieves `revision` of `stash` (the stash itself when none) into `bound`, or into a new
  // changelist when none.
  ResultPtr Retrieve(SubmitWorkspace& ws, const StashChangeList& stash,
                     std::optional<WorkspaceCL> bound = std::nullopt,
                     const StashChangeList* revision = nullptr) {
    auto request = std::make_shared<RequestRetrieveStash>();
    request->Stash = stash;
    request->Revision = revision ? *revision : stash;
    request->IsLocal = stash.IsLocal;
    request->BoundChangeList = std::move(bound);
    return ws.Run(request);
  }
  // The remote stash cache brought up to the server's list, on the worker.
  ResultCode UpdateRemote(SubmitWorkspace& ws) {
    ResultCode code = ResultCode::Failed;
    ws.OnWorker([&](Request&) { code = ws.UpdateActiveRemoteStashes().Code; });
    return code;
  }
  // The local workspace's pending operations: repository name -> kind.
  std::map<std::string, std::string> LocalOps(SubmitWorkspace& ws) {
    std::map<std::string, std::string> ops;
    ws.OnWorker([&](Request&) {
      for (uint64_t wuid : ws.Index().GetListOfWorkspaceFileWUIDS()) {
        for (const auto& op : ws.GetAllLocalFileOpsForWUID(wuid)) {
          ops[op->F.value_or("")] = op->Op.value_or("");
        }
      }
    });
    return ops;
  }
  // The numbered changelist holding `name`'s operation.
  std::optional<WorkspaceCL> ChangeListOf(SubmitWorkspace& ws, const std::string& name) {
    return ws.GetWorkspaceCLContainingFile(Uid(name));
  }
  std::filesystem::path StashRoot(const std::string& user) const {
    return dir_ / "data" / "stashes" / user / "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
  }
  static int32_t UserId(const std::string& name) {
    return VorlenStringExtension::VorlenHashCode(name);
  }

  testing_util::TempDir dir_;
  SubmitServer server_{dir_ / "server",
                       {{kSubmitUser, kSubmitPassword}, {kViewer, kViewerPassword}}};
  SubmitWorkspace desk_;

 private:
  std::string Key(const SubmitWorkspace& ws) const {
    if (&ws == &desk_) return "desk";
    auto it = names_.find(&ws);
    return it == names_.end() ? "other" : it->second;
  }
  std::map<const SubmitWorkspace*, std::string> names_;
};

}  // namespace vscm::testing
