/*
 * Keeps three indexes of shared operations in step: Record adds to the link, id and file indexes
 * together, and Remove takes out of them together. The per-link map is consulted first in both,
 * and a call it turns down leaves the other indexes alone. Both also note the link as changed, and
 * TakeChangedLinks later drains those notes. Time stamps and the known flags are separate per-link
 * state that recording and removing never touch, so callers set them on their own.
 */
#include "workspace/fileops/pending_file_operations.h"

#include <algorithm>

namespace vscm {

bool PendingFileOperations::LinkHolds(uint64_t link_uid, uint64_t sid) const {
  MutexLock lock(mu_);
  auto link = by_link_.find(link_uid);
  return link != by_link_.end() && link->second.contains(sid);
}

PendingFileOperations::OperationPtr PendingFileOperations::Record(uint64_t link_uid, uint64_t wuid,
                                                                  OperationPtr op) {
  if (!op) return nullptr;
  MutexLock lock(mu_);
  auto& link = by_link_[link_uid];
  // Checked before any index is written, so a repeated id neither lengthens the file's list nor
  // marks the link changed.
  if (link.contains(op->SID)) return nullptr;
  // The first link's copy stays the by-id one. If links 1 and 2 both record id 7, ById(7) answers
  // link 1's object while link 2's map keeps its own.
  by_id_.try_emplace(op->SID, op);
  link[op->SID] = op;
  by_wuid_[wuid].push_back(op);
  changed_links_.insert(link_uid);
  return op;
}

PendingFileOperations::OperationPtr PendingFileOperations::Record(uint64_t link_uid, uint64_t wuid,
                                                                  FileOperation op) {
  return Record(link_uid, wuid, std::make_shared<const FileOperation>(std::move(op)));
}

PendingFileOperations::OperationList PendingFileOperations::Share(std::vector<FileOperation> ops) {
  // Never resized once shared: the pointers point into it.
  const auto block = std::make_shared<const std::vector<FileOperation>>(std::move(ops));
  OperationList shared;
  shared.reserve(block->size());
  // The aliasing constructor makes each pointer address one element but count references on the
  // whole vector, so one surviving pointer keeps the full block alive.
  for (const FileOperation& op : *block) shared.emplace_back(block, &op);
  return shared;
}

// The file's list is searched only under the given wuid, so it must be the one the operation was
// recorded with.
PendingFileOperations::OperationPtr PendingFileOperations::Remove(uint64_t link_uid, uint64_t wuid,
                                                                  uint64_t sid) {
  MutexLock lock(mu_);
  auto link = by_link_.find(link_uid);
  if (link == by_link_.end()) return nullptr;
  auto held = link->second.find(sid);
  if (held == link->second.end()) return nullptr;
  OperationPtr removed = std::move(held->second);
  link->second.erase(held);
  changed_links_.insert(link_uid);
  if (auto list = by_wuid_.find(wuid); list != by_wuid_.end()) {
    auto& ops = list->second;
    // Matches by id, not by pointer, and drops one entry. When two links recorded id 7 for the
    // same file, the list holds it twice, and one removal leaves one.
    auto first = std::find_if(ops.begin(), ops.end(),
                              [sid](const OperationPtr& op) { return op->SID == sid; });
    if (first != ops.end()) ops.erase(first);
    // HasAnyForWUID tests only that the key exists, so an empty list must not stay behind.
    if (ops.empty()) by_wuid_.erase(list);
  }
  // Two links may bind one branch; the id stays known while either holds it.
  const bool held_elsewhere = std::any_of(by_link_.begin(), by_link_.end(),
                                          [sid](const auto& l) { return l.second.contains(sid); });
  // The scan above runs after this link's entry is erased, so only other links can keep the id.
  if (!held_elsewhere) by_id_.erase(sid);
  return removed;
}

PendingFileOperations::OperationPtr PendingFileOperations::ById(uint64_t sid) const {
  MutexLock lock(mu_);
  auto it = by_id_.find(sid);
  return it == by_id_.end() ? nullptr : it->second;
}

PendingFileOperations::OperationList PendingFileOperations::ForWUID(uint64_t wuid) const {
  MutexLock lock(mu_);
  auto it = by_wuid_.find(wuid);
  return it == by_wuid_.end() ? OperationList() : it->second;
}

bool PendingFileOperations::HasAnyForWUID(uint64_t wuid) const {
  MutexLock lock(mu_);
  return by_wuid_.contains(wuid);
}

PendingFileOperations::OperationList PendingFileOperations::OfLink(uint64_t link_uid) const {
  MutexLock lock(mu_);
  OperationList ops;
  if (auto link = by_link_.find(link_uid); link != by_link_.end()) {
    for (const auto& [sid, op] : link->second) ops.push_back(op);
  }
  return ops;
}

std::vector<uint64_t> PendingFileOperations::IdsOfLink(uint64_t link_uid) const {
  MutexLock lock(mu_);
  std::vector<uint64_t> ids;
  if (auto link = by_link_.find(link_uid); link != by_link_.end()) {
    for (const auto& [sid, op] : link->second) ids.push_back(sid);
  }
  return ids;
}

size_t PendingFileOperations::Count() const {
  MutexLock lock(mu_);
  // Counts distinct ids: one held by two links counts once.
  return by_id_.size();
}

uint64_t PendingFileOperations::LinkTimeStamp(uint64_t link_uid) const {
  MutexLock lock(mu_);
  auto it = link_time_stamps_.find(link_uid);
  return it == link_time_stamps_.end() ? 0 : it->second;
}

void PendingFileOperations::SetLinkTimeStamp(uint64_t link_uid, uint64_t stamp) {
  MutexLock lock(mu_);
  link_time_stamps_[link_uid] = stamp;
}

bool PendingFileOperations::LinkKnown(uint64_t link_uid) const {
  MutexLock lock(mu_);
  return known_links_.contains(link_uid);
}

void PendingFileOperations::MarkLinkKnown(uint64_t link_uid) {
  MutexLock lock(mu_);
  known_links_.insert(link_uid);
}

void PendingFileOperations::ForgetLinkKnown(uint64_t link_uid) {
  MutexLock lock(mu_);
  // Drops only the flag; the link's operations and time stamp stay until changed by their own
  // calls.
  known_links_.erase(link_uid);
}

void PendingFileOperations::MarkLinkChanged(uint64_t link_uid) {
  MutexLock lock(mu_);
  changed_links_.insert(link_uid);
}

std::vector<uint64_t> PendingFileOperations::TakeChangedLinks() {
  MutexLock lock(mu_);
  std::vector<uint64_t> changed(changed_links_.begin(), changed_links_.end());
  // Copied and cleared under one lock, so a change marked by another thread lands either in this
  // answer or in the next. A link changed several times appears once, in no particular order.
  changed_links_.clear();
  return changed;
}

}  // namespace vscm
