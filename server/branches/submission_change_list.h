// SubmissionChangeList: a changelist in flight between the start of a submission and the
// recording of its changelist. It holds the pending operations themselves, updated with the
// size, MD5 and revision the client reported, so that recording needs nothing but the file
// server's digests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/model/change_list.h"
#include "protocol/model/file_operation.h"

namespace vscm {

struct SubmissionChangeList {
  uint64_t Id = 0;
  std::string R;  // repository
  std::string B;  // branch
  std::string U;  // user
  std::string W;  // workspace
  std::optional<std::string> D;
  uint64_t T = 0;  // UTC ticks, set when recorded
  std::vector<FileOperation> O;

  // The recorded form: every member and every operation converted.
  ChangeList ToChangeList() const;
  // `operations` in place of O (a part of a split submission).
  ChangeList ToChangeList(const std::vector<const FileOperation*>& operations) const;
  static ChangeList::Operation ToCLFileOperation(const FileOperation& op);
  // `kept` cut, in order, into parts of `limit` operations; each half of a move is followed
  // by its other half (the first one left), so a move is never split and a part may hold one
  // operation more than `limit`.
  static std::vector<std::vector<const FileOperation*>> SplitOperations(
      const std::vector<const FileOperation*>& kept, size_t limit);
};

}  // namespace vscm
