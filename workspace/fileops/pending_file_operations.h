// PendingFileOperations: the workspace's copy of the pending file operations of the branches
// its links bind, everyone's: by id, by workspace file (in arrival order), and per link. The
// per-link map decides whether an operation is known, so the same id recorded twice through a
// link changes nothing. Operations are immutable once recorded and shared, so a lookup hands
// out copies of the lists that stay valid after the operation leaves.
//
// One re-entrant lock (FileOpsLock) guards all of it; a caller may hold Lock() around several
// calls to see them as one step. It is taken before the workspace changelists' lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/threading/mutex.h"
#include "protocol/model/file_operation.h"

namespace vscm {

class PendingFileOperations {
 public:
  using OperationPtr = std::shared_ptr<const FileOperation>;
  using OperationList = std::vector<OperationPtr>;

  PendingFileOperations() = default;
  PendingFileOperations(const PendingFileOperations&) = delete;
  PendingFileOperations& operator=(const PendingFileOperations&) = delete;

  RecursiveMutex& Lock() const VSCM_RETURN_CAPABILITY(mu_) { return mu_; }

  // True when the link's map holds the id.
  bool LinkHolds(uint64_t link_uid, uint64_t sid) const;
  // Records the operation for the file `wuid` through the link: the by-id entry unless one
  // exists, the link's entry, and the end of the file's list. Answers the recorded copy; null
  // (nothing changed) when the link already holds that id, or for a null operation. The
  // operation is kept as given: it may share its owner with others (a mark's whole answer),
  // which then lives while any of them is recorded.
  OperationPtr Record(uint64_t link_uid, uint64_t wuid, OperationPtr op);
  // The same for an operation of its own, moved in.
  OperationPtr Record(uint64_t link_uid, uint64_t wuid, FileOperation op);
  // The operations as one shared block, each pointer owning the whole: a list read from the
  // server or the disk is kept as it is, without a copy per operation.
  static OperationList Share(std::vector<FileOperation> ops);
  // Takes the id out of the link's map and the first operation with that id out of the file's
  // list (the list goes when it empties); the by-id entry goes unless another link still holds
  // the id. Answers the operation the link held; null (nothing changed) when it held none.
  OperationPtr Remove(uint64_t link_uid, uint64_t wuid, uint64_t sid);

  OperationPtr ById(uint64_t sid) const;
  // The file's operations in arrival order; empty when none.
  OperationList ForWUID(uint64_t wuid) const;
  bool HasAnyForWUID(uint64_t wuid) const;
  // The link's operations in id order; empty when none.
  OperationList OfLink(uint64_t link_uid) const;
  std::vector<uint64_t> IdsOfLink(uint64_t link_uid) const;
  size_t Count() const;

  // The server's time stamp of the link's last seen change of operations; 0 before the first.
  uint64_t LinkTimeStamp(uint64_t link_uid) const;
  void SetLinkTimeStamp(uint64_t link_uid, uint64_t stamp);
  // The link's copy came from its stored file or the server, so a file without an operation
  // in it really has none. False for a link never loaded nor fetched.
  bool LinkKnown(uint64_t link_uid) const;
  void MarkLinkKnown(uint64_t link_uid);
  // The link's copy was dropped (a faulted link): it is not known again until fetched.
  void ForgetLinkKnown(uint64_t link_uid);
  void MarkLinkChanged(uint64_t link_uid);
  // The links whose operations changed since the last call, which forgets them.
  std::vector<uint64_t> TakeChangedLinks();

 private:
  mutable RecursiveMutex mu_;  // FileOpsLock
  std::unordered_map<uint64_t, OperationPtr> by_id_ VSCM_GUARDED_BY(mu_);
  std::unordered_map<uint64_t, OperationList> by_wuid_ VSCM_GUARDED_BY(mu_);
  // Link UID -> its operations by id; ordered so listings are stable.
  std::unordered_map<uint64_t, std::map<uint64_t, OperationPtr>> by_link_ VSCM_GUARDED_BY(mu_);
  std::unordered_map<uint64_t, uint64_t> link_time_stamps_ VSCM_GUARDED_BY(mu_);
  std::unordered_set<uint64_t> known_links_ VSCM_GUARDED_BY(mu_);
  std::unordered_set<uint64_t> changed_links_ VSCM_GUARDED_BY(mu_);
};

}  // namespace vscm
