// The workspace-changelist commands. Creating, editing, deleting and both submissions print
// nothing of their own (the "Result: " line and the exit code tell the outcome; list-workspace-cls
// shows a new changelist's id); list-workspace-cls and show-workspace-cl print their listings.
#include "cli/app/workspace_cl_commands.h"

#include <algorithm>
#include <set>

#include "cli/app/vscm.h"
#include "cli/args/arg_text.h"
#include "cli/args/list_readers.h"
#include "cli/console/console.h"
#include "foundation/text/tags.h"
#include "foundation/text/unicode_text.h"
#include "helper/records/change_list_records.h"
#include "protocol/model/user_database.h"

namespace vscm::workspace_cl_commands {

namespace {

using ArgText::Trim;
using workspace_calls::CompareText;
using workspace_calls::MakeCall;
using workspace_calls::ReadBool;
using workspace_calls::ReadRequired;
using workspace_calls::Refused;
using workspace_calls::TextOr;

// Whether the description carries one of the tags (compared lower-cased); values are ignored.
bool HasAnyTag(const std::optional<std::string>& description,
               const std::set<std::string, OrdinalIgnoreCaseLess>& tags) {
  const std::optional<Utils::TagMap> found = Utils::EvaluateTags(description.value_or(""));
  if (!found.has_value()) return false;
  // One matching tag is enough: with "bug" and "ui" wanted, a description tagged only "UI" passes.
  // Keys are trimmed and lower-cased just as PrintListChangelists prepares the wanted set, so both
  // sides must change together.
  return std::any_of(found->begin(), found->end(), [&](const auto& tag) {
    return tags.contains(Utils::ToLowerInvariant(Trim(tag.first)));
  });
}

// The commands that change a workspace changelist: --clid, then --description, each required
// where the record has it and passed as typed; the workspace is refreshed after loading.
template <class Params>
Result<WorkspaceCall> PrepareChange(const ParsedArgs& parsed, std::string command) {
  Params params;
  // The record's fields decide at compile time which options are demanded; a record without CLID
  // never asks for --clid. The first refusal returns at once, so with both options missing only
  // clid is named.
  if constexpr (requires { params.CLID; }) {
    VSCM_ASSIGN_OR_RETURN(params.CLID, ReadRequired(parsed, "clid"));
  }
  if constexpr (requires { params.Description; }) {
    VSCM_ASSIGN_OR_RETURN(params.Description, ReadRequired(parsed, "description"));
  }
  return MakeCall(std::move(command), params, true);
}

}  // namespace

Result<WorkspaceCall> PrepareCreateChangelist(const ParsedArgs& parsed) {
  return PrepareChange<CreateChangelistParams>(parsed, "CreateChangelist");
}

Result<WorkspaceCall> PrepareListChangelists(const ParsedArgs& parsed,
                                             std::vector<std::string>* tags) {
  // Emptied first, so that without --tags the caller holds an empty list, which
  // PrintListChangelists takes as no filter.
  tags->clear();
  std::string text;
  if (parsed.TryGetOption("tags", &text)) {
    std::string error;
    if (!ArgLists::ParseTagsOption(text, tags, &error)) return Refused(error);
  }
  return MakeCall("ListChangelists", ListChangelistsParams(), false);
}

Result<WorkspaceCall> PrepareShowChangelist(const ParsedArgs& parsed, bool* with_operations) {
  ShowChangelistParams params;
  // Only a missing id is refused here. Unlike ReadChangelistId, this neither checks the number nor
  // falls back to "0".
  VSCM_ASSIGN_OR_RETURN(params.CLID, ReadRequired(parsed, "clid"));
  VSCM_ASSIGN_OR_RETURN(params.IncludeOperations, ReadBool(parsed, "ops", false));
  *with_operations = params.IncludeOperations;
  return MakeCall("ShowChangelist", params, false);
}

Result<WorkspaceCall> PrepareEditChangelist(const ParsedArgs& parsed) {
  return PrepareChange<EditChangelistParams>(parsed, "EditChangelist");
}

Result<WorkspaceCall> PrepareDeleteChangelist(const ParsedArgs& parsed) {
  return PrepareChange<DeleteChangelistParams>(parsed, "DeleteChangelist");
}

Result<WorkspaceCall> PrepareSubmitChangelist(const ParsedArgs& parsed) {
  return PrepareChange<SubmitWorkspaceCLParams>(parsed, "SubmitWorkspaceChangelist");
}

Result<WorkspaceCall> PrepareSubmitFiles(const ParsedArgs& parsed) {
  SubmitWorkspaceFilesParams params;
  // Files are gathered before the description is read, so when both are missing the refusal names
  // the files.
  params.Files = ArgLists::GatherAllFilesFromArgs(parsed);
  if (params.Files->empty()) return Refused("Missing required option: file/files");
  VSCM_ASSIGN_OR_RETURN(params.Description, ReadRequired(parsed, "description"));
  return MakeCall("SubmitWorkspaceFiles", params, true);
}

int PrintListChangelists(const VorlenResult* result, const WorkspaceShown& shown,
                         const std::vector<std::string>& tags) {
  // The cast gives null for a missing result as well as for an answer of another type, so both end
  // here with 1.
  const auto* answer = dynamic_cast<const ListChangelistsResult*>(result);
  if (answer == nullptr) {
    Console::ErrLine("Failed to list changelists.");
    return 1;
  }
  // The request's "Result: " line has already told the failure, so only the exit code is left to
  // give.
  if (answer->Code != ResultCode::Ok) return VSCM::ExitCodeFromResult(answer);
  std::set<std::string, OrdinalIgnoreCaseLess> wanted;
  for (const std::string& tag : tags) {
    // Blank tags are dropped; if nothing else was given, the set stays empty and every changelist
    // is listed.
    if (!ArgText::IsBlank(tag)) wanted.insert(Utils::ToLowerInvariant(Trim(tag)));
  }
  // Pointers into the answer, which outlives the listing.
  std::vector<const WorkspaceCL*> shown_cls;
  if (answer->ChangeLists.has_value()) {
    for (const WorkspaceCL& cl : *answer->ChangeLists) {
      if (wanted.empty() || HasAnyTag(cl.Description, wanted)) shown_cls.push_back(&cl);
    }
  }
  // Ascending ids, with the name deciding only between equal ids. Entries equal in both keep the
  // order of the answer.
  std::stable_sort(shown_cls.begin(), shown_cls.end(),
                   [](const WorkspaceCL* a, const WorkspaceCL* b) {
                     if (a->Id != b->Id) return a->Id < b->Id;
                     return CompareText(a->Name(), b->Name()) < 0;
                   });
  workspace_calls::PrintWorkspaceHeader(shown);
  // An empty listing is a success, whether the workspace has no changelists or the tags matched
  // none.
  if (shown_cls.empty()) {
    Console::OutLine("No changelists found.");
    return 0;
  }
  Console::OutLine("Changelists:");
  for (const WorkspaceCL* cl : shown_cls) {
    // The star marks the changelist with id 0. The figure after "ops:" is the size of FilesByWUID,
    // the number show-workspace-cl prints as "Files".
    Console::OutLine(std::string(cl->Id == 0 ? "* " : "  ") + cl->Name() +
                     "  ops:" + std::to_string(cl->FilesByWUID.size()) + "  " +
                     TextOr(cl->Description, "<no description>"));
  }
  return 0;
}

int PrintShowChangelist(const VorlenResult* result, const WorkspaceShown& shown,
                        bool with_operations) {
  const auto* answer = dynamic_cast<const ShowChangelistResult*>(result);
  if (answer == nullptr) {
    Console::ErrLine("Failed to retrieve changelist.");
    return 1;
  }
  if (answer->Code != ResultCode::Ok) return VSCM::ExitCodeFromResult(answer);
  // An Ok answer can still lack the changelist; that ends with 2, apart from the 1 of a failed
  // request.
  if (!answer->ChangeList.has_value()) {
    Console::ErrLine("Changelist not found.");
    return 2;
  }
  const WorkspaceCL& cl = *answer->ChangeList;
  std::string date = TextOr(cl.Date, "");
  if (date.empty()) date = cl.Timestamp != 0 ? std::to_string(cl.Timestamp) : "<none>";
  workspace_calls::PrintWorkspaceBlock(shown);
  Console::OutLine("Changelist:");
  // "Ops" comes from the answer's own count, not from the Operations list, so it does not depend
  // on that list being present.
  VSCM::PrintKeyValues("  ", {{"ID", cl.Name()},
                              {"Ops", std::to_string(answer->OperationCount)},
                              {"Files", std::to_string(cl.FilesByWUID.size())},
                              {"User", TextOr(cl.User, "<none>")},
                              {"Date", date},
                              {"Description", TextOr(cl.Description, "<no description>")}});
  if (!with_operations) return 0;
  Console::OutLine("");
  Console::OutLine("Operations:");
  std::vector<const FileOperation*> ops;
  if (answer->Operations.has_value()) {
    // Sorting pointers leaves the const answer untouched and copies no operation; Run holds the
    // answer until the printer returns.
    for (const FileOperation& op : *answer->Operations) ops.push_back(&op);
  }
  // A missing list and an empty one look the same to the user, and neither is a failure.
  if (ops.empty()) {
    Console::OutLine("  <none>");
    return 0;
  }
  // Order is by file, then operation, then SID; a nonzero comparison settles it early. For one
  // file, "add" comes before "edit" whatever their SIDs.
  std::stable_sort(ops.begin(), ops.end(), [](const FileOperation* a, const FileOperation* b) {
    if (const int c = CompareText(a->F, b->F)) return c < 0;
    if (const int c = CompareText(a->Op, b->Op)) return c < 0;
    return a->SID < b->SID;
  });
  for (const FileOperation* op : ops) {
    Console::OutLine("  " + TextOr(op->Op, "<op>") + "  " + TextOr(op->F, "<file>") + "  (" +
                     TextOr(op->Repo, "<repo>") + "/" + TextOr(op->B, "<branch>") + ")");
  }
  return 0;
}

}  // namespace vscm::workspace_cl_commands

namespace vscm {

using workspace_calls::Run;

int VSCM::ExecuteCreateChangelist(const ParsedArgs& parsed) {
  // With no printer passed, Run ends with the result's exit code and prints no listing.
  return Run(*this, parsed, workspace_cl_commands::PrepareCreateChangelist(parsed));
}

int VSCM::ExecuteListChangelists(const ParsedArgs& parsed) {
  std::vector<std::string> tags;
  const Result<workspace_calls::WorkspaceCall> call =
      workspace_cl_commands::PrepareListChangelists(parsed, &tags);
  // Capturing the tags by reference is sound because Run calls the printer before it returns,
  // while the vector still lives.
  return Run(*this, parsed, call,
             [&tags](const VorlenResult* result, const workspace_calls::WorkspaceShown& shown) {
               return workspace_cl_commands::PrintListChangelists(result, shown, tags);
             });
}

int VSCM::ExecuteShowChangelist(const ParsedArgs& parsed) {
  bool with_operations = false;
  // Prepared in a statement of its own because the lambda below copies the flag when it is
  // created. Inside one argument list the evaluation order is unspecified, and the copy could be
  // taken before the flag is set.
  const Result<workspace_calls::WorkspaceCall> call =
      workspace_cl_commands::PrepareShowChangelist(parsed, &with_operations);
  return Run(
      *this, parsed, call,
      [with_operations](const VorlenResult* result, const workspace_calls::WorkspaceShown& shown) {
        return workspace_cl_commands::PrintShowChangelist(result, shown, with_operations);
      });
}

int VSCM::ExecuteEditChangelist(const ParsedArgs& parsed) {
  return Run(*this, parsed, workspace_cl_commands::PrepareEditChangelist(parsed));
}

int VSCM::ExecuteDeleteChangelist(const ParsedArgs& parsed) {
  // A missing --clid is already a refusal inside the call, so Run ends with 2 before loading a
  // workspace.
  return Run(*this, parsed, workspace_cl_commands::PrepareDeleteChangelist(parsed));
}

int VSCM::ExecuteSubmitWorkspaceChangelist(const ParsedArgs& parsed) {
  // Submits an existing changelist by its id, whereas ExecuteSubmitWorkspaceFiles names files and
  // reads no --clid.
  return Run(*this, parsed, workspace_cl_commands::PrepareSubmitChangelist(parsed));
}

int VSCM::ExecuteSubmitWorkspaceFiles(const ParsedArgs& parsed) {
  return Run(*this, parsed, workspace_cl_commands::PrepareSubmitFiles(parsed));
}

}  // namespace vscm
