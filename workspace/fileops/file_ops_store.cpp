#include "workspace/fileops/file_ops_store.h"

#include "foundation/files/file_persistence.h"

namespace vscm {

Status SaveLinkFileOps(const std::string& path, const PendingFileOperations::OperationList& ops) {
  FileOperationArray stored;
  stored.reserve(ops.size());
  for (const auto& op : ops) stored.emplace_back(*op);
  return Utils::SerializeAndSaveToFile(stored, path, nullptr, /*safe=*/true);
}

Result<std::optional<std::vector<FileOperation>>> LoadLinkFileOps(const std::string& path) {
  VSCM_ASSIGN_OR_RETURN(std::optional<FileOperationArray> stored,
                        Utils::TryLoadFromFile<FileOperationArray>(path, nullptr,
                                                                   /*fallback=*/true));
  if (!stored) return std::optional<std::vector<FileOperation>>();
  std::vector<FileOperation> ops;
  ops.reserve(stored->size());
  for (std::optional<FileOperation>& op : *stored) {
    if (op) ops.push_back(std::move(*op));
  }
  return std::optional<std::vector<FileOperation>>(std::move(ops));
}

}  // namespace vscm
