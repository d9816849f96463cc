/*
 * Submits pending file operations to the server and pushes their content to a file server. A
 * changelist submission becomes a file submission, which groups the selected files by repository
 * link, gathers each group's operations and checks them against the disk before the server sees
 * them. When the server answers with a transfer contract, the files are pushed and the server is
 * then polled until it has recorded them. Bookkeeping follows that order: files are listed as
 * behind before the server is asked, and operations are closed and state is saved after its
 * confirmation. Cancellation is checked between the steps.
 */
#include "workspace/submit/workspace_submitter.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "foundation/crypto/uid.h"
#include "foundation/files/no_follow_path.h"
#include "foundation/text/text.h"
#include "foundation/text/unicode_text.h"
#include "protocol/client/data_transfer_client.h"
#include "workspace/engine/workspace.h"
#include "workspace/reconcile/local_file_status.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ResultPtr = WorkspaceSubmitter::ResultPtr;

std::shared_ptr<const SubmitFileOpsResult> Answer(ResultCode code,
                                                  std::optional<std::string> message = {}) {
  auto answer = std::make_shared<SubmitFileOpsResult>(code);
  answer->Msg = std::move(message);
  return answer;
}

// An operation without a kind matches none, so callers need no check of their own.
bool IsKind(const FileOperation& op, std::string_view kind) { return op.Op && *op.Op == kind; }

std::string CodeName(ResultCode code) { return ResultCodeToString(code); }

// Sleeps `duration` in short slices; false as soon as the request is cancelled.
bool SleepUnlessCancelled(const Request& request, std::chrono::milliseconds duration) {
  // The last slice is cut to the time left: 50 ms are slept as 20, 20 and 10. A cancel is
  // therefore noticed after about one slice, however long the whole pause is.
  const auto end = Clock::now() + duration;
  while (Clock::now() < end) {
    if (request.Cancel()) return false;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(20), end - Clock::now()));
  }
  return !request.Cancel();
}

// Lists the files of a submission as behind their head, and saves the list, before the server
// is asked to record them: until a refresh takes their new revisions in, the workspace records
// them at the revision before. A process that ends between the server's record and that refresh
// leaves them listed, and its next load refreshes first (Workspace::ReconcileFilesNotAtLatest);
// a refresh lifts the listing of each file it finds at its head. Files the server did not take
// are taken off the list again, unless Keep was called.
class SubmittedFilesListing {
 public:
  SubmittedFilesListing(Workspace& ws, RepositoryLink& link,
                        const std::vector<FileOperationSubmitInfo>& infos,
                        const LogManager::AotLog* logger)
      : ws_(ws), logger_(logger) {
    // Operations that no longer exist, or whose file the link does not know, are passed over. Only
    // files for which AddFileNotAtLatest answered true are remembered, so the destructor takes off
    // just what this object put on.
    for (const FileOperationSubmitInfo& info : infos) {
      const Workspace::FileOpPtr op = ws_.GetFileOpById(info.OperationId);
      const WorkspaceFile* file = op ? link.GetWorkspaceFileByRUID(op->RUID) : nullptr;
      if (file != nullptr && ws_.Revisions().AddFileNotAtLatest(file->WUID())) {
        listed_.push_back(file->WUID());
      }
    }
    Save();
  }
  // Runs on each way out of the submission that did not call Keep, early returns included, and
  // saves again so that the list on disk matches the one in memory.
  ~SubmittedFilesListing() {
    if (kept_) return;
    for (uint64_t wuid : listed_) ws_.Revisions().RemoveFileNotAtLatest(wuid);
    Save();
  }
  SubmittedFilesListing(const SubmittedFilesListing&) = delete;
  SubmittedFilesListing& operator=(const SubmittedFilesListing&) = delete;
  void Keep() { kept_ = true; }

 private:
  void Save() {
    // With nothing listed by this object the saved list is still right, so no write is made. A
    // failed save is logged and does not stop the submission.
    if (listed_.empty() || !ws_.Parameters().SaveFileRevisions) return;
    if (Status saved = ws_.Revisions().Save(); !saved.ok() && logger_) {
      logger_->Error(saved.message());
    }
  }
  Workspace& ws_;
  const LogManager::AotLog* logger_;
  std::vector<uint64_t> listed_;
  bool kept_ = false;
};

}  // namespace

// --- Kind 5 ------------------------------------------------------------------------------------

ResultPtr WorkspaceSubmitter::SubmitWorkspaceCL(RequestSubmitWorkspaceCL& request) {
  if (!request.WorkspaceCL)
    return std::make_shared<const VorlenResult>(ResultCode::InvalidParameters);
  const uint64_t id = request.WorkspaceCL->Id;
  // The changelist is checked before any request is built, and the reason for a refusal goes back
  // to the caller unchanged.
  VorlenResult guard = services_.engine.ValidateWorkspaceCLCanBeSubmitted(id);
  if (guard.Code != ResultCode::Ok) return std::make_shared<const VorlenResult>(std::move(guard));

  auto inner = std::make_shared<RequestSubmitWorkspaceFiles>();
  if (request.Files) {
    // Files named in the request limit the submission to them. Otherwise the workspace's current
    // changelist decides, and the copy inside the request serves only when the workspace no longer
    // has that changelist.
    inner->Files = *request.Files;
  } else {
    const std::optional<WorkspaceCL> live = services_.engine.GetWorkspaceCL(id);
    inner->Files = live ? live->FilesByWUID : request.WorkspaceCL->FilesByWUID;
  }
  inner->Description = request.Description;
  // Run on this request's behalf: a cancel of it reaches the inner one, whose status it shows.
  request.SetRunningOnBehalf(inner);
  ResultPtr result = services_.run_in_place(*inner);
  // The tie is undone before the outcome is judged, so that the finished inner request no longer
  // stands behind this one.
  request.SetRunningOnBehalf(nullptr);
  // A cancel of either request decides the answer, whatever code the inner run gave, and the
  // changelist is then kept.
  if (request.Cancel() || inner->Cancel()) {
    return std::make_shared<const VorlenResult>(ResultCode::FileTransferCanceled);
  }
  // The changelist goes only after a full success. The result of the deletion is dropped because
  // the files are already submitted and the answer has to say so.
  if (result && result->Code == ResultCode::Ok) (void)services_.engine.DeleteWorkspaceCL(id, false);
  return result;
}

// --- Kind 6 ------------------------------------------------------------------------------------

void WorkspaceSubmitter::CollectLocalOps(const WorkspaceFile& file, std::vector<uint64_t>& ids,
                                         std::unordered_set<uint64_t>& seen) const {
  // A file's operations are matched against the link that owns its directory. Without a directory
  // or a link there is nothing to compare with, so the file adds no operation.
  const RepositoryLink* own = file.Directory() ? file.Directory()->GetRepositoryLink() : nullptr;
  if (own == nullptr) return;
  // The set is asked last, so an operation from another workspace or repository never enters it.
  // It keeps an id from being added twice when a file is reached both by selection and as the
  // other half of a move.
  for (const Workspace::FileOpPtr& op : services_.file_ops.ForWUID(file.WUID())) {
    if (services_.engine.IsFileOpFromLocalWorkspaceRepository(*op, *own) &&
        seen.insert(op->SID).second) {
      ids.push_back(op->SID);
    }
  }
}

std::vector<uint64_t> WorkspaceSubmitter::CollectGroupOps(RepositoryLink& link,
                                                          const WorkspaceFileMap& files) const {
  std::vector<uint64_t> ids;
  std::unordered_set<uint64_t> seen;
  // One lock spans both passes, so the operations and their move partners are read from the same
  // state of the store.
  MutexLock lock(services_.file_ops.Lock());
  for (const auto& [wuid, file] : files) CollectLocalOps(*file, ids, seen);
  // Both halves of a move go together: a delete names its destination, an add its source.
  // Partners are not searched for partners of their own.
  const size_t own = ids.size();
  // The bound is fixed before the loop because CollectLocalOps appends to the same vector. If the
  // files gave the ids 7 and 8 and the partner of 7 adds 9, the loop still ends after 8. Ids are
  // read by index, since an append may move the vector's storage and would invalidate iterators.
  for (size_t i = 0; i < own; ++i) {
    const Workspace::FileOpPtr op = services_.engine.GetFileOpById(ids[i]);
    if (!op) continue;
    std::optional<uint64_t> partner;
    if (IsKind(*op, "delete") && op->MD) partner = op->MD->UID;
    if (IsKind(*op, "add") && op->MS) partner = op->MS->UID;
    if (!partner) continue;
    // A partner that this link does not know is left out, and the operation that named it is
    // submitted without it.
    if (const WorkspaceFile* other = link.GetWorkspaceFileByRUID(*partner)) {
      CollectLocalOps(*other, ids, seen);
    }
  }
  return ids;
}

ResultPtr WorkspaceSubmitter::SubmitWorkspaceFiles(RequestSubmitWorkspaceFiles& request) {
  const auto started = Clock::now();
  const auto selected = services_.engine.GetAllWorkspaceFilesFromSelection(
      request.Directories, request.Files, 1000, 0, &request);
  if (selected.empty()) {
    return Answer(ResultCode::InvalidFileOperation,
                  "Nothing to submit: no file of the selection has a pending operation");
  }
  // A changelist that may not be submitted holds back the whole submission.
  std::unordered_set<uint64_t> checked;
  // Files of one changelist share one check: the first file puts the changelist's id in the set
  // and later ones skip it. The loop finishes before anything is sent, so a refusal here leaves
  // the server untouched.
  for (const auto& [wuid, file] : selected) {
    const std::optional<WorkspaceCL> cl = services_.engine.GetWorkspaceCLContainingFile(wuid);
    if (!cl || !checked.insert(cl->Id).second) continue;
    VorlenResult guard = services_.engine.ValidateWorkspaceCLCanBeSubmitted(cl->Id);
    if (guard.Code != ResultCode::Ok) return std::make_shared<const VorlenResult>(std::move(guard));
  }
  std::vector<RepositoryLink*> submitted;
  // A server submission covers one repository and branch, so each link gets its own. They run one
  // after another, and the first one that does not succeed ends the method with its answer; links
  // handled before it are already submitted by then.
  for (auto& [uid, group] : services_.engine.SplitFilesPerRepositoryLink(selected)) {
    RepositoryLink* link = group.Link;
    submitted.push_back(link);
    const std::vector<uint64_t> ids = CollectGroupOps(*link, group.Files);
    // Selected files may have no operation of this workspace. An empty group ends the submission
    // here, before the server is asked about it.
    if (ids.empty()) return Answer(ResultCode::NoFilesToSubmit);
    if (request.Cancel()) return Answer(ResultCode::FileTransferCanceled);
    std::vector<uint64_t> sent;
    std::shared_ptr<const SubmitFileOpsResult> result =
        SubmitFileOps(*link, ids, request.Description, request, &sent);
    if (!result) return Answer(ResultCode::Failed);
    if (result->Code != ResultCode::Ok) return result;
    // Ids the server reports as ignored were sent but not recorded. They are logged, and their
    // operations are not closed.
    const std::vector<uint64_t> ignored =
        result->IgnoredFileOpIds.value_or(std::vector<uint64_t>());
    // Only what went to the server is done: a skipped unchanged edit stays pending.
    for (uint64_t id : sent) {
      if (std::find(ignored.begin(), ignored.end(), id) != ignored.end()) {
        DiagLogExtensions::DiagInfo(services_.logger,
                                    DiagTextId::Workspace_Log_IgnoredTheFileOperation, {id});
      } else {
        services_.engine.OnSuccessfullySubmittedFileOperation(*link, id);
      }
    }
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  DiagLogExtensions::DiagInfo(services_.logger, DiagTextId::Workspace_Log_SubmitWorkspaceFilesMs,
                              {static_cast<int64_t>(ms)});
  // The three saves run while the list is being built, in the order written, so a failure of one
  // does not keep the next from running. Failures are logged only, because the server has already
  // taken the submission.
  for (const Status& saved :
       {services_.revisions.SaveIfDirty(services_.parameters.SaveFileRevisions),
        services_.engine.SaveWorkspaceChangeLists(), services_.engine.Save()}) {
    if (!saved.ok()) services_.logger->Error(saved.message());
  }
  services_.engine.SaveFileOpsIfChanged();
  // The new changelist is fetched at once, with the submitted revisions: the workspace knows its
  // own changelist (an undo of it right after, the answer's message) without waiting for a
  // later refresh.
  RequestRefreshWorkspace refresh;
  (void)services_.run_in_place(refresh);
  std::string ids;
  for (const RepositoryLink* link : submitted) {
    // A link whose most recent changelist id is 0 has no number to show and is left out of the
    // message. Two links with the ids 12 and 15 give "Submitted changelists 12, 15"; with no id at
    // all the answer is Ok without a message.
    if (link->MostRecentCLID() == 0) continue;
    ids += (ids.empty() ? "" : ", ") + std::to_string(link->MostRecentCLID());
  }
  DiagLogExtensions::DiagInfo(services_.logger, DiagTextId::Workspace_Log_OperationSuccessful);
  // Listeners are told after the refresh, so what they read already contains its results.
  services_.changed();
  services_.workspace_cls_changed();
  if (ids.empty()) return Answer(ResultCode::Ok);
  return Answer(ResultCode::Ok,
                (submitted.size() > 1 ? "Submitted changelists " : "Submitted changelist ") + ids);
}

// --- One link's operations ---------------------------------------------------------------------

void WorkspaceSubmitter::ReportFileOperationErrors(const std::vector<FileOperationError>& errors) {
  // Forwards to the engine, which holds the notification callback and writes the log.
  services_.engine.ReportFileOperationErrors(errors);
}

std::shared_ptr<const SubmitFileOpsResult> WorkspaceSubmitter::SubmitFileOps(
    RepositoryLink& link, const std::vector<uint64_t>& ids,
    const std::optional<std::string>& description, Request& request, std::vector<uint64_t>* sent) {
  const int64_t count = static_cast<int64_t>(ids.size());
  DiagLogExtensions::DiagInfo(services_.logger, DiagTextId::Workspace_Log_SubmittingFileOperations,
                              {count});
  request.Progress.Current = 0;
  request.Progress.Total = static_cast<float>(2 * count);
  request.OverrideStatusMessage(
      true, Text::Get(UserTextId::Workspace_Status_SubmittingFileOperationsCount, {count}), "");
  // A cancel seen in this method is answered with Failed. A caller that must tell a cancel from a
  // failure looks at the request itself, as SubmitWorkspaceCL does.
  const auto canceled = [&] {
    DiagLogExtensions::DiagInfo(services_.logger, DiagTextId::Workspace_Log_OperationCanceled);
    return Answer(ResultCode::Failed);
  };

  std::vector<FileOperationSubmitInfo> infos;
  std::vector<FileOperationError> errors;
  std::unordered_set<uint64_t> uploadable;
  int64_t n = 0;
  // Errors are gathered over all operations instead of stopping at the first, so the user gets the
  // full list in one attempt. Operations that have vanished, or whose file this link does not
  // know, are passed over without an error.
  for (uint64_t id : ids) {
    if (request.Cancel()) return canceled();
    if (const Workspace::FileOpPtr op = services_.engine.GetFileOpById(id)) {
      WorkspaceFile* file = link.GetWorkspaceFileByRUID(op->RUID);
      if (file == nullptr) continue;
      const std::string verb = op->Op.value_or("");
      const std::string name = file->Name();
      // An ignored file counts as an error and not as a skip, so one of them holds back the whole
      // submission.
      if (file->Has(WorkspaceFileFlag::Ignore)) {
        errors.emplace_back(op->F, ResultCode::FileIsIgnored);
        DiagLogExtensions::DiagError(
            services_.logger,
            DiagTextId::Workspace_Log_FileOperationOnIsInvalidBecauseTheFileIsIgnored,
            {verb, op->F.value_or("")});
        continue;
      }
      if (verb == "edit") {
        // The Modified flag may lag behind the disk, so the file is compared again just before the
        // flag is read. An edit that carries MD goes to the server even when its content is
        // unchanged.
        services_.engine.ReconcileQuietly(*file);
        if (!file->Has(WorkspaceFileFlag::Modified) && !op->MD) {
          DiagLogExtensions::DiagInfo(
              services_.logger,
              DiagTextId::Workspace_Log_FileOperationOnWillBeIgnoredBecauseTheFileIsUnchanged,
              {verb, op->F.value_or("")});
          continue;
        }
      }
      FileOperationSubmitInfo info;
      info.OperationId = id;
      // Names the revision this operation will create. A delete counts from the file's operation
      // count, so 5 gives 6; an add or edit counts from the revision the workspace holds, so 3
      // gives 4.
      info.Revision = verb == "delete"
                          ? file->OperationCount() + 1
                          : services_.index.GetCurrentFileRevisionNumberByWUID(file->WUID()) + 1;
      // A link is never read as content, nor counted as the file: it stays on disk untouched.
      struct stat st {};
      // Two questions are answered here. A status of 0 means that something has this name, be it a
      // file, a folder or a link; present means that it is a regular file.
      const int status = Utils::StatNoFollow(services_.root_path, name, &st);
      const bool present = status == 0 && S_ISREG(st.st_mode);
      if (verb == "add" || verb == "edit") {
        if (!present) {
          errors.emplace_back(name, ResultCode::FileDoesNotExist);
          DiagLogExtensions::DiagError(
              services_.logger,
              DiagTextId::Workspace_Log_FileOperationsOnIsInvalidBecauseTheFileIsMissing,
              {verb, name});
          continue;
        }
        // The size is read at validation. The operation's RUID is noted as well, because
        // ExecuteFTContract sends only files whose id is in this set; a delete never enters it.
        info.FileSize = static_cast<int64_t>(st.st_size);
        uploadable.insert(op->RUID);
      } else if (verb == "delete" && status == 0) {
        // A delete is refused while anything at all has the name, even a folder or a link, since
        // the status alone is tested and not the kind of entry.
        errors.emplace_back(name, ResultCode::FileStillPresent);
        continue;
      }
      infos.push_back(info);
    }
    request.OverrideStatusMessage(
        true, Text::Get(UserTextId::Workspace_Status_ValidatingFileOperations),
        Text::Get(UserTextId::Workspace_Status_ProgressCountTotal, {n, count}));
    ++n;
  }
  // One bad operation stops them all: nothing has gone to the server yet, and the valid ones stay
  // pending for the next attempt.
  if (!errors.empty()) {
    ReportFileOperationErrors(errors);
    return std::make_shared<const SubmitFileOpsResult>(ResultCode::Failed, errors);
  }
  if (request.Cancel()) return canceled();
  // Without any error, an empty list means that each operation was skipped, for example because
  // all of them were unchanged edits.
  if (infos.empty()) {
    DiagLogExtensions::DiagError(services_.logger,
                                 DiagTextId::Workspace_Log_NoFileOperationsToSubmit);
    return Answer(ResultCode::NoFilesToSubmit);
  }

  (void)services_.update_file_server_database();
  request.OverrideStatusMessage(
      true, Text::Get(UserTextId::Workspace_Status_SubmittingChangeListToServer), "");
  // Tested after the database update and just before the client is used. Returning here leaves no
  // file listed as behind, because the listing does not exist yet.
  if (!services_.client() || !services_.client()->IsConnectionOpened())
    return Answer(ResultCode::ConnectionLost);
  // Must exist before the call below, and it lives to the end of the method, so that each return
  // after this point either keeps the listing or undoes it.
  SubmittedFilesListing listing(services_.engine, link, infos, services_.logger);
  std::shared_ptr<SubmitFileOpsResult> answer = services_.client()->SubmitFileOperations(
      services_.name, link.Repository(), link.Branch(), description, infos);
  if (!answer) return Answer(ResultCode::Failed);
  if (answer->Code == ResultCode::Ok) {
    if (request.Cancel()) return canceled();
    // An accepted submission without a contract has no content to push and keeps its Ok. With a
    // contract, the outcome of the push and its confirmation replaces the server's first answer.
    if (answer->FTContract) {
      answer->Code =
          ExecuteFTContract(&link, *answer->FTContract, request, std::nullopt, uploadable);
      if (answer->Code == ResultCode::InvalidFTContractId) {
        answer->Msg =
            "The file server or the server no longer holds this submission's transfer; nothing "
            "was submitted and the files are still marked. Submit them again.";
      }
    }
    // Filled from the validated list and not from the ids passed in, so the caller can tell
    // skipped operations from sent ones. After any failure it stays as it was.
    if (answer->Code == ResultCode::Ok && sent != nullptr) {
      for (const FileOperationSubmitInfo& info : infos) sent->push_back(info.OperationId);
    }
    // A push that failed may still have been recorded by the server; the listing stays then too.
    listing.Keep();
    return answer;
  }
  if (answer->Code == ResultCode::NoFilesToSubmit) {
    DiagLogExtensions::DiagError(services_.logger,
                                 DiagTextId::Workspace_Log_NoFileOperationsToSubmit);
    // The server found nothing to submit although this workspace has pending operations, so the
    // two disagree. A refresh is queued to bring the workspace up to date, and listeners are told
    // at once.
    services_.engine.AddRequest(std::make_shared<RequestRefreshWorkspace>());
    services_.changed();
    services_.workspace_cls_changed();
    return Answer(ResultCode::NoFilesToSubmit);
  }
  // Errors for single files turn the answer into Failed, whatever code the server gave. Other
  // refusals are returned as they came.
  if (answer->Errors && !answer->Errors->empty()) {
    ReportFileOperationErrors(*answer->Errors);
    return std::make_shared<const SubmitFileOpsResult>(ResultCode::Failed, *answer->Errors);
  }
  return answer;
}

// --- The push ----------------------------------------------------------------------------------

ResultCode WorkspaceSubmitter::ExecuteFTContract(RepositoryLink* link,
                                                 const FileServerPushContractRequest& contract,
                                                 Request& request,
                                                 const std::optional<std::string>& base_folder,
                                                 const std::unordered_set<uint64_t>& uploadable) {
  // A contract without a file list is treated as an empty one. Entries may be empty too, and the
  // total counts them.
  const auto& files = contract.FilesToTransfer.value_or(std::vector<std::optional<FTFile>>());
  const int64_t total = static_cast<int64_t>(files.size());
  request.Progress.Current = 0;
  request.Progress.Total = static_cast<float>(total);
  const std::string endpoint =
      services_.engine.GetEndpointForFileServer(contract.FSName.value_or(""));
  request.OverrideStatusMessage(
      true,
      Text::Get(UserTextId::Workspace_Status_ConnectingToFileServerPreferredEndpoint, {endpoint}),
      "");
  // The connection pins the file server's certificate by the thumbprints the contract gives.
  std::unique_ptr<DataTransferClient> data;
  if (const ResultCode connected = services_.engine.ConnectToFSEndpoint(
          endpoint, contract.Id, /*push=*/true, contract.FileServerCertificateSha256Thumbprint,
          contract.FileServerCertificateThumbprint, data);
      connected != ResultCode::Ok) {
    return connected;
  }
  request.SetConnection(data->connection().shared_from_this());

  request.OverrideStatusMessage(true, Text::Get(UserTextId::Workspace_Status_InitiatingTransfer),
                                "");
  // An explicit base folder replaces the workspace location entirely. Otherwise the names in the
  // contract lie below the workspace root plus the link's path, or below the root alone when there
  // is no link.
  const std::string root =
      base_folder ? *base_folder : services_.root_path + (link ? link->WorkspacePath() : "");
  DataTransferClient::PushControl control;
  control.cancelled = [&request] { return request.Cancel(); };
  // The contract does not decide alone what is read from the disk. A file goes out only if the
  // caller marked its id as uploadable and the id is the one generated from the name in the
  // contract, so a name that does not belong to its id is not sent.
  control.may_send = [&uploadable](const FTFile& file) {
    return uploadable.contains(file.FUID) && file.Filename &&
           Utils::GenerateUID(*file.Filename) == file.FUID;
  };
  bool all_sent = false;
  control.on_block = [&request, &all_sent, total](int64_t files_sent,
                                                  const std::string& last_file) {
    // Holds the state of the latest report: with three files it turns true when the count reaches
    // 3. It is read after the push to tell a transfer that broke off from one that lacks just the
    // final answer.
    all_sent = files_sent == total;
    request.Progress.Current = static_cast<float>(files_sent);
    request.OverrideStatusMessage(
        true, Text::Get(UserTextId::Workspace_Status_SendingFiles),
        Text::Get(UserTextId::Workspace_Status_ProgressCountTotal, {files_sent, total}) + "\n" +
            last_file);
  };
  if (link != nullptr && !base_folder) {
    // A pending rename of letter case names the old spelling; the disk has the new one.
    control.source_name = [link](const FTFile& file) {
      // Offers another source name only when the two spellings differ in letter case alone.
      // "Readme.txt" in the contract and "README.txt" in the workspace give "README.txt"; a truly
      // different name gives an empty string, and so does an equal one.
      const WorkspaceFile* local = link->GetWorkspaceFileByRUID(file.FUID);
      if (local == nullptr || !file.Filename) return std::string();
      std::string name = local->RepositoryFileName();
      const bool respelled = name != *file.Filename && Utils::ToLowerInvariant(name) ==
                                                           Utils::ToLowerInvariant(*file.Filename);
      return respelled ? name : std::string();
    };
  }
  control.logger = services_.logger;
  // True only for repository content taken from the workspace itself. Stashes, metadata and pushes
  // from a base folder do not describe the workspace's files, so no sizes and times are kept for
  // them.
  const bool submission = link != nullptr && !base_folder && !contract.StashGUID &&
                          contract.ContractPurpose == FileTransferContractPurpose::RepositoryFile;
  std::vector<SubmittedFiles::Entry> before;
  // Sizes and times are taken before the first byte is sent. RecordPushed compares them with a
  // second look, which shows a file that changed while it was being read.
  if (submission) before = StatBeforePush(*link, contract);
  request.OverrideStatusMessage(true, Text::Get(UserTextId::Workspace_Status_TransferringFiles),
                                "");
  const ResultCode pushed = data->Push(contract, root, control);
  data.reset();  // the file server's connection ends with the push
  // A cancel is tested before the result of the push, which may be just the error that the cancel
  // caused.
  if (request.Cancel()) return ResultCode::FileTransferCanceled;
  // Every block went out and only the file server's last answer is missing (it was still
  // storing the files when the wait ran out, or the connection dropped): the server knows
  // whether the files were stored, so it settles the outcome.
  const bool answer_missing =
      pushed == ResultCode::Timeout || pushed == ResultCode::ConnectionToFileServerFailed;
  // A timeout with all files sent goes on to the confirmation; the same timeout with two of three
  // sent is returned as it is, and so is any other error, even after the last file.
  if (pushed != ResultCode::Ok && !(all_sent && answer_missing)) return pushed;
  const ResultCode confirmed = ConfirmSubmission(link, contract, request);
  // Recorded after the server's confirmation, so that sizes and times are never tied to a revision
  // the server did not take.
  if (confirmed == ResultCode::Ok && submission) RecordPushed(std::move(before));
  return confirmed;
}

std::vector<SubmittedFiles::Entry> WorkspaceSubmitter::StatBeforePush(
    const RepositoryLink& link, const FileServerPushContractRequest& contract) {
  // File times come from a clock coarser than this one: a write within that step after this
  // look could leave the time as it is, so only older times are trusted.
  constexpr int64_t kTimeStepTicks = 100 * 10'000;  // 100 ms
  // A file written 50 ms ago is left out, one written 200 ms ago can be kept. Leaving a file out
  // costs no correctness, as the entries only spare a later look at its content.
  const int64_t trusted_before = DateTime::UtcNow().ticks - kTimeStepTicks;
  std::vector<SubmittedFiles::Entry> entries;
  for (const auto& file : contract.FilesToTransfer.value_or(std::vector<std::optional<FTFile>>())) {
    if (!file) continue;
    const WorkspaceFile* local = link.GetWorkspaceFileByRUID(file->FUID);
    if (local == nullptr) continue;
    LocalFileStatus status;
    try {
      status = StatLocalFile(services_.root_path, local->Name());
    } catch (const std::system_error&) {
      continue;  // read again at the next load
    }
    // The size must also equal the one in the contract; a file that has grown or shrunk since
    // validation is not the content that the revision stands for.
    if (!status.exists || status.size != file->Size || status.ticks >= trusted_before) continue;
    entries.push_back({local->WUID(), file->Revision, status.size, status.ticks});
  }
  return entries;
}

void WorkspaceSubmitter::RecordPushed(std::vector<SubmittedFiles::Entry> before) {
  // Drops a file that left the index, disappeared, cannot be read or differs in size or time from
  // the first look. What remains was the same before and after the push.
  std::erase_if(before, [&](const SubmittedFiles::Entry& e) {
    const WorkspaceFile* local = services_.index.GetWorkspaceFileByWUID(e.WUID);
    if (local == nullptr) return true;
    try {
      const LocalFileStatus now = StatLocalFile(services_.root_path, local->Name());
      return !now.exists || now.size != e.Size || now.ticks != e.Ticks;
    } catch (const std::system_error&) {
      return true;
    }
  });
  // A failure here is a warning only, since the submission is already confirmed and its answer
  // must not change.
  if (Status kept = services_.submitted_files.Record(before); !kept.ok()) {
    services_.logger->Warn("The submitted files' sizes and times were not kept: " + kept.message());
  }
}

ResultCode WorkspaceSubmitter::ConfirmSubmission(RepositoryLink* link,
                                                 const FileServerPushContractRequest& contract,
                                                 Request& request) {
  const auto deadline = Clock::now() + kConfirmationTimeout;
  // Small changelists are recorded within milliseconds of the push's end: the first polls come
  // every few milliseconds (each is one small round trip the server answers at once), later
  // ones less often, up to every second.
  std::chrono::milliseconds pause{5};
  // The loop has no condition of its own and ends through a result, the deadline, a cancel or a
  // lost connection. The connection is tested on each round because it can close during a pause.
  for (int64_t n = 0;;) {
    if (!services_.client() || !services_.client()->IsConnectionOpened())
      return ResultCode::ConnectionLost;
    std::shared_ptr<QuerySubmitProgressResult> progress;
    // The purpose of the contract selects the question. Changelist metadata is asked for with the
    // contract's own repository and branch, content with those of the link, and a stash, or a push
    // without a link, by the contract id alone.
    if (contract.ContractPurpose == FileTransferContractPurpose::ChangeListMetadata) {
      progress = services_.client()->QuerySubmissionProgress(contract.Repository, contract.Branch,
                                                             contract.Id);
    } else if (link != nullptr &&
               contract.ContractPurpose != FileTransferContractPurpose::StashMetadata) {
      progress = services_.client()->QuerySubmissionProgress(link->Repository(), link->Branch(),
                                                             contract.Id);
    } else {
      progress = services_.client()->QueryStashSubmissionProgress(contract.Id);
    }
    const ResultCode code = progress ? progress->Code : ResultCode::ConnectionLost;
    // Two codes are in play: Code tells whether the question was answered, ActualResult how the
    // submission stands. A failed question ends the wait, since it leaves nothing to judge the
    // submission by.
    if (code != ResultCode::Ok) {
      DiagLogExtensions::DiagError(
          services_.logger,
          DiagTextId::Workspace_Log_FailedToQueryTheServerToConfirmSubmissionStatusResult,
          {CodeName(code)});
      return code;
    }
    if (progress->ActualResult == ResultCode::Ok) break;
    // A push that failed on the server's side keeps answering its failure: that ends the wait.
    if (progress->ActualResult != ResultCode::FileTransferContinue) return progress->ActualResult;
    ++n;
    request.OverrideStatusMessage(
        true, Text::Get(UserTextId::Workspace_Status_ServerProcessingChangeList),
        Text::Get(UserTextId::Workspace_Status_QueryingEverySecond, {n}));
    // Tested after the poll, so the server is asked at least once and a result that arrives on the
    // last round still counts.
    if (Clock::now() >= deadline) return ResultCode::Timeout;
    if (!SleepUnlessCancelled(request, pause)) return ResultCode::FileTransferCanceled;
    // The pause grows by half in whole milliseconds: 5, 7, 10, 15, 22, 33 and so on, until it
    // stays at 1000.
    pause = std::min<std::chrono::milliseconds>(pause + pause / 2, std::chrono::seconds(1));
  }
  // The index learns the new revisions only now, after the server's Ok; set earlier, they would
  // claim a submission that could still fail. Files this link does not know are passed over, and
  // without a link there is nothing to update.
  if (link != nullptr) {
    for (const auto& file :
         contract.FilesToTransfer.value_or(std::vector<std::optional<FTFile>>())) {
      if (!file) continue;
      if (const WorkspaceFile* local = link->GetWorkspaceFileByRUID(file->FUID)) {
        services_.index.SetSubmittedRevision(local->WUID(), file->Revision);
      }
    }
  }
  return ResultCode::Ok;
}

// --- Workspace's entry points ------------------------------------------------------------------

ResultPtr Workspace::SubmitWorkspaceCL(RequestSubmitWorkspaceCL& request) {
  return submitter_->SubmitWorkspaceCL(request);
}

ResultPtr Workspace::SubmitWorkspaceFiles(RequestSubmitWorkspaceFiles& request) {
  return submitter_->SubmitWorkspaceFiles(request);
}

std::shared_ptr<const SubmitFileOpsResult> Workspace::SubmitFileOps(
    RepositoryLink& link, const std::vector<uint64_t>& ids,
    const std::optional<std::string>& description, Request& request) {
  // The null pointer means that this caller is not told which operations were sent; it has to go
  // by the answer alone.
  return submitter_->SubmitFileOps(link, ids, description, request, nullptr);
}

ResultCode Workspace::ExecuteFTContract(RepositoryLink* link,
                                        const FileServerPushContractRequest& contract,
                                        Request& request,
                                        const std::optional<std::string>& base_folder,
                                        const std::unordered_set<uint64_t>& uploadable) {
  return submitter_->ExecuteFTContract(link, contract, request, base_folder, uploadable);
}

void Workspace::ReportFileOperationErrors(const std::vector<FileOperationError>& errors) {
  // The callback is optional and runs first, with the whole list at once. The log then gets one
  // entry per file and a closing one with the count.
  if (file_operation_error_notification_) file_operation_error_notification_(errors);
  for (const FileOperationError& e : errors) {
    DiagLogExtensions::DiagError(logger_, DiagTextId::Workspace_Log_FileOperationErrorCode,
                                 {e.File.value_or(""), CodeName(e.ErrorCode)});
  }
  DiagLogExtensions::DiagError(logger_, DiagTextId::Workspace_Log_OperationFailedOnFiles,
                               {static_cast<int64_t>(errors.size())});
}

}  // namespace vscm
