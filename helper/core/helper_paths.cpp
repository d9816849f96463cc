/*
 * Turns caller paths into absolute ones, tests them against the workspace root and derives
 * workspace names and UIDs from them. The work is on text alone.
 */
#include "helper/core/helper_paths.h"

#include <filesystem>

#include "foundation/crypto/uid.h"
#include "foundation/files/application_data_path.h"
#include "foundation/text/unicode_text.h"

namespace vscm::HelperPaths {

namespace {

void DropTrailingSlashes(std::string& text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
}

// The root as the conversions take it: a file-system root counts as the empty prefix, so names
// keep their leading "/".
std::string_view ConversionRoot(std::string_view root) { return root == "/" ? "" : root; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return Utils::ToLowerInvariant(a) == Utils::ToLowerInvariant(b);
}

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string NormalizeFullPath(std::string_view root, std::string_view path) {
  std::string text(TrimBlanks(path));
  // An empty path becomes the root plus "/" and so ends up as the root itself. With root /ws,
  // "a/../b/" is joined to "/ws/a/../b/" and comes out as "/ws/b".
  if (text.empty() || text.front() != '/') text = std::string(root) + "/" + text;
  // Resolved without looking at the disk, so symbolic links are not followed. A ".." can climb
  // above the root, which is why callers test the result with IsUnderWorkspace.
  std::string normal = std::filesystem::path(text).lexically_normal().string();
  DropTrailingSlashes(normal);
  return normal;
}

// Only the root is normalised here. The path must already have been through NormalizeFullPath,
// because a ".." left in it is compared as plain text.
bool IsUnderWorkspace(std::string_view root, std::string_view path) {
  std::string base = NormalizeFullPath("/", root);
  // With an empty base the slash test below looks at index 0, so any longer path that starts with
  // "/" counts as inside.
  if (base == "/") base.clear();
  std::string candidate(path);
  DropTrailingSlashes(candidate);
  if (candidate == "/" && base.empty()) return true;
  if (EqualsIgnoringCase(candidate, base)) return true;
  return candidate.size() > base.size() && candidate[base.size()] == '/' &&
         EqualsIgnoringCase(std::string_view(candidate).substr(0, base.size()), base);
}

std::optional<std::string> NormalizeWorkspacePath(std::string_view root, std::string_view path) {
  const std::string full = NormalizeFullPath(root, path);
  if (!IsUnderWorkspace(root, full)) return std::nullopt;
  return Utils::ConvertFullFilenameToWorkspaceFilename(full, ConversionRoot(root));
}

uint64_t FileWUID(std::string_view root, std::string_view full_path) {
  return Utils::GenerateUID(
      Utils::ConvertFullFilenameToWorkspaceFilename(full_path, ConversionRoot(root)));
}

uint64_t DirectoryUID(std::string_view root, std::string_view full_path) {
  auto name = Utils::ConvertFullPathToWorkspacePath(full_path, ConversionRoot(root));
  // A failed conversion gives 0 as well, the same value as the root.
  if (!name.ok() || name->empty() || *name == "/") return 0;
  return Utils::GenerateUID(*name);
}

}  // namespace vscm::HelperPaths
