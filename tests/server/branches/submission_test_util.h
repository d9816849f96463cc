// Helpers for submission tests against a real server with its in-process "FS-DEFAULT": a seeded
// storage (password users who may write the repository "Proj", FS-DEFAULT its primary file
// server), and a driver that marks files, submits them, pushes their contents on a data
// connection, waits for the recording and pulls revisions back, as a workspace would. Free of
// gtest, so that the crash host program uses it too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fileserver/node/vorlen_file_server.h"
#include "foundation/crypto/crypto.h"
#include "foundation/crypto/uid.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/files/file_persistence.h"
#include "protocol/client/data_transfer_client.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/model/user_database.h"
#include "server/fileservers/in_process_file_server.h"
#include "server/startup/vorlen_server.h"
#include "server/storage/server_state.h"

namespace vscm::testing_util {

struct SubmissionSeed {
  // Password users of the group "Users", which may write "Proj" (name, password).
  std::vector<std::pair<std::string, std::string>> Users = {{"alice", "alice-secret"}};
  // MaxRevisions of one file of "Proj/main" (path, maximum), when set.
  std::optional<std::pair<std::string, int32_t>> MaxRevisions;
  // Branches of "Proj" beside "main", each with a history of its own.
  std::vector<std::string> OtherBranches;
};

// Creates the storage of server "VORLEN" under `location`: the users, "FS-DEFAULT" bound to
// "Proj" as Primary, the rules and the description of "Proj" with its branch "main". False with
// `error` set when something could not be written.
inline bool SeedSubmissionServer(const std::filesystem::path& location, const SubmissionSeed& seed,
                                 std::string* error) {
  ServerState state;
  auto base = ServerPaths::BasePathFor(location.string(), "VORLEN");
  if (!base.ok()) return *error = base.status().message(), false;
  const ServerPaths paths = ServerPaths::ForBase(*base);
  if (Status s = state.Open(paths, "VORLEN"); !s.ok()) return *error = s.message(), false;
  UserDatabase& db = state.store().user_database();
  const auto add_user = [&](const std::string& name, const std::string& password,
                            const std::string& group) {
    if (db.FindUserGroupByName(group) == nullptr) (void)db.CreateUserGroup(group);
    (void)db.CreateUser(name, name, "Password", group, {group}, false, std::nullopt, false);
    state.store().SetUserKey(VorlenStringExtension::VorlenHashCode(name),
                             *Crypto::GenerateVorlenKey(password));
  };
  add_user("FS-DEFAULT", "unused", std::string(UserDatabase::kFileServersGroupName));
  for (const auto& [name, password] : seed.Users) add_user(name, password, "Users");
  FileServerDatabase& fsdb = state.store().file_server_database();
  FileServerInfo info;
  info.Name = "FS-DEFAULT";
  info.Endpoints = {"127.0.0.1:9"};
  (void)fsdb.AddFileServer(std::move(info));
  (void)fsdb.SetFileServerAccessToRepository("FS-DEFAULT", "Proj", FileServerAccess::Primary);
  RepositoryRules repo;
  repo.Name = "Proj";
  repo.AccessPerGroup.insert_or_assign(VorlenStringExtension::VorlenHashCode("Users"),
                                       AccessLevel::Write);
  BranchRules main;
  main.Name = "main";
  if (seed.MaxRevisions) {
    FileRules file;
    file.MaxRevisions = seed.MaxRevisions->second;
    main.Files.insert_or_assign(Utils::GenerateUID(seed.MaxRevisions->first), file);
  }
  repo.Branches.insert_or_assign(VorlenStringExtension::VorlenHashCode("main"), main);
  state.store().rules().Repositories.insert_or_assign(VorlenStringExtension::VorlenHashCode("Proj"),
                                                      repo);
  RepositoryDesc desc;
  desc.Name = "Proj";
  BranchDesc b;
  b.Name = "main";
  b.RepositoryName = "Proj";
  b.ParentBranchName = "root";
  desc.Branches.push_back(b);
  for (const std::string& name : seed.OtherBranches) {
    b.Name = name;
    desc.Branches.push_back(b);
  }
  const bool saved =
      state.store().SaveUserDatabase() && state.store().SaveUserKeys() &&
      state.store().SaveFileServerDatabase() && state.store().SaveRules() &&
      Utils::SerializeAndSaveToFile(desc, paths.RepositoryDescription("Proj"), nullptr, true).ok();
  if (!saved) *error = "the seeded storage could not be written";
  return saved;
}

// The parameters of the secondary file server "FS-TWO" (password "pw2") that
// SeedSecondaryFileServer adds, kept under `location` and linking to `server`.
inline VorlenFileServerParams SecondaryFileServerParams(
    const VorlenServer& server, const std::filesystem::path& location,
    std::shared_ptr<const Certificate> own_certificate) {
  VorlenFileServerParams p;
  p.Name = "FS-TWO";
  p.Password = "pw2";
  p.OwnEndPoint = "localhost:0";
  p.ServerEndPoint = "127.0.0.1:" + std::to_string(server.ListenerPort());
  p.ServerSha256Thumbprint = server.certificate()->Sha256Thumbprint();
  p.Location = location.string();
  p.OwnCertificate = std::move(own_certificate);
  return p;
}

// Adds to that storage the secondary file server `name` (its user in "FileServers" with
// `password`, which may read "Proj"), and binds "FS-DEFAULT" to its data listener on
// `primary_port`, so that the secondary finds the primary through the database.
inline bool SeedSecondaryFileServer(const std::filesystem::path& location, const std::string& name,
                                    const std::string& password, int primary_port,
                                    std::string* error) {
  ServerState state;
  auto base = ServerPaths::BasePathFor(location.string(), "VORLEN");
  if (!base.ok()) return *error = base.status().message(), false;
  if (Status s = state.Open(ServerPaths::ForBase(*base), "VORLEN"); !s.ok()) {
    return *error = s.message(), false;
  }
  FileServerDatabase& fsdb = state.store().file_server_database();
  for (FileServerInfo& info : fsdb.FileServers) {
    if (info.Name == "FS-DEFAULT") info.Endpoints = {"127.0.0.1:" + std::to_string(primary_port)};
  }
  FileServerInfo secondary;
  secondary.Name = name;
  secondary.Endpoints = {"127.0.0.1:9"};
  const std::string group(UserDatabase::kFileServersGroupName);
  auto* rules =
      state.store().rules().Repositories.Find(VorlenStringExtension::VorlenHashCode("Proj"));
  if (!fsdb.AddFileServer(std::move(secondary)).IsOk() ||
      !fsdb.SetFileServerAccessToRepository(name, "Proj", FileServerAccess::Secondary).IsOk() ||
      !state.store()
           .user_database()
           .CreateUser(name, name, "Password", group, {group}, false, std::nullopt, false)
           .IsOk() ||
      rules == nullptr) {
    return *error = "the secondary file server could not be added", false;
  }
  state.store().SetUserKey(VorlenStringExtension::VorlenHashCode(name),
                           *Crypto::GenerateVorlenKey(password));
  rules->AccessPerGroup.insert_or_assign(VorlenStringExtension::VorlenHashCode(group),
                                         AccessLevel::Read);
  const bool saved = state.store().SaveFileServerDatabase() && state.store().SaveUserDatabase() &&
                     state.store().SaveUserKeys() && state.store().SaveRules();
  if (!saved) *error = "the seeded storage could not be written";
  return saved;
}

// A server of that storage started on system-chosen ports (the in-process file server's data
// listener on `default_file_server_port` when given, with `options` when given); null (with
// `error` set) when it did not report Running within a minute.
inline std::unique_ptr<VorlenServer> StartSubmissionServer(const std::filesystem::path& location,
                                                           std::string* error,
                                                           int default_file_server_port = 0,
                                                           VorlenServerOptions options = {}) {
  struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<VorlenServerStatus> status;
  };
  auto outcome = std::make_shared<Outcome>();
  auto server = std::make_unique<VorlenServer>(std::move(options));
  server->add_OnStatusChanged([outcome](VorlenServerStatus s, const std::optional<std::string>&) {
    if (s != VorlenServerStatus::Running && s != VorlenServerStatus::ErrorInitializing) return;
    std::lock_guard lock(outcome->mu);
    if (!outcome->status) outcome->status = s;
    outcome->cv.notify_all();
  });
  VorlenServer::InitParams params;
  params.ServerName = "VORLEN";
  params.ServerLocation = location.string();
  params.DefaultFileServerLocation = (location / "FS-DEFAULT").string();
  params.ServerPort = 0;
  params.DefaultFileServerPort = default_file_server_port;
  server->Initialize(params);
  std::unique_lock lock(outcome->mu);
  outcome->cv.wait_for(lock, std::chrono::seconds(60), [&] { return outcome->status.has_value(); });
  if (outcome->status != VorlenServerStatus::Running) {
    *error = "the server did not start";
    return nullptr;
  }
  return server;
}

// A pending operation of the workspace "ws-one" as a workspace sends it.
inline FileOperation WorkspaceOp(const std::string& verb, const std::string& path) {
  return FileOperation("Proj", "main", 7, "ws-one", path, Utils::GenerateUID(path), verb, 1);
}

// Drives submissions of one user of "Proj/main" through the real client and a data connection.
class SubmitDriver {
 public:
  // What one submission came to.
  struct Outcome {
    ResultCode Submitted = ResultCode::Failed;  // the submission's answer
    ResultCode Pushed = ResultCode::Ok;         // the data connection's end (Ok without push)
    ResultCode Actual = ResultCode::Failed;     // the progress query's last ActualResult
    uint64_t ChangeListId = 0;
    // Wall-clock seconds of the submission request, the upload and the wait for the recording.
    double SubmitSeconds = 0, PushSeconds = 0, RecordSeconds = 0;
    // For AddAndSubmit: the operations marked and how long that took.
    size_t Marked = 0;
    double MarkSeconds = 0;
  };

  // `source` holds the workspace's files: a repository path "/a/b" lies at source/"a/b".
  SubmitDriver(VorlenServer& server, std::filesystem::path source)
      : server_(&server),
        source_(std::move(source)),
        certificate_(std::make_shared<const Certificate>(
            Certificate::CreateSelfSigned("SubmitDriver").value())) {}
  // The same for a server of another process: its endpoint and certificate thumbprint, and
  // the data listener of its FS-DEFAULT.
  SubmitDriver(std::string endpoint, std::string thumbprint, int file_server_port,
               std::filesystem::path source)
      : endpoint_(std::move(endpoint)),
        thumbprint_(std::move(thumbprint)),
        source_(std::move(source)),
        certificate_(std::make_shared<const Certificate>(
            Certificate::CreateSelfSigned("SubmitDriver").value())),
        port_(file_server_port) {}

  // Signs in over loopback, presenting the certificate the data connections present too.
  bool Connect(const std::string& user, const std::string& password) {
    client_ = std::make_unique<VorlenClient>();
    client_->Initialize(
        "test", server_ ? "127.0.0.1:" + std::to_string(server_->ListenerPort()) : endpoint_);
    auto r = client_->Login(
        user, *Crypto::GenerateVorlenKey(password), false, certificate_, nullptr, {}, 0,
        server_ ? server_->certificate()->Sha256Thumbprint() : thumbprint_, nullptr);
    return r && r->Code == ResultCode::Ok;
  }
  VorlenClient& client() { return *client_; }
  // The certificate the sign-in and the data connections present.
  const std::shared_ptr<const Certificate>& certificate() const { return certificate_; }

  // The data listener of the in-process file server once its link to the server is up; 0
  // when it does not come within a minute.
  int WaitForFileServer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server_ != nullptr && std::chrono::steady_clock::now() < deadline) {
      auto* in_process = dynamic_cast<InProcessFileServer*>(server_->default_file_server());
      bool linked = false;
      {
        MutexLock lock(server_->file_servers().mutex());
        linked = server_->file_servers().GetFSConnectionByName("FS-DEFAULT") != nullptr;
      }
      if (in_process != nullptr && linked) return port_ = in_process->node().ListenerPort();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return server_ != nullptr ? 0 : port_;
  }

  // Writes a workspace file.
  void Write(const std::string& path, const std::string& content) {
    const std::filesystem::path file = source_ / path.substr(1);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  // Marks the operations pending; their ids in order (empty when refused).
  std::vector<uint64_t> Mark(std::vector<FileOperation> ops) {
    FileOperationList list;
    list.FileOps = std::move(ops);
    auto r = client_->FileOp("Proj", "main", list);
    std::vector<uint64_t> ids;
    if (!r || r->Code != ResultCode::Ok || !r->FileOpsToAdd) return ids;
    for (const FileOperation& op : *r->FileOpsToAdd) ids.push_back(op.SID);
    return ids;
  }

  // Submits pending operations (id, revision to create, workspace path or "" for none), pushes
  // what the contract asks for and polls until the recording ends (a minute at most).
  Outcome Submit(const std::vector<std::tuple<uint64_t, uint32_t, std::string>>& entries,
                 const std::string& description = "submitted by a test") {
    std::vector<FileOperationSubmitInfo> infos;
    for (const auto& [id, revision, path] : entries) {
      FileOperationSubmitInfo info;
      info.OperationId = id;
      info.Revision = revision;
      if (!path.empty()) info.FileSize = std::filesystem::file_size(source_ / path.substr(1));
      infos.push_back(info);
    }
    Outcome out;
    using Clock = std::chrono::steady_clock;
    const auto seconds_since = [](Clock::time_point t) {
      return std::chrono::duration<double>(Clock::now() - t).count();
    };
    auto phase = Clock::now();
    auto submitted = client_->SubmitFileOperations("ws-one", "Proj", "main", description, infos);
    // A server of another process says Running before its FS-DEFAULT has linked: until then a
    // submission is refused with FileServerNotAvailable and is simply asked again.
    const auto link_deadline = Clock::now() + std::chrono::seconds(60);
    while (server_ == nullptr && submitted &&
           submitted->Code == ResultCode::FileServerNotAvailable && Clock::now() < link_deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      submitted = client_->SubmitFileOperations("ws-one", "Proj", "main", description, infos);
    }
    out.SubmitSeconds = seconds_since(phase);
    out.Submitted = submitted ? submitted->Code : ResultCode::Failed;
    if (!submitted || submitted->Code != ResultCode::Ok) return out;
    out.ChangeListId = submitted->AssignedId;
    if (!submitted->FTContract) {
      out.Actual = ResultCode::Ok;
      return out;
    }
    const FileServerPushContractRequest& contract = *submitted->FTContract;
    phase = Clock::now();
    out.Pushed = Push(contract);
    out.PushSeconds = seconds_since(phase);
    phase = Clock::now();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      auto p = client_->QuerySubmissionProgress("Proj", "main", contract.Id);
      out.Actual = p ? p->ActualResult : ResultCode::Failed;
      if (out.Actual != ResultCode::FileTransferContinue) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    out.RecordSeconds = seconds_since(phase);
    return out;
  }

  // Marks every path as a new file (revision 1) in one request, then submits them all.
  Outcome AddAndSubmit(const std::vector<std::string>& paths, const std::string& description) {
    std::vector<FileOperation> adds;
    for (const std::string& p : paths) adds.push_back(WorkspaceOp("add", p));
    const auto start = std::chrono::steady_clock::now();
    const std::vector<uint64_t> ids = Mark(std::move(adds));
    const double mark =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::tuple<uint64_t, uint32_t, std::string>> entries;
    for (size_t i = 0; i < ids.size() && i < paths.size(); ++i) {
      entries.emplace_back(ids[i], 1, paths[i]);
    }
    Outcome out = ids.size() == paths.size() ? Submit(entries, description) : Outcome();
    out.Marked = ids.size();
    out.MarkSeconds = mark;
    return out;
  }

  // Uploads what the contract names on a data connection; the file server's last code.
  ResultCode Push(const FileServerPushContractRequest& contract) {
    FileServerAuthPush auth;
    auth.User = client_->UserName();
    auth.ContractId = contract.Id;
    DataTransferClient data("127.0.0.1", port_, certificate_, auth,
                            contract.FileServerCertificateSha256Thumbprint);
    return data.connected() ? data.Push(contract, source_) : ResultCode::Failed;
  }

  // Asks for one revision of a file and pulls it; the content when it came, with the answer
  // in `answer` either way.
  std::optional<std::string> Pull(const std::string& path, uint32_t revision,
                                  std::shared_ptr<RequestPullFilesResult>* answer = nullptr) {
    RevisionsByUID wanted;
    wanted.insert_or_assign(Utils::GenerateUID(path), revision);
    auto r = client_->RequestPullFiles("Proj", "main", "FS-DEFAULT", wanted);
    if (answer) *answer = r;
    if (!r || r->Code != ResultCode::Ok || !r->UIDsToRetrieve || r->UIDsToRetrieve->empty()) {
      return std::nullopt;
    }
    FileServerAuthPull auth;
    auth.User = client_->UserName();
    auth.ContractId = r->SessionId;
    DataTransferClient data("127.0.0.1", port_, certificate_, auth,
                            r->FileServerCertificateSha256Thumbprint);
    const std::filesystem::path target = source_.parent_path() / "pulled.bin";
    if (!data.connected() || data.Pull(r->SessionId, {target}) != ResultCode::Ok) {
      return std::nullopt;
    }
    std::ifstream in(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Every changelist of the branch, paging from the first.
  std::vector<ChangeList> History() {
    std::vector<ChangeList> all;
    uint64_t start = 0;
    for (;;) {
      auto page = client_->RequestChangeLists("Proj", "main", start);
      if (!page || page->Code != ResultCode::Ok || !page->ChangeLists ||
          page->ChangeLists->empty()) {
        return all;
      }
      for (ChangeList& cl : *page->ChangeLists) all.push_back(std::move(cl));
      start = all.back().Id;
    }
  }

 private:
  VorlenServer* server_ = nullptr;  // null for a server of another process
  std::string endpoint_;
  std::string thumbprint_;
  std::filesystem::path source_;
  std::shared_ptr<const Certificate> certificate_;
  std::unique_ptr<VorlenClient> client_;
  int port_ = 0;
};

}  // namespace vscm::testing_util
