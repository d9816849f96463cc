/*
 * Turns text from a caller into forms that commands can compare or look up. Trimmed is the base:
 * IsBlank and ParseChangeListId go through it, so an absent value and one made only of blanks are
 * treated alike. The functions keep no state between calls.
 */
#include "helper/commands/internal/command_steps.h"

#include <unordered_set>

#include "foundation/text/unicode_text.h"
#include "helper/core/helper_paths.h"
#include "protocol/model/workspace_cl.h"

namespace vscm::command_steps {

std::string Trimmed(const std::optional<std::string>& text) {
  if (!text) return "";
  constexpr char kBlanks[] = " \t\r\n\v\f";
  const size_t first = text->find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  const size_t last = text->find_last_not_of(kBlanks);
  return text->substr(first, last - first + 1);
}

bool IsBlank(const std::optional<std::string>& text) { return Trimmed(text).empty(); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return Utils::ToLowerInvariant(a) == Utils::ToLowerInvariant(b);
}

// An empty `part` is found in every text.
bool ContainsIgnoreCase(std::string_view text, std::string_view part) {
  return Utils::ToLowerInvariant(text).find(Utils::ToLowerInvariant(part)) != std::string::npos;
}

std::optional<uint64_t> ParseChangeListId(const std::optional<std::string>& text) {
  const std::string trimmed = Trimmed(text);
  if (trimmed.empty()) return std::nullopt;
  return WorkspaceCL::TryParseId(trimmed);
}

std::vector<uint64_t> CollectFileUIDs(const std::optional<std::vector<std::string>>& paths,
                                      std::string_view root) {
  std::vector<uint64_t> uids;
  if (!paths) return uids;
  std::unordered_set<uint64_t> seen;
  for (const std::string& path : *paths) {
    if (path.empty()) continue;
    const uint64_t uid = HelperPaths::FileWUID(root, path);
    // Duplicates are judged by UID rather than by text, so two spellings that give the same UID
    // leave one entry.
    if (seen.insert(uid).second) uids.push_back(uid);
  }
  return uids;
}

}  // namespace vscm::command_steps
