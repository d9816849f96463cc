// The file server's replication: in a connected cycle that needs it, the new changelists of the
// repositories it holds as secondary or backup are asked of the central server, and their files
// pulled from the repository's primary file server, changelist by changelist, through ordinary
// pull contracts. A branch's CLID in fs.json moves only once all of a changelist's files are
// stored, so a pass cut short anywhere is taken up again from the first changelist not held.
#include <chrono>
#include <exception>
#include <utility>

#include "fileserver/node/vorlen_file_server.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/file_utils.h"
#include "foundation/net/endpoint.h"
#include "foundation/text/unicode_text.h"
#include "foundation/threading/mutex.h"
#include "protocol/client/data_transfer_client.h"

namespace vscm {

namespace {

// Asked for as the source when there is no database, or no bindings in it for the repository.
constexpr std::string_view kDefaultFileServer = "FS-DEFAULT";
// Used twice in a pull session, for the wait for an answer and for the wait for raw file data.
constexpr std::chrono::milliseconds kReplyTimeout{10000};
constexpr std::chrono::milliseconds kWaitForSourcePause{500};

std::string Lower(std::string_view text) { return Utils::ToLowerInvariant(text); }

// The stored name of a revision file relative to the base path, lower-cased; none when a name
// from the server would not stay below the base path.
std::optional<std::string> RevisionFilePath(const std::string& server,
                                            const std::string& repository,
                                            const std::string& branch, const std::string& path,
                                            uint32_t revision) {
  // The path is appended directly to the branch name, so without its leading slash "src/a.c" on
  // "main" would land in a folder "mainsrc".
  if (!path.starts_with("/")) return std::nullopt;
  // Server "FS1", repository "Game", branch "main", path "/Src/A.cpp" and revision 7 give
  // "fs1/repos/game/main/src/a.cpp,7". The storage scan lower-cases its paths too, so both ways of
  // indexing a file hash the same text.
  std::string relative =
      Lower(server + "/repos/" + repository + "/" + branch + path + "," + std::to_string(revision));
  if (!Utils::JoinPathUnderRoot("/", relative).ok()) return std::nullopt;
  return relative;
}

// What a replication reports for a pull session that failed; none where the session gives no
// more than that the transfer did not complete.
std::optional<std::string> PullFailureText(const DataTransferClient::PullFailure& failure,
                                           const std::string& source) {
  using End = DataTransferClient::PullEnd;
  switch (failure.end) {
    case End::kConnectionLost:
    case End::kNoAnswer:
      return "Timed out waiting for a response from the file server.";
    case End::kWaitedTooLong:
      return "Timed out waiting for file server '" + source + "' to receive files.";
    case End::kRefused:
      return "The file server failed to provide a transfer block. Result=" + failure.answer;
    case End::kNoRawBlock:
      return "Timed out waiting for file data from the file server.";
    case End::kTooManyFiles:
      return "The file server sent more files than were requested.";
    case End::kCombinerFailed:
      return "The local file combiner failed while receiving the transfer.";
    case End::kCancelled:
      return "The file server is shutting down.";
    // kComplete gets here when the transfer itself went well but the branch's CLID did not move;
    // the caller then puts in its general text.
    case End::kComplete:
    case End::kBadName:
    case End::kEndedEarly:
      break;
  }
  return std::nullopt;
}

}  // namespace

// The result is only what the central server is asked for. The file server actually connected to
// is the one named in its answer.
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
    // The list is taken under the lock and the handlers run without it, so a handler may use code
    // that takes handlers_mu_ without a deadlock, and a slow one does not block that code.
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
  // The bindings are this call's own copy, so the pointer into them stays valid without the status
  // lock. A name with no binding falls back to the local machine.
  const auto bindings = storage_->GetCurrentFSBindings();
  const std::string* endpoint = bindings.Find(name);
  return endpoint != nullptr ? *endpoint : std::string("localhost");
}

// Present means a regular file of exactly the size the operation gives. A missing file, a failed
// size query or a refused name counts as absent; the refused name is then queued and makes
// PullChangeListFiles fail with a message that names it.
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

// Sync and PullChangeListFiles read the CLID back through this to learn whether AdvanceBranchCLID
// took effect.
uint64_t VorlenFileServer::BranchCLID(const SyncRequest& request) {
  return storage_->GetLatestAvailableCLIDFromBranch(ServerName(), request.Repository,
                                                    request.Branch);
}

// Changes the record in memory only; RunReplicationPass saves it once the requests are done. If
// the server, repository or branch is no longer in the record, nothing changes and nothing is
// returned, so callers must compare BranchCLID with the changelist's id afterwards.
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
  // A function set in the options takes the place of the link, and then no link lock is taken.
  if (options_.Replication.RequestChangeLists) {
    return options_.Replication.RequestChangeLists(repository, branch, start_clid);
  }
  // Held for the whole request, so code that takes this lock cannot replace or drop the link while
  // it is in use. Without a link the null result ends the caller's paging.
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
  // Same rule as for user_link_, but here the null result becomes an error text in
  // PullChangeListFiles, which fails the changelist.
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
  // Lowered before the work starts, so that a need raised while the pass runs is still set when it
  // ends. Lowering it afterwards would lose that request.
  replication_needed_.store(false);
  try {
    RunReplicationPass();
  } catch (const std::exception& e) {
    // The next cycle starts again from what fs.json holds.
    log_->Error(std::string("Replication pass failed: ") + e.what());
    // Requests are appended to whatever the list holds, so any left here would be run again by the
    // next pass.
    replication_list_.Clear();
    replication_needed_.store(true);
  }
}

// Works in three steps: copy the branches and their CLIDs under the status lock, queue the new
// changelists of the first repository that has any, then pull them in order and save the status.
// The list stays filled until the end, because other threads compute their progress from it.
void VorlenFileServer::RunReplicationPass() {
  // The repositories and branches to look at, in fs.json's order; the calls to the central
  // server below run without the status lock.
  struct BranchToCheck {
    std::string repository;
    std::string branch;
    uint64_t clid;
  };
  // Grouped by repository so that the loop below can stop between two repositories, with all
  // branches of the current one already queued.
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
    // With A up to date, B three changelists behind and C not yet looked at, this pass pulls B's
    // three and raises the flag. The next one finds nothing for A and B and reaches C.
    if (!replication_list_.empty()) {
      // One repository per pass; the next cycle goes on with the others.
      replication_needed_.store(true);
      break;
    }
  }
  // The copy shares its requests with the list, so the files counted during Sync show up in
  // WaitForFSProgress at once.
  const auto requests = replication_list_.Snapshot();
  bool failed = false;
  for (const auto& request : requests) {
    // The first failure ends the pass, because a branch records only one CLID. If 42 failed and 43
    // were still pulled, the record would say 43 and the files of 42 would not be asked for again.
    if (stop_.load() || !Sync(*request)) {
      failed = true;
      break;
    }
    KeepReplicatedChangeList(*request);
  }
  // Also done after a failure, so that changelists finished before it stay recorded. The status
  // lock is recursive, which lets SaveFileServerStatus take it again. If the process dies before
  // this save, the next pass lists the changelists again but skips the files already on the disk.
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

// Turns each changelist above the given CLID into one request, in the order the pages bring them.
// Nothing is pulled here; the result is what has been added to replication_list_.
void VorlenFileServer::UpdateFilesThatNeedSyncingForRepositoryBranch(const std::string& repository,
                                                                     const std::string& branch,
                                                                     uint64_t clid) {
  const std::string server = ServerName();
  uint64_t start = clid;
  // Pages follow each other from the last id of the previous page up to the branch's highest.
  for (;;) {
    auto page = RequestChangeLists(repository, branch, start);
    // A missing, failed or empty page ends the listing. Requests from earlier pages stay queued
    // and are still pulled, as they come before whatever is left to list.
    if (!page || page->Code != ResultCode::Ok || !page->ChangeLists || page->ChangeLists->empty()) {
      return;
    }
    for (ChangeList& cl : *page->ChangeLists) {
      auto request = std::make_shared<SyncRequest>();
      request->Repository = repository;
      request->Branch = branch;
      if (cl.O) {
        for (const ChangeList::Operation& op : *cl.O) {
          // Other kinds of operation bring no file to fetch. A changelist made up only of those
          // gets an empty FilesToPull, and Sync then just moves the CLID.
          if (!(op.Op == std::string_view("add") || op.Op == std::string_view("edit"))) continue;
          if (IsFileAlreadyPresentInDepot(server, repository, branch, op)) {
            log_->Info("Skipping pull of file because it is already present.");
            continue;
          }
          // If a path occurs twice, the later revision replaces the earlier: "/a.txt" at 5 and
          // then at 6 leaves only 6.
          request->FilesToPull.insert_or_assign(op.F.value_or(""), op.R);
        }
      }
      // Must follow the loop above, which reads the operations inside cl.
      request->CL = std::move(cl);
      replication_list_.Append(std::move(request));
    }
    const uint64_t last = page->ChangeLists->back().Id;
    // Starting at 40 with a highest id of 100, a page ending at 60 leads to another request from
    // 60, and one ending at 100 stops. A page that does not get past its start also stops, or the
    // loop would ask for it forever. A negative HigherCLID is raised to 0, since as an unsigned
    // number it would be huge and never reached.
    if (last <= start || last >= static_cast<uint64_t>(std::max<int32_t>(page->HigherCLID, 0))) {
      return;
    }
    start = last;
  }
}

// True only when the branch's recorded CLID equals this changelist's id at the end. With no files
// to pull there is no contract and no connection, only the move of the CLID.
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
    // An exception becomes an ordinary error text, so it is reported like the others and ends this
    // pass without skipping the status save.
    error = std::string("Exception: ") + e.what();
  }
  if (error) {
    // PullChangeListFiles reports failures of the transfer itself; without this test handlers
    // would hear of those twice.
    if (!reported) ReportSyncFailure(request, *error);
    return false;
  }
  return BranchCLID(request) == request.CL.Id;
}

// Asks the central server for a pull contract, connects to the file server it names, receives the
// files and moves the branch's CLID. Returns none on success, otherwise the error text. Failures
// before the transfer are left for Sync to report; those from the transfer on are reported here
// and flagged through failure_reported.
std::optional<std::string> VorlenFileServer::PullChangeListFiles(SyncRequest& request,
                                                                 bool* failure_reported) {
  const std::string& repository = request.Repository;
  const std::string& branch = request.Branch;
  const std::string changelist = std::to_string(request.CL.Id);
  const std::optional<std::string> source =
      ReplicationSourceFor(fs_database_ ? &*fs_database_ : nullptr, repository);
  // Two views of the same files: UIDs with revisions for the contract request, and relative file
  // names for the transfer. The names keep their order, since on_file_finished looks them up by
  // position.
  RevisionsByUID uids;
  std::vector<std::string> local_paths;
  for (const auto& [path, revision] : request.FilesToPull) {
    auto local = RevisionFilePath(ServerName(), repository, branch, path, revision);
    if (!local) return "The server named a file that cannot be stored: '" + path + "'.";
    // The UID comes from the repository path alone, as the changelist spells it; the revision
    // travels beside it as the value.
    uids.insert_or_assign(Utils::GenerateUID(path), revision);
    local_paths.push_back(*local);
  }

  auto pull = RequestPullFiles(repository, branch, source, uids);
  if (!pull) return std::string("The server did not return a result when requesting files.");
  if (pull->Code != ResultCode::Ok) {
    return "The server failed to create a pull contract. Result=" + pull->ToString();
  }
  // The contract must cover every file asked for. If 5 were requested and 4 came back, going on
  // would record the changelist as held with one file missing.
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
  const std::string expected_sha256 = pull->FileServerCertificateSha256Thumbprint.value_or("");
  // A SHA-256 thumbprint of nothing but spaces or tabs counts as not given, and the SHA-1 one is
  // compared instead.
  const bool use_sha256 = expected_sha256.find_first_not_of(" \t") != std::string::npos;
  // Filled by the callback below, so that a refused certificate can be told from an ordinary
  // connection failure. It is captured by reference and has to outlive the connection attempt.
  std::optional<std::string> mismatch;
  DataTransferClient::ConnectOptions connect;
  connect.logger = log_;
  connect.admit = [&](const TcpConnection& connection) {
    const auto presented = connection.PeerCertificate();
    if (use_sha256 ? Utils::DoesCertificateSha256ThumbprintMatch(presented.get(), expected_sha256)
                   : Utils::DoesCertificateSha1ThumbprintMatch(
                         presented.get(), pull->FileServerCertificateThumbprint)) {
      return true;
    }
    mismatch =
        "The file server certificate did not match the certificate registered by the server. "
        "Expected '" +
        (use_sha256 ? expected_sha256 : pull->FileServerCertificateThumbprint.value_or("")) +
        "', received '" +
        Utils::GetSha256ThumbprintFromCertificate(presented.get()).value_or("null") + "'.";
    return false;
  };
  FileServerAuthPull auth;
  auth.User = params_.Name;
  auth.Token = "pull";
  // The session id of the contract serves both as the contract id here and as the argument of
  // PullSession.
  auth.ContractId = pull->SessionId;
  DataTransferClient data(address, port, params_.OwnCertificate, auth, std::nullopt, std::nullopt,
                          connect);
  if (!data.connected()) {
    const std::string reason =
        data.connection().FaultReason().value_or("The connection could not be established.");
    data.connection().Close();
    // The cached address may be out of date, so it is dropped and the next attempt looks the name
    // up afresh. This happens for a certificate mismatch as well.
    Utils::InvalidateHostnameIPCache();
    if (mismatch) return *mismatch;
    return "Could not connect to file server endpoint '" + endpoint + "' (" + address + ":" +
           std::to_string(port) + "). " + reason;
  }

  // The files are written under temporary names and renamed once whole, so a pass cut short
  // leaves only whole revision files, which the next one does not fetch again.
  std::vector<std::string> finished;
  DataTransferClient::PullOptions options;
  options.root = base_path_;
  options.names = local_paths;
  options.logger = log_;
  // Lets a shutdown end a transfer that is under way; the stop test in RunReplicationPass comes
  // only between changelists.
  options.cancelled = [this] { return stop_.load(); };
  options.on_wait_for_fs = [&](float progress) {
    // The cast cuts off the fraction, so 0.996 shows as 99%.
    RaiseSyncStatus("Waiting for file server '" + source_name + "' to receive files (" +
                    std::to_string(static_cast<int>(progress * 100)) + "%)");
  };
  options.on_file_finished = [&](size_t i) {
    finished.push_back(local_paths[i]);
    // fetch_add returns the count before the addition, so the first of 5 files reads "1/5". The
    // same counter feeds WaitForFSProgress.
    const int64_t done = request.FilesDone.fetch_add(1) + 1;
    RaiseSyncStatus("Syncing repository '" + repository + "', branch '" + branch + "', revision #" +
                    changelist + ", file " + std::to_string(done) + "/" +
                    std::to_string(to_retrieve));
  };
  options.answer_timeout = kReplyTimeout;
  options.raw_timeout = kReplyTimeout;
  options.wait_for_fs_pause = kWaitForSourcePause;
  options.wait_for_fs_limit = options_.SourceCatchUpLimit;
  // The branch is recorded as caught up once the pull ends: its files must be on the disk by
  // then, as a pushed file is.
  options.flush = FileStreamCombiner::Flush::kDurable;
  DataTransferClient::PullFailure failure;
  const ResultCode pulled = data.PullSession(pull->SessionId, options, &failure);
  data.connection().Close();
  // Comes only after the whole session has succeeded, so a partial transfer leaves the CLID where
  // it was and the changelist is listed again.
  if (pulled == ResultCode::Ok) AdvanceBranchCLID(request);

  // Also catches a good transfer whose branch has meanwhile gone from the status record, where
  // AdvanceBranchCLID changes nothing.
  if (pulled != ResultCode::Ok || BranchCLID(request) != request.CL.Id) {
    const std::string error = PullFailureText(failure, source_name)
                                  .value_or("The file transfer did not complete successfully.");
    ReportSyncFailure(request, error);
    *failure_reported = true;
    return error;
  }
  // Adds the new files to the index under the relative, lower-cased names a scan would use, so
  // they are found by UID without a restart.
  for (const std::string& path : finished) storage_->RegisterFileRevision(path);
  log_->Info("Caught up with repository '" + repository + "', branch '" + branch + "', revision '" +
             changelist + "'");
  return std::nullopt;
}

}  // namespace vscm
