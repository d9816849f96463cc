// The submission of pending operations: the checks, the push contract with the primary file
// server, the file server's completion report, the progress query and the recording of the
// changelist. The changelist is written before the pending operations are removed, so a crash
// or a failed write never loses both.
#include <algorithm>
#include <unordered_set>

#include "foundation/values/date_time.h"
#include "protocol/model/user_database.h"
#include "server/branches/branch.h"

namespace vscm {

namespace ftc = file_transfer_contracts;

namespace {

// The user name on the completion request that the branch queues for itself.
constexpr std::string_view kServerAdmin = "Admin";

// An absent entry, or one without any operation, does not count as deleted.
bool HeadIsDelete(const FileEntry* entry) {
  return entry != nullptr && entry->LastOperation() != nullptr &&
         entry->LastOperation()->Op == "delete";
}

}  // namespace

// Checks one pending operation against the branch as it stands now, changing nothing. A failed
// check adds an error that names the file, or the operation id when no such operation is pending,
// so the caller can gather the errors of a whole request.
bool Branch::ValidateFileOperationBeforeSubmit(const User& user, const std::string& workspace,
                                               uint64_t operation_id, uint32_t revision,
                                               std::vector<FileOperationError>& errors) const {
  auto it = ops_by_id_.find(operation_id);
  if (it == ops_by_id_.end()) {
    errors.emplace_back(std::to_string(operation_id), ResultCode::InvalidFileOperation);
    return false;
  }
  const FileOperation& op = it->second;
  const auto fail = [&](ResultCode code) {
    errors.emplace_back(op.F, code);
    return false;
  };
  const std::string kind = op.Op.value_or("");
  if (op.U != user.Name) return fail(ResultCode::InvalidUser);
  if (op.W.value_or("") != workspace) return fail(ResultCode::InvalidFileOperation);
  // Submitting a lock only releases it and writes no revision, so the checks on rights, revision
  // and other locks below do not apply. Owner and workspace are checked above even for a lock.
  if (kind == "lock") return true;
  if (!ValidateUserRightsToFileOperation(user, op, errors)) return false;
  if (contracts_.IsLockedOut(op.RUID)) return fail(ResultCode::FileLockedOutForSubmit);
  const FileEntry* entry = FindFileEntry(op.RUID);
  if (entry != nullptr) {
    const size_t count = entry->OperationCount();
    // The submitted revision has to be the very next one. A file with 3 recorded operations
    // accepts only revision 4; a client still working from revision 2 sends 3 and is refused,
    // which keeps it from overwriting a change it has not seen.
    if (revision != count + 1) {
      log_->Info("Changelist rejected: File '" + op.F.value_or("") + "' not at head revision (" +
                 std::to_string(revision) + "/" + std::to_string(count) + ")");
      return fail(ResultCode::FileNotAtHeadRevision);
    }
    if (kind == "delete" && entry->IsDeletedAtHead()) {
      return fail(ResultCode::FileAlreadyDeletedAtHead);
    }
    // A known file can be added again only when its last recorded operation is a delete.
    if (kind == "add" && !HeadIsDelete(entry)) {
      log_->Info("Changelist rejected: File '" + op.F.value_or("") +
                 "' marked for 'add' but is already present at head revision.");
      return fail(ResultCode::FileAlreadyPresentAtHead);
    }
  } else if (kind != "add" || revision != 1) {
    // A file the branch does not know can only start its history: an add, at revision 1.
    return fail(ResultCode::InvalidFileOperation);
  }
  // A pending lock blocks the submission unless both its user and its workspace match, so a user's
  // own lock taken in another workspace blocks it too.
  for (uint64_t id : PendingIdsOfFile(op.RUID)) {
    const FileOperation& p = ops_by_id_.at(id);
    if (p.Op == "lock" && (p.U != op.U || p.W != op.W)) {
      return fail(ResultCode::FileLockedByOtherUser);
    }
  }
  // The add half of a move needs a source that is still present at head.
  if (kind == "add" && op.MS) {
    const FileEntry* source = FindFileEntry(op.MS->UID);
    if (source == nullptr || source->IsDeletedAtHead()) return fail(ResultCode::InvalidMoveSource);
  }
  // The delete half of a move needs a destination that is unknown or deleted at head, since the
  // matching add is about to create it.
  if (kind == "delete" && op.MD) {
    const FileEntry* destination = FindFileEntry(op.MD->UID);
    if (destination != nullptr && !destination->IsDeletedAtHead()) {
      return fail(ResultCode::InvalidMoveDestination);
    }
  }
  return kind == "add" || kind == "delete" || kind == "edit";
}

// Turns pending operations into a submission and a push contract. All checks come before an id is
// taken, and the contract is registered only when nothing more can refuse the request. The pending
// operations themselves stay in place: they are removed later, when the changelist is recorded.
std::shared_ptr<SubmitFileOpsResult> Branch::OnSubmitFileOperationsRequest(
    RequestContext& context, const SubmitFileOperationsRequest& request) {
  const auto answer = [](ResultCode code) { return std::make_shared<SubmitFileOpsResult>(code); };
  // 1.
  const User* user = FindActingUser(context.User());
  if (user == nullptr) return answer(ResultCode::InvalidUser);
  const std::string user_name = user->Name.value_or("");
  // 2. A new submission supersedes the user's unfinished ones.
  RemoveAllFTContractsFromUser(user_name);
  // 3.
  if (!request.FileOperationsIDs || request.FileOperationsIDs->empty()) {
    // The user's older submissions are already dropped at this point, so even a refused request
    // ends them.
    return answer(ResultCode::Failed);
  }
  records_worked_ += request.FileOperationsIDs->size();
  // 4.
  const std::string workspace = request.Workspace.value_or("");
  // Every operation is checked before the request is refused, so the client gets all the errors in
  // one answer. A single error refuses the whole request.
  std::vector<FileOperationError> errors;
  std::vector<std::pair<const FileOperationSubmitInfo*, FileOperation>> collected;
  for (const FileOperationSubmitInfo& info : *request.FileOperationsIDs) {
    if (ValidateFileOperationBeforeSubmit(*user, workspace, info.OperationId, info.Revision,
                                          errors)) {
      // A copy is collected, because the fields filled in below must not change the operation that
      // is still pending.
      collected.emplace_back(&info, ops_by_id_.at(info.OperationId));
    }
  }
  const auto refuse = [&] {
    auto failed = answer(ResultCode::Failed);
    failed->Errors = std::move(errors);
    return failed;
  };
  if (!errors.empty()) return refuse();
  // 5. Both halves of a move go in together.
  std::unordered_set<uint64_t> adds, deletes;
  for (const auto& [info, op] : collected) {
    if (op.Op == "add") adds.insert(op.RUID);
    if (op.Op == "delete") deletes.insert(op.RUID);
  }
  // Moving file 7 to file 8 takes a delete of 7 whose MD names 8 and an add of 8 whose MS names 7.
  // With the delete alone, 8 is not among the adds and the request fails with
  // MissingMatchingMoveOp. Both sets must be complete before this loop, as the halves may come in
  // either order.
  for (const auto& [info, op] : collected) {
    if ((op.Op == "delete" && op.MD && !adds.contains(op.MD->UID)) ||
        (op.Op == "add" && op.MS && !deletes.contains(op.MS->UID))) {
      errors.emplace_back(op.F, ResultCode::MissingMatchingMoveOp);
    }
  }
  if (!errors.empty()) return refuse();
  // 6.
  SubmissionChangeList submission;
  submission.R = repository_name_;
  submission.B = name_;
  submission.U = user_name;
  submission.D = request.Description;
  // A missing primary file server is no error yet. It matters only once the contract turns out to
  // have files to transfer.
  std::shared_ptr<FileServerConnection> primary =
      services_.PrimaryFileServer ? services_.PrimaryFileServer(repository_name_) : nullptr;
  FileServerPushContractRequest contract;
  if (primary) {
    std::shared_ptr<TcpConnection> client = context.Connection();
    const ftc::TransferPeers peers{
        client ? client->PeerCertificate().get() : nullptr,
        primary->Connection ? primary->Connection->PeerCertificate().get() : nullptr};
    contract = ftc::MakePushContract(user_name, services_.ServerName, repository_name_, name_,
                                     *primary, peers);
  } else {
    // Nothing may need a file server (deletes and locks only); the contract still names the
    // submission.
    contract.Id = ftc::NewContractId();
    contract.Username = user_name;
    contract.Token = ftc::NewContractToken();
    contract.ServerName = services_.ServerName;
    contract.Repository = repository_name_;
    contract.Branch = name_;
  }
  std::set<uint64_t> locking;
  for (auto& [info, op] : collected) {
    // Only adds and edits bring content, so only they are listed for transfer. A request of
    // deletes and locks leaves the list empty and takes the short path below.
    if (op.Op == "add" || op.Op == "edit") {
      FTFile file;
      file.Filename = op.F;
      file.FUID = op.RUID;
      file.Revision = info->Revision;
      file.Size = info->FileSize;
      contract.FilesToTransfer->push_back(std::move(file));
    }
    // These are the client's own figures. For adds and edits the MD5 is replaced at completion by
    // the one in the completion report.
    op.FS = info->FileSize;
    op.MD5 = info->MD5;
    op.R = info->Revision;
    // This has to come before the move below, which leaves the operation without dependable
    // contents.
    if (op.Op != "lock") locking.insert(op.RUID);
    submission.O.push_back(std::move(op));
  }
  // 7.
  if (submission.O.empty()) return answer(ResultCode::NoFilesToSubmit);
  // 8. The id is spent even if the submission goes no further.
  submission.W = workspace;
  Result<uint64_t> id = services_.NextServerId
                            ? services_.NextServerId()
                            : Result<uint64_t>(Status::Error("no server id sequence"));
  // Nothing has been registered so far, so there is nothing to undo here.
  if (!id.ok()) {
    log_->Error(id.status().message());
    return std::make_shared<SubmitFileOpsResult>(ResultCode::Exception);
  }
  submission.Id = *id;
  contract.ChangeListId = *id;
  const uint64_t contract_id = contract.Id;
  // 9. Nothing to upload: record at once through the completion path.
  if (contract.FilesToTransfer->empty()) {
    // Contract and submission must both be in place before the completion handler is called,
    // because it looks up both by the contract id and fails if either is missing.
    contracts_.Register(contract, std::move(locking));
    submissions_.insert_or_assign(contract_id, std::move(submission));
    // This context is built without a connection, which marks the completion as the server's own
    // and skips the file-server check.
    RequestContext own(user_name, std::make_unique<FileTransferContractCompletionRequest>(
                                      repository_name_, name_, contract_id, std::nullopt,
                                      ResultCode::Ok, MD5sByUID()));
    const auto& completion =
        static_cast<const FileTransferContractCompletionRequest&>(own.OriginalRequest());
    (void)OnFileTransferContractCompletionRequest(own, completion);
    auto ok = answer(ResultCode::Ok);
    // Ok means that the recording has been handed over, not that it is finished. No progress entry
    // is made on this path, so a progress query for this contract gets InvalidFTContractId.
    ok->AssignedId = *id;
    return ok;
  }
  // 10.
  if (!primary || !primary->Connection || primary->Connection->Terminated()) {
    return answer(ResultCode::FileServerNotAvailable);
  }
  auto sent = std::make_shared<const FileServerPushContractRequest>(contract);
  // The file server has to accept the contract before the branch registers it, so a refusal leaves
  // neither a contract nor a submission behind.
  if (ftc::SendContract(*primary, sent, /*push=*/true, ftc::kPushAnswerTimeout, *log_) !=
      ResultCode::Ok) {
    return answer(ResultCode::FileServerNotAvailable);
  }
  contracts_.Register(contract, std::move(locking));
  submissions_.insert_or_assign(contract_id, std::move(submission));
  // Opens the progress entry that the client polls; without it the later outcome would not be
  // kept.
  SetProgress(contract_id, 0);
  // The file server's registration key stays between the server and the file server.
  contract.AuthKey.reset();
  // The copy for the file server was made before the key was cleared, so only the client's answer
  // goes without it.
  auto ok = std::make_shared<SubmitFileOpsResult>(ResultCode::Ok, std::vector<uint64_t>(),
                                                  std::move(contract));
  ok->AssignedId = *id;
  return ok;
}

// Drops the contract and its submission together, as completion needs both. Progress is left to
// the caller, since a finished submission must keep its outcome there until the client has asked
// for it.
void Branch::RemoveFTContractById(uint64_t id) {
  contracts_.RemoveFTContractById(id);
  submissions_.erase(id);
}

void Branch::RemoveAllFTContractsFromUser(const std::string& user_name) {
  // The ids are gathered first: erasing inside the loop would invalidate its iterator, and they
  // are needed again for the progress entries.
  std::vector<uint64_t> ids;
  for (const auto& [id, submission] : submissions_) {
    if (submission.U == user_name) ids.push_back(id);
  }
  contracts_.RemoveAllFTContractsFromUser(user_name);
  // A dropped submission is never recorded: its progress entry goes too, so that a client still
  // polling it stops instead of waiting for good.
  for (uint64_t id : ids) {
    submissions_.erase(id);
    SetProgress(id, std::nullopt);
  }
}

// Keeps one state for each contract: 0 while it is under way, 1 once recorded, 2 when recording
// failed; no value removes the entry. Only state 0 creates an entry, so 1 or 2 for a contract
// without one is ignored.
void Branch::SetProgress(uint64_t contract_id, std::optional<int> state) {
  MutexLock lock(progress_mu_);
  if (!state) {
    progress_.erase(contract_id);
  } else if (*state == 0) {
    progress_[contract_id] = 0;
  } else if (auto it = progress_.find(contract_id); it != progress_.end()) {
    // Only a submission that someone can ask about (one with a transfer) keeps an entry.
    it->second = *state;
  }
}

// Takes the report that a transfer has ended, either from a file server or from the branch itself
// when there was nothing to upload. Success queues the recording and leaves contract and
// submission in place for it; failure drops both, while the pending operations stay and can be
// submitted again.
std::shared_ptr<VorlenResult> Branch::OnFileTransferContractCompletionRequest(
    RequestContext& context, const FileTransferContractCompletionRequest& request) {
  // A report from a connection counts only from a file server, and only from the one the
  // contract names; the server's own completions carry no connection.
  std::optional<FileServerPushContractRequest> contract = contracts_.Find(request.ContractId);
  if (context.Session() != nullptr) {
    const User* user = FindActingUser(context.User());
    const bool file_server =
        user != nullptr && std::find(user->GroupIds.begin(), user->GroupIds.end(),
                                     UserDatabase::FileServersGroupId()) != user->GroupIds.end();
    // A file server reporting an unknown contract passes this check and gets Failed below, rather
    // than InvalidUser.
    if (!file_server || (contract && contract->FSName.value_or("") != context.User())) {
      return std::make_shared<VorlenResult>(ResultCode::InvalidUser);
    }
  }
  // 1.
  auto submission = submissions_.find(request.ContractId);
  if (!contract || submission == submissions_.end()) {
    // One of the two may still exist without the other, so whatever is left under this id is
    // cleared, including the progress entry.
    RemoveFTContractById(request.ContractId);
    SetProgress(request.ContractId, std::nullopt);
    if (contract) {
      log_->Error("File transfer failed: User(" + contract->Username.value_or("") +
                  "), ContractId(" + std::to_string(request.ContractId) + "))");
    } else {
      log_->Error("File transfer failed: ContractId(" + std::to_string(request.ContractId) + "))");
    }
    return std::make_shared<VorlenResult>(ResultCode::Failed);
  }
  // 2. The report is answered first; the changelist is recorded from the queue.
  if (request.ResultCode == ResultCode::Ok) {
    log_->Info("File transfer completed: User(" + contract->Username.value_or("") +
               "), ContractId(" + std::to_string(request.ContractId) + "))");
    auto complete = std::make_unique<CompleteSubmissionProcessRequest>(
        repository_name_, name_, request.ContractId, request.MD5s.value_or(MD5sByUID()));
    // The recording handler refuses a request that has a session or is not marked internal, so the
    // mark set next is what lets this one through.
    auto queued = std::make_shared<RequestContext>(std::string(kServerAdmin), std::move(complete));
    queued->IsInternal = true;
    if (services_.QueueOnRepository) services_.QueueOnRepository(repository_name_, queued);
    return std::make_shared<VorlenResult>(ResultCode::Ok);
  }
  // 3.
  RemoveFTContractById(request.ContractId);
  // With the entry gone, a client that is still polling gets InvalidFTContractId and can stop.
  SetProgress(request.ContractId, std::nullopt);
  log_->Warn("File transfer failed: User(" + contract->Username.value_or("") + "), ContractId(" +
             std::to_string(request.ContractId) +
             ", Result=" + ResultCodeToString(request.ResultCode) + "))");
  return std::make_shared<VorlenResult>(request.ResultCode);
}

// The answer carries two codes: the first tells whether the query itself could be answered, the
// second how the submission stands. While it is under way they are Ok and FileTransferContinue;
// after a failed recording they are Ok and Failed.
std::shared_ptr<QuerySubmitProgressResult> Branch::OnQuerySubmitProgressRequest(
    const QuerySubmitProgressRequest& request) {
  MutexLock lock(progress_mu_);
  auto it = progress_.find(request.ContractId);
  if (it == progress_.end()) {
    return std::make_shared<QuerySubmitProgressResult>(ResultCode::InvalidFTContractId,
                                                       ResultCode::InvalidFTContractId);
  }
  if (it->second == 0) {
    return std::make_shared<QuerySubmitProgressResult>(ResultCode::Ok,
                                                       ResultCode::FileTransferContinue);
  }
  // The outcome is told once.
  const ResultCode actual = it->second == 1 ? ResultCode::Ok : ResultCode::Failed;
  // A further query for the same contract finds no entry and gets InvalidFTContractId.
  progress_.erase(it);
  return std::make_shared<QuerySubmitProgressResult>(ResultCode::Ok, actual);
}

// Tells whether an operation belongs in the changelist. False is not a failure: the operation is
// then done without leaving history, and the caller still removes it from the pending ones.
bool Branch::CompleteFileOperation(const FileOperation& op) const {
  // Submitting a lock releases it.
  if (op.Op == "lock") return false;
  if (op.Op == "edit") {
    const FileEntry* entry = FindFileEntry(op.RUID);
    if (entry == nullptr) return false;
    // Unchanged content records nothing.
    const ChangeList::Operation* head = entry->LastOperation();
    // Compares with the MD5 of the last recorded operation. An edit that carries MD is kept even
    // when the content is the same.
    if (head != nullptr && head->MD5 == op.MD5 && !op.MD) return false;
  }
  return true;
}

// Writes the kept operations as one or more changelists, each part complete before the next
// begins: file, history, then removal of its pending operations. A failure returns at once and
// leaves the earlier parts recorded.
ResultCode Branch::RecordSubmission(const SubmissionChangeList& submission,
                                    const std::vector<const FileOperation*>& kept) {
  const std::vector<std::vector<const FileOperation*>> parts =
      SubmissionChangeList::SplitOperations(kept, services_.MaxOperationsPerChangeList);
  const bool split = parts.size() > 1;
  std::set<uint64_t> buckets;
  for (size_t i = 0; i < parts.size(); ++i) {
    uint64_t id = submission.Id;
    // The first part uses the id already promised to the client as AssignedId; each later part
    // takes a fresh one from the server.
    if (i > 0) {
      Result<uint64_t> more = services_.NextServerId
                                  ? services_.NextServerId()
                                  : Result<uint64_t>(Status::Error("no server id sequence"));
      if (!more.ok()) {
        log_->Error(more.status().message());
        return ResultCode::Failed;
      }
      id = *more;
    }
    auto changelist = std::make_shared<ChangeList>(submission.ToChangeList(parts[i]));
    changelist->Id = id;
    if (split) {
      // With three parts and the description "New icons", the second part (i = 1) becomes "[2/3]
      // New icons". A single part keeps its description unchanged.
      changelist->D = "[" + std::to_string(i + 1) + "/" + std::to_string(parts.size()) + "] " +
                      submission.D.value_or("");
    }
    // The file is written before the branch takes the changelist in, so a failed write leaves
    // the history as it was.
    if (!SaveChangeList(*changelist, /*rebuild_digest=*/false)) {
      log_->Error("Failed to submit changelist #" + std::to_string(id) +
                  " due to serialization error");
      return ResultCode::Failed;
    }
    AddChangeList(changelist);
    // Collects the first id of each bucket touched. Parts with ids 1998, 1999 and 2000 give 1000
    // and 2000, so two digests are rewritten instead of three.
    buckets.insert(id / 1000 * 1000);
    // A written changelist is history: its operations are done now, so that a later part that
    // fails leaves pending only what no changelist holds, and a retry records nothing twice.
    for (const FileOperation* op : parts[i]) RemoveFileOperationById(op->SID);
    StampFileOps();
    // Saved after each part, so a restart between two parts does not bring back operations that a
    // changelist already holds.
    SaveFileOps();
  }
  for (uint64_t id : buckets) {
    // The changelists are already written and in the history at this point. If the process ends
    // before a digest is rewritten, loading the bucket finds the changelist's own file and
    // rebuilds the digest.
    if (!SaveChangeListDigest(id)) {
      log_->Error("Failed to serialize change list digest due to serialization error");
      return ResultCode::Failed;
    }
  }
  return ResultCode::Ok;
}

// Records a submission whose transfer is complete. It stamps the time, fills in the MD5s, sorts,
// picks what enters history, writes it, and only then clears the pending operations and the
// contract.
std::shared_ptr<VorlenResult> Branch::OnCompleteSubmissionProcessRequest(
    RequestContext& context, const CompleteSubmissionProcessRequest& request) {
  // Only the branch itself queues it.
  if (context.Session() != nullptr || !context.IsInternal) {
    return std::make_shared<VorlenResult>(ResultCode::Failed);
  }
  // 1.
  std::optional<FileServerPushContractRequest> contract = contracts_.Find(request.ContractId);
  auto found = submissions_.find(request.ContractId);
  // A newer submission by the same user may have dropped this one while it was queued. Nothing is
  // recorded then, and its operations stay pending.
  if (!contract || found == submissions_.end()) {
    return std::make_shared<VorlenResult>(ResultCode::Failed);
  }
  SubmissionChangeList& submission = found->second;
  // 2-3.
  submission.T = static_cast<uint64_t>(DateTime::UtcNow().ticks);
  // Deletes and locks have no uploaded content and keep the value they came with. An add or edit
  // that the report does not mention gets 0.
  for (FileOperation& op : submission.O) {
    if (op.Op != "add" && op.Op != "edit") continue;
    const UInt128* md5 = request.MD5s ? request.MD5s->Find(op.RUID) : nullptr;
    op.MD5 = md5 ? *md5 : UInt128(0);
  }
  // 4. Paths in one fixed order, the same on every machine.
  std::stable_sort(submission.O.begin(), submission.O.end(),
                   [](const FileOperation& a, const FileOperation& b) {
                     return a.F.value_or("") < b.F.value_or("");
                   });
  // 5. What enters the changelist; each pending operation stays until its changelist is written.
  std::vector<const FileOperation*> kept;
  // The list points into the submission's own operations, so they must not be sorted or resized
  // from here on, and the submission must outlive the list.
  for (const FileOperation& op : submission.O) {
    if (CompleteFileOperation(op)) kept.push_back(&op);
  }
  // 6.
  if (!kept.empty()) {
    // Skipped when nothing is kept, for instance when only locks were submitted. The submission
    // still succeeds, and its id is then used by no changelist.
    const ResultCode recorded = RecordSubmission(submission, kept);
    if (recorded != ResultCode::Ok) {
      // What no written changelist holds stays pending; the client hears the failure from its
      // progress query.
      RemoveFTContractById(request.ContractId);
      // State 2 lets the client's next query answer Failed; removing the entry would hide that
      // from it.
      SetProgress(request.ContractId, 2);
      return std::make_shared<VorlenResult>(recorded);
    }
  }
  // Recorded operations were already removed part by part; this pass also clears the released
  // locks and unchanged edits, which no changelist holds.
  for (const FileOperation& op : submission.O) RemoveFileOperationById(op.SID);
  StampFileOps();
  SaveFileOps();
  // 7.
  if (services_.RaiseEventOnFileServers) services_.RaiseEventOnFileServers("NewRevisionsAvailable");
  // 8-9.
  const std::string user = contract->Username.value_or("");
  // Copied now because the submission reference dies when the contract is removed below, and the
  // log line still needs the id.
  const uint64_t clid = submission.Id;
  const size_t performed = kept.size();
  RemoveFTContractById(request.ContractId);
  SetProgress(request.ContractId, 1);
  log_->Info("User '" + user + " submitted changelist #" + std::to_string(clid) + ". " +
             std::to_string(performed) + " file operations performed.");
  return std::make_shared<VorlenResult>(ResultCode::Ok);
}

}  // namespace vscm
