// The stash commands list-stashes, show-stash, stash-changelist, edit-stash, delete-stash and
// retrieve-stash: the call each one makes from its options, the choice of one stash revision by
// id and number (shared with the stash attachments), and the listings. Their handlers are
// VSCM's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/internal/workspace_calls.h"
#include "cli/args/parsed_args.h"
#include "foundation/values/result.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {
class UserDatabase;
}

namespace vscm::stash_commands {

using workspace_calls::WorkspaceCall;
using workspace_calls::WorkspaceShown;

// The stash that show-stash and the stash attachments name: --id, --scope (all by default)
// and --revision (0 or absent for the latest).
struct StashSelector {
  std::string scope = "all";  // trimmed, letter case kept
  uint64_t id = 0;
  int32_t revision = 0;
};
Result<StashSelector> ReadStashSelector(const ParsedArgs& parsed);
// The "ListStashes" call that finds a selector's stash: only its scope is set.
WorkspaceCall ListForSelector(const StashSelector& selector);

// A stash matched by id with its revisions numbered 1 (oldest) to N (latest); pointers into
// the list it was chosen from.
struct StashSelection {
  const StashChangeList* stash = nullptr;
  std::vector<const StashChangeList*> revisions;
  size_t selected = 0;  // index into revisions
};
// 0 with `selection` set; otherwise the refusal printed and 2.
int SelectStashRevision(const std::vector<StashChangeList>& stashes, const StashSelector& selector,
                        StashSelection* selection);

// "<unknown-time>" for 0, negative and out-of-range ticks; else local "yyyy-MM-dd HH:mm:ss".
std::string FormatTime(int64_t ticks);
// The description's tag names, lower-cased, distinct, sorted and joined with ","; "<none>".
std::string TagNames(const std::optional<std::string>& description);
// Names of principal ids: users by name, groups as "group:<name>", others "<unknown:<id>>".
std::string ResolvePrincipalName(const UserDatabase* db, int32_t id);
std::string FormatPrincipalList(const UserDatabase* db, const std::vector<int32_t>& ids);

Result<WorkspaceCall> PrepareListStashes(const ParsedArgs& parsed);
Result<WorkspaceCall> PrepareStashChangelist(const ParsedArgs& parsed);
Result<WorkspaceCall> PrepareEditStash(const ParsedArgs& parsed);
Result<WorkspaceCall> PrepareDeleteStash(const ParsedArgs& parsed);
Result<WorkspaceCall> PrepareRetrieveStash(const ParsedArgs& parsed);

// The listings and answers from the helper's results; each gives the exit code.
int PrintListStashes(const VorlenResult* result, const WorkspaceShown& shown);
// `db` may be null (principals then show by number).
int PrintShowStash(const VorlenResult* result, const WorkspaceShown& shown,
                   const StashSelector& selector, const UserDatabase* db);
int PrintStashChangelist(const VorlenResult* result);
int PrintDeleteStash(const VorlenResult* result);

}  // namespace vscm::stash_commands
