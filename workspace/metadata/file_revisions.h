// FileRevisions: what the workspace knows of each file's revision, kept in four stored files of
// the metadata folder:
//   oodf.json             the files whose have-revision is behind the head (a JSON array)
//   FilesDeleted.json     the files whose head operation is a delete (a map to itself)
//   Revisions.json        the have-revision of each file
//   LastAccessTimes.json  the last-write time (UTC ticks) of each file when last written or checked
// Maps are keyed by workspace file UID (decimal text in JSON) and written sorted. The two maps
// with an entry per file (revisions, access times) are hashed in memory, since a status or
// reconcile looks up every file, and sorted when written. A missing or unreadable file starts
// empty; an unreadable one is first moved aside, never overwritten.
//
// Several processes may have one workspace loaded. A save never writes an old copy over what
// another process saved since: a file whose stamp moved since this process last read or wrote
// it is read again and merged, the other's entries standing for every file this process did
// not change. Callers save under the workspace's work mutex, which every writer holds.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "foundation/values/result.h"
#include "workspace/metadata/index_snapshot.h"
#include "workspace/metadata/stored_file_stamp.h"

namespace vscm {

class FileRevisions {
 public:
  // Which of the four files a load reads; the others start empty.
  struct LoadSwitches {
    bool FilesNotAtLatest = true;
    bool FilesDeleted = true;
    bool Revisions = true;
    bool LastAccessTimes = true;
  };
  struct Files {
    std::string FilesNotAtLatest;
    std::string FilesDeleted;
    std::string Revisions;
    std::string LastAccessTimes;
  };

  explicit FileRevisions(Files files) : files_(std::move(files)) {}

  // The snapshot that stands for a parse of these files at load and hears of every save, which
  // then writes it; borrowed, may be null (none). Set before the load.
  void SetSnapshot(IndexSnapshot* snapshot) { snapshot_ = snapshot; }
  // How many of the files the loads parsed as JSON; lets tests see the snapshot answer.
  int64_t JsonReads() const {
    MutexLock lock(revisions_mu_);
    return json_reads_;
  }

  // Reads the files in the order oodf, FilesDeleted, Revisions, LastAccessTimes, recording the
  // last-write time of each file read. `logger` may be null.
  void Load(const LoadSwitches& switches, const LogManager::AotLog* logger);
  // Merges what other processes saved since (see above), then writes each of the four in which
  // this process changed an entry since it last read or wrote it, each atomically (a kill
  // mid-save leaves the old or the new file), and records their new stamps. The merged maps
  // become this process's own. Takes the revisions lock, then the
  // files-not-at-latest lock.
  Status Save();

  // The have-revision of a file; 0 when none is known.
  uint32_t GetRevision(uint64_t wuid) const;
  void SetRevision(uint64_t wuid, uint32_t revision);
  // The recorded last-write time; 0 when none.
  int64_t GetLastAccessTime(uint64_t wuid) const;
  // Records the time and counts one unsaved change.
  void SetLastAccessTime(uint64_t wuid, int64_t ticks);
  // What a check of one file against the disk needs, taken in one locked pass.
  struct FileRecord {
    uint32_t revision = 0;  // 0 when none is known
    int64_t ticks = 0;      // the recorded last-write time; 0 when none
    bool deleted = false;   // the file's head operation is a delete
  };
  // Without `with_revision` the revision is left 0: one lookup fewer for a check that needs it
  // only now and then.
  FileRecord GetFileRecord(uint64_t wuid, bool with_revision = true) const;
  std::set<uint64_t> GetFilesNotAtLatest() const;
  bool IsDeleted(uint64_t wuid) const;
  // Records whether the file's head operation is a delete.
  void SetDeleted(uint64_t wuid, bool deleted);
  // Adds the file to the files behind their head; true when the set grew.
  bool AddFileNotAtLatest(uint64_t wuid);
  // True when the set held the file.
  bool RemoveFileNotAtLatest(uint64_t wuid);

  // When changes of the last-access map are pending: saves (only when `write`, the workspace's
  // SaveFileRevisions switch) and clears the count. The worker loop calls it once per round.
  Status SaveIfDirty(bool write);
  int32_t PendingAccessTimeChanges() const;

  // One stored file's entries, the files whose entries this process changed since it last read
  // or wrote the file, and the stamp of that read or write (none for no file).
  template <class T>
  struct Stored {
    T entries;
    std::set<uint64_t> changed;
    std::optional<StoredFileStamp> stamp;
  };

 private:
  Status SaveLocked() VSCM_REQUIRES(revisions_mu_);

  const Files files_;
  IndexSnapshot* snapshot_ = nullptr;

  mutable Mutex revisions_mu_;  // RevisionsLock: the three maps and the pending count
  Stored<std::unordered_map<uint64_t, uint32_t>> revisions_ VSCM_GUARDED_BY(revisions_mu_);
  Stored<std::unordered_map<uint64_t, int64_t>> last_access_times_ VSCM_GUARDED_BY(revisions_mu_);
  Stored<std::map<uint64_t, uint64_t>> files_deleted_ VSCM_GUARDED_BY(revisions_mu_);
  int32_t pending_access_time_changes_ VSCM_GUARDED_BY(revisions_mu_) = 0;
  int64_t json_reads_ VSCM_GUARDED_BY(revisions_mu_) = 0;

  mutable Mutex files_not_at_latest_mu_;  // FilesNotAtLatestLock; after revisions_mu_
  Stored<std::set<uint64_t>> files_not_at_latest_ VSCM_GUARDED_BY(files_not_at_latest_mu_);
};

}  // namespace vscm
