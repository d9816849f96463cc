// The pieces of the history commands that stand on their own: the history of one workspace
// file, and the filter of the pending operations that "ListOps" lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/records/change_list_records.h"
#include "protocol/model/file_operation.h"
#include "workspace/index/workspace_file.h"

namespace vscm {

// The file's revisions, newest first (time stamp, then changelist id, then revision, each
// descending), at most `count` of them. Reads the file model: on the workspace thread only.
GetHistoryResult::FileHistory BuildFileHistory(const WorkspaceFile& file, int32_t count);

// Which pending operations "ListOps" keeps. The users are the comma-separated pieces of
// `users`, trimmed, empty ones dropped, each once whatever its letter case; an operation is kept
// when its user is one of them (letter case ignored) and its file name contains the trimmed
// `file_contains` (letter case ignored). An empty part keeps every operation.
class PendingOperationFilter {
 public:
  PendingOperationFilter(const std::optional<std::string>& users,
                         const std::optional<std::string>& file_contains);
  const std::vector<std::string>& Users() const { return users_; }
  bool Keeps(const FileOperation& op) const;

 private:
  std::vector<std::string> users_;
  std::string file_part_;
};

}  // namespace vscm
