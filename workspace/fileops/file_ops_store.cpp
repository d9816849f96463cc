#include "workspace/fileops/file_ops_store.h"

#include "foundation/files/file_persistence.h"
#include "foundation/json/json_traits.h"
#include "foundation/json/json_writer.h"

namespace vscm {

Status SaveLinkFileOps(const std::string& path, const PendingFileOperations::OperationList& ops) {
  // Written from the store's own operations in the stored list's form: a list copied only to
  // be written would hold every operation of a large mark twice.
  std::string text;
  try {
    JsonWriter w(&text, /*indented=*/true);
    w.BeginArray();
    for (const auto& op : ops) JsonTraits<FileOperation>::Write(w, *op);
    w.EndArray();
  } catch (const JsonError& e) {
    return Status(ResultCode::Failed, e.what());
  }
  VSCM_RETURN_IF_ERROR(Utils::internal::CreateParentDirectory(path));
  return Utils::SaveStringToFile(text, path, /*safe=*/true);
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
