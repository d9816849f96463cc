// The file server's replication: in a connected cycle that needs it, the new changelists of the
// repositories it holds as secondary or backup are asked of the central server, and their files
// pulled from the repository's primary file server, changelist by changelist, through ordinary
// pull contracts. A branch's CLID in fs.json moves only once all of a changelist's files are
// stored, so a pass cut short anywhere is taken up again from the first changelist not held.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <utility>

#include "fileserver/node/vorlen_file_server.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/file_stream_combiner.h"
#include "foundation/files/file_utils.h"
#include "foundation/net/endpoint.h"
#include "foundation/net/tcp_connection_frame_limits.h"
#include "foundation/text/unicode_text.h"
#include "foundation/threading/mutex.h"
#include "protocol/records/block_transfer_records.h"

namespace vscm {

namespace {

constexpr std::string_view kDefaultFileServer = "FS-DEFAULT";
constexpr std::chrono::milliseconds kReplyTimeout{10000};
constexpr std::chrono::milliseconds kWaitForSourcePause{500};

// The last block reply and the last raw frame of a pull connection, each with its own auto-reset
// event: the connection's reader stores, the worker takes.
class PullMailbox {
 public:
  void PutReply(std::unique_ptr<Record> record) {
    MutexLock lock(mu_);
    auto* reply = dynamic_cast<PullFileTransferBlockResult*>(record.get());
    reply_.reset(reply != nullptr ? static_cast<PullFileTransferBlockResult*>(record.release())
                                  : nullptr);
    reply_signalled_ = true;
    cv_.notify_all();
  }
  void PutData(std::span<const uint8_t> bytes) {
    MutexLock lock(mu_);
    data_.emplace(bytes.begin(), bytes.end());
    data_signalled_ = true;
    cv_.notify_all();
  }
  void Reset() {
    MutexLock lock(mu_);
    reply_.reset();
    data_.reset();
    reply_signalled_ = data_signalled_ = false;
  }
  // The reply, or null when none (or another record) came within `timeout`.
  std::unique_ptr<PullFileTransferBlockResult> TakeReply(std::chrono::milliseconds timeout) {
    MutexLock lock(mu_);
    cv_.wait_for(lock.native(), timeout, [this]() VSCM_REQUIRES(mu_) { return reply_signalled_; });
    reply_signalled_ = false;
    return std::move(reply_);
  }
  // The bytes, or none when nothing came within `timeout`.
  std::optional<Bytes> TakeData(std::chrono::milliseconds timeout) {
    MutexLock lock(mu_);
    cv_.wait_for(lock.native(), timeout, [this]() VSCM_REQUIRES(mu_) { return data_signalled_; });
    data_signalled_ = false;
    std::optional<Bytes> data = std::move(data_);
    data_.reset();
    return data;
  }

 private:
  Mutex mu_;
  std::condition_variable cv_;
  std::unique_ptr<PullFileTransferBlockResult> reply_ VSCM_GUARDED_BY(mu_);
  std::optional<Bytes> data_ VSCM_GUARDED_BY(mu_);
  bool reply_signalled_ VSCM_GUARDED_BY(mu_) = false;
  bool data_signalled_ VSCM_GUARDED_BY(mu_) = false;
};

std::string Lower(std::string_view text) { return Utils::ToLowerInvariant(text); }

// The stored name of a revision file relative to the base path, lower-cased; none when a name
// from the server would not stay below the base path.
std::optional<std::string> RevisionFilePath(const std::string& server,
                                            const std::string& repository,
                                            const std::string& branch, const std::string& path,
                                            uint32_t revision) {
  if (!path.starts_with("/")) return std::nullopt;
  std::string relative =
      Lower(server + "/repos/" + repository + "/" + branch + path + "," + std::to_string(revision));
  if (!Utils::JoinPathUnderRoot("/", relative).ok()) return std::nullopt;
  return relative;
}

}  // namespace

std::optional<std::string> VorlenFileServer::ReplicationSourceFor(
    const FileServerDatabase* database, const std::string& repository) {
  const auto* bindings =
      database != nullptr ? database->GetFileServerRepositoryBindings(repository) : nullptr;
  if (bindings == nullptr) return std::string(kDefaultFileServer);
  return bindings->GetPrimaryFSName();
}

std::string VorlenFileServer::ServerName() const { return current_server_; }

void VorlenFileServer::RaiseSyncStatus(const std::string& text) {
  HandlerList<SyncStatusChangedHandler> handlers;
  {
    MutexLock lock(handlers_mu_);
    handlers = sync_handlers_;
  }
  for (const auto& [id, h] : *handlers) h(text);
}

void VorlenFileServer::ReportSyncFailure(const SyncRequest& request, const std::string& message) {
  const std::string text = "Failed to sync repository '" + request.Repository + "', branch '" +
                           request.Branch + "', revision #" + std::to_string(request.CL.Id) + ": " +
                           message;
  log_->Error(text);
  RaiseSyncStatus(text);
}

std::string VorlenFileServer::GetPreferredEndpointForFileServer(const std::string& name) {
  const auto bindings = storage_->GetCurrentFSBindings();
  const std::string* endpoint = bindings.Find(name);
  return endpoint != nullptr ? *endpoint : std::string("localhost");
}

bool VorlenFileServer::IsFileAlreadyPresentInDepot(const std::string& server,
                                                   const std::string& repository,
                                                   const std::string& branch,
                                                   const ChangeList::Operation& op) {
  const auto relative = RevisionFilePath(server, repository, branch, op.F.value_or(""), op.R);
  if (!relative) return false;
  std::error_code ec;
  const std::filesystem::path full = base_path_ + *relative;
  if (!std::filesystem::is_regular_file(full, ec)) return false;
  const auto size = std::filesystem::file_size(full, ec);
  return !ec && static_cast<int64_t>(size) == op.FS;
}

uint64_t VorlenFileServer::BranchCLID(const SyncRequest& request) {
  return storage_->GetLatestAvailableCLIDFromBranch(ServerName(), request.Repository,
                                                    request.Branch);
}

void VorlenFileServer::AdvanceBranchCLID(const SyncRequest& request) {
  MutexLock lock(storage_->status_mutex());
  auto* server = storage_->status().Servers.Find(ServerName());
  if (server == nullptr) return;
  auto* repository = server->Repositories.Find(request.Repository);
  if (repository == nullptr) return;
  auto* branch = repository->Branches.Find(request.Branch);
  if (branch != nullptr) branch->CLID = request.CL.Id;
}

std::shared_ptr<RequestChangeListsResult> VorlenFileServer::RequestChangeLists(
    const std::string& repository, const std::string& branch, uint64_t start_clid) {
  if (options_.Replication.RequestChangeLists) {
    return options_.Replication.RequestChangeLists(repository, branch, start_clid);
  }
  std::lock_guard lock(links_mu_);
  if (!user_link_) return nullptr;
  return user_link_->RequestChangeLists(repository, branch, start_clid);
}

std::shared_ptr<RequestPullFilesResult> VorlenFileServer::RequestPullFiles(
    const std::string& repository, const std::string& branch,
    const std::optional<std::string>& file_server, const RevisionsByUID& files) {
  if (options_.Replication.RequestPullFiles) {
    return options_.Replication.RequestPullFiles(repository, branch, file_server, files);
  }
  std::lock_guard lock(links_mu_);
  if (!pull_link_) return nullptr;
  return pull_link_->RequestPullFiles(repository, branch, file_server, files);
}

void VorlenFileServer::KeepReplicatedChangeList(const SyncRequest& request) {
  // A copy that cannot be written is not worth failing the replication for.
  if (Status st = SaveChangeList(request.Repository, request.Branch, request.CL); !st.ok()) {
    log_->Warn("Failed to keep a copy of revision #" + std::to_string(request.CL.Id) + ": " +
               st.message());
  }
}

void VorlenFileServer::ReplicationPass() {
  replication_needed_.store(false);
  try {
    RunReplicationPass();
  } catch (const std::exception& e) {
    // The next cycle starts again from what fs.json holds.
    log_->Error(std::string("Replication pass failed: ") + e.what());
    replication_list_.Clear();
    replication_needed_.store(true);
  }
}

void VorlenFileServer::RunReplicationPass() {
  // The repositories and branches to look at, in fs.json's order; the calls to the central
  // server below run without the status lock.
  struct BranchToCheck {
    std::string repository;
    std::string branch;
    uint64_t clid;
  };
  std::vector<std::vector<BranchToCheck>> repositories;
  {
    MutexLock lock(storage_->status_mutex());
    if (const auto* server = storage_->status().Servers.Find(ServerName())) {
      for (const auto& [name, repository] : server->Repositories) {
        if (repository.Access == FileServerAccess::Primary ||
            repository.Access == FileServerAccess::NoAccess) {
          continue;
        }
        auto& branches = repositories.emplace_back();
        for (const auto& [branch_name, branch] : repository.Branches) {
          branches.push_back({name, branch_name, branch.CLID});
        }
      }
    }
  }
  for (const auto& branches : repositories) {
    for (const BranchToCheck& b : branches) {
      UpdateFilesThatNeedSyncingForRepositoryBranch(b.repository, b.branch, b.clid);
    }
    if (!replication_list_.empty()) {
      // One repository per pass; the next cycle goes on with the others.
      replication_needed_.store(true);
      break;
    }
  }
  const auto requests = replication_list_.Snapshot();
  bool failed = false;
  for (const auto& request : requests) {
    if (stop_.load() || !Sync(*request)) {
      failed = true;
      break;
    }
    KeepReplicatedChangeList(*request);
  }
  if (!requests.empty()) {
    MutexLock lock(storage_->status_mutex());
    storage_->SaveFileServerStatus();
  }
  replication_list_.Clear();
  if (!failed) {
    RaiseSyncStatus("Up-to-date");
  } else {
    replication_needed_.store(true);
  }
}

void VorlenFileServer::UpdateFilesThatNeedSyncingForRepositoryBranch(const std::string& repository,
                                                                     const std::string& branch,
                                                                     uint64_t clid) {
  const std::string server = ServerName();
  uint64_t start = clid;
  // Pages follow each other from the last id of the previous page up to the branch's highest.
  for (;;) {
    auto page = RequestChangeLists(repository, branch, start);
    if (!page || page->Code != ResultCode::Ok || !page->ChangeLists || page->ChangeLists->empty()) {
      return;
    }
    for (ChangeList& cl : *page->ChangeLists) {
      auto request = std::make_shared<SyncRequest>();
      request->Repository = repository;
      request->Branch = branch;
      if (cl.O) {
        for (const ChangeList::Operation& op : *cl.O) {
          if (!(op.Op == std::string_view("add") || op.Op == std::string_view("edit"))) continue;
          if (IsFileAlreadyPresentInDepot(server, repository, branch, op)) {
            log_->Info("Skipping pull of file because it is already present.");
            continue;
          }
          request->FilesToPull.insert_or_assign(op.F.value_or(""), op.R);
        }
      }
      request->CL = std::move(cl);
      replication_list_.Append(std::move(request));
    }
    const uint64_t last = page->ChangeLists->back().Id;
    if (last <= start || last >= static_cast<uint64_t>(std::max<int32_t>(page->HigherCLID, 0))) {
      return;
    }
    start = last;
  }
}

bool VorlenFileServer::Sync(SyncRequest& request) {
  if (request.FilesToPull.empty()) {
    AdvanceBranchCLID(request);
    return BranchCLID(request) == request.CL.Id;
  }
  bool reported = false;
  std::optional<std::string> error;
  try {
    error = PullChangeListFiles(request, &reported);
  } catch (const std::exception& e) {
    error = std::string("Exception: ") + e.what();
  }
  if (error) {
    if (!reported) ReportSyncFailure(request, *error);
    return false;
  }
  return BranchCLID(request) == request.CL.Id;
}

std::optional<std::string> VorlenFileServer::PullChangeListFiles(SyncRequest& request,
                                                                 bool* failure_reported) {
  const std::string& repository = request.Repository;
  const std::string& branch = request.Branch;
  const std::string changelist = std::to_string(request.CL.Id);
  const std::optional<std::string> source =
      ReplicationSourceFor(fs_database_ ? &*fs_database_ : nullptr, repository);
  RevisionsByUID uids;
  std::vector<std::string> local_paths;
  for (const auto& [path, revision] : request.FilesToPull) {
    auto local = RevisionFilePath(ServerName(), repository, branch, path, revision);
    if (!local) return "The server named a file that cannot be stored: '" + path + "'.";
    uids.insert_or_assign(Utils::GenerateUID(path), revision);
    local_paths.push_back(*local);
  }

  auto pull = RequestPullFiles(repository, branch, source, uids);
  if (!pull) return std::string("The server did not return a result when requesting files.");
  if (pull->Code != ResultCode::Ok) {
    return "The server failed to create a pull contract. Result=" + pull->ToString();
  }
  const size_t to_retrieve = pull->UIDsToRetrieve ? pull->UIDsToRetrieve->size() : 0;
  if (to_retrieve != uids.size()) {
    return "The server returned " + std::to_string(to_retrieve) + " files to retrieve, but " +
           std::to_string(uids.size()) + " were requested.";
  }
  const std::string source_name = pull->FileServerName.value_or("");
  const std::string endpoint = GetPreferredEndpointForFileServer(source_name);
  log_->Info("Syncing files for repository '" + repository + "', branch '" + branch +
             "', revision #" + changelist + " on file server '" + source_name + "'(" + endpoint +
             ")");
  std::string address;
  int port = 0;
  const Status resolved = Utils::ResolveEndpointToIPAddress(endpoint, &address, &port);
  if (!resolved.ok()) {
    return "Could not resolve file server endpoint '" + endpoint +
           "'. Result=" + VorlenResult(resolved.code(), resolved.message()).ToString();
  }

  // The source's certificate is checked before anything is sent on the connection, so the
  // contract id goes only to the file server the central server registered.
  auto mailbox = std::make_shared<PullMailbox>();
  auto connection = TcpConnection::Create(log_, TcpConnectionFrameLimits::FileServerClient,
                                          TcpConnectionTimeouts::Default);
  connection->set_ServerCertificateAcceptor([](const Certificate&) { return true; });
  connection->set_OnReceiveCommand([mailbox](TcpConnection&, std::unique_ptr<Record> record) {
    mailbox->PutReply(std::move(record));
  });
  connection->set_OnReceiveRawData(
      [mailbox](TcpConnection&, std::span<const uint8_t> bytes) { mailbox->PutData(bytes); });
  if (!connection->SetUpAsClientSide(address, port, params_.OwnCertificate, false, std::nullopt,
                                     std::nullopt)) {
    const std::string reason =
        connection->FaultReason().value_or("The connection could not be established.");
    connection->Close();
    Utils::InvalidateHostnameIPCache();
    return "Could not connect to file server endpoint '" + endpoint + "' (" + address + ":" +
           std::to_string(port) + "). " + reason;
  }
  const auto presented = connection->PeerCertificate();
  const std::string expected_sha256 = pull->FileServerCertificateSha256Thumbprint.value_or("");
  const bool use_sha256 = expected_sha256.find_first_not_of(" \t") != std::string::npos;
  const bool matches =
      use_sha256 ? Utils::DoesCertificateSha256ThumbprintMatch(presented.get(), expected_sha256)
                 : Utils::DoesCertificateSha1ThumbprintMatch(presented.get(),
                                                             pull->FileServerCertificateThumbprint);
  if (!matches) {
    connection->Close();
    Utils::InvalidateHostnameIPCache();
    return "The file server certificate did not match the certificate registered by the server. "
           "Expected '" +
           (use_sha256 ? expected_sha256 : pull->FileServerCertificateThumbprint.value_or("")) +
           "', received '" +
           Utils::GetSha256ThumbprintFromCertificate(presented.get()).value_or("null") + "'.";
  }
  FileServerAuthPull auth;
  auth.User = params_.Name;
  auth.Token = "pull";
  auth.ContractId = pull->SessionId;
  connection->SendCommand(auth);

  FileStreamCombiner combiner;
  combiner.Initialize(base_path_, false, log_);
  auto combiner_failed = [&combiner] {
    const ResultCode r = combiner.Result();
    return r != ResultCode::Ok && r != ResultCode::FileTransferContinue;
  };
  std::vector<std::string> finished;
  size_t index = 0;
  std::optional<std::string> error;
  const auto wait_started = std::chrono::steady_clock::now();
  bool ended = false;
  while (!ended) {
    if (combiner_failed()) {
      error = "The local file combiner failed while receiving the transfer.";
      break;
    }
    if (stop_.load()) {
      error = "The file server is shutting down.";
      break;
    }
    mailbox->Reset();
    connection->SendCommand(PullFileTransferBlockRequest(pull->SessionId, false));
    auto reply = mailbox->TakeReply(kReplyTimeout);
    if (!reply) {
      error = "Timed out waiting for a response from the file server.";
      break;
    }
    if (reply->Code == ResultCode::FileTransferWaitForFS) {
      RaiseSyncStatus("Waiting for file server '" + source_name + "' to receive files (" +
                      std::to_string(static_cast<int>(reply->WaitForFSProgress * 100)) + "%)");
      if (std::chrono::steady_clock::now() - wait_started > options_.SourceCatchUpLimit) {
        error = "Timed out waiting for file server '" + source_name + "' to receive files.";
        break;
      }
      std::unique_lock lock(stop_mu_);
      stop_cv_.wait_for(lock, kWaitForSourcePause, [this] { return stop_.load(); });
      continue;
    }
    if (reply->Code != ResultCode::Ok) {
      error = "The file server failed to provide a transfer block. Result=" + reply->ToString();
      break;
    }
    auto data = mailbox->TakeData(kReplyTimeout);
    if (!data) {
      error = "Timed out waiting for file data from the file server.";
      break;
    }
    if (data->empty()) {
      error = "The file server returned no file data.";
      break;
    }
    FileStreamBlock block;
    block.BlockId = reply->BlockId;
    block.LastBlock = reply->EndSession;
    for (FileStreamBlock::Segment segment : reply->Segments.value_or(FileStreamSegments())) {
      if (index >= local_paths.size()) {
        error = "The file server sent more files than were requested.";
        break;
      }
      segment.F = local_paths[index];
      segment.FWR = local_paths[index];
      if (segment.I == segment.C) {
        finished.push_back(local_paths[index]);
        const int64_t done = request.FilesDone.fetch_add(1) + 1;
        RaiseSyncStatus("Syncing repository '" + repository + "', branch '" + branch +
                        "', revision #" + changelist + ", file " + std::to_string(done) + "/" +
                        std::to_string(to_retrieve));
        ++index;
      }
      block.Segments->push_back(std::move(segment));
    }
    if (error) break;
    block.DataUsed = static_cast<int64_t>(data->size());
    block.Data = std::move(*data);
    combiner.AddBlock(std::move(block));
    if (reply->EndSession) {
      combiner.Finish();
      if (!combiner_failed() && index == local_paths.size()) AdvanceBranchCLID(request);
      ended = true;
    }
  }
  if (!ended) combiner.Finish(true);
  connection->Close();

  if (combiner_failed() || BranchCLID(request) != request.CL.Id) {
    ReportSyncFailure(request, error.value_or("The file transfer did not complete successfully."));
    *failure_reported = true;
    return error.value_or("The file transfer did not complete successfully.");
  }
  for (const std::string& path : finished) storage_->RegisterFileRevision(path);
  log_->Info("Caught up with repository '" + repository + "', branch '" + branch + "', revision '" +
             changelist + "'");
  return std::nullopt;
}

}  // namespace vscm
