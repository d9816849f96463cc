/*
 * Brings the local copies of a workspace up to date with the server, first in knowledge and then
 * in content. A refresh asks the server for new changelists, file operations and stashes, feeds
 * them into the links, the index and the pending operations, and saves what changed. A sync then
 * compares each selected file's recorded revision with the one it had at the chosen changelist,
 * deletes or pulls accordingly, and records the outcome in the shared index and revision store.
 * Pulls take two steps: the server grants a session, then the file server named in the grant sends
 * the content. A revision is recorded only once its content is on disk or its copy is gone, so a
 * pull that stops halfway leaves records matching what arrived.
 */
#include "workspace/sync/workspace_sync.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "foundation/crypto/uid.h"
#include "foundation/files/file_utils.h"
#include "foundation/files/no_follow_path.h"
#include "foundation/json/json_text.h"
#include "foundation/text/text.h"
#include "foundation/text/unicode_text.h"
#include "foundation/values/date_time.h"
#include "workspace/engine/workspace.h"
#include "workspace/history/change_list_digest.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using ResultPtr = WorkspaceSync::ResultPtr;
using PullItem = RequestPullFilesRequest::File;

ResultPtr MakeResult(ResultCode code, std::string message = {}) {
  return std::make_shared<const VorlenResult>(code, std::move(message));
}

// A sync that kept local changes the target would change or delete: Ok, naming each kept file
// on a line of its own, or only their number past twenty.
ResultPtr KeptFilesResult(const std::vector<std::string>& kept) {
  constexpr size_t kNamedAtMost = 20;
  // The count is in the first line whether or not names follow, so 21 kept files give that line
  // alone, while 20 give it and 20 indented names.
  std::string message = "Kept the local changes of " + std::to_string(kept.size()) +
                        (kept.size() == 1 ? " file" : " files") + " (--force:true overwrites them)";
  if (kept.size() <= kNamedAtMost) {
    for (const std::string& name : kept) message += "\n  " + name;
  }
  return MakeResult(ResultCode::Ok, std::move(message));
}

// The file servers a pull asks, in turn: the preferred secondary, then the preferred primary
// (else the in-process file server every server has), which holds every file the secondary
// copies from it.
std::vector<std::string> PullFileServerNames(const WorkspaceDesc& description) {
  // The list is never empty, so callers may take its front without a check. A secondary with the
  // same name as the primary is listed once, which makes PullFiles see a single server and not ask
  // it twice. With a secondary "A" and no primary set, the result is "A", then "FS-DEFAULT".
  std::vector<std::string> names;
  if (description.SecondaryFS && !IsBlank(description.SecondaryFS->FSName)) {
    names.push_back(*description.SecondaryFS->FSName);
  }
  const std::string primary = description.PrimaryFS && !IsBlank(description.PrimaryFS->FSName)
                                  ? *description.PrimaryFS->FSName
                                  : "FS-DEFAULT";
  if (names.empty() || names.front() != primary) names.push_back(primary);
  return names;
}

// A file server that cannot serve the pull at all (down, unreachable, silent, or refusing it
// because it does not hold the files yet, which the server answers Failed): the next one may.
bool FileServerUnavailable(ResultCode code) {
  // Other failures end the pull at the first server: a certificate that does not match, a
  // cancelled transfer or a lost connection to the main server is reported as it is and no second
  // file server is tried.
  return code == ResultCode::FileServerNotAvailable ||
         code == ResultCode::ConnectionToFileServerFailed ||
         code == ResultCode::CannotResolveHost || code == ResultCode::Timeout ||
         code == ResultCode::Failed;
}

// The distinct repositories of the links, as the refresh status names them.
std::string RepositoryNames(const std::vector<RepositoryLink*>& links) {
  // Names keep the order of the links, and two links on branches of one repository give one name.
  // Three distinct repositories read "a, b, c"; a fourth replaces the whole list with the word
  // "repositories".
  std::vector<std::string> names;
  for (const RepositoryLink* link : links) {
    if (std::find(names.begin(), names.end(), link->Repository()) == names.end()) {
      names.push_back(link->Repository());
    }
  }
  if (names.size() > 3) return "repositories";
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// Accepts the 8-4-4-4-12 form without braces, with hex digits in either case. The cast matters
// because std::isxdigit is undefined for a negative char, which a byte above 127 can be.
bool IsGuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// This is a load followed by a store and not one atomic addition, so it counts right as long as a
// single thread advances the progress of a request.
void AddProgress(Request& request, float step) {
  request.Progress.Current.store(request.Progress.Current.load() + step);
}

}  // namespace

// --- Refresh ----------------------------------------------------------------------------------

ResultPtr WorkspaceSync::RefreshWorkspace(Request& request) {
  // Works in three stages: exchange with the server until it has nothing more, process and save
  // each link's new changelists, then correct the marks that say which files are behind. A link
  // that fails is marked faulted and passed over from then on, so the others still refresh.
  const std::vector<RepositoryLink*> links = services_.links.Links();
  // Holds, per link, the newest changelist id taken in so far. It moves forward while answers are
  // read, so the next round of the loop asks from there and not from where the refresh began.
  std::unordered_map<uint64_t, uint64_t> start;
  for (RepositoryLink* link : links) start[link->UID()] = link->MostRecentCLID();
  bool files_changed = false;
  for (bool more = true; more;) {
    more = false;
    RefreshWorkspaceRequest exchange;
    exchange.StashTimeStamp = stash_time_stamp_;
    std::vector<RepositoryLink*> asked;
    {
      // The time stamp and the known ids of a link are read under one lock so that they describe
      // the same state of the pending operations. The lock is released before the exchange, so the
      // network wait does not block other users of the operations.
      MutexLock lock(services_.file_ops.Lock());
      for (RepositoryLink* link : links) {
        if (link->Faulted()) continue;
        WorkspaceRefreshRepositoryBranchRequestEntry entry;
        entry.RepositoryName = link->Repository();
        entry.BranchName = link->Branch();
        entry.StartCLID = start[link->UID()];
        entry.FileOpsTimeStamp = services_.file_ops.LinkTimeStamp(link->UID());
        entry.KnownFileOpIDs = services_.file_ops.IdsOfLink(link->UID());
        exchange.RepositoryBranches->push_back(std::move(entry));
        // The server's answers are matched to links by position, so this list must grow in step
        // with the request's entries. Faulted links are in neither, which is why the index below
        // runs over this list and not over all links.
        asked.push_back(link);
      }
    }
    request.OverrideStatusMessage(
        true,
        Text::Get(UserTextId::Workspace_Status_RetrievingChangeListsForRepository,
                  {RepositoryNames(asked)}),
        "");
    VorlenClient* client = services_.client();
    std::shared_ptr<RefreshWorkspaceResult> answer =
        client && client->IsConnectionOpened() ? client->RefreshWorkspace(exchange) : nullptr;
    // Leaving here skips all processing and saving below. Changelists that earlier rounds took in
    // stay queued on their links.
    if (!answer) return MakeResult(ResultCode::Failed, "The server did not answer the refresh.");
    if (answer->Code != ResultCode::Ok) {
      return std::make_shared<const VorlenResult>(static_cast<const VorlenResult&>(*answer));
    }
    const auto& branches = answer->RepositoryBranches;
    for (size_t i = 0; i < asked.size(); ++i) {
      RepositoryLink& link = *asked[i];
      // An answer list that is too short, or has an empty entry, counts as a failure of that link
      // only. The server's own code is kept when it gave one, since it tells a refusal from
      // silence; otherwise the link is faulted with Failed.
      const bool answered = branches && i < branches->size() && (*branches)[i] &&
                            (*branches)[i]->Code == ResultCode::Ok;
      if (!answered) {
        const bool refused = branches && i < branches->size() && (*branches)[i];
        services_.engine.SetRepositoryLinkFaulted(
            link, refused ? (*branches)[i]->Code : ResultCode::Failed);
        continue;
      }
      const RefreshWorkspaceRepositoryBranchResult& branch = *(*branches)[i];
      bool advanced = false;
      if (branch.ChangeLists && branch.ChangeLists->ChangeLists) {
        for (const ChangeList& cl : *branch.ChangeLists->ChangeLists) {
          uint64_t& from = start[link.UID()];
          // Relies on ascending ids within an answer. With a start of 40 and an answer of 40, 41
          // and 42, the first is dropped, the other two are added and the start becomes 42; an id
          // lower than one already read would be dropped too.
          if (cl.Id <= from) continue;  // already held
          const ChangeList* kept =
              services_.links.AddRepositoryChangeList(link, std::make_unique<ChangeList>(cl));
          // A changelist that was not added is not queued for processing, yet the start still
          // moves past it, so the next round does not ask for it again.
          if (kept) {
            MutexLock lock(link.ChangeListsLock());
            link.ChangeListsThatNeedProcessing().push_back(kept);
          }
          from = cl.Id;
          advanced = true;
        }
      }
      // The compound assignment evaluates its right side each time. A short-circuiting "or" would
      // stop applying the operations of later links once one link had reported a change.
      files_changed |= ApplyRefreshFileOperationsResult(link, branch);
      // A server that says "more" but sends nothing new would keep the exchange going for ever.
      if (branch.HasMoreChangeLists && advanced) more = true;
    }
    ApplyRefreshStashesResult(*answer);
  }

  const bool save = services_.parameters.SaveMetadata;
  for (RepositoryLink* link : links) {
    if (link->Faulted()) continue;
    uint64_t most_recent = services_.engine.Description().MostRecentCLID;
    // Seeded with the workspace's newest changelist. When this returns false, the link's
    // description and digest are not written for this refresh.
    if (!services_.links.ProcessRepositoryChangeListsThatNeedProcessing(*link, &request,
                                                                        most_recent)) {
      continue;
    }
    files_changed = true;
    {
      // Taking the maximum keeps the workspace's newest changelist from going back when links are
      // processed in an order where a later one is older. The lock covers just the update, not the
      // saving that follows.
      MutexLock lock(services_.description_mu);
      services_.description.MostRecentCLID =
          std::max(services_.description.MostRecentCLID, most_recent);
    }
    if (save && !link->Save())
      services_.logger->Error("Failed to save the repository link description");
    if (Status saved = services_.engine.Save(); !saved.ok())
      services_.logger->Error(saved.message());
    if (save) {
      request.OverrideStatusMessage(
          true, Text::Get(UserTextId::Workspace_Status_SavingRepositoryDigest), "");
      Status written = SaveDigestBin(link->DigestFile(), *link, services_.logger);
      if (!written.ok()) services_.logger->Error(written.message());
      // Written with the revision files below, for the next command's load.
      services_.links.SnapshotDigest(*link);
    }
  }
  if (files_changed && save) {
    request.OverrideStatusMessage(true,
                                  Text::Get(UserTextId::Workspace_Status_SavingWorkspaceFiles), "");
    if (services_.parameters.SaveFileRevisions) {
      if (Status s = services_.revisions.Save(); !s.ok()) services_.logger->Error(s.message());
    }
    if (Status s = services_.folder_history.Save(save); !s.ok())
      services_.logger->Error(s.message());
    if (Status s = services_.engine.SaveWorkspaceChangeLists(); !s.ok())
      services_.logger->Error(s.message());
  }
  // Another process may have taken changelists in and saved the links before this one read
  // the workspace's description: the latest changelist is the newest any link holds, so that a
  // sync to the latest never takes files back to an older one.
  for (RepositoryLink* link : links) {
    if (link->Faulted()) continue;
    MutexLock lock(services_.description_mu);
    services_.description.MostRecentCLID =
        std::max(services_.description.MostRecentCLID, link->MostRecentCLID());
  }
  // A file listed as behind its head while its recorded revision is the head its link now
  // knows: a submission listed it until its revision came in, and this refresh brought it.
  bool lifted = false;
  // Revisions count from 1, so a file's number of operations is also its head revision. A listed
  // file with 5 operations and a recorded revision of 5 is lifted from the list; with a recorded 4
  // it stays.
  for (uint64_t wuid : services_.revisions.GetFilesNotAtLatest()) {
    WorkspaceFile* file = services_.index.GetWorkspaceFileByWUID(wuid);
    const RepositoryLink* link =
        file && file->Directory() ? file->Directory()->GetRepositoryLink() : nullptr;
    if (link == nullptr || link->Faulted() ||
        services_.index.GetCurrentFileRevisionNumberByWUID(wuid) != file->OperationCount()) {
      continue;
    }
    MarkAtHeadOrBehind(*file, file->OperationCount());
    lifted = true;
  }
  // The save further up happened before these marks were lifted, and it is skipped when no files
  // changed, so the lifted marks need a save of their own.
  if (lifted && services_.parameters.SaveFileRevisions) {
    if (Status s = services_.revisions.Save(); !s.ok()) services_.logger->Error(s.message());
  }
  services_.engine.RemoveInvalidFileOpsFromWorkspaceChangeLists();
  ClearRefreshCacheData();
  services_.changed();
  return MakeResult(ResultCode::Ok);
}

// Returns whether local state changed, for the caller to decide on saving. An answer without file
// operations means there is nothing to apply and leaves the old time stamp; one with an error code
// or without ids faults the link, which takes it out of the remaining rounds.
bool WorkspaceSync::ApplyRefreshFileOperationsResult(
    RepositoryLink& link, const RefreshWorkspaceRepositoryBranchResult& answer) {
  if (!answer.FileOperations) return false;
  if (answer.FileOperations->Code != ResultCode::Ok || !answer.FileOperations->FileOpIDs) {
    services_.engine.SetRepositoryLinkFaulted(link);
    return false;
  }
  bool changed = false;
  // The time stamp is kept only once the operations are in, so an answer that did not read
  // is asked for again by the next refresh.
  if (!services_.apply_file_ops_answer(link, *answer.FileOperations, changed)) return changed;
  services_.file_ops.SetLinkTimeStamp(link.UID(), answer.FileOpsTimeStamp);
  services_.file_ops.MarkLinkKnown(link.UID());
  last_file_ops_refresh_ = DateTime::UtcNow().ticks;
  return changed;
}

// Builds the new set of remote stashes beside the old one and swaps it in at the end. Held stashes
// survive if their GUID is still listed, and the received records are then added or replace held
// ones. Holding A and B, with B and C listed and a record for C, the result is B and C.
void WorkspaceSync::ApplyRefreshStashesResult(const RefreshWorkspaceResult& result) {
  if (!result.StashResult || result.StashResult->Code != ResultCode::Ok || !result.StashesChanged) {
    return;
  }
  const std::vector<std::string> listed = result.StashGUIDs.value_or(std::vector<std::string>());
  const std::set<std::string> keep(listed.begin(), listed.end());
  bool changed = false;
  StashLists::Map remote;
  for (const auto& [guid, stash] : services_.stash_lists.Remote()) {
    if (keep.contains(guid)) {
      remote.insert_or_assign(guid, stash);
    } else {
      changed = true;
    }
  }
  for (const std::string& json : result.StashesAsJson.value_or(std::vector<std::string>())) {
    // One unreadable record is skipped with a warning, so it does not cost the user the other
    // stashes in the answer.
    auto stash = Utils::DeserializeJson<StashChangeList>(json);
    if (!stash.ok() || !stash->has_value()) {
      services_.logger->Warn("Ignoring a remote stash that does not read");
      continue;
    }
    StashChangeList& read = **stash;
    // The GUID names stored files later: only the GUID form is kept.
    const std::string guid = read.GUID.value_or("");
    if (!IsGuidText(guid)) {
      services_.logger->Warn("Ignoring a remote stash whose GUID '" + guid + "' is not a GUID");
      continue;
    }
    read.IsLocal = false;
    remote.insert_or_assign(guid, std::move(read));
    changed = true;
  }
  // Taken even if the set turns out the same, because the answer has been dealt with; the
  // replacement and the write to disk are skipped in that case.
  stash_time_stamp_ = result.StashTimeStamp;
  if (!changed) return;
  services_.stash_lists.SetRemote(std::move(remote));
  if (Status s = services_.stash_lists.SaveRemote(services_.parameters.SaveMetadata); !s.ok()) {
    services_.logger->Error(s.message());
  }
}

VorlenResult WorkspaceSync::UpdateActiveRemoteStashes() {
  // Asks first for nothing but the time stamp and the GUIDs. An equal stamp ends here, so the
  // usual case of no change costs one small query, and the records are fetched only when the list
  // is not empty.
  VorlenClient* client = services_.client();
  if (!client || !client->IsConnectionOpened()) return VorlenResult(ResultCode::Failed);
  auto changed = client->QueryStashChanged(stash_time_stamp_);
  if (!changed || changed->Code != ResultCode::Ok) return VorlenResult(ResultCode::Failed);
  if (changed->TimeStamp == stash_time_stamp_) return VorlenResult(ResultCode::Ok);
  RefreshWorkspaceResult as_refresh;
  as_refresh.StashesChanged = true;
  as_refresh.StashTimeStamp = changed->TimeStamp;
  as_refresh.StashGUIDs = changed->StashGUIDs.value_or(std::vector<std::string>());
  if (!as_refresh.StashGUIDs->empty()) {
    // Without the records the time stamp is not taken either, so the next refresh asks again.
    auto stashes = client->QueryStash(*as_refresh.StashGUIDs);
    if (!stashes || stashes->Code != ResultCode::Ok) return VorlenResult(ResultCode::Failed);
    as_refresh.StashesAsJson = stashes->StashesAsJson;
  }
  ApplyRefreshStashesResult(as_refresh);
  return VorlenResult(ResultCode::Ok);
}

void WorkspaceSync::ClearRefreshCacheData() {
  // The file on disk is touched only when a cache was loaded, so repeated calls do nothing. The
  // index and the reconciler are both told to let go of the cache, since each was given it
  // separately. A file that cannot be removed is only logged and does not fail the refresh.
  if (!services_.refresh_cache) return;
  services_.refresh_cache.reset();
  services_.index.SetRefreshCache(nullptr);
  services_.reconciler.SetRefreshCache(nullptr);
  std::error_code ec;
  if (fs::exists(services_.paths.ResetFile, ec) && !fs::remove(services_.paths.ResetFile, ec)) {
    services_.logger->Warn("Failed to remove refresh cache file");
  }
}

// --- Pulls ------------------------------------------------------------------------------------

ResultCode WorkspaceSync::RunBlockPull(const BlockPull& pull, Request& request,
                                       std::string* failure_text) {
  // Runs one granted session from connecting to the last file, for workspace pulls and for pulls
  // into a plain folder alike; what differs between them comes in through the BlockPull. The names
  // must be in the order of the grant, because finished files are reported by their index.
  // Failures before the transfer starts return a code and leave the failure text unset.
  const RequestPullFilesResult& grant = pull.grant;
  const std::string file_server = grant.FileServerName.value_or("");
  const std::string endpoint = services_.engine.GetEndpointForFileServer(file_server);
  request.OverrideStatusMessage(
      true, Text::Get(UserTextId::Workspace_Status_ConnectingToEndpoint, {endpoint}), "");
  const std::optional<std::string>& sha256 = grant.FileServerCertificateSha256Thumbprint;
  const std::optional<std::string>& sha1 = grant.FileServerCertificateThumbprint;
  std::unique_ptr<DataTransferClient> data;
  const ResultCode connected = services_.engine.ConnectToFSEndpoint(
      endpoint, grant.SessionId, /*push=*/false, sha256, sha1, data);
  if (connected != ResultCode::Ok) return connected;
  request.SetConnection(data->connection().shared_from_this());
  // The connection pinned it already; checked once more on what the session really presented.
  const std::shared_ptr<const Certificate> peer = data->connection().PeerCertificate();
  // SHA-1 is consulted only when the grant carries no SHA-256 thumbprint. A SHA-256 mismatch
  // therefore ends the pull and is not tried again with the weaker hash.
  const bool matches = !IsBlank(sha256)
                           ? Utils::DoesCertificateSha256ThumbprintMatch(peer.get(), *sha256)
                           : Utils::DoesCertificateSha1ThumbprintMatch(peer.get(), sha1);
  if (!matches) return ResultCode::InvalidServerCertificate;

  request.SetTitle(Text::Get(pull.texts.Title, {endpoint}));
  const std::string receiving = Text::Get(pull.texts.Receiving, {endpoint, file_server});
  const auto total = static_cast<int64_t>(pull.names.size());
  int64_t done = 0;
  request.OverrideStatusMessage(
      true, receiving, Text::Get(UserTextId::Workspace_Status_ProgressCountTotal, {done, total}));

  // The callbacks capture this method's locals by reference, the counter and the receiving text
  // among them. They are valid for the duration of the PullSession call below and must not be kept
  // beyond it.
  DataTransferClient::PullOptions options;
  options.root = pull.root;
  options.names = pull.names;
  options.cancelled = [&request] { return request.Cancel(); };
  options.on_wait_for_fs = [&request](float progress) {
    request.OverrideStatusMessage(
        true,
        Text::Get(UserTextId::Workspace_Status_WaitingForFileServerPercent,
                  {static_cast<int64_t>(progress * 100)}),
        "");
  };
  // The owner's callback comes first, so a file is already recorded when the progress shows it as
  // done.
  options.on_file_finished = [&](size_t i) {
    ++done;
    if (pull.on_file) pull.on_file(i);
    AddProgress(request, 1.0f);
    request.OverrideStatusMessage(
        true, receiving,
        Text::Get(UserTextId::Workspace_Status_ProgressCountTotal, {done, total}) + "\n" +
            pull.names[i]);
  };
  options.answer_timeout = pull.answer_timeout;
  options.no_answer = pull.no_answer;
  options.flush = pull.flush;
  DataTransferClient::PullFailure failure;
  const ResultCode code = data->PullSession(grant.SessionId, options, &failure);
  if (code != ResultCode::Ok && !failure.text.empty()) services_.logger->Error(failure.text);
  if (failure_text != nullptr && code != ResultCode::Ok) *failure_text = failure.text;
  return code;
}

ResultPtr WorkspaceSync::PullFiles(RepositoryLink& link, std::vector<PullItem>& files,
                                   Request& request, bool to_temporary_folder,
                                   const std::optional<std::string>& destination) {
  // The file list is both input and output: unsafe names are dropped, and after a grant it holds
  // just the granted files in the order they are sent. An empty list from the caller is an error,
  // whereas one emptied by the checks below ends with Ok and warnings.
  const LogManager::AotLog* log = services_.logger;
  if (files.empty()) {
    DiagLogExtensions::DiagError(log, DiagTextId::Workspace_Log_ThereAreNoFilesToPull, {});
    return MakeResult(ResultCode::InvalidParameters);
  }
  // Names from the server's history reach the disk only when they stay below the target.
  std::erase_if(files, [&](const PullItem& item) {
    if (Utils::IsSafeRootedPath(item.Name)) return false;
    log->Warn("Ignoring the pull of the unsafe file name '" + item.Name + "'");
    return true;
  });
  RevisionsByUID wanted;
  for (const PullItem& item : files) {
    // A file the link does not know, or one the user has no access to, is never asked for. If a
    // file is listed twice the first entry wins: revisions 3 and then 5 of one file request
    // revision 3, and PullFilesFrom keeps the same first entry when it pairs the grant with the
    // list.
    const WorkspaceFile* file = link.GetWorkspaceFileByRUID(item.RUID);
    if (file == nullptr || file->AccessLevel() <= static_cast<int32_t>(AccessLevel::NoAccess)) {
      continue;
    }
    if (wanted.Find(item.RUID) == nullptr) wanted.insert_or_assign(item.RUID, item.Revision);
  }
  if (wanted.empty()) {
    for (const PullItem& item : files) {
      DiagLogExtensions::DiagWarn(
          log,
          DiagTextId::
              Workspace_Log_ThePullRequestForFileWasIgnoredDueToInsufficientAccessPermissions,
          {item.Name});
    }
    files.clear();
    return MakeResult(ResultCode::Ok);
  }

  const std::vector<std::string> servers = PullFileServerNames(services_.engine.Description());
  // The full set of wanted revisions goes to either server. If the first one fails midway, the
  // second is asked for everything again, including files that had already arrived.
  ResultPtr result = PullFilesFrom(servers.front(), link, wanted, files, request,
                                   to_temporary_folder, destination);
  if (servers.size() == 1 || request.Cancel() || !FileServerUnavailable(result->Code)) {
    return result;
  }
  // One line for the user, with the result: the primary holds every file the secondary has.
  const std::string cause = result->Msg && !result->Msg->empty()
                                ? *result->Msg
                                : std::string(ResultCodeToString(result->Code));
  const std::string note = "The file server '" + servers[0] + "' is not available (" + cause +
                           "); the files came from '" + servers[1] + "' instead.";
  log->Warn(note);
  result =
      PullFilesFrom(servers[1], link, wanted, files, request, to_temporary_folder, destination);
  if (result->Code != ResultCode::Ok) return result;
  // An Ok result with a message is how the change of server reaches SyncToRevision, which shows it
  // once for the whole sync.
  return MakeResult(ResultCode::Ok, note);
}

ResultPtr WorkspaceSync::PullFilesFrom(const std::string& file_server, RepositoryLink& link,
                                       const RevisionsByUID& wanted, std::vector<PullItem>& files,
                                       Request& request, bool to_temporary_folder,
                                       const std::optional<std::string>& destination) {
  const LogManager::AotLog* log = services_.logger;
  request.OverrideStatusMessage(
      true, Text::Get(UserTextId::Workspace_Status_RequestingDownloadFilesFromServer), "");
  VorlenClient* client = services_.client();
  std::shared_ptr<RequestPullFilesResult> grant =
      client && client->IsConnectionOpened()
          ? client->RequestPullFiles(link.Repository(), link.Branch(), file_server, wanted)
          : nullptr;
  // Without an answer the code is ConnectionLost, which does not lead to a second file server: the
  // grant comes from the main server, and that is the one that is gone.
  if (!grant || grant->Code != ResultCode::Ok) {
    const ResultCode code = grant ? grant->Code : ResultCode::ConnectionLost;
    DiagLogExtensions::DiagError(log, DiagTextId::Workspace_Log_FailedRequestToPullFilesResult,
                                 {ResultCodeToString(code)});
    if (!grant) return MakeResult(code);
    return std::make_shared<const VorlenResult>(static_cast<const VorlenResult&>(*grant));
  }
  // The grant's order is the order the file server sends the files in; each file once.
  std::unordered_map<uint64_t, PullItem> by_ruid;
  // Pairs the grant with the request. With files 7, 8 and 9 asked for and 9 and 7 granted, the
  // list becomes 9, 7 and file 8 remains in the map, which the next loop reports as ignored.
  for (const PullItem& item : files) by_ruid.try_emplace(item.RUID, item);
  std::vector<PullItem> granted;
  for (uint64_t ruid : grant->UIDsToRetrieve.value_or(std::vector<uint64_t>())) {
    auto it = by_ruid.find(ruid);
    if (it == by_ruid.end()) continue;
    granted.push_back(std::move(it->second));
    by_ruid.erase(it);
  }
  // Walks the request and not the map, so the warnings come in the order of the request; erasing
  // each reported entry keeps a file listed twice from being warned about twice.
  for (const PullItem& item : files) {
    if (by_ruid.contains(item.RUID)) {
      DiagLogExtensions::DiagWarn(
          log,
          DiagTextId::
              Workspace_Log_ThePullRequestForFileWasIgnoredDueToInsufficientAccessPermissions,
          {item.Name});
      by_ruid.erase(item.RUID);
    }
  }
  files = std::move(granted);
  if (files.empty()) {
    DiagLogExtensions::DiagInfo(log, DiagTextId::Workspace_Log_NoFilesToPull, {});
    return MakeResult(ResultCode::Ok);
  }

  // The link's own folder below the chosen root; it comes from the repository map.
  std::string link_path = link.WorkspacePath();
  // The workspace path may use either kind of slash and starts at the workspace root. It is turned
  // into a relative path with forward slashes before it is joined to the chosen base.
  std::replace(link_path.begin(), link_path.end(), '\\', '/');
  while (!link_path.empty() && link_path.front() == '/') link_path.erase(0, 1);
  // True only for a pull into the workspace's own tree. Revisions, file flags and ignore rules are
  // touched only then; a temporary or exported copy leaves no trace in the records. The temporary
  // folder wins if a destination is given as well.
  const bool into_workspace = !to_temporary_folder && IsBlank(destination);
  fs::path base = to_temporary_folder ? fs::path(services_.paths.TempFolder)
                  : into_workspace    ? fs::path(services_.root_path)
                                      : fs::absolute(*destination);
  fs::path root = base;
  if (!link_path.empty()) {
    auto joined = Utils::JoinPathUnderRoot(base, link_path);
    if (!joined.ok()) return MakeResult(ResultCode::InvalidParameters, joined.status().message());
    root = *joined;
  }
  std::vector<std::string> names;
  for (const PullItem& item : files) {
    // Drops the leading slash. In the temporary folder each revision gets a folder of its own, so
    // several revisions of a file can lie side by side: revision 3 of "/src/a.cpp" goes to
    // "src/a.cpp.3/a.cpp", and a file at the root, "/a.txt", to "a.txt.3/a.txt".
    std::string name = item.Name.substr(1);
    if (to_temporary_folder) {
      name += "." + std::to_string(item.Revision) + "/" + name.substr(name.rfind('/') + 1);
    }
    names.push_back(std::move(name));
  }

  bool ignore_rules_pulled = false;
  BlockPull pull{*grant,
                 names,
                 root,
                 {UserTextId::Workspace_Title_SyncToRevisionEndpoint,
                  UserTextId::Workspace_Status_ReceivingFilesFromEndpoint},
                 kPullAnswerTimeout,
                 ResultCode::Timeout,
                 {}};
  if (into_workspace) {
    // The workspace saves its records with an fsync once the files are in (the revision files
    // at the end of this pull): that flush then finds the disk's cache mostly written already.
    pull.flush = FileStreamCombiner::Flush::kPaced;
    pull.on_file = [&](size_t i) {
      // The names were built from the files one for one, so the same index fits both lists.
      // Recording at each file, not at the end, keeps the files of an interrupted pull from
      // looking like local modifications.
      const PullItem& item = files[i];
      // Only the rules file at the link's root counts. The reload is put off until the transfer is
      // over, so it is queued once.
      if (item.Name == "/.vscmignore") ignore_rules_pulled = true;
      RecordPulledFile(link, item, (root / names[i]).string());
    };
  }
  std::string failure;
  const ResultCode code = RunBlockPull(pull, request, &failure);
  // Runs after a failed or cancelled pull too, since the files that did arrive were recorded and
  // that must survive the process.
  if (into_workspace && services_.parameters.SaveFileRevisions) {
    if (Status s = services_.revisions.Save(); !s.ok()) log->Error(s.message());
  }
  if (ignore_rules_pulled) {
    services_.engine.WatcherEvents().ReportAndQueueIgnoreRulesReload(
        "pulled", link.WorkspacePath() + "/.vscmignore", link);
  }
  // Checked after saving, and ahead of the transfer's own code, so a cancelled request reports the
  // cancellation whatever error the broken transfer gave.
  if (request.Cancel()) return MakeResult(ResultCode::FileTransferCanceled);
  // The writer's own words name the file and the cause (a full disk, a link in the way).
  return MakeResult(code, std::move(failure));
}

void WorkspaceSync::RecordPulledFile(RepositoryLink& link, const PullItem& item,
                                     const std::string& path) {
  // A file the index does not know is left on disk without a record. For the others the revision,
  // the presence and the cleared hints change together with the stored write time, which is read
  // from the file just written; 0 is stored when it cannot be read.
  WorkspaceFile* file = services_.index.GetWorkspaceFile(link.WorkspacePath() + item.Name, nullptr);
  if (file == nullptr) return;
  const uint64_t wuid = file->WUID();
  (void)services_.index.SetCurrentFileRevisionNumberByWorkspaceFile(*file, item.Revision);
  file->SetPresentOnWorkspace(true);
  MarkAtHeadOrBehind(*file, item.Revision);
  file->SetHintExtra(false);
  file->SetHintMissing(false);
  file->SetHintModified(false);
  file->SetModified(false);
  file->SetDirty();
  services_.index.SetLastAccessTimeByWUID(wuid, LastWriteTimeTicks(path).value_or(0));
}

// Keeps the saved list of files behind their head and the file's own flag in step, so both should
// be changed through here. With 5 operations, revision 5 takes the file off the list, while 3, or
// 0 for a copy that was removed, puts it on.
void WorkspaceSync::MarkAtHeadOrBehind(WorkspaceFile& file, uint32_t revision) {
  const bool at_head = revision == file.OperationCount();
  if (at_head) {
    services_.revisions.RemoveFileNotAtLatest(file.WUID());
  } else {
    services_.revisions.AddFileNotAtLatest(file.WUID());
  }
  file.SetNewRevisionAvailable(!at_head);
}

ResultCode WorkspaceSync::PullGrantedFiles(const RequestPullFilesResult& grant,
                                           const std::vector<std::string>& names,
                                           const std::string& folder, Request& request,
                                           const BlockPullTexts& texts) {
  // Writes into the given folder and records nothing, as no per-file callback is set. The names
  // must follow the order of the grant.
  if (names.empty()) return ResultCode::InvalidParameters;
  const BlockPull pull{
      grant, names, fs::path(folder), texts, kBlockPullAnswerTimeout, ResultCode::Failed, {}};
  return RunBlockPull(pull, request);
}

// --- Sync to a changelist -------------------------------------------------------------------

ResultPtr WorkspaceSync::SyncToRevision(RequestSyncToRevision& request) {
  // Settles which changelist and files are meant, then syncs link by link. The revisions are saved
  // and the change announced once at the end, even when a link failed, because the links before it
  // may have changed files.
  const ChangeList* cl = services_.links.GetChangeListById(request.ChangeListId);
  if (cl == nullptr) {
    request.Progress.Total.store(1.0f);
    // No changelist known: the server's refusal of a link is the cause; without one, a
    // repository without changelists has nothing to sync to.
    if (const std::optional<ResultCode> refused = services_.links.FirstRefusal()) {
      return MakeResult(*refused);
    }
    // Id 0 in a workspace without changelists is an empty sync and succeeds; any other id that is
    // not found is a mistake of the caller.
    if (request.ChangeListId == 0) {
      return MakeResult(ResultCode::Ok, "Nothing to sync: the repository has no changelists");
    }
    return MakeResult(ResultCode::InvalidParameters);
  }
  auto groups = SelectFilesPerLink(request);
  if (!groups.ok()) return MakeResult(groups.status().code(), groups.status().message());
  if (groups->empty()) return MakeResult(ResultCode::InvalidFileOperation);
  const bool exporting = !IsBlank(request.DestinationPath);
  ResultPtr result = MakeResult(ResultCode::Ok);
  bool deletions_failed = false;
  std::optional<std::string> note;  // of a file server passed over, said once
  std::vector<std::string> kept;
  for (auto& [link, files] : *groups) {
    // Each link overwrites the result, so the first message about a replaced file server is kept
    // aside. An error stops the remaining links, while failed deletions and kept files only add up
    // and are reported after the loop.
    result = SyncLink(*link, std::move(files), *cl, request, exporting, deletions_failed, kept);
    if (result->Code == ResultCode::FileTransferCanceled) return result;
    if (result->Code != ResultCode::Ok) break;
    if (!note && result->Msg && !result->Msg->empty()) note = result->Msg;
  }
  // A copy that could not be deleted stays recorded as it was, and the sync says so.
  if (result->Code == ResultCode::Ok && deletions_failed) {
    result = MakeResult(ResultCode::Failed, "Some files could not be deleted.");
  } else if (result->Code == ResultCode::Ok && note) {
    result = MakeResult(ResultCode::Ok, *note);
  }
  if (result->Code == ResultCode::Ok && !kept.empty()) {
    // Kept files are named only on an otherwise successful sync. If there is also a note about the
    // file server, it comes first and the list starts on the next line.
    ResultPtr kept_result = KeptFilesResult(kept);
    result = note ? MakeResult(ResultCode::Ok, *note + "\n" + kept_result->Msg.value_or(""))
                  : kept_result;
  }
  if (!exporting) {
    if (services_.parameters.SaveFileRevisions) {
      if (Status s = services_.revisions.Save(); !s.ok()) services_.logger->Error(s.message());
    }
    services_.changed();
  }
  return result;
}

// Decides first and acts second: one pass sorts the files into deletions and pulls, then the
// deletions run, then one pull fetches the rest. Files that stay because of local changes are
// added to the kept list. When exporting, the workspace is neither changed nor checked for
// modifications.
ResultPtr WorkspaceSync::SyncLink(RepositoryLink& link, std::vector<WorkspaceFile*> files,
                                  const ChangeList& cl, RequestSyncToRevision& request,
                                  bool exporting, bool& deletions_failed,
                                  std::vector<std::string>& kept) {
  using Flag = WorkspaceFileFlag;
  const LogManager::AotLog* log = services_.logger;
  // A link to another repository than the changelist's has nothing to do and answers Ok, so the
  // remaining links still get their turn.
  if (request.SyncOnlyFilesFromChangeList) {
    if (!cl.R || *cl.R != link.Repository()) return MakeResult(ResultCode::Ok);
    std::erase_if(
        files, [&](const WorkspaceFile* f) { return !cl.ContainsOperationForFileUID(f->RUID()); });
  }
  // Ignored files stay out of the sync unless a newer revision is waiting for them.
  std::erase_if(files, [](const WorkspaceFile* f) {
    return f->Has(Flag::Ignore) && !f->Has(Flag::NewRevisionAvailable);
  });
  if (request.Cancel()) return MakeResult(ResultCode::FileTransferCanceled);

  std::vector<PullItem> pull;
  int64_t pull_bytes = 0;  // the content the pull brings
  std::vector<std::pair<WorkspaceFile*, uint32_t>> deletions;
  // Looks at the disk before the flag is read, because the flag may be older than the user's last
  // edit. It is called last in the conditions below, so forced syncs do not pay for it.
  const auto modified_now = [&](WorkspaceFile& f) {
    services_.engine.ReconcileQuietly(f);
    return f.Has(Flag::Modified);
  };
  // Local changes are kept unless forced; a copy that already is the target revision (a sync
  // cut short after writing it) is recorded as that revision instead.
  const auto keep_local = [&](WorkspaceFile& f, uint32_t target, DiagTextId warning) {
    // True means the copy must be left as it is. A target of 0 stands for no revision at all, so
    // there is nothing the copy could be recognised as.
    if (request.Force || !request.KeepModifiedFiles || !modified_now(f)) return false;
    if (target != 0 && AdoptDiskRevision(f, target)) return true;
    DiagLogExtensions::DiagWarn(log, warning, {f.Name()});
    kept.push_back(f.Name());
    return true;
  };
  for (WorkspaceFile* file : files) {
    if (request.Cancel()) return MakeResult(ResultCode::FileTransferCanceled);
    WorkspaceFile& f = *file;
    if (!f.Has(Flag::PresentOnDepot) || f.Has(Flag::MarkedForDelete)) continue;
    const WorkspaceFile::Operation* target = f.GetRevisionAtTimeStamp(cl.T);
    const uint32_t have = services_.index.GetCurrentFileRevisionNumberByWUID(f.WUID());
    // Reads the target without a check; call it only where the target is known to be there.
    const auto add_pull = [&] {
      pull.push_back({f.RepositoryFileName(), f.RUID(), target->R});
      pull_bytes += target->FS;
      request.OverrideStatusMessage(
          true, Text::Get(UserTextId::Workspace_Status_DeterminingFilesToRetrieve),
          Text::Get(UserTextId::Workspace_Status_FileCount, {static_cast<int64_t>(pull.size())}));
    };
    // A revision can itself be a deletion. If a file's history ends in a delete as revision 4, the
    // copy is removed and 4 is recorded, unlike a file with no revision at that time, which is
    // removed with 0.
    const bool deleted = target != nullptr && target->Op == "delete";
    if (exporting) {
      if (target != nullptr && !deleted) add_pull();
      continue;
    }
    // Done before the choice below, so that a copy differing only in the case of its name is
    // renamed first and not left beside the pulled one.
    if (target != nullptr && !deleted) FollowRenamedCasing(f, have, target->R);
    if (deleted) {
      if (request.Force || !request.KeepModifiedFiles || !modified_now(f)) {
        deletions.emplace_back(&f, target->R);
      } else {
        DiagLogExtensions::DiagWarn(
            log, DiagTextId::Workspace_Log_IgnoredSyncOnFileBecauseItContainsModifications,
            {f.Name()});
        kept.push_back(f.Name());
      }
      continue;
    }
    const DiagTextId kept_text =
        DiagTextId::Workspace_Log_IgnoredSyncOnTheFileBecauseItContainsModifications;
    if (target != nullptr) {
      // A missing copy is fetched even if its recorded revision is already the target.
      if (!f.Has(Flag::PresentOnWorkspace)) {
        add_pull();
      } else if (f.Has(Flag::CheckedOut)) {
        // An opened copy already at the target is left alone: writing the same revision again
        // would only race the user's edit of it and could put the old content over it.
        if (!request.Force && have == target->R) continue;
        // For a checked-out file local changes yield to force alone; the request's choice not to
        // keep modified files has no effect here.
        if (request.Force || !modified_now(f)) {
          add_pull();
        } else {
          DiagLogExtensions::DiagWarn(log, kept_text, {f.Name()});
          kept.push_back(f.Name());
        }
      } else if (request.Force || have != target->R) {
        if (!keep_local(f, target->R, kept_text)) add_pull();
      }
    } else if (request.RemoveFilesNotInRevision) {
      if (!keep_local(f, 0, kept_text)) deletions.emplace_back(&f, 0);
    }
  }
  request.Progress.Current.store(0.0f);
  // One step per file of either kind, so 2 deletions and 3 pulls make 5; RunBlockPull adds the
  // steps of the pulled files to those counted here. The values start anew for each link.
  request.Progress.Total.store(static_cast<float>(deletions.size() + pull.size()));
  request.Progress.TransferBytes.store(pull_bytes);
  if (deletions.empty() && pull.empty()) return MakeResult(ResultCode::Ok);

  for (auto& [file, revision] : deletions) {
    if (request.Cancel()) return MakeResult(ResultCode::FileTransferCanceled);
    // A failed deletion is remembered and does not hold back the other files or the pull.
    if (!DeleteSyncedFile(*file, revision)) deletions_failed = true;
    AddProgress(request, 1.0f);
  }
  if (pull.empty()) return MakeResult(ResultCode::Ok);
  return services_.engine.PullFiles(
      link, pull, request, false,
      exporting ? request.DestinationPath : std::optional<std::string>());
}

bool WorkspaceSync::DeleteSyncedFile(WorkspaceFile& file, uint32_t revision) {
  file.RemoveReconcileHints();
  struct stat st {};
  // The read-only mark is lifted only from a regular file. For a symbolic link that step could
  // reach through to the file it points at.
  if (Utils::StatNoFollow(services_.root_path, file.Name(), &st) == 0 && S_ISREG(st.st_mode)) {
    Utils::RemoveReadOnlyFromFileIfPresent(services_.root_path + file.Name(), services_.logger);
  }
  // A link is removed itself; a linked folder on the way refuses the delete.
  if (const Status removed = Utils::RemoveNoFollow(services_.root_path, file.Name());
      !removed.ok()) {
    // Still on disk: recorded as it was, never as synced.
    DiagLogExtensions::DiagError(services_.logger,
                                 DiagTextId::Workspace_Log_FailedToDeleteFileException,
                                 {file.Name(), removed.message()});
    // The hints were cleared at the start, so the file that is still there is examined again
    // before returning.
    services_.engine.ReconcileQuietly(file);
    return false;
  }
  (void)services_.index.SetCurrentFileRevisionNumberByWorkspaceFile(file, revision);
  services_.index.SetLastAccessTimeByWUID(file.WUID(), 0);
  file.SetPresentOnWorkspace(false);
  file.SetModified(false);
  MarkAtHeadOrBehind(file, revision);
  file.SetDirty();
  file.RemoveReconcileHints();
  return true;
}

// Renames a local copy whose name changed only in case between the recorded and the target
// revision. Only an edit with its MD mark set counts, and going back to an older revision renames
// nothing, as the range is then empty. A failed rename is logged and the sync goes on.
void WorkspaceSync::FollowRenamedCasing(WorkspaceFile& file, uint32_t have, uint32_t revision) {
  bool renamed = false;
  // The revision is the server's: past the file's operations there is nothing to look at (one
  // operation answers every index), so a revision near the top of the range ends at once.
  const uint64_t last =
      std::min<uint64_t>(revision, std::max<uint64_t>(uint64_t{have} + 1, file.OperationCount()));
  // Operations are indexed from 0 and revisions from 1. With revision 2 held, 4 wanted and 4
  // operations, the loop visits revisions 3 and 4 at indexes 2 and 3. The 64-bit counter cannot
  // wrap when the recorded revision is the largest 32-bit value.
  for (uint64_t r = uint64_t{have} + 1; r <= last && !renamed; ++r) {
    const WorkspaceFile::Operation* op = file.GetOperationAtRevision(static_cast<uint32_t>(r - 1));
    renamed = op != nullptr && op->Op == "edit" && op->MD;
  }
  if (!renamed) return;
  const fs::path path = services_.root_path + file.Name();
  std::error_code ec;
  // Any entry under the wanted name, even a dangling link, means there is nothing to rename. An
  // error other than absence also ends here.
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) return;
  const std::string wanted = Utils::ToLowerInvariant(file.FileName());
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Compares only the last part of the path, inside the parent folder as the workspace spells
    // it. The first regular file that matches without regard to case is tried and the search ends,
    // so the folder is not read on after it was changed.
    if (Utils::ToLowerInvariant(name) != wanted || !it->is_regular_file(ec)) continue;
    if (Status moved = Utils::AttemptRenameFileCasing(it->path(), file.FileName()); !moved.ok()) {
      DiagLogExtensions::DiagError(services_.logger,
                                   DiagTextId::Workspace_Log_FailedToRenameFileException,
                                   {it->path().string(), moved.message()});
    }
    return;
  }
}

// Covers a sync that was cut off after writing a file and before recording it. If 3 is recorded
// but the content on disk is that of the target 5, the record becomes 5 and no pull or warning is
// needed; content matching 4 returns false and changes nothing. The revision is set before the
// flags, so a refusal there leaves the file as it was.
bool WorkspaceSync::AdoptDiskRevision(WorkspaceFile& file, uint32_t revision) {
  const WorkspaceIndex::DiskMatch match = services_.index.MatchFileOnDiskToFileRevision(file);
  if (!match.matched || match.revision != revision) return false;
  if (!services_.index.SetCurrentFileRevisionNumberByWorkspaceFile(file, revision)) return false;
  file.SetModified(false);
  MarkAtHeadOrBehind(file, revision);
  file.RemoveReconcileHints();
  file.SetDirty();
  const fs::path path = services_.root_path + file.Name();
  services_.index.SetLastAccessTimeByWUID(file.WUID(), LastWriteTimeTicks(path).value_or(0));
  return true;
}

// Resolves the request's folders and files and sorts them by link. Links without a selected file
// get no group, so an empty result means the selection matched nothing, which SyncToRevision
// reports as an error.
Result<std::vector<std::pair<RepositoryLink*, std::vector<WorkspaceFile*>>>>
WorkspaceSync::SelectFilesPerLink(RequestSyncToRevision& request) {
  const WorkspaceFileMap selected = services_.engine.GetAllWorkspaceFilesFromSelection(
      request.Directories, request.Files, WorkspaceSelection::kDepthLimit, kSelectNoFilter,
      &request);
  std::map<uint64_t, RepositoryLinkAndFiles> per_link =
      services_.engine.SplitFilesPerRepositoryLink(selected);
  // In the links' order.
  std::vector<std::pair<RepositoryLink*, std::vector<WorkspaceFile*>>> groups;
  // The map is ordered by the links' ids, so walking the link list instead is what gives the
  // groups the workspace's own order.
  for (RepositoryLink* link : services_.links.Links()) {
    auto it = per_link.find(link->UID());
    if (it == per_link.end() || it->second.Files.empty()) continue;
    std::vector<WorkspaceFile*> files;
    for (const auto& [wuid, file] : it->second.Files) files.push_back(file);
    groups.emplace_back(link, std::move(files));
  }
  return groups;
}

}  // namespace vscm
