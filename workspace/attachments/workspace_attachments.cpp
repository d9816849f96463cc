/*
 * Lists, uploads, downloads and deletes file attachments for three kinds of owner: submitted
 * changelists, held by the server; workspace changelists, held on local disk; and stashes, which
 * are either. Uploads and downloads check key, path and owner, refuse workspace paths that lead
 * through a link, then work on disk or through the server with PushUpload and PullDownload. Files
 * are stored under their key. Records of workspace changelists and stashes sit in two maps, each
 * with its own mutex, and are saved as one JSON file per owner. For server-held owners the local
 * folders are just a cache.
 */
#include "workspace/attachments/workspace_attachments.h"

#include <filesystem>
#include <functional>
#include <system_error>
#include <unordered_set>

#include "foundation/crypto/md5_digest.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/file_persistence.h"
#include "foundation/files/file_utils.h"
#include "foundation/files/no_follow_path.h"
#include "foundation/values/date_time.h"
#include "foundation/values/guid.h"
#include "protocol/records/transfer_contract_records.h"
#include "protocol/results/validation.h"
#include "workspace/engine/workspace.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using ResultPtr = WorkspaceAttachments::ResultPtr;
using ByKey = WorkspaceAttachments::ByKey;
using Upload = WorkspaceAttachments::Upload;

ResultPtr Answer(ResultCode code) { return std::make_shared<const VorlenResult>(code); }

// The refusal of a request for the attachments of a changelist the workspace knows no
// submission of: only a submitted changelist holds them.
template <class R = VorlenResult>
std::shared_ptr<const R> NotSubmitted(uint64_t id) {
  // Typed by R because the list calls have to return their own result class, while the others
  // return a plain VorlenResult.
  auto refused = std::make_shared<R>(ResultCode::InvalidParameters);
  refused->Msg = "Changelist " + std::to_string(id) +
                 " is not a submitted changelist of this workspace's repositories.";
  return refused;
}

// Strips surrounding white space. A missing value and one made of blanks both come back empty, so
// callers need to test for emptiness alone.
std::string Trimmed(const std::optional<std::string>& text) {
  // Both branches yield a temporary string, and binding it to a const reference keeps it alive
  // until the function returns.
  const std::string& s = text ? *text : std::string();
  const size_t begin = s.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return std::string();
  // For "  a b " the first kept character is at 2 and the last at 4, so 4 - 2 + 1 = 3 characters
  // remain: "a b".
  return s.substr(begin, s.find_last_not_of(" \t\r\n\f\v") - begin + 1);
}

// The attachment key of a name (trimmed, lower-cased the same way on every machine), or none
// when it is not a valid key.
std::optional<std::string> KeyOf(std::string_view name) {
  std::string key = AttachmentKeyOf(name);
  // The check runs on the normalised key, not on the raw name, since the key is what becomes a
  // file name.
  if (!Validation::IsValidChangeListAttachmentKey(key)) return std::nullopt;
  return key;
}

// The file name of a path: the part after its last folder separator.
std::string FileNameOf(const std::string& path) {
  // Both separators count on every platform, so "art\Logo.PNG" gives "Logo.PNG". A path that ends
  // in a separator gives an empty name, which CheckUpload refuses.
  const size_t slash = path.find_last_of("/\\");
  return Trimmed(slash == std::string::npos ? path : path.substr(slash + 1));
}

// The checks every upload runs: an existing source file whose name makes a valid key, and,
// when the caller gave a key too, the same key.
std::optional<Upload> CheckUpload(const std::optional<std::string>& source_path,
                                  const std::optional<std::string>& given_key) {
  const std::string path = Trimmed(source_path);
  std::error_code ec;
  // The error_code form reports a missing or unreadable path as false instead of throwing.
  if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
  // The original name keeps its upper and lower case for display in the record; the key is filled
  // in once it has passed the checks below.
  Upload upload{path, FileNameOf(path), {}};
  if (upload.original_filename.empty()) return std::nullopt;
  std::optional<std::string> key = KeyOf(upload.original_filename);
  if (!key) return std::nullopt;
  // Both sides are normalised before they are compared: for the file "Logo.PNG" a given key "
  // logo.png " is accepted and "icon.png" is refused. A blank key counts as not given.
  if (!Trimmed(given_key).empty() && AttachmentKeyOf(Trimmed(given_key)) != *key) {
    return std::nullopt;
  }
  upload.key = std::move(*key);
  return upload;
}

// The key a download or delete names, checked.
std::optional<std::string> CheckKey(const std::optional<std::string>& key) {
  const std::string trimmed = Trimmed(key);
  if (trimmed.empty()) return std::nullopt;
  return KeyOf(trimmed);
}

// A stash GUID names folders and files: only the GUID form does.
std::optional<std::string> CheckGuid(const std::optional<std::string>& guid) {
  std::string trimmed = Trimmed(guid);
  // Beyond trimming, the text is returned as given, and the stash map and file names are looked up
  // with exactly that spelling.
  if (!IsGuidText(trimmed)) return std::nullopt;
  return trimmed;
}

// Makes the folder end in exactly one slash: "a", "a/" and "a//" all become "a/".
std::string WithSlash(std::string folder) {
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/";
}

// Builds the record from the stored or staged copy rather than from the user's source file, so
// size and MD5 describe the bytes that were kept even if the source changes meanwhile. Stash
// records pass 0 as `clid`.
ChangeListAttachment MakeRecord(uint64_t clid, const Upload& upload, const fs::path& stored,
                                const std::string& user) {
  ChangeListAttachment record;
  record.CLID = clid;
  record.Key = upload.key;
  record.OriginalFilename = upload.original_filename;
  std::error_code ec;
  record.Size = static_cast<int64_t>(fs::file_size(stored, ec));
  record.MD5 = Utils::CalculateMD5(stored);
  record.User = user;
  record.Timestamp = static_cast<uint64_t>(DateTime::UtcNow().ticks);
  return record;
}

// Answers the error code itself, so a result that tests true means failure. Missing parent folders
// of the target are created.
std::error_code CopyInto(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // Overwriting is what lets a second upload or download under the same key replace the first.
  if (!ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  return ec;
}

// The destination of a download: an existing folder, or a path ending in a separator (made a
// folder), receives the file under its key; any other path is the file itself.
fs::path DestinationFor(const std::string& destination, const std::string& key) {
  std::error_code ec;
  // back() needs a non-empty string; the download methods refuse an empty destination before they
  // get here. With key "logo.png", "/out/" gives "/out/logo.png" even when /out does not exist
  // yet, while "/out/new.png" stays as it is unless it is a folder.
  if (destination.back() == '/' || destination.back() == '\\' ||
      fs::is_directory(destination, ec)) {
    return fs::path(destination) / key;
  }
  return fs::path(destination);
}

// Copies a downloaded or stored attachment to where the caller wants it. Failed when nothing
// could be written there.
ResultCode CopyToDestination(const fs::path& source, const std::string& destination,
                             const std::string& key) {
  const fs::path target = DestinationFor(destination, key);
  std::error_code ec;
  // The caller may name the stored file itself as the destination. copy_file reports an error for
  // a file copied onto itself, so that case ends here as done. The weakly canonical form is used
  // because the target need not exist yet.
  if (fs::weakly_canonical(target, ec) == fs::weakly_canonical(source, ec) && !ec) {
    return ResultCode::Ok;
  }
  return CopyInto(source, target) ? ResultCode::Failed : ResultCode::Ok;
}

// Rebuilds one owner's map from its record list: each record under its trimmed, lower-cased
// key, falling back to the original file name when `fallback`; invalid keys are skipped and
// later records win.
ByKey ReadRecords(const ChangeListAttachmentList& list, bool fallback, uint64_t clid,
                  bool set_clid) {
  ByKey by_key;
  // Each record is taken by value because its fields are rewritten below; the caller's list stays
  // untouched.
  for (ChangeListAttachment record : list) {
    std::string name = Trimmed(record.Key);
    if (name.empty() && fallback) name = Trimmed(record.OriginalFilename);
    if (name.empty()) continue;
    std::optional<std::string> key = KeyOf(name);
    if (!key) continue;
    // Records keyed "Logo.png" and "logo.PNG" both end up under "logo.png", and the second
    // replaces the first.
    record.Key = *key;
    if (!record.OriginalFilename || record.OriginalFilename->empty()) record.OriginalFilename = key;
    // For workspace changelists the id comes from the metadata file's name and overrides whatever
    // the record says. Stash records keep the value they have.
    if (set_clid) record.CLID = clid;
    by_key.insert_or_assign(*key, std::move(record));
  }
  return by_key;
}

// Drops the map keys without loss, since MakeRecord and ReadRecords both store the key in the
// record too.
ChangeListAttachmentList ListOf(const ByKey& by_key) {
  ChangeListAttachmentList list;
  for (const auto& [key, record] : by_key) list.push_back(record);
  return list;
}

}  // namespace

// --- Stores ------------------------------------------------------------------------------------

std::string WorkspaceAttachments::GetWorkspaceCLAttachmentsRoot(uint64_t id) const {
  // For changelist 7 this is the folder "7/" below the attachment files folder.
  return WithSlash(services_.paths.WorkspaceCLAttachmentFilesFolder + "/" + std::to_string(id));
}

// The GUID check matters here because DeleteLocalStashAttachmentCache removes the returned folder
// with everything in it: an empty text or ".." would name the shared folder or its parent.
std::optional<std::string> WorkspaceAttachments::GetStashAttachmentsRoot(
    const std::string& guid) const {
  if (services_.paths.StashAttachmentFilesFolder.empty() || !IsGuidText(guid)) return std::nullopt;
  return WithSlash(services_.paths.StashAttachmentFilesFolder + "/" + guid);
}

// Writes the changelist's current records to its JSON file. It takes workspace_cl_mu_ itself, so
// callers release that lock first, and it writes from a copy after letting go of it, which keeps
// readers from waiting on the disk.
bool WorkspaceAttachments::SaveWorkspaceCLAttachmentsForCL(uint64_t id) {
  const std::string& folder = services_.paths.WorkspaceCLAttachmentMetadataFolder;
  if (folder.empty()) return false;
  ChangeListAttachmentList list;
  {
    MutexLock lock(workspace_cl_mu_);
    // An id without an entry is saved as an empty list. That is how deleting the last attachment
    // reaches the disk, and loading skips such a file.
    if (auto it = workspace_cl_attachments_.find(id); it != workspace_cl_attachments_.end()) {
      list = ListOf(it->second);
    }
  }
  return SaveRecords(folder, std::to_string(id), list);
}

// The stash counterpart, under stash_mu_. It answers false without writing when no metadata folder
// is set or the text is not a GUID, since the GUID becomes the file name.
bool WorkspaceAttachments::SaveStashAttachmentsForStash(const std::string& guid) {
  const std::string& folder = services_.paths.StashAttachmentMetadataFolder;
  if (folder.empty() || !IsGuidText(guid)) return false;
  ChangeListAttachmentList list;
  {
    MutexLock lock(stash_mu_);
    if (auto it = stash_attachments_.find(guid); it != stash_attachments_.end()) {
      list = ListOf(it->second);
    }
  }
  return SaveRecords(folder, guid, list);
}

bool WorkspaceAttachments::SaveRecords(const std::string& folder, const std::string& name,
                                       const ChangeListAttachmentList& list) {
  // With saving switched off the records live in memory alone, and that counts as success, so
  // uploads and deletes still answer Ok.
  if (!services_.save_metadata) return true;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Losing this file loses the attachments' records: it is replaced whole or not at all.
  Status saved =
      Utils::SerializeAndSaveToFile(list, folder + "/" + name + ".json", nullptr, /*safe=*/true);
  if (!saved.ok()) services_.logger->Error(saved.message());
  return saved.ok();
}

// Replaces the whole map with what the metadata folder holds. The new map is built without the
// lock and moved in at the end, so readers see either the old state or the complete new one.
void WorkspaceAttachments::LoadWorkspaceChangeListAttachments() {
  std::map<uint64_t, ByKey> loaded;
  ForEachRecordFile(services_.paths.WorkspaceCLAttachmentMetadataFolder,
                    [&](const std::string& stem, const ChangeListAttachmentList& list) {
                      uint64_t id = 0;
                      // stoull throws when the name does not start with a number or the number is
                      // too large; such files are passed over.
                      try {
                        size_t used = 0;
                        id = std::stoull(stem, &used);
                        // stoull stops at the first character that is not a digit: "12abc" gives
                        // 12 with 2 of 5 characters used, so the file is skipped rather than taken
                        // for changelist 12.
                        if (used != stem.size()) return;
                      } catch (const std::exception&) {
                        return;
                      }
                      ByKey by_key = ReadRecords(list, /*fallback=*/true, id, /*set_clid=*/true);
                      if (!by_key.empty()) loaded[id] = std::move(by_key);
                    });
  MutexLock lock(workspace_cl_mu_);
  workspace_cl_attachments_ = std::move(loaded);
}

// Works like the load above but is stricter about keys: a record without one is dropped instead of
// being named after its original file. Files whose name is not a GUID are ignored.
void WorkspaceAttachments::LoadStashAttachments() {
  std::map<std::string, ByKey> loaded;
  ForEachRecordFile(services_.paths.StashAttachmentMetadataFolder,
                    [&](const std::string& stem, const ChangeListAttachmentList& list) {
                      if (!IsGuidText(stem)) return;
                      ByKey by_key = ReadRecords(list, /*fallback=*/false, 0, /*set_clid=*/false);
                      // A stash with no usable record gets no entry, which reads the same as
                      // having no attachments.
                      if (!by_key.empty()) loaded[stem] = std::move(by_key);
                    });
  MutexLock lock(stash_mu_);
  stash_attachments_ = std::move(loaded);
}

// Calls `each` with the file name less its ".json" and the record list, for every JSON file
// directly in the folder that loads and is not empty. Its two users parse the name as an id or a
// GUID.
void WorkspaceAttachments::ForEachRecordFile(
    const std::string& folder,
    const std::function<void(const std::string&, const ChangeListAttachmentList&)>& each) {
  std::error_code ec;
  // A folder that is not configured or was not created yet means no records, not an error.
  if (folder.empty() || !fs::is_directory(folder, ec)) return;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".json") continue;
    auto list = Utils::TryLoadFromFile<ChangeListAttachmentList>(entry.path(), nullptr,
                                                                 /*fallback=*/true);
    // One unreadable file costs its own owner's records; the loop logs it and goes on with the
    // rest.
    if (!list.ok()) {
      services_.logger->Error("Failed to load '" + entry.path().string() +
                              "': " + list.status().message());
      continue;
    }
    if (!list->has_value() || (*list)->empty()) continue;
    each(entry.path().stem().string(), **list);
  }
}

// Forgets a stash's attachments in memory and on disk, without contacting the server.
void WorkspaceAttachments::DeleteLocalStashAttachmentCache(const StashChangeList* stash,
                                                           bool with_previous_revisions) {
  if (stash == nullptr) return;
  if (with_previous_revisions && stash->PreviousRevisions) {
    for (const StashChangeList& revision : *stash->PreviousRevisions) {
      // Passing false limits this to one level: the previous revisions of a revision are not
      // followed.
      DeleteLocalStashAttachmentCache(&revision, false);
    }
  }
  const std::string guid = stash->GUID.value_or("");
  const std::optional<std::string> files = GetStashAttachmentsRoot(guid);
  // The stash has no usable GUID or there is no files folder, so nothing of its own can be
  // removed. Its revisions were already handled above.
  if (!files) return;
  {
    MutexLock lock(stash_mu_);
    stash_attachments_.erase(guid);
  }
  // Removal is best effort: the errors land in `ec` and are not reported.
  std::error_code ec;
  fs::remove(services_.paths.StashAttachmentMetadataFolder + "/" + guid + ".json", ec);
  fs::remove_all(*files, ec);
}

// Answers a copy taken under the lock, so the caller can walk it while other threads change the
// map. An unknown id gives an empty map.
WorkspaceAttachments::ByKey WorkspaceAttachments::WorkspaceCLAttachments(uint64_t id) const {
  MutexLock lock(workspace_cl_mu_);
  auto it = workspace_cl_attachments_.find(id);
  return it == workspace_cl_attachments_.end() ? ByKey() : it->second;
}

WorkspaceAttachments::ByKey WorkspaceAttachments::StashAttachments(const std::string& guid) const {
  MutexLock lock(stash_mu_);
  auto it = stash_attachments_.find(guid);
  return it == stash_attachments_.end() ? ByKey() : it->second;
}

// Answers null when the path may be used, otherwise a logged refusal ready to return. `verb` fills
// in the message, as in "Cannot upload '...'".
ResultPtr WorkspaceAttachments::RefuseLinkInWorkspace(std::string_view verb,
                                                      const std::string& path) const {
  std::string root = services_.engine.Index().RootPath();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::error_code ec;
  // The path is made relative by its text alone. Resolving it on disk would replace the links that
  // LinkRefusal is there to find. With root "/ws", "/ws/art/../a.png" becomes "a.png" and
  // "/tmp/a.png" becomes "../tmp/a.png".
  const fs::path relative = fs::absolute(path, ec).lexically_normal().lexically_relative(root);
  // A path outside the workspace, or the root itself, is not subject to this check.
  if (ec || relative.empty() || *relative.begin() == ".." || relative == ".") return nullptr;
  const std::string link = Utils::LinkRefusal(root, relative.string());
  if (link.empty()) return nullptr;
  const std::string refusal = "Cannot " + std::string(verb) + " '" + path + "': " + link;
  services_.logger->Error(refusal);
  return std::make_shared<const VorlenResult>(ResultCode::InvalidFileOperation, refusal);
}

// Checks the final file path, chosen by the same DestinationFor that CopyToDestination uses later,
// so that a link at the key's own place in a folder is examined too.
ResultPtr WorkspaceAttachments::RefuseDownloadThroughLink(const std::string& destination,
                                                          const std::string& key) const {
  return RefuseLinkInWorkspace("download to", DestinationFor(destination, key).string());
}

// --- Server-held owners: the shared steps -------------------------------------------------------

ResultCode WorkspaceAttachments::PushUpload(Request& request, const std::string& staging,
                                            const Upload& upload,
                                            const std::function<PushAnswer(int64_t size)>& submit) {
  // The order here is copy, submit, push, remove. The submit callback needs the staged file, since
  // the size it announces is measured on that copy and the stash upload also builds its record
  // from it.
  const fs::path staged = fs::path(staging) / upload.key;
  if (CopyInto(upload.source, staged)) return ResultCode::Failed;
  std::error_code ec;
  const auto size = static_cast<int64_t>(fs::file_size(staged, ec));
  const PushAnswer answer = submit(size);
  ResultCode code = answer.code;
  // An Ok answer without a contract leaves nothing to transfer, and the upload ends as Ok.
  if (code == ResultCode::Ok && answer.contract) {
    // The push reads this one staged file and nothing else.
    code = services_.engine.ExecuteFTContract(nullptr, *answer.contract, request, staging,
                                              {Utils::GenerateUID(upload.key)});
  }
  // The staged copy goes whether or not the push worked, and the push's code is what the caller
  // gets.
  fs::remove(staged, ec);
  return code;
}

ResultCode WorkspaceAttachments::PullDownload(Request& request,
                                              const std::shared_ptr<RequestPullFilesResult>& grant,
                                              const std::string& cache, const std::string& key) {
  // A null grant stands for a server that did not answer. Callers pass it on unchecked and rely on
  // this line.
  if (!grant) return ResultCode::ConnectionLost;
  if (grant->Code != ResultCode::Ok) return grant->Code;
  // A download that got nothing is not a success.
  if (!grant->UIDsToRetrieve || grant->UIDsToRetrieve->empty()) return ResultCode::NoFilesToPull;
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return ResultCode::Failed;
  const ResultCode pulled = services_.engine.PullGrantedFiles(
      *grant, {key}, cache, request,
      {UserTextId::Workspace_Title_RetrieveAttachmentEndpoint,
       UserTextId::Workspace_Status_ReceivingAttachmentFromEndpoint});
  if (pulled != ResultCode::Ok) return pulled;
  // Even after a pull that reported Ok the file must be there under its key, so that callers can
  // copy it from the cache without a check of their own.
  return fs::is_regular_file(fs::path(cache) / key, ec) ? ResultCode::Ok
                                                        : ResultCode::FileTransferError;
}

// Merges "no client" and "connection not open" into null, so callers have one pointer to test.
VorlenClient* WorkspaceAttachments::Client() const {
  VorlenClient* client = services_.client();
  return client && client->IsConnectionOpened() ? client : nullptr;
}

// --- Submitted changelists --------------------------------------------------------------------

std::optional<WorkspaceAttachments::SubmittedOwner> WorkspaceAttachments::FindChangeList(
    uint64_t id) const {
  if (id == 0) return std::nullopt;
  const ChangeList* cl = services_.links.GetChangeListById(id);
  // Without both repository and branch the changelist can be neither addressed on the server nor
  // given a cache folder.
  if (cl == nullptr || !cl->R || !cl->B) return std::nullopt;
  SubmittedOwner owner{*cl->R, *cl->B, id, {}};
  // The names become folders of the cache: plain names only.
  Result<fs::path> cache =
      Utils::JoinPathUnderRoot(services_.paths.MetadataFolder + "/metadata",
                               owner.repository + "/" + owner.branch + "/cl/" + std::to_string(id));
  if (!cache.ok()) return std::nullopt;
  // For repository "Game", branch "main" and id 42 this is "metadata/Game/main/cl/42" below the
  // workspace's metadata folder.
  owner.cache = cache->string();
  return owner;
}

// Passes the server's answer through; no records of submitted changelists are kept locally.
std::shared_ptr<const RequestChangeListAttachmentsResult>
WorkspaceAttachments::ListChangeListAttachments(RequestListChangeListAttachments& request) {
  using R = RequestChangeListAttachmentsResult;
  const std::optional<SubmittedOwner> owner = FindChangeList(request.CLID);
  if (!owner) return NotSubmitted<R>(request.CLID);
  VorlenClient* client = Client();
  if (client == nullptr) return std::make_shared<const R>(ResultCode::ConnectionLost);
  auto answer =
      client->RequestChangeListAttachments(owner->repository, owner->branch, {{request.CLID}});
  if (!answer) return std::make_shared<const R>(ResultCode::ConnectionLost);
  return answer;
}

ResultPtr WorkspaceAttachments::UploadChangeListAttachment(
    RequestUploadChangeListAttachment& request) {
  if (request.CLID == 0) return Answer(ResultCode::InvalidParameters);
  const std::optional<Upload> upload = CheckUpload(request.SourcePath, request.Key);
  const std::optional<SubmittedOwner> owner = FindChangeList(request.CLID);
  // Bad input is reported ahead of an unknown changelist, so a request wrong in both ways gets
  // InvalidParameters without the longer message.
  if (!upload) return Answer(ResultCode::InvalidParameters);
  if (!owner) return NotSubmitted(request.CLID);
  if (ResultPtr refused = RefuseLinkInWorkspace("upload", upload->source)) return refused;
  VorlenClient* client = Client();
  if (client == nullptr) return Answer(ResultCode::ConnectionLost);
  const std::string staging =
      services_.paths.MetadataFolder + "/CLMetaUploads/" + std::to_string(request.CLID);
  // The lambda runs inside PushUpload once the file is staged. It turns a missing answer into
  // ConnectionLost and otherwise hands on the server's code and transfer contract.
  return Answer(PushUpload(request, staging, *upload, [&](int64_t size) {
    auto answer = client->SubmitChangeListAttachment(owner->repository, owner->branch, request.CLID,
                                                     upload->key, upload->original_filename, size);
    if (!answer) return PushAnswer{ResultCode::ConnectionLost, std::nullopt};
    return PushAnswer{answer->Code, answer->FTContract};
  }));
}

// Fetches the file into the changelist's cache folder, then copies it to the destination. Input,
// owner and link checks come first, so a refused request never reaches the server.
ResultPtr WorkspaceAttachments::DownloadChangeListAttachment(
    RequestDownloadChangeListAttachment& request) {
  const std::optional<std::string> key = CheckKey(request.Key);
  const std::string destination = Trimmed(request.DestinationPath);
  if (request.CLID == 0 || !key || destination.empty()) {
    return Answer(ResultCode::InvalidParameters);
  }
  const std::optional<SubmittedOwner> owner = FindChangeList(request.CLID);
  if (!owner) return NotSubmitted(request.CLID);
  if (ResultPtr refused = RefuseDownloadThroughLink(destination, *key)) return refused;
  VorlenClient* client = Client();
  if (client == nullptr) return Answer(ResultCode::ConnectionLost);
  auto grant = client->RequestPullChangeListAttachment(owner->repository, owner->branch,
                                                       request.CLID, Trimmed(request.Key));
  // A refusal is returned whole, so that whatever else the server put in it reaches the caller. A
  // null grant falls through to PullDownload, which answers ConnectionLost.
  if (grant && grant->Code != ResultCode::Ok) return grant;
  if (const ResultCode pulled = PullDownload(request, grant, owner->cache, *key);
      pulled != ResultCode::Ok) {
    return Answer(pulled);
  }
  return Answer(CopyToDestination(fs::path(owner->cache) / *key, destination, *key));
}

ResultPtr WorkspaceAttachments::DeleteChangeListAttachment(
    RequestDeleteChangeListAttachment& request) {
  const std::optional<std::string> key = CheckKey(request.Key);
  const std::optional<SubmittedOwner> owner = FindChangeList(request.CLID);
  if (!key) return Answer(ResultCode::InvalidParameters);
  if (!owner) return NotSubmitted(request.CLID);
  VorlenClient* client = Client();
  if (client == nullptr) return Answer(ResultCode::ConnectionLost);
  VorlenClient::AnyResult answer =
      client->DeleteChangeListAttachment(owner->repository, owner->branch, request.CLID, *key);
  if (!answer) return Answer(ResultCode::ConnectionLost);
  if (answer->Code != ResultCode::Ok) return answer;
  // The cached copy is dropped after the server has confirmed the deletion. It may never have been
  // downloaded, so the outcome is ignored.
  std::error_code ec;
  fs::remove(fs::path(owner->cache) / *key, ec);
  return Answer(ResultCode::Ok);
}

// --- Workspace changelists ---------------------------------------------------------------------

std::shared_ptr<const RequestChangeListAttachmentsResult>
WorkspaceAttachments::ListWorkspaceChangeListAttachments(
    RequestListWorkspaceChangeListAttachments& request) {
  using R = RequestChangeListAttachmentsResult;
  if (!services_.engine.GetWorkspaceCL(request.CLID))
    return std::make_shared<const R>(ResultCode::InvalidParameters);
  ChangeListAttachmentsById by_id;
  // A known changelist without attachments still gets its entry, with an empty list.
  by_id.insert_or_assign(request.CLID, ListOf(WorkspaceCLAttachments(request.CLID)));
  return std::make_shared<const R>(ResultCode::Ok, std::move(by_id));
}

ResultPtr WorkspaceAttachments::UploadWorkspaceChangeListAttachment(
    RequestUploadWorkspaceChangeListAttachment& request) {
  const std::optional<Upload> upload = CheckUpload(request.SourcePath, std::nullopt);
  if (!upload || !services_.engine.GetWorkspaceCL(request.CLID))
    return Answer(ResultCode::InvalidParameters);
  if (ResultPtr refused = RefuseLinkInWorkspace("upload", upload->source)) return refused;
  // Id 0 is the default changelist, which cannot hold attachments; it gets its own code so the
  // user can be told why.
  if (request.CLID == 0) return Answer(ResultCode::NoAttachmentsOnDefaultCL);
  const fs::path stored = fs::path(GetWorkspaceCLAttachmentsRoot(request.CLID)) / upload->key;
  if (CopyInto(upload->source, stored)) return Answer(ResultCode::Failed);
  ChangeListAttachment record = MakeRecord(request.CLID, *upload, stored, services_.local_user());
  {
    MutexLock lock(workspace_cl_mu_);
    // The index operator creates the changelist's entry on its first attachment, and the same key
    // uploaded again replaces its record. The block ends before the save, which takes this lock
    // itself.
    workspace_cl_attachments_[request.CLID].insert_or_assign(upload->key, std::move(record));
  }
  return Answer(SaveWorkspaceCLAttachmentsForCL(request.CLID) ? ResultCode::Ok
                                                              : ResultCode::Failed);
}

ResultPtr WorkspaceAttachments::DownloadWorkspaceChangeListAttachment(
    RequestDownloadWorkspaceChangeListAttachment& request) {
  const std::optional<std::string> key = CheckKey(request.Key);
  const std::string destination = Trimmed(request.DestinationPath);
  if (!key || destination.empty() || !services_.engine.GetWorkspaceCL(request.CLID)) {
    return Answer(ResultCode::InvalidParameters);
  }
  if (ResultPtr refused = RefuseDownloadThroughLink(destination, *key)) return refused;
  const fs::path stored = fs::path(GetWorkspaceCLAttachmentsRoot(request.CLID)) / *key;
  std::error_code ec;
  // The stored file decides here, not the record map: a record whose file is missing is refused.
  if (!fs::is_regular_file(stored, ec)) return Answer(ResultCode::InvalidParameters);
  return Answer(CopyToDestination(stored, destination, *key));
}

ResultPtr WorkspaceAttachments::DeleteWorkspaceChangeListAttachment(
    RequestDeleteWorkspaceChangeListAttachment& request) {
  const std::optional<std::string> key = CheckKey(request.Key);
  if (!key || !services_.engine.GetWorkspaceCL(request.CLID))
    return Answer(ResultCode::InvalidParameters);
  return Answer(DeleteLocalRecord(workspace_cl_mu_, &workspace_cl_attachments_, request.CLID, *key,
                                  fs::path(GetWorkspaceCLAttachmentsRoot(request.CLID)) / *key,
                                  [&] { return SaveWorkspaceCLAttachmentsForCL(request.CLID); }));
}

// Deletes one attachment's file and record for either map; the caller passes the mutex that guards
// `records` and a matching save. `save` takes that mutex too, so it must not be held when save
// runs.
template <class Id>
ResultCode WorkspaceAttachments::DeleteLocalRecord(Mutex& mu, std::map<Id, ByKey>* records,
                                                   const Id& id, const std::string& key,
                                                   const fs::path& stored,
                                                   const std::function<bool()>& save) {
  std::map<Id, ByKey>& map = *records;
  {
    MutexLock lock(mu);
    auto it = map.find(id);
    // An unknown key ends the call before the disk is touched.
    if (it == map.end() || !it->second.contains(key)) return ResultCode::InvalidParameters;
  }
  // The file goes first: a record whose file could not be deleted stays, so the user still
  // sees it. A file that is gone already is no reason to keep the record.
  std::error_code ec;
  // remove sets no error for a file that does not exist, so that case goes on to drop the record.
  fs::remove(stored, ec);
  if (ec) {
    services_.logger->Error("Failed to delete the attachment file " + stored.string() + ": " +
                            ec.message());
    return ResultCode::Failed;
  }
  {
    MutexLock lock(mu);
    // Looked up again because the lock was released while the file was deleted, and another thread
    // may have changed the map.
    auto it = map.find(id);
    if (it != map.end()) {
      it->second.erase(key);
      // An owner with no attachments left loses its entry, the same state that loading produces.
      if (it->second.empty()) map.erase(it);
    }
  }
  return save() ? ResultCode::Ok : ResultCode::Failed;
}

// --- Stashes --------------------------------------------------------------------------------

std::optional<WorkspaceAttachments::StashOwner> WorkspaceAttachments::FindStash(
    const std::optional<std::string>& guid) const {
  // From here on the checked GUID is used, never the raw text of the request.
  const std::optional<std::string> checked = CheckGuid(guid);
  if (!checked) return std::nullopt;
  std::optional<StashChangeList> stash = services_.engine.GetStashItemByGuid(*checked);
  std::optional<std::string> files = GetStashAttachmentsRoot(*checked);
  if (!stash || !files) return std::nullopt;
  // IsLocal later decides whether a request is served from disk or goes to the server. The files
  // folder is built the same way for both kinds.
  return StashOwner{*checked, stash->IsLocal, *files};
}

// Lists a local stash from memory. For any other stash it asks the server and brings the local
// records into line with the answer.
std::shared_ptr<const RequestStashAttachmentsResult> WorkspaceAttachments::ListStashAttachments(
    RequestListStashAttachments& request) {
  using R = RequestStashAttachmentsResult;
  const std::optional<StashOwner> owner = FindStash(request.StashGUID);
  if (!owner) return std::make_shared<const R>(ResultCode::InvalidParameters);
  if (owner->local) {
    ChangeListAttachmentMetadata map;
    map.insert_or_assign(owner->guid, ListOf(StashAttachments(owner->guid)));
    return std::make_shared<const R>(ResultCode::Ok, std::move(map));
  }
  VorlenClient* client = Client();
  std::shared_ptr<R> answer = client ? client->RequestStashAttachments(owner->guid) : nullptr;
  if (!answer) return std::make_shared<const R>(ResultCode::Failed);
  // A refusal, or an answer without attachments, is passed on and leaves the cached records alone.
  if (answer->Code != ResultCode::Ok || !answer->Attachments) return answer;
  std::optional<ChangeListAttachmentList>* listed = answer->Attachments->Find(owner->guid);
  if (listed == nullptr || !*listed) return answer;
  ByKey by_key = ReadRecords(**listed, /*fallback=*/true, 0, /*set_clid=*/false);
  // The caller sees the records as the cache keeps them.
  **listed = ListOf(by_key);
  {
    MutexLock lock(stash_mu_);
    // The server's list replaces the cached one as a whole, so attachments deleted elsewhere
    // disappear here too; an empty list removes the entry.
    if (by_key.empty()) {
      stash_attachments_.erase(owner->guid);
    } else {
      // Moves by_key away, so the answer's list has to be built from it before this point.
      stash_attachments_[owner->guid] = std::move(by_key);
    }
  }
  (void)SaveStashAttachmentsForStash(owner->guid);
  // The caller gets the list even when the cache could not be saved.
  return answer;
}

ResultPtr WorkspaceAttachments::UploadStashAttachment(RequestUploadStashAttachment& request) {
  const std::optional<Upload> upload = CheckUpload(request.SourcePath, request.Key);
  const std::optional<StashOwner> owner = FindStash(request.StashGUID);
  if (!upload || !owner) return Answer(ResultCode::InvalidParameters);
  if (ResultPtr refused = RefuseLinkInWorkspace("upload", upload->source)) return refused;
  const std::string user = services_.local_user();
  // Used for local stashes: it records a file that already lies in the stash's own folder.
  const auto store = [&](const fs::path& stored) {
    ChangeListAttachment record = MakeRecord(0, *upload, stored, user);
    MutexLock lock(stash_mu_);
    stash_attachments_[owner->guid].insert_or_assign(upload->key, std::move(record));
  };
  if (owner->local) {
    const fs::path stored = fs::path(owner->files) / upload->key;
    if (CopyInto(upload->source, stored)) return Answer(ResultCode::Failed);
    store(stored);
    // For a local stash the metadata file is the sole lasting record, so a failed save fails the
    // upload.
    return Answer(SaveStashAttachmentsForStash(owner->guid) ? ResultCode::Ok : ResultCode::Failed);
  }
  VorlenClient* client = Client();
  if (client == nullptr) return Answer(ResultCode::ConnectionLost);
  const std::string staging = services_.paths.MetadataFolder + "/StashMetaUploads/" + owner->guid;
  // Declared outside the lambda because PushUpload removes the staged file before it returns,
  // while the record may be stored only after the push has succeeded.
  ChangeListAttachment record;
  const ResultCode code = PushUpload(request, staging, *upload, [&](int64_t size) {
    // The record is made from the staged copy, which is what the push sends.
    record = MakeRecord(0, *upload, fs::path(staging) / upload->key, user);
    auto answer =
        client->SubmitStashAttachment(owner->guid, upload->key, upload->original_filename, size);
    if (!answer) return PushAnswer{ResultCode::ConnectionLost, std::nullopt};
    return PushAnswer{answer->Code, answer->FTContract};
  });
  // A failed submit or push leaves the cached records as they were.
  if (code != ResultCode::Ok) return Answer(code);
  {
    MutexLock lock(stash_mu_);
    stash_attachments_[owner->guid].insert_or_assign(upload->key, std::move(record));
  }
  (void)SaveStashAttachmentsForStash(owner->guid);
  // The server holds the attachment by now, so the outcome of the cache save does not matter to
  // the answer.
  return Answer(ResultCode::Ok);
}

ResultPtr WorkspaceAttachments::DownloadStashAttachment(RequestDownloadStashAttachment& request) {
  const std::optional<std::string> key = CheckKey(request.Key);
  const std::string destination = Trimmed(request.DestinationPath);
  const std::optional<StashOwner> owner = FindStash(request.StashGUID);
  if (!key || destination.empty() || !owner) return Answer(ResultCode::InvalidParameters);
  if (ResultPtr refused = RefuseDownloadThroughLink(destination, *key)) return refused;
  // One path serves both kinds: for a local stash it is the original store, for a server-held one
  // the cache that PullDownload fills.
  const fs::path stored = fs::path(owner->files) / *key;
  if (owner->local) {
    std::error_code ec;
    if (!fs::is_regular_file(stored, ec)) return Answer(ResultCode::InvalidParameters);
  } else {
    VorlenClient* client = Client();
    if (client == nullptr) return Answer(ResultCode::ConnectionLost);
    auto grant = client->RequestPullStashAttachment(owner->guid, *key);
    if (grant && grant->Code != ResultCode::Ok) return grant;
    if (const ResultCode pulled = PullDownload(request, grant, owner->files, *key);
        pulled != ResultCode::Ok) {
      return Answer(pulled);
    }
  }
  return Answer(CopyToDestination(stored, destination, *key));
}

// Local stashes are handled entirely by DeleteLocalRecord. For server-held ones the server goes
// first, and the local traces are cleared after it has confirmed.
ResultPtr WorkspaceAttachments::DeleteStashAttachment(RequestDeleteStashAttachment& request) {
  const std::optional<std::string> key = CheckKey(request.Key);
  const std::optional<StashOwner> owner = FindStash(request.StashGUID);
  if (!key || !owner) return Answer(ResultCode::InvalidParameters);
  const fs::path stored = fs::path(owner->files) / *key;
  const auto save = [&] { return SaveStashAttachmentsForStash(owner->guid); };
  if (owner->local) {
    return Answer(
        DeleteLocalRecord(stash_mu_, &stash_attachments_, owner->guid, *key, stored, save));
  }
  VorlenClient* client = Client();
  if (client == nullptr) return Answer(ResultCode::ConnectionLost);
  VorlenClient::AnyResult answer = client->DeleteStashAttachment(owner->guid, *key);
  if (!answer) return Answer(ResultCode::ConnectionLost);
  if (answer->Code != ResultCode::Ok) return answer;
  // The server no longer has it: a cache entry that was never made is not an error.
  (void)DeleteLocalRecord(stash_mu_, &stash_attachments_, owner->guid, *key, stored, save);
  std::error_code ec;
  // DeleteLocalRecord returns early when there is no record and then leaves the file alone, so a
  // downloaded copy without a record is removed here.
  fs::remove(stored, ec);
  return Answer(ResultCode::Ok);
}

}  // namespace vscm
