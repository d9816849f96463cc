// The stash commands. Every option is checked before a workspace is loaded; the workspace
// helper finds the stash and does the work. list-stashes and show-stash print listings,
// stash-changelist the stash it made and delete-stash its confirmation; edit-stash and
// retrieve-stash tell the outcome by the "Result: " line and the exit code alone.
#include "cli/app/stash_commands.h"

#include <algorithm>
#include <memory>
#include <set>

#include "cli/app/internal/command_lines.h"
#include "cli/app/vscm.h"
#include "cli/args/arg_text.h"
#include "cli/args/list_readers.h"
#include "cli/console/console.h"
#include "foundation/text/tags.h"
#include "foundation/text/unicode_text.h"
#include "foundation/values/date_time.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/stash_records.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/model/user_database.h"
#include "protocol/records/stash_records.h"

namespace vscm::stash_commands {

namespace {

using ArgText::EqualsIgnoreCase;
using ArgText::IsBlank;
using ArgText::Trim;
using workspace_calls::CompareText;
using workspace_calls::MakeCall;
using workspace_calls::ReadBool;
using workspace_calls::ReadRequired;
using workspace_calls::Refused;
using workspace_calls::TextOr;

// Used both when --id is absent and when its value is not a usable number.
constexpr char kMissingId[] = "Missing required option: id (expected a numeric stash ID)";

// The trimmed --scope, "`fallback`" when not given; refused unless it is one of `words`.
Result<std::string> ReadScope(const ParsedArgs& parsed, std::string_view fallback,
                              std::initializer_list<std::string_view> words) {
  const std::optional<std::string> given = parsed.GetNonBlank("scope");
  if (!given) return std::string(fallback);
  const std::string scope(Trim(*given));
  for (std::string_view word : words) {
    // Case is ignored for the comparison only. The user's own spelling goes on, so "--scope LOCAL"
    // yields "LOCAL", not "local".
    if (EqualsIgnoreCase(scope, word)) return scope;
  }
  std::string expected;
  // Joins the allowed words with bars; for three words the message reads "all|local|remote".
  for (std::string_view word : words) expected += (expected.empty() ? "" : "|") + std::string(word);
  return Refused("Invalid value for: scope (expected: " + expected + ")");
}

// For commands that look a stash up or list them. Without --scope both places are covered.
Result<std::string> ReadAnyScope(const ParsedArgs& parsed) {
  return ReadScope(parsed, "all", {"all", "local", "remote"});
}
// For commands that create, change or delete a stash in one place: "all" is refused here, and the
// default is local.
Result<std::string> ReadOnePlaceScope(const ParsedArgs& parsed) {
  return ReadScope(parsed, "local", {"local", "remote"});
}

// --id: a number above 0, required.
Result<uint64_t> ReadStashId(const ParsedArgs& parsed) {
  uint64_t id = 0;
  const std::optional<std::string> given = parsed.GetNonBlank("id");
  if (!given || !ArgLists::TryParseNumericArtifactId(*given, &id)) return Refused(kMissingId);
  return id;
}

// A list of principals: the names' ids, or the refusal of the list reader.
Result<std::vector<int32_t>> ReadPrincipals(std::string_view text) {
  std::vector<int32_t> ids;
  // Blank text is an empty list and no error. edit-stash needs this to clear a list with an empty
  // option.
  if (IsBlank(text)) return ids;
  std::string error;
  if (!ArgLists::ParseUserListOption(text, &ids, &error)) return Refused(error);
  return ids;
}

// A required action word: its trimmed value once it is one of the two words.
Result<std::string> ReadAction(const ParsedArgs& parsed, const std::string& key,
                               std::string_view first, std::string_view second) {
  // There is no default: the caller must name one of the two words, and both refusals list them.
  // As with ReadScope, case is ignored in the test and the user's spelling is returned.
  const std::string expected =
      " (expected: " + std::string(first) + "|" + std::string(second) + ")";
  const std::optional<std::string> given = parsed.GetNonBlank(key);
  if (!given) return Refused("Missing required option: " + key + expected);
  const std::string word(Trim(*given));
  if (!EqualsIgnoreCase(word, first) && !EqualsIgnoreCase(word, second)) {
    return Refused("Invalid value for: " + key + expected);
  }
  return word;
}

std::string ScopeWord(const StashChangeList& stash) { return stash.IsLocal ? "local" : "remote"; }
// An id of 0 stands for "no id", so the caller's placeholder is shown instead of a formatted zero.
std::string IdText(uint64_t id, std::string_view none) {
  return id == 0 ? std::string(none) : StashChangeList::FormatId(id);
}
// A stash without a map and one whose map has a blank name print the same placeholder.
std::string MapName(const StashChangeList& stash) {
  if (!stash.RepositoryMap) return "<no-repomap>";
  const std::string name(Trim(stash.RepositoryMap->Name.value_or("")));
  return name.empty() ? "<no-repomap>" : name;
}
std::string UserName(const StashChangeList& stash) {
  const std::string user(Trim(stash.User.value_or("")));
  return user.empty() ? "<unknown-user>" : user;
}
size_t OperationCount(const StashChangeList& stash) {
  // A missing list counts as 0, just like an empty one.
  return stash.StashOperations ? stash.StashOperations->size() : 0;
}
std::string OneLine(const std::optional<std::string>& description) {
  // A missing description is caught by the same test as a blank one, which makes the dereference
  // below valid. Line ends become spaces so that a listing keeps one line per stash.
  if (IsBlank(description.value_or(""))) return "<no description>";
  return Utils::ReplaceEOLWithSpaces(*description);
}

// The list of a "ListStashes" answer, or the exit code to end with (nothing printed).
const std::vector<StashChangeList>* StashesOf(const VorlenResult* result, int* exit_code) {
  // The cast gives null for a null result as well as for an answer of another type, so one test
  // covers both. `exit_code` is written only on this failing path.
  const auto* answer = dynamic_cast<const ListStashesResult*>(result);
  if (answer == nullptr || answer->Code != ResultCode::Ok) {
    *exit_code = VSCM::ExitCodeFromResult(result);
    return nullptr;
  }
  // An Ok answer may come without a list; it then counts as empty. The empty list is static
  // because the caller gets a pointer that has to outlive this call. In the other case the pointer
  // leads into `result`.
  static const std::vector<StashChangeList> kNone;
  return answer->Stashes ? &*answer->Stashes : &kNone;
}

}  // namespace

Result<StashSelector> ReadStashSelector(const ParsedArgs& parsed) {
  StashSelector selector;
  VSCM_ASSIGN_OR_RETURN(selector.scope, ReadAnyScope(parsed));
  VSCM_ASSIGN_OR_RETURN(selector.id, ReadStashId(parsed));
  if (const std::optional<std::string> revision = parsed.GetNonBlank("revision")) {
    const std::optional<int32_t> number = workspace_calls::ParseInt32(*revision);
    // Only the lower bound can be tested here. How many revisions there are is known once the
    // stash is found, so SelectStashRevision tests the upper one; it reads 0 as the latest.
    if (!number || *number < 0) {
      return Refused("Invalid value for: revision (expected an integer >= 0)");
    }
    selector.revision = *number;
  }
  return selector;
}

// Only the scope goes into the request. The id and the revision are applied to the answer
// afterwards, by SelectStashRevision.
WorkspaceCall ListForSelector(const StashSelector& selector) {
  ListStashesParams params;
  params.Scope = selector.scope;
  return MakeCall("ListStashes", params, false);
}

// Finds the one stash the selector means, puts its revisions in order of time and picks one of
// them. Returns 0 with `selection` filled, or the exit code of a refusal with `selection`
// untouched. The selection holds pointers into `stashes`, so that list must outlive it.
int SelectStashRevision(const std::vector<StashChangeList>& stashes, const StashSelector& selector,
                        StashSelection* selection) {
  std::vector<const StashChangeList*> candidates;
  for (const StashChangeList& stash : stashes) {
    const auto& earlier = stash.PreviousRevisions;
    // The id of an earlier revision finds the stash too, but it picks only the stash: which
    // revision is selected depends on selector.revision alone. One stash is added once, however
    // many of its revisions match.
    if (stash.Id == selector.id ||
        (earlier && std::any_of(earlier->begin(), earlier->end(),
                                [&](const StashChangeList& r) { return r.Id == selector.id; }))) {
      candidates.push_back(&stash);
    }
  }
  if (candidates.empty()) return command_lines::Usage("Stash not found.");
  if (candidates.size() > 1) {
    // More than one listed stash can carry the id, for instance one local and one remote. Nothing
    // is chosen for the user; each candidate is printed with its scope, so that a second call can
    // name one.
    Console::ErrLine("Multiple stashes matched. Use --scope to disambiguate.");
    for (const StashChangeList* c : candidates) {
      Console::ErrLine("  " + ScopeWord(*c) + "  id:" + IdText(c->Id, "<no-id>") +
                       "  guid:" + TextOr(c->GUID, "<no-guid>"));
    }
    return 2;
  }
  const StashChangeList& stash = *candidates.front();
  std::vector<const StashChangeList*> listed;
  if (stash.PreviousRevisions) {
    for (const StashChangeList& r : *stash.PreviousRevisions) listed.push_back(&r);
  }
  // The current stash goes in after its earlier revisions. The sort below is stable, so among
  // equal timestamps it stays behind them and still counts as the latest.
  listed.push_back(&stash);
  // One revision per GUID, whatever its letter case: the first in the list stays.
  std::set<std::string> seen;
  std::vector<const StashChangeList*> revisions;
  for (const StashChangeList* r : listed) {
    const std::string guid(Trim(r->GUID.value_or("")));
    // A revision without a GUID cannot be compared, so it is kept every time and never enters
    // `seen`.
    if (guid.empty() || seen.insert(Utils::ToLowerInvariant(guid)).second) revisions.push_back(r);
  }
  // Numbered by time, not by the order they were stored in.
  std::stable_sort(revisions.begin(), revisions.end(),
                   [](const StashChangeList* a, const StashChangeList* b) {
                     return a->Timestamp < b->Timestamp;
                   });
  const size_t count = revisions.size();
  // Revisions count from 1: with three of them 1, 2 and 3 are valid and 4 is refused. 0 passes, as
  // it means the latest.
  if (selector.revision > 0 && static_cast<size_t>(selector.revision) > count) {
    return command_lines::Usage("Invalid value for: revision (expected 0.." +
                                std::to_string(count) + ")");
  }
  selection->stash = &stash;
  selection->revisions = std::move(revisions);
  // Turns the number into an index: with three revisions 0 gives 2, 1 gives 0 and 3 gives 2. The
  // list always holds at least one entry, since the first revision looked at is never a duplicate,
  // so count - 1 cannot wrap.
  selection->selected = selector.revision == 0 ? count - 1 : selector.revision - 1;
  return 0;
}

std::string FormatTime(int64_t ticks) {
  // Tested before the cast: a negative value would turn into a huge unsigned one.
  if (ticks <= 0) return "<unknown-time>";
  return workspace_calls::LocalTimeOr(static_cast<uint64_t>(ticks), "<unknown-time>");
}

// Lists the names of the tags found in a description, without their values. The set sorts them and
// drops repeats, so "Zeta", "alpha" and "ALPHA" give "alpha,zeta".
std::string TagNames(const std::optional<std::string>& description) {
  const std::optional<Utils::TagMap> tags = Utils::EvaluateTags(description.value_or(""));
  std::set<std::string, OrdinalIgnoreCaseLess> names;
  if (tags) {
    for (const auto& [name, value] : *tags) {
      const std::string trimmed = Utils::ToLowerInvariant(Trim(name));
      if (!trimmed.empty()) names.insert(trimmed);
    }
  }
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
  return joined.empty() ? "<none>" : joined;
}

// Users are searched before groups, so an id found in both shows the user. An entry with a blank
// name counts as not found. Without a database the result is the number itself, such as
// "<unknown:42>", so callers always have something to print.
std::string ResolvePrincipalName(const UserDatabase* db, int32_t id) {
  if (db != nullptr) {
    if (const User* user = db->FindUserById(id); user && !IsBlank(user->Name.value_or(""))) {
      return std::string(Trim(*user->Name));
    }
    if (const UserGroup* group = db->FindUserGroupById(id);
        group && !IsBlank(group->Name.value_or(""))) {
      return "group:" + std::string(Trim(*group->Name));
    }
  }
  return "<unknown:" + std::to_string(id) + ">";
}

// Repeats are dropped twice: first by id, which saves the lookup, then by name, since two ids can
// resolve to the same text. The output follows the names, not the order given: 9, 10, 9 without a
// database gives "<unknown:10>,<unknown:9>", because the comparison is by text.
std::string FormatPrincipalList(const UserDatabase* db, const std::vector<int32_t>& ids) {
  std::set<int32_t> seen_ids;
  std::set<std::string, OrdinalIgnoreCaseLess> names;
  for (int32_t id : ids) {
    if (!seen_ids.insert(id).second) continue;
    const std::string name = ResolvePrincipalName(db, id);
    if (!IsBlank(name)) names.insert(name);
  }
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
  return joined.empty() ? "<none>" : joined;
}

Result<WorkspaceCall> PrepareListStashes(const ParsedArgs& parsed) {
  ListStashesParams params;
  VSCM_ASSIGN_OR_RETURN(params.Scope, ReadAnyScope(parsed));
  std::string text;
  // The two filters are set only when their options are given, and go on as text without a check
  // here.
  if (parsed.TryGetOption("createdby", &text)) params.CreatedBy = text;
  if (parsed.TryGetOption("repomap", &text)) params.RepoMap = text;
  std::vector<std::string> tags;
  if (parsed.TryGetOption("tags", &text)) {
    std::string error;
    if (!ArgLists::ParseTagsOption(text, &tags, &error)) return Refused(error);
  }
  // Set in either case: without --tags the request holds an empty list, not a missing one.
  params.Tags = std::move(tags);
  return MakeCall("ListStashes", params, false);
}

// Reads the options in order and returns at the first refusal, so a user with several mistakes
// sees one at a time.
Result<WorkspaceCall> PrepareStashChangelist(const ParsedArgs& parsed) {
  StashChangelistParams params;
  VSCM_ASSIGN_OR_RETURN(params.CLID, ReadRequired(parsed, "clid"));
  VSCM_ASSIGN_OR_RETURN(params.Description, ReadRequired(parsed, "description"));
  VSCM_ASSIGN_OR_RETURN(params.Scope, ReadOnePlaceScope(parsed));
  // The id is optional here, unlike in the commands that act on an existing stash. A value that is
  // given but cannot be read is still refused, not ignored.
  if (const std::optional<std::string> id = parsed.GetNonBlank("id")) {
    if (!ArgLists::TryParseNumericArtifactId(*id, &params.Id)) {
      return Refused("Invalid value for: id (expected a numeric stash ID)");
    }
  }
  VSCM_ASSIGN_OR_RETURN(params.ReplaceExistingStash, ReadBool(parsed, "replace", false));
  VSCM_ASSIGN_OR_RETURN(params.UpdateCLDescription, ReadBool(parsed, "updatecldesc", false));
  // An option left blank yields an empty list. No difference is kept here between an empty option
  // and one not given, whereas PrepareEditStash depends on that difference.
  VSCM_ASSIGN_OR_RETURN(params.Owners, ReadPrincipals(command_lines::Option(parsed, "owners")));
  VSCM_ASSIGN_OR_RETURN(params.Viewers, ReadPrincipals(command_lines::Option(parsed, "viewers")));
  return MakeCall("StashChangelist", params, false);
}

Result<WorkspaceCall> PrepareEditStash(const ParsedArgs& parsed) {
  EditStashParams params;
  VSCM_ASSIGN_OR_RETURN(params.Id, ReadStashId(parsed));
  // A blank value counts as not given in these two tests.
  const bool with_description = parsed.GetNonBlank("description").has_value();
  const bool with_tag = parsed.GetNonBlank("replace-tag").has_value();
  // Exactly one of the two edits must be named. Owners and viewers can go along with it but are
  // not enough alone: "--owners" with only an id is refused here.
  if (!with_description && !with_tag) {
    return Refused("Missing required option: description or replace-tag");
  }
  if (with_description && with_tag) {
    return Refused("Invalid options: use either description or replace-tag (not both)");
  }
  VSCM_ASSIGN_OR_RETURN(params.Scope, ReadOnePlaceScope(parsed));
  std::string text;
  if (parsed.TryGetOption("description", &text)) params.Description = text;
  if (parsed.TryGetOption("replace-tag", &text)) params.ReplaceTag = text;
  if (parsed.TryGetOption("tag-value", &text)) params.TagValue = text;
  // Present, even empty, sets the list (an empty one clears it); absent keeps the stash's.
  if (parsed.TryGetOption("owners", &text)) {
    VSCM_ASSIGN_OR_RETURN(params.Owners, ReadPrincipals(text));
  }
  if (parsed.TryGetOption("viewers", &text)) {
    VSCM_ASSIGN_OR_RETURN(params.Viewers, ReadPrincipals(text));
  }
  return MakeCall("EditStash", params, false);
}

Result<WorkspaceCall> PrepareDeleteStash(const ParsedArgs& parsed) {
  DeleteStashParams params;
  VSCM_ASSIGN_OR_RETURN(params.Id, ReadStashId(parsed));
  // Without --scope the local stash is meant, so deleting a remote one takes an explicit "--scope
  // remote".
  VSCM_ASSIGN_OR_RETURN(params.Scope, ReadOnePlaceScope(parsed));
  return MakeCall("DeleteStash", params, false);
}

// Both action words are required, so the user decides what happens to the bound changelist and to
// conflicting files before any request is made.
Result<WorkspaceCall> PrepareRetrieveStash(const ParsedArgs& parsed) {
  RetrieveStashParams params;
  VSCM_ASSIGN_OR_RETURN(params.Id, ReadStashId(parsed));
  VSCM_ASSIGN_OR_RETURN(params.Scope, ReadAnyScope(parsed));
  VSCM_ASSIGN_OR_RETURN(params.BoundChangeListAction,
                        ReadAction(parsed, "boundcl", "replace", "new"));
  VSCM_ASSIGN_OR_RETURN(params.ConflictAction,
                        ReadAction(parsed, "conflicts", "backup", "overwrite"));
  // A GUID of one revision, not a number.
  if (const std::optional<std::string> revision = parsed.GetNonBlank("revision")) {
    // Only trimmed, not tested for the form of a GUID. show-stash reads the same option as a
    // number, through ReadStashSelector.
    params.RevisionGuid = std::string(Trim(*revision));
  }
  return MakeCall("RetrieveStash", params, false);
}

// A failed answer returns before the header, so nothing is printed here for it. The stashes are
// sorted through pointers, which leaves the answer as it came.
int PrintListStashes(const VorlenResult* result, const WorkspaceShown& shown) {
  int exit_code = 0;
  const std::vector<StashChangeList>* stashes = StashesOf(result, &exit_code);
  if (stashes == nullptr) return exit_code;
  std::vector<const StashChangeList*> sorted;
  for (const StashChangeList& stash : *stashes) sorted.push_back(&stash);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const StashChangeList* a, const StashChangeList* b) {
                     // Newest first; among equal timestamps the higher id comes first, which keeps
                     // the order the same from one call to the next.
                     if (a->Timestamp != b->Timestamp) return a->Timestamp > b->Timestamp;
                     return a->Id > b->Id;
                   });
  workspace_calls::PrintWorkspaceHeader(shown);
  if (sorted.empty()) {
    Console::OutLine("No stashes found.");
    return 0;
  }
  Console::OutLine("Stashes:");
  for (const StashChangeList* s : sorted) {
    // The tags column is worked out from the description, the same text that ends the line.
    Console::OutLine(ScopeWord(*s) + "  " + FormatTime(s->Timestamp) +
                     "  id:" + IdText(s->Id, "<no-id>") + "  user:" + UserName(*s) +
                     "  map:" + MapName(*s) + "  ops:" + std::to_string(OperationCount(*s)) +
                     "  revs:" + std::to_string(s->NumRevisions()) +
                     "  tags:" + TagNames(s->Description) + "  " + OneLine(s->Description));
  }
  return 0;
}

// Prints the stash, then the chosen revision if it is an earlier one, then the list of revisions
// if there are several, and last the operations. `db` may be null; owners and viewers then show as
// numbers.
int PrintShowStash(const VorlenResult* result, const WorkspaceShown& shown,
                   const StashSelector& selector, const UserDatabase* db) {
  int exit_code = 0;
  const std::vector<StashChangeList>* stashes = StashesOf(result, &exit_code);
  if (stashes == nullptr) return exit_code;
  StashSelection selection;
  // Comes before the first line of output, so a refused selection prints its message and no half
  // listing.
  if (const int refused = SelectStashRevision(*stashes, selector, &selection)) return refused;
  const StashChangeList& stash = *selection.stash;
  const StashChangeList& revision = *selection.revisions[selection.selected];
  // Counts the revisions left after repeated GUIDs were dropped, so it fits the numbers that
  // --revision accepts.
  const size_t count = selection.revisions.size();
  const std::string number = std::to_string(selection.selected + 1);

  workspace_calls::PrintWorkspaceBlock(shown);
  Console::OutLine("Stash:");
  // This block describes the stash as it stands now, whichever revision was chosen; only "Selected
  // revision" depends on the choice.
  VSCM::PrintKeyValues("  ", {{"ID", IdText(stash.Id, "<no-id>")},
                              {"GUID", TextOr(stash.GUID, "<no-guid>")},
                              {"Scope", ScopeWord(stash)},
                              {"User", UserName(stash)},
                              {"Repository map", MapName(stash)},
                              {"Timestamp", FormatTime(stash.Timestamp)},
                              {"Owners", FormatPrincipalList(db, stash.Owners)},
                              {"Viewers", FormatPrincipalList(db, stash.Reviewers)},
                              {"Operations", std::to_string(OperationCount(stash))},
                              {"Revisions", std::to_string(count)},
                              {"Selected revision", number},
                              {"Tags", TagNames(stash.Description)},
                              {"Description", OneLine(stash.Description)}});
  // Compares addresses, not ids or GUIDs, which may be missing. They differ only when the selected
  // entry is one of the earlier revisions, whose own details are then worth a block.
  if (&revision != &stash) {
    Console::OutLine("Revision:");
    VSCM::PrintKeyValues("  ", {{"Revision", number},
                                {"GUID", TextOr(revision.GUID, "<no-guid>")},
                                {"Timestamp", FormatTime(revision.Timestamp)},
                                {"Operations", std::to_string(OperationCount(revision))},
                                {"Description", OneLine(revision.Description)}});
  }
  if (count > 1) {
    Console::OutLine("");
    Console::OutLine("Revisions:");
    // Counts down so that the latest comes first: with three revisions i runs 2, 1, 0 and the
    // lines show rev:3, rev:2, rev:1. The test comes before the decrement, so the unsigned index
    // stops after 0.
    for (size_t i = count; i-- > 0;) {
      const StashChangeList& r = *selection.revisions[i];
      // The star marks the selected revision; "(latest)" marks the last in time. They fall on the
      // same line when no --revision was given or it was 0.
      Console::OutLine(std::string(i == selection.selected ? "* " : "  ") +
                       FormatTime(r.Timestamp) + "  rev:" + std::to_string(i + 1) +
                       (i + 1 == count ? "  (latest)" : "") + "  id:" + IdText(r.Id, "<no-id>") +
                       "  guid:" + TextOr(r.GUID, "<no-guid>") +
                       "  ops:" + std::to_string(OperationCount(r)));
    }
  }
  Console::OutLine("");
  Console::OutLine("Operations:");
  std::vector<const StashChangeList::Operation*> ops;
  // Taken from the chosen revision, not from the stash, so an older revision shows the files it
  // held itself.
  if (revision.StashOperations) {
    for (const StashChangeList::Operation& op : *revision.StashOperations) ops.push_back(&op);
  }
  if (ops.empty()) {
    Console::OutLine("  <none>");
    return 0;
  }
  std::stable_sort(ops.begin(), ops.end(), [](const auto* a, const auto* b) {
    // Sorted by workspace path, then by operation, then by file; each later key is used only when
    // the ones before it are equal.
    if (const int c = CompareText(a->WorkspaceFile, b->WorkspaceFile)) return c < 0;
    if (const int c = CompareText(a->Op, b->Op)) return c < 0;
    return CompareText(a->File, b->File) < 0;
  });
  for (const StashChangeList::Operation* op : ops) {
    // The inner call is the fallback of the outer one: the workspace path if there is one, else
    // the file's own path, else the placeholder.
    const std::string path = TextOr(op->WorkspaceFile, TextOr(op->File, "<file>"));
    Console::OutLine("  " + TextOr(op->Op, "<op>") + "  " + path + "  (" +
                     TextOr(op->Repository, "<repo>") + "/" + TextOr(op->Branch, "<branch>") + ")");
  }
  return 0;
}

int PrintStashChangelist(const VorlenResult* result) {
  const auto* answer = dynamic_cast<const StashChangeListResult*>(result);
  if (answer == nullptr || answer->Code != ResultCode::Ok) return VSCM::ExitCodeFromResult(result);
  // An Ok answer without the stash is still a success; there are just no details to print.
  if (!answer->NewStashChangeList) {
    Console::OutLine("Stash created.");
    return 0;
  }
  const StashChangeList& stash = *answer->NewStashChangeList;
  Console::OutLine("Stash: " + ScopeWord(stash) + "  id:" + IdText(stash.Id, "<no-id>") +
                   "  guid:" + TextOr(stash.GUID, "<no-guid>") +
                   "  ops:" + std::to_string(OperationCount(stash)) +
                   "  revs:" + std::to_string(stash.NumRevisions()));
  return 0;
}

int PrintDeleteStash(const VorlenResult* result) {
  // Must come before the line below, which reads the code. No cast is needed, since the
  // confirmation uses nothing else from the answer.
  if (result == nullptr) return 1;
  if (result->Code != ResultCode::Ok) return VSCM::ExitCodeFromResult(result);
  Console::OutLine("Stash deleted.");
  return 0;
}

}  // namespace vscm::stash_commands

namespace vscm {

using workspace_calls::Run;
using workspace_calls::WorkspaceShown;

// The options are read while the arguments of Run are built, so Run receives either a finished
// call or a refusal. The other stash commands follow the same pattern; show-stash alone reads its
// selector first, because it needs it again when the answer comes.
int VSCM::ExecuteListStashes(const ParsedArgs& parsed) {
  return Run(*this, parsed, stash_commands::PrepareListStashes(parsed),
             [](const VorlenResult* result, const WorkspaceShown& shown) {
               return stash_commands::PrintListStashes(result, shown);
             });
}

int VSCM::ExecuteShowStash(const ParsedArgs& parsed) {
  const Result<stash_commands::StashSelector> selector = stash_commands::ReadStashSelector(parsed);
  if (!selector.ok()) return command_lines::Usage(selector.status().message());
  // The callback holds `parsed` and `selector` by reference, so it may run only while this method
  // has not returned.
  return Run(
      *this, parsed, stash_commands::ListForSelector(*selector),
      [&](const VorlenResult* result, const WorkspaceShown& shown) {
        const auto* answer = dynamic_cast<const ListStashesResult*>(result);
        // PrintShowStash makes the same test, but here it spares a failed listing the login and
        // the user database request.
        if (answer == nullptr || answer->Code != ResultCode::Ok) {
          return ExitCodeFromResult(result);
        }
        // Owners and viewers by name when the user database can be had; by number
        // otherwise, and the command goes on either way.
        std::optional<UserDatabase> db;
        // A login that fails, an answer that is not Ok or text that cannot be parsed all leave
        // `db` empty, and the stash is printed without names.
        if (std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false)) {
          const std::shared_ptr<GetUserDatabaseResult> users = client->GetUserDatabase();
          if (users && users->Code == ResultCode::Ok) {
            db = Utils::DeserializeFromJsonString<UserDatabase>(
                users->jsonUserDatabase.value_or(""));
            // Has to happen before PrintShowStash looks up ids in the database.
            if (db) db->Initialize();
          }
        }
        // The pointer leads to the local `db` and is good only for this call, which is all
        // PrintShowStash needs.
        return stash_commands::PrintShowStash(result, shown, *selector, db ? &*db : nullptr);
      });
}

int VSCM::ExecuteStashChangelist(const ParsedArgs& parsed) {
  return Run(*this, parsed, stash_commands::PrepareStashChangelist(parsed),
             [](const VorlenResult* result, const WorkspaceShown&) {
               return stash_commands::PrintStashChangelist(result);
             });
}

int VSCM::ExecuteEditStash(const ParsedArgs& parsed) {
  // No callback is passed, so this command adds no output of its own to what Run does.
  return Run(*this, parsed, stash_commands::PrepareEditStash(parsed));
}

int VSCM::ExecuteDeleteStash(const ParsedArgs& parsed) {
  return Run(*this, parsed, stash_commands::PrepareDeleteStash(parsed),
             [](const VorlenResult* result, const WorkspaceShown&) {
               return stash_commands::PrintDeleteStash(result);
             });
}

int VSCM::ExecuteRetrieveStash(const ParsedArgs& parsed) {
  return Run(*this, parsed, stash_commands::PrepareRetrieveStash(parsed),
             [](const VorlenResult* result, const WorkspaceShown&) {
               // A refusal's message is repeated on a line of its own.
               if (result != nullptr && result->Code == ResultCode::Ok) return 0;
               return workspace_calls::FailWithMessage(result);
             });
}

// Lets another command take the same --scope, --id and --revision options as show-stash and get
// the revision itself. The helper is the caller's, already there, so this goes through
// ProcessWorkspaceRequestWithStatus and not through Run. On 0 `revision` holds a value; on any
// refusal it is empty.
int VSCM::ResolveStashRevisionFromArgs(const ParsedArgs& parsed, WorkspaceHelper* helper,
                                       std::optional<StashChangeList>* revision) {
  // Cleared first, so that no early return leaves a value from a previous call behind.
  revision->reset();
  const Result<stash_commands::StashSelector> selector = stash_commands::ReadStashSelector(parsed);
  if (!selector.ok()) return command_lines::Usage(selector.status().message());
  const workspace_calls::WorkspaceCall call = stash_commands::ListForSelector(*selector);
  const std::shared_ptr<const VorlenResult> result =
      ProcessWorkspaceRequestWithStatus(helper, call.command, call.params);
  const auto* answer = dynamic_cast<const ListStashesResult*>(result.get());
  // No answer, or one of another type, gets its own message. A listing answer with a failing code
  // returns just below with its exit code only.
  if (answer == nullptr) {
    Console::ErrLine("Failed to list stashes.");
    return ExitCodeFromResult(result.get());
  }
  if (answer->Code != ResultCode::Ok) return ExitCodeFromResult(answer);
  static const std::vector<StashChangeList> kNone;
  // The selection points into the answer, which `result` keeps alive only until this method
  // returns. That is why the chosen revision is copied out at the end instead of handing on a
  // pointer.
  stash_commands::StashSelection selection;
  if (const int refused = stash_commands::SelectStashRevision(
          answer->Stashes ? *answer->Stashes : kNone, *selector, &selection)) {
    return refused;
  }
  *revision = *selection.revisions[selection.selected];
  return 0;
}

}  // namespace vscm
