/*
 * Keeps a file server's status record and its index of stored files, each behind its own lock.
 * Opening resets the status, loads it from the disk and then walks the folders, where leftovers
 * are deleted and stored files are indexed by the UID of their lower-cased relative path. Look-ups
 * are answered from memory, and changes to the status reach the disk when it is saved. The status
 * lock is recursive, so a caller may hold it across a change and the save that follows.
 */
#include "fileserver/storage/file_server_storage.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "foundation/crypto/uid.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/unicode_text.h"

namespace vscm {
namespace {

std::string Slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string ScanText(int64_t count) {
  return "Scanning existing files: " + std::to_string(count) + " files";
}

}  // namespace

std::string FileServerStorage::BasePathFor(const std::string& location, const std::string& name) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(location + "/" + name + "/", ec);
  // Normalising works on the text alone, so the folders need not exist: from working directory
  // "/srv", location "../data" and name "FS1" give "/data/FS1/". If no absolute path can be made,
  // the joined text is used as it is.
  std::string base = Slashes(ec ? location + "/" + name + "/" : full.lexically_normal().string());
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

FileServerStorage::FileServerStorage(std::string base_path, std::string name)
    : base_path_(std::move(base_path)), name_(std::move(name)) {
  status_.Name = name_;
}

void FileServerStorage::Open(const std::function<void(const std::string&)>& progress) {
  {
    MutexLock lock(status_mu_);
    status_ = FileServerStatus();
    status_.Name = name_;
  }
  std::error_code ec;
  // With no base folder there is nothing to load or scan, and the fresh status set above stands.
  if (!std::filesystem::is_directory(base_path_, ec)) return;
  if (progress) progress("Loading existing file server state");
  // fs.json first: the scan below removes "fs.json.backup", the other half of a swap.
  LoadFileServerStatus();
  progress_ = progress;
  scanning_ = true;
  scanned_ = 0;
  if (progress) progress(ScanText(0));
  // The base path ends in "/", so cutting off its length leaves no leading slash: "/data/fs1/" has
  // 10 characters, and "/data/fs1/a/b.txt,3" becomes "a/b.txt,3".
  PopulateFileRevisions(base_path_, base_path_.size());
  scanning_ = false;
  progress_ = nullptr;
  if (progress) progress(ScanText(scanned_));
}

void FileServerStorage::LoadFileServerStatus() {
  auto loaded =
      Utils::LoadAndDeserializeFromFile<FileServerStatus>(StatusFilePath(), nullptr, true);
  // Taken only after the file has been read, so the status lock is not held during that read.
  MutexLock lock(status_mu_);
  if (loaded) {
    status_ = std::move(*loaded);
  } else {
    status_ = FileServerStatus();
    status_.Name = name_;
  }
}

bool FileServerStorage::SaveFileServerStatus() {
  MutexLock lock(status_mu_);
  return Utils::SerializeAndSaveToFile(status_, StatusFilePath(), nullptr, /*safe=*/true).ok();
}

bool FileServerStorage::IsOwnSecretFile(const std::filesystem::path& directory,
                                        const std::string& name) const {
  // The node's certificate and the secret it is kept under are never content to serve.
  if (Slashes(directory.string()) + "/" != base_path_ &&
      Slashes(directory.string()) != base_path_) {
    return false;
  }
  return name == kOwnCertificateFileName || name == kOwnSecretFileName;
}

void FileServerStorage::PopulateFileRevisions(const std::filesystem::path& directory,
                                              size_t base_length) {
  std::error_code ec;
  // Subfolders are visited after the iterator is closed, so only one directory is open at a time
  // however deep the tree goes.
  std::vector<std::filesystem::path> folders;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      folders.push_back(it->path());
      continue;
    }
    const std::string full = Slashes(it->path().string());
    if (full.ends_with(kLeftoverSuffix)) {
      std::filesystem::remove(it->path(), type_ec);
      continue;
    }
    if (IsOwnSecretFile(directory, it->path().filename().string())) continue;
    const std::string lower = Utils::ToLowerInvariant(full);
    if (lower.size() > base_length) RegisterFileRevision(lower.substr(base_length));
  }
  for (const auto& folder : folders) PopulateFileRevisions(folder, base_length);
}

bool FileServerStorage::RegisterFileRevision(const std::string& relative_path) {
  const uint64_t uid = Utils::GenerateUID(relative_path);
  bool added;
  {
    MutexLock lock(index_mu_);
    added = index_.emplace(uid, relative_path).second;
  }
  if (scanning_) {
    // Counts files met, including those whose UID was already taken, and reports at 250, 500 and
    // so on.
    ++scanned_;
    if (scanned_ % kScanReportEvery == 0 && progress_) progress_(ScanText(scanned_));
  }
  return added;
}

std::optional<std::string> FileServerStorage::FindStoredFile(uint64_t uid) const {
  MutexLock lock(index_mu_);
  auto it = index_.find(uid);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

size_t FileServerStorage::StoredFileCount() const {
  MutexLock lock(index_mu_);
  return index_.size();
}

// A server or repository that is not in the record gets NoAccess, so callers need no separate test
// for unknown names.
FileServerAccess FileServerStorage::GetRepositoryAccess(const std::string& server,
                                                        const std::string& repository) {
  MutexLock lock(status_mu_);
  const auto* s = status_.Servers.Find(server);
  if (s == nullptr) return FileServerAccess::NoAccess;
  const auto* r = s->Repositories.Find(repository);
  return r == nullptr ? FileServerAccess::NoAccess : r->Access;
}

// Anything not in the record reads as 0, so it compares as not caught up with a changelist of a
// higher id.
uint64_t FileServerStorage::GetLatestAvailableCLIDFromBranch(const std::string& server,
                                                             const std::string& repository,
                                                             const std::string& branch) {
  MutexLock lock(status_mu_);
  const auto* s = status_.Servers.Find(server);
  if (s == nullptr) return 0;
  const auto* r = s->Repositories.Find(repository);
  if (r == nullptr) return 0;
  const auto* b = r->Branches.Find(branch);
  return b == nullptr ? 0 : b->CLID;
}

Dictionary<std::string, std::string> FileServerStorage::GetCurrentFSBindings() {
  MutexLock lock(status_mu_);
  return status_.FSEndpointBindings;
}

void FileServerStorage::UpdateFSBindings(Dictionary<std::string, std::string> bindings) {
  // Held across the change and the save, so no other thread can alter the status between them.
  MutexLock lock(status_mu_);
  status_.FSEndpointBindings = std::move(bindings);
  SaveFileServerStatus();
}

}  // namespace vscm
