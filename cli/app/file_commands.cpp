// The file-operation commands: add, edit, delete, move and revert record or drop pending
// operations and print nothing of their own (the "Result: " line and the exit code tell the
// outcome); list-ops lists the active operations the workspace knows of, its own and others'.
#include "cli/app/file_commands.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli/app/vscm.h"
#include "cli/args/arg_text.h"
#include "cli/args/list_readers.h"
#include "cli/console/console.h"
#include "helper/records/change_list_records.h"
#include "helper/records/file_command_records.h"

namespace vscm::file_commands {

namespace {

using ArgText::IsBlank;
using workspace_calls::CompareText;
using workspace_calls::MakeCall;
using workspace_calls::ReadBool;
using workspace_calls::ReadChangelistId;
using workspace_calls::Refused;
using workspace_calls::TextOr;

// Files and directories stay apart from the options to the call, since the parameter records have
// a separate field for each.
struct Sources {
  std::vector<std::string> files;
  std::vector<std::string> directories;
};

// Does not object to an empty outcome; ReadSources and PrepareMove each apply their own rule on
// how many sources are needed.
Sources GatherSources(const ParsedArgs& parsed) {
  return Sources{ArgLists::GatherAllFilesFromArgs(parsed),
                 ArgLists::GatherAllDirectoriesFromArgs(parsed)};
}

// The sources of add, edit, delete and revert: at least one file or directory.
Result<Sources> ReadSources(const ParsedArgs& parsed) {
  Sources sources = GatherSources(parsed);
  // One kind is enough: a directory without files passes, and so does a file without directories.
  if (sources.files.empty() && sources.directories.empty()) {
    return Refused("Missing required option: file/files/directory");
  }
  return sources;
}

// add, edit and delete: the sources, edit's --lock, then the changelist.
template <class Params>
Result<WorkspaceCall> PrepareMarking(const ParsedArgs& parsed, std::string command,
                                     bool reconcile_first) {
  // Each reading step returns at once with its refusal, so the order of the steps is the order in
  // which problems are reported: sources, lock, changelist. The sources are moved into the record
  // after the last step that can refuse.
  Params params;
  VSCM_ASSIGN_OR_RETURN(Sources sources, ReadSources(parsed));
  // Decided at compile time, so a record without a Lock field still compiles with this template.
  if constexpr (requires { params.Lock; }) {
    VSCM_ASSIGN_OR_RETURN(params.Lock, ReadBool(parsed, "lock", false));
  }
  VSCM_ASSIGN_OR_RETURN(params.CLID, ReadChangelistId(parsed));
  params.Files = std::move(sources.files);
  params.Directories = std::move(sources.directories);
  return MakeCall(std::move(command), params, true, reconcile_first);
}

}  // namespace

// The true is reconcile_first, which is handed on to MakeCall; edit and delete pass false.
Result<WorkspaceCall> PrepareMarkForAdd(const ParsedArgs& parsed) {
  return PrepareMarking<MarkForAddParams>(parsed, "MarkForAdd", true);
}

Result<WorkspaceCall> PrepareMarkForEdit(const ParsedArgs& parsed) {
  return PrepareMarking<MarkForEditParams>(parsed, "MarkForEdit", false);
}

Result<WorkspaceCall> PrepareMarkForDelete(const ParsedArgs& parsed) {
  return PrepareMarking<MarkForDeleteParams>(parsed, "MarkForDelete", false);
}

Result<WorkspaceCall> PrepareMove(const ParsedArgs& parsed) {
  Sources sources = GatherSources(parsed);
  // The two counts are added, so one file together with one directory makes 2 and is refused, as
  // is no source at all. From here on exactly one of the lists holds exactly one entry.
  if (sources.files.size() + sources.directories.size() != 1) {
    return Refused("Move requires exactly one source --file or --directory option.");
  }
  std::string destination;
  // An option that is present but blank is refused with the same text as a missing one.
  if (!parsed.TryGetOption("destination", &destination) || IsBlank(destination)) {
    return Refused("Missing required option: destination");
  }
  MoveParams params;
  VSCM_ASSIGN_OR_RETURN(params.CLID, ReadChangelistId(parsed));
  params.Files = std::move(sources.files);
  params.Directories = std::move(sources.directories);
  // Converted here, on the command's side, so the helper is sent the outcome of ToFullPath and not
  // the text as typed.
  params.Destination = ArgLists::ToFullPath(destination);
  return MakeCall("Move", params, true, true);
}

// Reads no changelist, unlike the marking commands; the sources and --unchanged are all it takes
// from the options.
Result<WorkspaceCall> PrepareRevert(const ParsedArgs& parsed) {
  RevertParams params;
  VSCM_ASSIGN_OR_RETURN(Sources sources, ReadSources(parsed));
  VSCM_ASSIGN_OR_RETURN(params.UnchangedOnly, ReadBool(parsed, "unchanged", false));
  params.Files = std::move(sources.files);
  params.Directories = std::move(sources.directories);
  return MakeCall("Revert", params, true);
}

Result<WorkspaceCall> PrepareListOps(const ParsedArgs& parsed) {
  ListOpsParams params;
  const std::optional<std::string> user = parsed.GetNonBlank("user");
  const std::optional<std::string> users = parsed.GetNonBlank("users");
  // Both options add up: "--user ann --users bob,cy" gives "ann,bob,cy". With one of them its text
  // is used alone, and with neither Users has no value.
  if (user && users) {
    params.Users = *user + "," + *users;
  } else {
    params.Users = user ? user : users;
  }
  params.FileContains = parsed.GetNonBlank("contains");
  // The fallback is true here, while --lock and --unchanged fall back to false.
  VSCM_ASSIGN_OR_RETURN(params.Refresh, ReadBool(parsed, "refresh", true));
  return MakeCall("ListOps", params, false);
}

// A missing answer or one of another type gives exit code 1, and a failed answer gives the code
// made from its result. An empty listing counts as success.
int PrintListOps(const VorlenResult* result, const WorkspaceShown& shown) {
  const auto* answer = dynamic_cast<const ListOpsResult*>(result);
  if (answer == nullptr) {
    Console::ErrLine("Failed to list operations.");
    return 1;
  }
  if (answer->Code != ResultCode::Ok) return VSCM::ExitCodeFromResult(answer);
  workspace_calls::PrintWorkspaceHeader(shown);
  // Pointers into the answer, which outlives the listing.
  std::vector<const UEFileOperation*> ops;
  if (answer->Operations.has_value()) {
    for (const UEFileOperation& op : *answer->Operations) ops.push_back(&op);
  }
  // Either sign of emptiness is enough: a count of 0, or no records in the answer.
  if (answer->OperationCount == 0 || ops.empty()) {
    Console::OutLine("No active operations found.");
    return 0;
  }
  // Sorts the pointers, so the const answer is neither copied nor changed. The order is file, then
  // operation, then user, and full ties keep the answer's order.
  std::stable_sort(ops.begin(), ops.end(), [](const UEFileOperation* a, const UEFileOperation* b) {
    if (const int c = CompareText(a->F, b->F)) return c < 0;
    if (const int c = CompareText(a->Op, b->Op)) return c < 0;
    return CompareText(a->U, b->U) < 0;
  });
  Console::OutLine("Operations:");
  for (const UEFileOperation* op : ops) {
    // A missing field is replaced by its bracketed word, so a line keeps its shape: "  edit
    // src/a.cpp  user:ann  (game/main)" becomes "  edit  src/a.cpp  user:<user>  (game/main)"
    // without a user.
    Console::OutLine("  " + TextOr(op->Op, "<op>") + "  " + TextOr(op->F, "<file>") +
                     "  user:" + TextOr(op->U, "<user>") + "  (" + TextOr(op->Repo, "<repo>") +
                     "/" + TextOr(op->B, "<branch>") + ")");
  }
  return 0;
}

}  // namespace vscm::file_commands

namespace vscm {

using workspace_calls::Run;

// The Result is passed to Run unopened, so a refusal from the Prepare function travels the same
// road as a finished call. The handlers below do likewise.
int VSCM::ExecuteMarkForAdd(const ParsedArgs& parsed) {
  return Run(*this, parsed, file_commands::PrepareMarkForAdd(parsed));
}

int VSCM::ExecuteMarkForEdit(const ParsedArgs& parsed) {
  return Run(*this, parsed, file_commands::PrepareMarkForEdit(parsed));
}

int VSCM::ExecuteMarkForDelete(const ParsedArgs& parsed) {
  return Run(*this, parsed, file_commands::PrepareMarkForDelete(parsed));
}

int VSCM::ExecuteMove(const ParsedArgs& parsed) {
  return Run(*this, parsed, file_commands::PrepareMove(parsed));
}

int VSCM::ExecuteRevert(const ParsedArgs& parsed) {
  return Run(*this, parsed, file_commands::PrepareRevert(parsed));
}

// Hands Run a printer as well, because this command's answer has records to show.
int VSCM::ExecuteListOps(const ParsedArgs& parsed) {
  return Run(*this, parsed, file_commands::PrepareListOps(parsed), &file_commands::PrintListOps);
}

}  // namespace vscm
