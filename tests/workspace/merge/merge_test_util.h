// Helpers of the merge-resolution suites: the hosted workspace of the marking suites with a
// branch history built through the real server (edits, deletes, adds, moves and renames of
// letter case submitted by another workspace of alice), the workspace's current revision of a
// file set as a sync would leave it, workspace changelists to hold sessions, and the session
// requests run on the worker.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/workspace/marking/hosted_workspace_test_util.h"
#include "workspace/merge/merge_session_store.h"

namespace vscm::testing {

using Session = MergeResolutionSession;
using SessionItem = MergeResolutionSessionItem;

// Writes an executable shell script (a merge or compare tool of a test); its path.
inline std::string WriteToolScript(const std::filesystem::path& path, const std::string& body) {
  testing_util::WriteFile(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

// Tools that run until the test lets them go: each waits for a release file, then leaves an end
// mark, so a test sees whether a wait ended before its program did without timing either. A
// wait that wrongly holds on to the program is let go after a minute, so its test fails on the
// end mark instead of hanging.
class HeldTools {
 public:
  explicit HeldTools(std::filesystem::path dir)
      : release_(dir / "release"), ended_(dir / "ended"), guard_([this] {
          std::unique_lock lock(mu_);
          cv_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
          testing_util::WriteFile(release_, "");
        }) {}
  ~HeldTools() {
    Release();
    guard_.join();
  }
  HeldTools(const HeldTools&) = delete;
  HeldTools& operator=(const HeldTools&) = delete;

  std::string Write(const std::filesystem::path& path) const {
    return WriteToolScript(path, "while [ ! -e '" + release_.string() +
                                     "' ]; do sleep 0.02; done\ntouch '" + ended_.string() + "'\n");
  }
  bool AnyEnded() const { return std::filesystem::exists(ended_); }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  const std::filesystem::path release_, ended_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::thread guard_;  // last: it reads the members above
};

class MergeSessionTest : public HostedWorkspaceTest {
 protected:
  // One change of a submitted changelist.
  struct Step {
    Step(std::string v, std::string p, std::string c = "", std::string t = "")
        : verb(std::move(v)), path(std::move(p)), content(std::move(c)), to(std::move(t)) {}
    std::string verb;  // "add", "edit", "delete", "move" (path -> to) or "rename" (of case)
    std::string path;
    std::string content;  // the new content of an add or edit
    std::string to;       // the destination of a move, the new spelling of a rename
  };

  // /doc/b.txt edited on the branch while the workspace, at revision 1, opened it for edit in
  // a new changelist: an advance to the latest revision has one file to merge. Answers that
  // changelist.
  uint64_t EditBehindHead() {
    SubmitChange({{"edit", "/doc/b.txt", "bravo two"}});
    ApplyServerHistory();
    SetCurrent("/doc/b.txt", 1);
    const uint64_t cl = NewChangelist();
    auto edit = std::make_shared<RequestMarkForEdit>();
    edit->Files = {Uid("/doc/b.txt")};
    edit->WorkspaceCL = ws_->GetWorkspaceCL(cl);
    EXPECT_EQ(CodeOf(Run(edit)), ResultCode::Ok);
    return cl;
  }

  // A pending operation of this workspace on `path`, recorded at the server and fetched back.
  void MarkLocal(const std::string& verb, const std::string& path, uint32_t revision) {
    FileOperation op("Proj", "main", ws_->Links().Links().front()->UID(), kHostedWorkspace, path,
                     Uid(path), verb, revision);
    ASSERT_EQ(driver_->Mark({op}).size(), 1u) << verb << " " << path;
  }
  // Fetches this workspace's pending operations (a refresh that worked answers nothing).
  void FetchLocal() { EXPECT_EQ(Run(std::make_shared<RequestRefreshFileOperations>()), nullptr); }
  // Fetches them and puts their files into changelist `cl`.
  void CollectLocal(uint64_t cl, const std::vector<std::string>& paths) {
    FetchLocal();
    auto move = std::make_shared<RequestMoveFileOpsToWorkspaceCL>();
    for (const std::string& p : paths) move->Files.push_back(Uid(p));
    move->WorkspaceCL = ws_->GetWorkspaceCL(cl);
    ASSERT_EQ(CodeOf(Run(move)), ResultCode::Ok);
  }

  // Submits the steps as one changelist of another workspace of alice; its id. Revisions follow
  // each file's history as this fixture submitted it (the seeded depot files are at 1).
  uint64_t SubmitChange(const std::vector<Step>& steps) {
    std::vector<FileOperation> ops;
    std::vector<std::pair<uint32_t, std::string>> revisions;  // per operation: created, pushed
    for (const Step& s : steps) {
      if (s.verb == "move") {
        FileOperation del = testing_util::WorkspaceOp("delete", s.path);
        FileOperation add = testing_util::WorkspaceOp("add", s.to);
        del.MD = ChangeList::MoveInformation{"main", s.to, add.RUID, 1};
        add.MS = ChangeList::MoveInformation{"main", s.path, del.RUID, Revision(s.path)};
        ops.push_back(del);
        revisions.emplace_back(Next(s.path), "");
        ops.push_back(add);
        revisions.emplace_back(Next(s.to), s.to);
        driver_->Write(s.to, ReadSource(s.path));
        continue;
      }
      if (s.verb == "rename") {
        // An edit of the unchanged content carrying the new spelling; one history, one UID.
        FileOperation edit = testing_util::WorkspaceOp("edit", s.path);
        const uint32_t revision = Next(s.path);
        edit.MD = ChangeList::MoveInformation{"main", s.to, edit.RUID, revision};
        ops.push_back(edit);
        revisions.emplace_back(revision, s.path);
        revision_[s.to] = revision;
        continue;
      }
      ops.push_back(testing_util::WorkspaceOp(s.verb, s.path));
      const bool pushed = s.verb != "delete";
      revisions.emplace_back(Next(s.path), pushed ? s.path : "");
      if (pushed) driver_->Write(s.path, s.content);
    }
    const std::vector<uint64_t> ids = driver_->Mark(ops);
    EXPECT_EQ(ids.size(), ops.size()) << "the server refused the marking";
    std::vector<std::tuple<uint64_t, uint32_t, std::string>> entries;
    for (size_t i = 0; i < ids.size(); ++i) {
      entries.emplace_back(ids[i], revisions[i].first, revisions[i].second);
    }
    const auto outcome = driver_->Submit(entries, "a change of the branch");
    EXPECT_EQ(outcome.Actual, ResultCode::Ok);
    return outcome.ChangeListId;
  }
  // The revision this fixture last submitted of a file (1 for a seeded one).
  uint32_t Revision(const std::string& path) {
    if (auto it = revision_.find(path); it != revision_.end()) return it->second;
    return DepotFiles().contains(path) ? revision_[path] = 1 : 0;
  }
  uint32_t Next(const std::string& path) { return revision_[path] = Revision(path) + 1; }
  std::string ReadSource(const std::string& path) {
    std::ifstream in(dir_ / "seed" / path.substr(1), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The workspace's current revision of the file, as a sync to it leaves it.
  void SetCurrent(const std::string& path, uint32_t revision) {
    OnWorker([&] {
      WorkspaceFile* file = ws_->Index().GetWorkspaceFileByWUID(Uid(path));
      ASSERT_NE(file, nullptr) << path;
      ASSERT_TRUE(ws_->Index().SetCurrentFileRevisionNumberByWorkspaceFile(*file, revision));
    });
  }
  // A new numbered workspace changelist; its id.
  uint64_t NewChangelist() {
    const uint64_t id = next_cl_++;
    ws_->CreateWorkspaceCL(id, "holds a merge session");
    return id;
  }

  std::shared_ptr<RequestCreateMergeResolutionSession> Create(MergeResolutionSessionSourceType type,
                                                              uint64_t cl, uint64_t source = 0,
                                                              std::vector<std::string> files = {}) {
    auto request = std::make_shared<RequestCreateMergeResolutionSession>();
    request->SourceType = type;
    request->WorkspaceCLId = cl;
    request->SourceChangeListId = source;
    for (const std::string& f : files) request->Files.push_back(Uid(f));
    last_create_ = Run(request);
    return request;
  }
  // The undo of changelist `source` into a new changelist, as the undo of a revision opens it.
  std::shared_ptr<RequestCreateMergeResolutionSession> Undo(uint64_t source,
                                                            std::vector<std::string> files = {}) {
    auto request = Create(MergeResolutionSessionSourceType::ReverseCherryPick, NewChangelist(),
                          source, std::move(files));
    return request;
  }
  std::vector<Session> List() {
    auto request = std::make_shared<RequestGetMergeResolutionSessions>();
    EXPECT_EQ(CodeOf(Run(request)), ResultCode::Ok);
    return request->Sessions;
  }
  // Changes the stored session on the worker, as an item operation would, and saves.
  void EditSession(const Guid& id, const std::function<void(Session&)>& edit) {
    OnWorker([&] {
      MergeResolutionSessionStore& store = ws_->MergeSessions();
      std::lock_guard lock(store.Lock());
      Session* session = store.FindMergeResolutionSessionByIdLocked(id);
      ASSERT_NE(session, nullptr);
      edit(*session);
      MergeResolutionSessionStore::RecalculateMergeResolutionSessionStats(session);
      store.SaveMergeResolutionSessions();
    });
  }
  // Another process replaces `from` by `to` in the stored sessions file (a path written
  // there); waits until the workspace has read the file back.
  void RewriteStoredSessions(const std::string& from, const std::string& to) {
    const std::filesystem::path file = MergeFolder() / "sessions.json";
    std::string text = testing_util::ReadFile(file);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    const auto written = std::filesystem::last_write_time(file);
    testing_util::WriteFile(file, text);
    std::filesystem::last_write_time(file, written + std::chrono::seconds(2));
    ASSERT_TRUE(WaitFor([&] { return !ws_->MergeSessions().ChangedOnDisk(); }));
  }
  // Resolves the item as a merge would: Resolved with the workspace file's fingerprint now.
  void Resolve(const Guid& session, size_t index,
               MergeResolutionStrategy strategy = MergeResolutionStrategy::ThreeWay) {
    EditSession(session, [&](Session& s) {
      SessionItem& item = *(*s.Items)[index];
      item.Status = MergeResolutionItemStatus::Resolved;
      item.StrategyUsed = strategy;
      auto path = ws_->MergeSessions().ItemFiles().GetMergeResolutionWorkspaceContentPath(item);
      ASSERT_TRUE(path);
      ASSERT_TRUE(ws_->MergeSessions().ItemFiles().TryCaptureFileFingerprint(
          *path, item.ResolvedSourceMD5, item.ResolvedSourceFileSize));
    });
  }

  std::filesystem::path MergeFolder() const {
    return dir_ / "data" / "workspaces" / kHostedWorkspace / "merge-sessions";
  }
  std::filesystem::path CheckpointFolder(const Guid& id) const {
    return MergeFolder() / "checkpoints" / id.ToString();
  }
  static const MergeResolutionPlanSnapshot& Active(const Session& s) {
    const MergeResolutionPlanSnapshot* active = MergeResolutionPlanning::ActiveSnapshot(s);
    EXPECT_NE(active, nullptr);
    static const MergeResolutionPlanSnapshot kNone;
    return active ? *active : kNone;
  }
  static const MergeResolutionPlanItem& PlanOf(const Session& s, size_t index) {
    return *(*Active(s).Items)[index];
  }

  ResultPtr last_create_;
  std::map<std::string, uint32_t> revision_;
  uint64_t next_cl_ = 9001;
};

}  // namespace vscm::testing
