// The small text and id rules that the changelist, status and history commands share beside
// the helper's result builders: trimming, letter-case-blind comparison, a changelist id typed
// by the caller, and caller paths turned into workspace file UIDs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vscm::command_steps {

// The text without surrounding white space; none gives the empty text.
std::string Trimmed(const std::optional<std::string>& text);
bool IsBlank(const std::optional<std::string>& text);
// Ordinal comparison without regard to letter case, by the culture-independent lower case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool ContainsIgnoreCase(std::string_view text, std::string_view part);

// The changelist id a caller typed: a decimal number with blanks around it and one optional
// sign; none when the text is blank or is not one (the display form "CL-3" is not).
std::optional<uint64_t> ParseChangeListId(const std::optional<std::string>& text);

// The WUID of each non-empty path, once each, in order of first appearance. Paths are taken as
// given: one outside the workspace names no file there, and the engine finds none.
std::vector<uint64_t> CollectFileUIDs(const std::optional<std::vector<std::string>>& paths,
                                      std::string_view root);

}  // namespace vscm::command_steps
