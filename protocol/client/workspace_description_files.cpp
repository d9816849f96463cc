/*
 * Turns a workspace name into a path below the per-user data folder and reads the JSON description
 * found there, singly or for the whole folder. A name supplied by a caller must pass validation
 * before it becomes part of a path. Nothing is cached, so each call looks at the disk again, and
 * failures show only as an empty optional, false or a shorter list.
 */
#include "protocol/client/workspace_description_files.h"

#include <filesystem>
#include <string>

#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"
#include "protocol/results/validation.h"

namespace vscm::Utils {

namespace {

std::optional<std::filesystem::path> WorkspacesFolder() {
  auto appdata = GetApplicationDataPath();
  if (!appdata.ok()) return std::nullopt;
  return std::filesystem::path(*appdata) / "workspaces";
}

std::optional<std::filesystem::path> DescriptionFile(std::string_view name) {
  if (!Validation::IsValidWorkspaceName(name)) return std::nullopt;
  auto folder = WorkspacesFolder();
  if (!folder) return std::nullopt;
  return *folder / (std::string(name) + ".json");
}

std::optional<WorkspaceDesc> Load(const std::filesystem::path& file) {
  // Only read here: a file that does not decode is left where it is.
  return LoadAndDeserializeFromFile<WorkspaceDesc>(file, nullptr, /*fallback=*/false,
                                                   DamagedFilePolicy::kKeep);
}

}  // namespace

std::optional<WorkspaceDesc> GetWorkspaceDescription(std::string_view name) {
  auto file = DescriptionFile(name);
  if (!file) return std::nullopt;
  return Load(*file);
}

// An error while probing the file also gives false, so a name counts as available only when the
// file's absence was confirmed.
bool IsWorkspaceNameAvailable(std::string_view name) {
  auto file = DescriptionFile(name);
  if (!file) return false;
  std::error_code ec;
  return !std::filesystem::exists(*file, ec) && !ec;
}

std::vector<WorkspaceDesc> GetAllWorkspacesDescriptions() {
  std::vector<WorkspaceDesc> found;
  auto folder = WorkspacesFolder();
  if (!folder) return found;
  std::error_code ec;
  std::filesystem::directory_iterator it(*folder, ec);
  // A missing folder sets ec in the constructor and skips the loop. A failed type check skips just
  // that entry, because increment sets ec anew; a failed increment ends the listing with what was
  // found so far.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::optional<WorkspaceDesc> desc = Load(it->path());
    if (!desc || !desc->Username || desc->Username->empty() || !desc->ServerGUID ||
        desc->ServerGUID->empty()) {
      continue;
    }
    found.push_back(std::move(*desc));
  }
  return found;
}

}  // namespace vscm::Utils
