/*
 * Sends both kinds of user data through one shared save and one shared load helper, so the two
 * files cannot come to differ in how they are replaced or recovered.
 */
#include "contracts/user_data_files.h"

#include "foundation/files/file_persistence.h"

namespace vscm {
namespace {

template <class T>
Status SaveAtomically(const T& value, const std::filesystem::path& path) {
  return Utils::SerializeAndSaveToFile(value, path, /*key=*/nullptr, /*safe=*/true);
}

template <class T>
Result<std::optional<T>> LoadWithFallback(const std::filesystem::path& path) {
  // Absence and failure travel separately, the first as an empty optional and the second in the
  // Result, so a caller must test both before using the value.
  return Utils::TryLoadFromFile<T>(path, /*key=*/nullptr, /*fallback=*/true,
                                   DamagedFilePolicy::kMoveAside);
}

}  // namespace

Status SaveWorkspaceChangeLists(const WorkspaceCLList& cls, const std::filesystem::path& path) {
  return SaveAtomically(cls, path);
}

Result<std::optional<WorkspaceCLList>> LoadWorkspaceChangeLists(const std::filesystem::path& path) {
  return LoadWithFallback<WorkspaceCLList>(path);
}

Status SaveFileServerStatus(const FileServerStatus& status, const std::filesystem::path& path) {
  return SaveAtomically(status, path);
}

Result<std::optional<FileServerStatus>> LoadFileServerStatus(const std::filesystem::path& path) {
  return LoadWithFallback<FileServerStatus>(path);
}

}  // namespace vscm
