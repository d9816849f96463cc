// The history of one workspace file as the history commands report it.
#pragma once

#include <cstdint>

#include "helper/records/change_list_records.h"
#include "workspace/index/workspace_file.h"

namespace vscm {

// The file's revisions, newest first (time stamp, then changelist id, then revision, each
// descending), at most `count` of them. Reads the file model: on the workspace thread only.
GetHistoryResult::FileHistory BuildFileHistory(const WorkspaceFile& file, int32_t count);

}  // namespace vscm
