// The stash commands: stash a workspace changelist, list the stashes the user may see, edit a
// stash's description, tags, owners and viewers, delete a stash and retrieve one into the
// workspace. Each finds its stash among those the workspace knows (the remote ones refreshed
// from the server where the scope reaches them) and queues one engine request for the work.
#include "helper/commands/stash_commands.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <functional>
#include <memory>
#include <set>
#include <unordered_set>

#include "foundation/text/tags.h"
#include "foundation/text/unicode_text.h"
#include "foundation/values/guid.h"
#include "foundation/values/result_code.h"
#include "helper/commands/internal/command_steps.h"
#include "helper/core/command_table.h"
#include "helper/core/result_builders.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/stash_records.h"

namespace vscm {

namespace {

using ResultPtr = WorkspaceHelper::ResultPtr;
using command_steps::ContainsIgnoreCase;
using command_steps::EqualsIgnoreCase;
using command_steps::IsBlank;
using command_steps::Trimmed;

// The first text answers commands that act in one place and so cannot take "all"; the second
// answers listing and retrieval, which can.
constexpr char kLocalOrRemote[] = "invalid scope (expected: local|remote).";
constexpr char kAnyScope[] = "invalid scope (expected: all|local|remote).";
constexpr char kNotFound[] = "stash not found.";
constexpr char kRefineIdOrScope[] = "multiple stashes matched; refine id or scope.";

// Regular-expression metacharacters of the tag are escaped so that it matches only as written.
std::string EscapeForRegex(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Letters, digits and '_' must stay bare, because a backslash before a letter can turn it into
    // a class or an assertion such as \d or \b. Bytes from 0x80 up are parts of UTF-8 characters
    // and pass unchanged. "v1.2" becomes "v1\.2".
    if (u < 0x80 && !std::isalnum(u) && c != '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string TrimBlanks(std::string_view text) { return Trimmed(std::string(text)); }

// Asks the server for the current remote stashes; null when that worked, else the refusal.
ResultPtr RefreshRemoteStashes(WorkspaceHelper& helper) {
  // The sense is inverted for the callers: a null return means carry on, and anything else is the
  // answer to hand straight back. A null from the queue itself carries no result code, so that
  // refusal has none to show.
  const ResultPtr refreshed = helper.QueueAndWait(std::make_shared<RequestRefreshWorkspace>());
  if (!refreshed) return HelperResults::Failed("failed to refresh remote stashes.");
  if (refreshed->IsOk()) return nullptr;
  const std::optional<std::string_view> name = ResultCodeName(refreshed->Code);
  // A code without a known name is reported as its number, so the message still tells failures
  // apart.
  const std::string code =
      name ? std::string(*name) : std::to_string(static_cast<uint32_t>(refreshed->Code));
  return HelperResults::Failed("failed to refresh remote stashes (" + code + ").");
}

// Every stash the workspace knows, local ones first, as copies taken under the stash lock.
std::vector<StashChangeList> AllStashes(const Workspace& workspace) {
  return workspace.GetAllLocalStashes();
}

// Without a signed-in user the default object lets every stash through. A user whose groups are
// not known gets an empty group list, so only being named directly as owner or viewer counts.
StashVisibility VisibilityFor(const Workspace& workspace) {
  const std::optional<User> user = workspace.Access().SignedInUser();
  if (!user) return StashVisibility();
  return StashVisibility(user->Id,
                         workspace.Access().SignedInUserGroups().value_or(std::vector<int32_t>()));
}

// The one stash that `keep` lets through; otherwise the refusal ("stash not found." or
// `several`).
struct ChosenStash {
  // ChooseOne returns with exactly one of the two fields set, so callers test the stash and pass
  // the refusal on unchanged.
  std::optional<StashChangeList> stash;
  ResultPtr refusal;
};
// Walks the list until a second match turns up, so an ambiguous request is refused instead of
// settling on whichever stash came first. The chosen stash is moved out of the copied list, and
// the result owns it.
ChosenStash ChooseOne(Workspace& workspace, const std::function<bool(const StashChangeList&)>& keep,
                      std::string not_found, std::string_view several) {
  ChosenStash chosen;
  for (StashChangeList& stash : AllStashes(workspace)) {
    if (!keep(stash)) continue;
    if (chosen.stash) {
      // The first match must be dropped here, because callers look at the stash alone to decide
      // whether the choice succeeded.
      chosen.stash.reset();
      chosen.refusal = HelperResults::InvalidParameters(std::string(several));
      return chosen;
    }
    chosen.stash = std::move(stash);
  }
  if (!chosen.stash) chosen.refusal = HelperResults::InvalidParameters(std::move(not_found));
  return chosen;
}

// The scope word of the stash commands that act on one stash of one place, the remote ones
// refreshed first, and the stash of that id there with a GUID; or the refusal.
ChosenStash ChooseForChange(WorkspaceHelper& helper, uint64_t id,
                            const std::optional<std::string>& scope_word) {
  // The order matters: a bad scope word is refused before the server is asked for anything, and
  // the refresh comes before the search so that the search reads the renewed list.
  ChosenStash chosen;
  const std::optional<StashScope> scope =
      ReadStashScope(scope_word, StashScope::Local, /*all_allowed=*/false);
  if (!scope) {
    chosen.refusal = HelperResults::InvalidParameters(kLocalOrRemote);
    return chosen;
  }
  if (*scope == StashScope::Remote) {
    if ((chosen.refusal = RefreshRemoteStashes(helper))) return chosen;
  }
  chosen = ChooseOne(
      helper.LoadedWorkspace(),
      [&](const StashChangeList& s) { return MatchesStashId(s, id) && IsOfScope(s, *scope); },
      kNotFound, kRefineIdOrScope);
  // The edit and delete requests name their stash by GUID, so a match without one cannot be acted
  // on and becomes a refusal.
  if (chosen.stash && IsBlank(chosen.stash->GUID)) {
    chosen.stash.reset();
    chosen.refusal = HelperResults::InvalidParameters("stash guid missing.");
  }
  return chosen;
}

ResultPtr ProcessDeleteStash(WorkspaceHelper& helper, const std::string& json) {
  auto params = HelperResults::ReadParams<DeleteStashParams>(helper, json, "DeleteStashParams");
  if (!params) return HelperResults::InvalidRequestData();
  // Zero stands for an id that was not given, so it is refused before any lookup.
  if (params->Id == 0) return HelperResults::InvalidParameters("missing id");
  ChosenStash chosen = ChooseForChange(helper, params->Id, params->Scope);
  if (!chosen.stash) return chosen.refusal;
  auto request = std::make_shared<RequestDeleteStash>();
  // The id may have matched an earlier revision, but the GUID sent is that of the stash holding
  // it, so the request is for the whole stash.
  request->StashGUID = chosen.stash->GUID;
  return helper.QueueAndWait(request);
}

// Exactly one of description and replace-tag must be given, since both write the same description
// field. Owners and viewers can accompany either, but a request with nothing else is refused.
ResultPtr ProcessEditStash(WorkspaceHelper& helper, const std::string& json) {
  auto params = HelperResults::ReadParams<EditStashParams>(helper, json, "EditStashParams");
  if (!params) return HelperResults::InvalidRequestData();
  if (params->Id == 0) return HelperResults::InvalidParameters("missing id");
  const bool with_description = !IsBlank(params->Description);
  const bool with_tag = !IsBlank(params->ReplaceTag);
  if (!with_description && !with_tag) {
    return HelperResults::InvalidParameters("missing description or replace-tag");
  }
  if (with_description && with_tag) {
    return HelperResults::InvalidParameters("use either description or replace-tag (not both)");
  }
  ChosenStash chosen = ChooseForChange(helper, params->Id, params->Scope);
  if (!chosen.stash) return chosen.refusal;
  const StashChangeList& stash = *chosen.stash;

  auto request = std::make_shared<RequestEditStashChangeList>();
  request->StashGUID = stash.GUID;
  // Lists that were not given keep the stash's own; an empty list given clears them.
  request->Owners = params->Owners.value_or(stash.Owners);
  // What the request calls viewers is kept on the stash as its reviewers.
  request->Viewers = params->Viewers.value_or(stash.Reviewers);
  if (with_tag) {
    std::string tag = Trimmed(params->ReplaceTag);
    // The tag may be given with or without its '#': " #state " and "state" both end as "state". A
    // lone "#" leaves nothing and is refused, because a blank name would make the rewrite return
    // the text untouched.
    if (!tag.empty() && tag.front() == '#') tag.erase(0, 1);
    if (tag.empty()) return HelperResults::InvalidParameters("invalid replace-tag");
    request->Description =
        ApplyTagReplacement(stash.Description, tag, params->TagValue.value_or(""));
  } else {
    request->Description = params->Description;
  }
  return helper.QueueAndWait(request);
}

// The tag names a filter asks for: trimmed, lower-cased, blanks dropped.
std::set<std::string> WantedTags(const std::optional<std::vector<std::string>>& tags) {
  std::set<std::string> wanted;
  for (const std::string& tag : tags.value_or(std::vector<std::string>())) {
    std::string name = Utils::ToLowerInvariant(Trimmed(tag));
    if (!name.empty()) wanted.insert(std::move(name));
  }
  return wanted;
}

// One shared tag is enough. The wanted names are already lower-cased and the lookup is exact; a
// description that yields no tag map matches nothing.
bool CarriesAnyTag(const StashChangeList& stash, const std::set<std::string>& wanted) {
  const std::optional<Utils::TagMap> found = Utils::EvaluateTags(stash.Description.value_or(""));
  if (!found) return false;
  return std::any_of(found->begin(), found->end(),
                     [&](const auto& tag) { return wanted.contains(tag.first); });
}

// The filters narrow the list together: a stash must pass every one that was given, and a blank
// filter is left out of the test. Visibility is applied whatever the filters say.
ResultPtr ProcessListStashes(WorkspaceHelper& helper, const std::string& json) {
  auto params = HelperResults::ReadParams<ListStashesParams>(helper, json, "ListStashesParams");
  if (!params) return HelperResults::InvalidRequestData();
  const std::optional<StashScope> scope =
      ReadStashScope(params->Scope, StashScope::All, /*all_allowed=*/true);
  if (!scope) return HelperResults::InvalidParameters(kAnyScope);
  // The default scope here is All, so a request without a scope word also refreshes from the
  // server; only an explicit "local" avoids that.
  if (*scope != StashScope::Local) {
    if (ResultPtr refused = RefreshRemoteStashes(helper)) return refused;
  }
  const std::string created_by = Trimmed(params->CreatedBy);
  const std::string repo_map = Trimmed(params->RepoMap);
  const std::set<std::string> tags = WantedTags(params->Tags);
  Workspace& workspace = helper.LoadedWorkspace();
  const StashVisibility visibility = VisibilityFor(workspace);

  auto answer = std::make_shared<ListStashesResult>();
  for (StashChangeList& stash : AllStashes(workspace)) {
    if (stash.IsChangeListRevision || !IsOfScope(stash, *scope)) continue;
    if (!visibility.IsVisible(stash)) continue;
    // The creator matches on part of the name, while the repository map below must match in full;
    // both ignore case. A stash lacking the field fails a filter that asks for it.
    if (!created_by.empty() && !(stash.User && ContainsIgnoreCase(*stash.User, created_by))) {
      continue;
    }
    if (!repo_map.empty()) {
      const std::optional<std::string>& map =
          stash.RepositoryMap ? stash.RepositoryMap->Name : std::optional<std::string>();
      if (IsBlank(map) || !EqualsIgnoreCase(*map, repo_map)) continue;
    }
    if (!tags.empty() && !CarriesAnyTag(stash, tags)) continue;
    // Moving is fine because the loop runs over copies, not over the workspace's own stashes.
    answer->Stashes->push_back(std::move(stash));
  }
  return answer;
}

// What a retrieval brings back and what it would overwrite, read on the worker.
struct RetrievalFiles {
  // Filled only when a bound changelist is being replaced. These files are reverted once the
  // retrieval has succeeded.
  std::vector<uint64_t> left_over;  // files of the target changelist the revision lacks
  std::vector<uint64_t> at_risk;    // files the revision touches that have local work
  bool safe = true;
};

// Without a target there is nothing to compare, so the left-over list stays empty and no revert
// follows. With one, its files are matched by exact name against the names in the revision's
// operations, and ids the index does not know are passed over.
RetrievalFiles InspectRetrieval(Workspace& workspace, const StashChangeList& revision,
                                const std::optional<WorkspaceCL>& target) {
  RetrievalFiles files;
  if (target) {
    std::unordered_set<std::string> stashed;
    for (const StashChangeList::Operation& op :
         revision.StashOperations.value_or(std::vector<StashChangeList::Operation>())) {
      if (op.WorkspaceFile) stashed.insert(*op.WorkspaceFile);
    }
    for (uint64_t wuid : target->GetCopyOfAllFileWUIDs()) {
      const WorkspaceFile* file = workspace.Index().GetWorkspaceFileByWUID(wuid);
      if (file && !stashed.contains(file->Name())) files.left_over.push_back(wuid);
    }
  }
  // The call gives two answers: the returned verdict and, through its second argument, the files
  // at risk.
  files.safe = workspace.CanSafelyRetrieveStashWithoutLosingWork(revision, files.at_risk);
  return files;
}

// The files to back up: those at risk, then the left-over ones, each once.
std::vector<uint64_t> BackupList(const RetrievalFiles& files) {
  std::vector<uint64_t> backup;
  std::unordered_set<uint64_t> seen;
  for (const std::vector<uint64_t>* list : {&files.at_risk, &files.left_over}) {
    for (uint64_t wuid : *list) {
      // The insert reports whether the id is new: at risk {7, 9} and left over {9, 4} give {7, 9,
      // 4}.
      if (seen.insert(wuid).second) backup.push_back(wuid);
    }
  }
  return backup;
}

// Both action words are checked before the server is asked, then the stash, its revision and the
// bound changelist are settled. The worker next inspects what would be lost, and only then is the
// retrieval queued. The inspection has to come first because it decides on the backup that the
// retrieval request carries.
ResultPtr ProcessRetrieveStash(WorkspaceHelper& helper, const std::string& json) {
  auto params = HelperResults::ReadParams<RetrieveStashParams>(helper, json, "RetrieveStashParams");
  if (!params) return HelperResults::InvalidRequestData();
  if (params->Id == 0) return HelperResults::InvalidParameters("missing stash id.");
  const std::optional<StashScope> scope =
      ReadStashScope(params->Scope, StashScope::All, /*all_allowed=*/true);
  if (!scope) return HelperResults::InvalidParameters(kAnyScope);
  const std::string bound = Trimmed(params->BoundChangeListAction);
  // Neither action has a default. A blank word equals none of the accepted ones and is refused, so
  // the caller has to state what may happen to local work.
  const bool replace = EqualsIgnoreCase(bound, "replace");
  if (!replace && !EqualsIgnoreCase(bound, "new")) {
    return HelperResults::InvalidParameters("invalid boundcl (expected: replace|new).");
  }
  const std::string conflicts = Trimmed(params->ConflictAction);
  const bool backup = EqualsIgnoreCase(conflicts, "backup");
  if (!backup && !EqualsIgnoreCase(conflicts, "overwrite")) {
    return HelperResults::InvalidParameters(
        "invalid conflicts action (expected: backup|overwrite).");
  }
  // Unlike the listing, this refreshes in every scope, "local" included.
  if (ResultPtr refused = RefreshRemoteStashes(helper)) return refused;

  Workspace& workspace = helper.LoadedWorkspace();
  const StashVisibility visibility = VisibilityFor(workspace);
  ChosenStash chosen = ChooseOne(
      workspace,
      [&](const StashChangeList& s) {
        // A stash hidden from the user is filtered out here, so it gives the same "stash not
        // found." as an unknown id and does not make a visible match ambiguous.
        return IsOfScope(s, *scope) && visibility.IsVisible(s) && MatchesStashId(s, params->Id);
      },
      kNotFound, "multiple stashes matched; specify a scope.");
  if (!chosen.stash) return chosen.refusal;
  const StashChangeList& stash = *chosen.stash;
  // Without a revision GUID the stash itself serves as the revision. A GUID that finds nothing
  // leaves this null, which is refused before it is used.
  const StashChangeList* revision = &stash;
  if (!IsBlank(params->RevisionGuid)) revision = stash.GetRevision(Trimmed(params->RevisionGuid));
  if (!revision) return HelperResults::InvalidParameters("stash revision not found.");

  std::optional<WorkspaceCL> target;
  if (replace) {
    // Replacing needs the local changelist that shares the stash's binding. For "new" the target
    // stays empty, and the request goes out without a bound changelist.
    target = workspace.GetWorkspaceCLWithStashBinding(stash.StashBinding);
    if (!target)
      return HelperResults::InvalidParameters("stash is not bound to a local changelist.");
  }
  RetrievalFiles files;
  if (ResultPtr failed = helper.RunOnWorker([&](Workspace& ws) -> ResultPtr {
        files = InspectRetrieval(ws, *revision, target);
        return nullptr;
      })) {
    return failed;
  }

  auto request = std::make_shared<RequestRetrieveStash>();
  request->Stash = stash;
  request->Revision = *revision;
  request->IsLocal = stash.IsLocal;
  request->BoundChangeList = target;
  // Left-over files call for a backup even when the retrieval is judged safe, because the revert
  // further down would discard their local changes. With "overwrite" the backup fields are not
  // set.
  if (backup && (!files.left_over.empty() || !files.safe)) {
    request->BackupFirst = true;
    request->BackupWUIDs = BackupList(files);
  }
  const ResultPtr retrieved = helper.QueueAndWait(request);
  if (!retrieved) return HelperResults::Failed();
  // The revert waits for a successful retrieval; after a failed one the changelist's own files are
  // left as they were.
  if (!retrieved->IsOk() || files.left_over.empty()) return retrieved;
  // The bound changelist's files that the revision does not hold go back to the depot state.
  auto revert = std::make_shared<RequestRevert>();
  revert->Files = files.left_over;
  const ResultPtr reverted = helper.QueueAndWait(revert);
  // When both steps succeed the caller gets the retrieval's answer. If the revert fails, its
  // answer is returned instead, although the stash has already been retrieved by then.
  if (reverted && reverted->IsOk()) return retrieved;
  return reverted ? reverted : HelperResults::Failed();
}

ResultPtr ProcessStashChangelist(WorkspaceHelper& helper, const std::string& json) {
  auto params =
      HelperResults::ReadParams<StashChangelistParams>(helper, json, "StashChangelistParams");
  if (!params) return HelperResults::InvalidRequestData();
  if (IsBlank(params->CLID)) return HelperResults::InvalidParameters("missing CLID");
  if (IsBlank(params->Description)) return HelperResults::InvalidParameters("missing description");
  const std::optional<StashScope> scope =
      ReadStashScope(params->Scope, StashScope::Local, /*all_allowed=*/false);
  if (!scope) return HelperResults::InvalidParameters(kLocalOrRemote);
  // Replacing has to name what it replaces. An id without the replace flag is still accepted and
  // looked up below.
  if (params->ReplaceExistingStash && params->Id == 0) {
    return HelperResults::InvalidParameters("replace requires a stash id.");
  }
  Workspace& workspace = helper.LoadedWorkspace();
  const std::optional<uint64_t> clid = WorkspaceCL::TryParseId(Trimmed(params->CLID));
  if (!clid)
    return HelperResults::InvalidParameters("invalid changelist id (expected a numeric ID)");
  std::optional<WorkspaceCL> changelist = workspace.GetWorkspaceCL(*clid);
  if (!changelist) return HelperResults::InvalidParameters("unknown changelist");
  // Only a request that passed its checks asks the server for anything.
  if (*scope == StashScope::Remote) {
    if (ResultPtr refused = RefreshRemoteStashes(helper)) return refused;
  }
  // The operations are fetched again first; whatever that gave, the stash is made.
  (void)helper.QueueAndWait(std::make_shared<RequestRefreshFileOperations>());

  std::optional<std::string> guid;
  // With an id, the new request reuses the GUID of an existing stash; without one, a fresh GUID is
  // made for a new stash.
  if (params->Id != 0) {
    const std::string binding = changelist->StashBinding.value_or("");
    ChosenStash chosen = ChooseOne(
        workspace,
        [&](const StashChangeList& s) {
          // The id alone is not enough: the stash must also share the changelist's binding, so an
          // id belonging to another changelist's stash is reported as not found. A missing binding
          // counts as empty text on both sides.
          return MatchesStashId(s, params->Id) &&
                 EqualsIgnoreCase(s.StashBinding.value_or(""), binding) && IsOfScope(s, *scope);
        },
        "stash not found: " + std::to_string(params->Id), kRefineIdOrScope);
    if (!chosen.stash) return chosen.refusal;
    guid = chosen.stash->GUID;
  } else {
    guid = Guid::NewGuid().ToString();
  }
  auto request = std::make_shared<RequestStashChangeList>();
  // The changelist is moved away here, so anything needed from it, such as the binding, has to be
  // read earlier.
  request->ChangeList = std::move(changelist);
  request->Description = params->Description;
  request->UpdateCLDescription = params->UpdateCLDescription;
  request->ReplaceExistingStash = params->ReplaceExistingStash;
  request->IsLocal = *scope == StashScope::Local;
  request->IsChangeListRevision = false;
  request->StashGUID = std::move(guid);
  request->StashId = params->Id;
  // A missing list and an empty one come to the same here, since a stash being made has no earlier
  // owners to keep; editing does tell them apart.
  for (int32_t id : params->Owners.value_or(std::vector<int32_t>())) request->Owners.push_back(id);
  for (int32_t id : params->Viewers.value_or(std::vector<int32_t>())) {
    request->Viewers.push_back(id);
  }
  return helper.QueueAndWait(request);
}

constexpr HelperCommandRow kRows[] = {
    {"StashChangelist", ProcessStashChangelist},
    {"ListStashes", ProcessListStashes},
    {"EditStash", ProcessEditStash},
    {"DeleteStash", ProcessDeleteStash},
    {"RetrieveStash", ProcessRetrieveStash},
};

}  // namespace

std::optional<StashScope> ReadStashScope(const std::optional<std::string>& word,
                                         StashScope fallback, bool all_allowed) {
  // Blank text is settled first, so the fallback applies only when no word was given. A misspelt
  // word, or "all" where it is not allowed, gives none, and the command refuses it instead of
  // quietly using the default.
  const std::string text = Trimmed(word);
  if (text.empty()) return fallback;
  if (EqualsIgnoreCase(text, "local")) return StashScope::Local;
  if (EqualsIgnoreCase(text, "remote")) return StashScope::Remote;
  if (all_allowed && EqualsIgnoreCase(text, "all")) return StashScope::All;
  return std::nullopt;
}

bool IsOfScope(const StashChangeList& stash, StashScope scope) {
  switch (scope) {
    case StashScope::Local:
      return stash.IsLocal;
    case StashScope::Remote:
      return !stash.IsLocal;
    case StashScope::All:
      return true;
  }
  // Reached only by a value outside the three scopes, to which no stash belongs.
  return false;
}

bool MatchesStashId(const StashChangeList& stash, uint64_t id) {
  if (stash.IsChangeListRevision) return false;
  if (stash.Id == id) return true;
  const StashChangeList::Revisions none;
  const StashChangeList::Revisions& earlier = stash.PreviousRevisions.value_or(none);
  // A stash with id 12 and earlier revisions 8 and 10 answers to all three ids. The search goes
  // one level deep and does not look into the revisions' own histories.
  return std::any_of(earlier.begin(), earlier.end(),
                     [id](const StashChangeList& revision) { return revision.Id == id; });
}

// User and group ids are looked up in the same two lists, first the user and then each group. For
// a signed-in user, a stash with no owners and no reviewers is therefore hidden.
bool StashVisibility::IsVisible(const StashChangeList& stash) const {
  if (!user_) return true;
  const auto holds = [](const std::vector<int32_t>& ids, int32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  if (holds(stash.Owners, *user_) || holds(stash.Reviewers, *user_)) return true;
  return std::any_of(groups_.begin(), groups_.end(), [&](int32_t group) {
    return holds(stash.Owners, group) || holds(stash.Reviewers, group);
  });
}

// The old tag is cut out wherever it stands and the new one goes at the end. "Fix #state open now"
// with tag "state" and value "done" loses "#state open", closes up to "Fix now" and becomes "Fix
// now #state done".
std::string ApplyTagReplacement(const std::optional<std::string>& description, std::string_view tag,
                                std::string_view value) {
  const std::string name = TrimBlanks(tag);
  const std::string text = description.value_or("");
  if (name.empty()) return text;
  // The raw string begins with the parenthesis that closes the group around the name. The word
  // boundary keeps "state" from matching inside "#stateful". The value word is optional and cannot
  // start with '#', so in "#state #bug" the second tag survives.
  const boost::regex occurrence("#(" + EscapeForRegex(name) + R"()\b(?:\s+[\w,.\-@]+)?)",
                                boost::regex::perl | boost::regex::icase);
  std::string rest = boost::regex_replace(text, occurrence, "");
  // These passes run over the whole text, not just around the cut. Runs of blanks shrink to one
  // space, then blanks on either side of a line break go, while the line breaks themselves stay.
  rest = boost::regex_replace(rest, boost::regex("[ \\t]{2,}"), " ");
  rest = boost::regex_replace(rest, boost::regex("[ \\t]+\\n"), "\n");
  rest = boost::regex_replace(rest, boost::regex("\\n[ \\t]+"), "\n");
  rest = TrimBlanks(rest);
  const std::string new_value = TrimBlanks(value);
  if (new_value.empty()) return rest;
  const std::string tagged = "#" + name + " " + new_value;
  // When nothing but the tag was there, the new tag stands alone without a leading space.
  return rest.empty() ? tagged : rest + " " + tagged;
}

// The table has static storage, so the span stays valid for as long as the program runs.
std::span<const HelperCommandRow> StashCommandRows() { return kRows; }

}  // namespace vscm
