// FileServerStorage: what a file server keeps under its base path: the status file "fs.json"
// under its status lock, and the index of stored files by UID under the index lock. The start-up
// scan fills the index from the folders and deletes the leftovers of interrupted writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "contracts/file_server_status.h"
#include "foundation/threading/mutex.h"
#include "protocol/model/file_server_access.h"

namespace vscm {

class FileServerStorage {
 public:
  // Files ending in this are leftovers of an interrupted write; the scan deletes them.
  static constexpr std::string_view kLeftoverSuffix = ".backup";
  static constexpr std::string_view kStatusFileName = "fs.json";
  // A hosted node's own certificate and the secret that protects it, beside fs.json.
  static constexpr std::string_view kOwnCertificateFileName = "ServerCertificate.pfx";
  static constexpr std::string_view kOwnSecretFileName = "keys.passphrase";
  // How often the scan reports its count.
  static constexpr int64_t kScanReportEvery = 250;

  // The base path of file server `name` under `location`: "/" separators, ends in "/".
  static std::string BasePathFor(const std::string& location, const std::string& name);

  // `base_path` as BasePathFor gives it; nothing is read or written.
  FileServerStorage(std::string base_path, std::string name);

  const std::string& BasePath() const { return base_path_; }
  std::filesystem::path StatusFilePath() const { return base_path_ + std::string(kStatusFileName); }

  // Starts from a fresh status named after the file server, then, when the base folder exists,
  // loads fs.json and scans the stored files. `progress` receives the scan's texts.
  void Open(const std::function<void(const std::string&)>& progress);

  // Reads fs.json; a missing or unreadable file leaves a fresh status (a damaged one is moved
  // aside first, so a later save does not overwrite it).
  void LoadFileServerStatus();
  // Creates the base folder when missing and saves fs.json atomically (a kill mid-save leaves
  // the old or the new file, never a torn one). False when it could not be written.
  bool SaveFileServerStatus();

  // The scan of one folder: files first, then subfolders. Returns the files registered.
  void PopulateFileRevisions(const std::filesystem::path& directory, size_t base_length);
  // Indexes a stored file by the UID of its relative path; the first path of a UID stays.
  // False when the UID was taken.
  bool RegisterFileRevision(const std::string& relative_path);
  std::optional<std::string> FindStoredFile(uint64_t uid) const;
  size_t StoredFileCount() const;
  int64_t ScannedCount() const { return scanned_; }

  // fs.json look-ups and changes, under the status lock.
  FileServerAccess GetRepositoryAccess(const std::string& server, const std::string& repository);
  uint64_t GetLatestAvailableCLIDFromBranch(const std::string& server,
                                            const std::string& repository,
                                            const std::string& branch);
  Dictionary<std::string, std::string> GetCurrentFSBindings();
  void UpdateFSBindings(Dictionary<std::string, std::string> bindings);

  // The status record, for callers that hold status_mutex().
  FileServerStatus& status() VSCM_REQUIRES(status_mu_) { return status_; }
  RecursiveMutex& status_mutex() VSCM_RETURN_CAPABILITY(status_mu_) { return status_mu_; }

 private:
  // A file of the base folder that belongs to the node itself, not to what it stores.
  bool IsOwnSecretFile(const std::filesystem::path& directory, const std::string& name) const;
  const std::string base_path_;
  const std::string name_;

  RecursiveMutex status_mu_;
  FileServerStatus status_ VSCM_GUARDED_BY(status_mu_);

  mutable Mutex index_mu_;
  std::map<uint64_t, std::string> index_ VSCM_GUARDED_BY(index_mu_);

  // The scan's count and progress; only during Open.
  bool scanning_ = false;
  int64_t scanned_ = 0;
  std::function<void(const std::string&)> progress_;
};

}  // namespace vscm
