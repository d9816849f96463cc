/*
 * Turns a submission into the changelist form that is kept, and can cut its operations into parts
 * of limited size. The conversion interns the texts that repeat across changelists, such as the
 * operation and user names, and copies the rest. SplitOperations returns pointers to the caller's
 * operations, and the pointer overload of ToChangeList accepts such a part, so those operations
 * must outlive the parts.
 */
#include "server/branches/submission_change_list.h"

#include <unordered_map>

#include "protocol/model/string_interning.h"

namespace vscm {

ChangeList::Operation SubmissionChangeList::ToCLFileOperation(const FileOperation& op) {
  ChangeList::Operation o;
  o.Op = OpStringConverter::Intern(op.Op.value_or(""));
  o.F = op.F;
  o.RUID = op.RUID;
  o.R = op.R;
  if (op.MS) o.MS = *op.MS;
  if (op.MD) o.MD = *op.MD;
  o.FS = op.FS;
  o.MD5 = op.MD5;
  return o;
}

ChangeList SubmissionChangeList::ToChangeList(
    const std::vector<const FileOperation*>& operations) const {
  ChangeList cl;
  cl.Id = Id;
  cl.R = RepositoryStrings::Intern(R);
  cl.B = BranchStrings::Intern(B);
  cl.U = UserStrings::Intern(U);
  cl.W = WorkspaceStrings::Intern(W);
  cl.D = D;
  cl.T = T;
  cl.O->reserve(operations.size());
  for (const FileOperation* op : operations) cl.O->push_back(ToCLFileOperation(*op));
  return cl;
}

ChangeList SubmissionChangeList::ToChangeList() const {
  std::vector<const FileOperation*> all;
  all.reserve(O.size());
  for (const FileOperation& op : O) all.push_back(&op);
  return ToChangeList(all);
}

// Keeps order except that a move's counterpart is pulled into the same part, even past the limit.
// With limit 2 and operations A, B (RUID 7, MD UID 9), C, D (RUID 9, MS UID 7), B pulls in D: the
// parts are A B D and C. The limit must be at least 1, or no operation is consumed.
std::vector<std::vector<const FileOperation*>> SubmissionChangeList::SplitOperations(
    const std::vector<const FileOperation*>& kept, size_t limit) {
  std::vector<std::vector<const FileOperation*>> parts;
  std::vector<bool> taken(kept.size(), false);
  std::unordered_map<uint64_t, std::vector<size_t>> by_move_source, by_move_destination;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i]->MS) by_move_source[kept[i]->MS->UID].push_back(i);
    if (kept[i]->MD) by_move_destination[kept[i]->MD->UID].push_back(i);
  }
  const auto take_partner = [&](std::unordered_map<uint64_t, std::vector<size_t>>& index,
                                uint64_t uid, std::vector<const FileOperation*>& part) {
    auto it = index.find(uid);
    if (it == index.end()) return;
    // Takes the first counterpart still free, so operations sharing a UID are paired one by one
    // and none lands in two parts.
    for (size_t j : it->second) {
      if (taken[j]) continue;
      taken[j] = true;
      part.push_back(kept[j]);
      return;
    }
  };
  size_t next = 0;
  while (next < kept.size()) {
    std::vector<const FileOperation*> part;
    while (part.size() < limit && next < kept.size()) {
      if (taken[next]) {
        ++next;
        continue;
      }
      taken[next] = true;
      const FileOperation* op = kept[next++];
      part.push_back(op);
      if (op->MS) take_partner(by_move_destination, op->RUID, part);
      if (op->MD) take_partner(by_move_source, op->RUID, part);
    }
    while (next < kept.size() && taken[next]) ++next;
    if (!part.empty()) parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace vscm
