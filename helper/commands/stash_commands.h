// What the stash commands share with their tests: the scope words, the matching of a stash by
// its id, visibility to the signed-in user, and the rewrite of one tag of a description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/model/stash_change_list.h"

namespace vscm {

enum class StashScope { Local, Remote, All };

// The trimmed scope word ("local", "remote", "all", any letter case); a blank word gives
// `fallback`. None for another word, or for "all" when `all_allowed` is false.
std::optional<StashScope> ReadStashScope(const std::optional<std::string>& word,
                                         StashScope fallback, bool all_allowed);
bool IsOfScope(const StashChangeList& stash, StashScope scope);

// The stash is a stash of its own (not a changelist revision) and its id, or the id of one of
// its previous revisions, is `id`.
bool MatchesStashId(const StashChangeList& stash, uint64_t id);

// Who may see a stash: its owners and viewers (reviewers), directly or through a group. Without
// a signed-in user every stash is visible.
class StashVisibility {
 public:
  StashVisibility() = default;  // nobody signed in
  StashVisibility(int32_t user, std::vector<int32_t> groups)
      : user_(user), groups_(std::move(groups)) {}
  bool IsVisible(const StashChangeList& stash) const;

 private:
  std::optional<int32_t> user_;
  std::vector<int32_t> groups_;
};

// The description with every "#<tag>" (and the one value word after it) removed, the blanks
// left behind collapsed, and "#<tag> <value>" appended when the value is not blank. The tag is
// matched as written, ignoring case, never as a pattern. A blank tag leaves the text as it is.
std::string ApplyTagReplacement(const std::optional<std::string>& description, std::string_view tag,
                                std::string_view value);

}  // namespace vscm
