// The stored copy of one link's pending file operations, "Repos/<UID>/fileops/ops.json": a
// JSON array of the operations in the form the server keeps its own, saved atomically, so that
// a workspace loaded while the server is away still knows what is opened and which changelist
// entries are real.
#pragma once

#include <optional>
#include <string>

#include "foundation/values/result.h"
#include "workspace/fileops/pending_file_operations.h"

namespace vscm {

// The file's name inside a link's "fileops" folder.
inline constexpr std::string_view kFileOpsFileName = "ops.json";

// Writes the operations, in order, atomically (a kill mid-save leaves the old or the new file).
Status SaveLinkFileOps(const std::string& path, const PendingFileOperations::OperationList& ops);
// The stored operations; none when there is no file. A file that does not read is moved aside
// (kept for the user) and fails; a null element is skipped.
Result<std::optional<std::vector<FileOperation>>> LoadLinkFileOps(const std::string& path);

}  // namespace vscm
