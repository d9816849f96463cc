// The history commands: history lists the submitted changelists that touched files, a directory
// or the whole workspace; show-revision shows one submitted changelist with its operations;
// undo-revision turns one into pending operations and prints what it did.
#include "cli/app/history_commands.h"

#include <algorithm>
#include <vector>

#include "cli/app/vscm.h"
#include "cli/args/arg_text.h"
#include "cli/args/list_readers.h"
#include "cli/console/console.h"
#include "foundation/text/unicode_text.h"
#include "helper/records/undo_revision_records.h"
#include "helper/records/workspace_selection_records.h"
#include "protocol/model/workspace_cl.h"

namespace vscm::history_commands {

namespace {

using ArgText::IsBlank;
using ArgText::Trim;
using workspace_calls::CompareText;
using workspace_calls::FailWithMessage;
using workspace_calls::LocalTimeOr;
using workspace_calls::MakeCall;
using workspace_calls::ParseInt32;
using workspace_calls::ReadRequired;
using workspace_calls::Refused;
using workspace_calls::TextOr;

constexpr size_t kDescriptionLimit = 140;  // characters of a description on a history line
// Used when --count is absent or blank; a given count replaces it and has no upper limit here
// beyond the 32-bit range.
constexpr int32_t kDefaultCount = 50;

// Line breaks as blanks, trimmed, and at most 140 characters followed by "…".
std::string OneLineDescription(const std::optional<std::string>& description) {
  std::string text = description.value_or("");
  // Breaks are replaced before trimming, so those at either end disappear with the blanks. A
  // "\r\n" inside the text becomes two blanks, because each character is replaced on its own.
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  text = std::string(Trim(text));
  // `at` is a byte offset that DecodeUtf8 moves past one character per turn, so the cut never
  // splits a multi-byte character. With 141 one-byte characters the loop stops at offset 140,
  // below the size, and the text is cut; with exactly 140 the offset equals the size and the text
  // stays whole.
  size_t at = 0;
  for (size_t characters = 0; at < text.size() && characters < kDescriptionLimit; ++characters) {
    Utils::DecodeUtf8(text, at);
  }
  if (at < text.size()) text = text.substr(0, at) + "\u2026";
  return text;
}

// The history of a file of several: its name, then its lines indented.
void PrintFileHistory(const GetHistoryResult::FileHistory& history) {
  Console::OutLine(TextOr(history.Name, "<file>"));
  const auto& revisions = history.Revisions;
  if (!revisions.has_value() || revisions->empty()) {
    Console::OutLine("  <no history>");
    return;
  }
  for (const auto& entry : *revisions) Console::OutLine("  " + FormatHistoryEntry(entry, true));
}

// The suffix of an operation line, with its own leading blank so that the caller can append it
// directly. With both ends it reads " move:a->b"; an end that is absent, or whose file is blank,
// shows as "<unknown>"; with neither end the result is empty.
std::string MovePart(const ChangeList::Operation& op) {
  const auto file_of = [](const auto& end) {
    return end.has_value() ? TextOr(end->File, "<unknown>") : std::string("<unknown>");
  };
  if (op.MS.has_value()) return " move:" + file_of(op.MS) + "->" + file_of(op.MD);
  if (op.MD.has_value()) return " move:<unknown>->" + file_of(op.MD);
  return "";
}

}  // namespace

Result<WorkspaceCall> PrepareHistory(const ParsedArgs& parsed, bool* file_mode) {
  std::string file, files, directory;
  // Whether an option was given is kept apart from its value: an empty --file still selects file
  // mode, and so still conflicts with --directory instead of falling back to the whole workspace.
  const bool has_file = parsed.TryGetOption("file", &file);
  const bool has_files = parsed.TryGetOption("files", &files);
  const bool directory_mode = parsed.TryGetOption("directory", &directory);
  *file_mode = has_file || has_files;
  if (*file_mode && directory_mode) return Refused("file and directory cannot both be specified.");
  GetHistoryParams params;
  params.Count = kDefaultCount;
  if (const std::optional<std::string> count = parsed.GetNonBlank("count")) {
    const std::optional<int32_t> value = ParseInt32(*count);
    // ParseInt32 accepts a sign, so "-5" and "0" parse and are refused by the range test, while
    // "+5" passes as 5.
    if (!value.has_value() || *value < 1) {
      return Refused("Invalid value for: count (expected an integer > 0)");
    }
    params.Count = *value;
  }
  // The target is checked here, before anything is loaded, like every other option.
  if (*file_mode) {
    std::vector<std::string> paths = ParsedArgs::ParseFilesArg(files, file);
    if (paths.empty()) return Refused("Missing required option: file");
    for (std::string& path : paths) path = ArgLists::ToFullPath(Trim(path));
    // A lone path from --file goes out as File; once --files is given, even a single path stays in
    // the Files list. PrintHistory therefore accepts the revisions of one file in either shape of
    // answer.
    if (paths.size() == 1 && !has_files) {
      params.File = std::move(paths.front());
    } else {
      params.Files = std::move(paths);
    }
  } else if (directory_mode) {
    if (IsBlank(directory)) return Refused("Missing required option: directory");
    params.Directory = ArgLists::ToFullPath(Trim(directory));
  }
  // With no target option, File, Files and Directory all stay unset, which is the request for the
  // whole workspace.
  return MakeCall("GetHistory", params, false);
}

Result<WorkspaceCall> PrepareShowRevision(const ParsedArgs& parsed) {
  ShowRevisionParams params;
  // The macro returns the refusal from this function when the option is absent or blank. Otherwise
  // the text goes out as typed, with no check here that it is a number.
  VSCM_ASSIGN_OR_RETURN(params.CLID, ReadRequired(parsed, "clid"));
  return MakeCall("ShowRevision", params, false);
}

Result<WorkspaceCall> PrepareUndoRevision(const ParsedArgs& parsed) {
  VSCM_ASSIGN_OR_RETURN(const std::string clid, ReadRequired(parsed, "clid"));
  // Zero is refused for the changelist to undo but accepted for --target-clid below.
  const std::optional<uint64_t> id = WorkspaceCL::TryParseId(clid);
  if (!id.has_value() || *id == 0)
    return Refused("Invalid value for: clid (expected an integer > 0)");
  UndoRevisionParams params;
  // The parsed number is written back as plain decimal text, so the helper gets one spelling
  // whatever form was typed.
  params.CLID = std::to_string(*id);
  std::string target;
  if (parsed.TryGetOption("target-clid", &target)) {
    // A target that is given but blank is refused rather than treated as absent; only leaving the
    // option out keeps TargetCLID unset.
    if (IsBlank(target) || !WorkspaceCL::TryParseId(target).has_value()) {
      return Refused("Invalid value for: target-clid (expected an integer >= 0)");
    }
    params.TargetCLID = std::string(Trim(target));
  }
  params.Description = parsed.GetNonBlank("description");
  return MakeCall("UndoRevision", params, false);
}

// Columns are separated by two blanks. An entry 42 with time 0, a blank user, branch main,
// operation edit and revision 3 gives "42  -  <user>  main  edit  r3  Fix build"; without
// `with_operation` the "edit  r3" part is left out.
std::string FormatHistoryEntry(const GetHistoryResult::HistoryEntry& entry, bool with_operation) {
  std::string line = std::to_string(entry.CLID) + "  " + LocalTimeOr(entry.TimeStamp, "-") + "  " +
                     TextOr(entry.User, "<user>") + "  " + TextOr(entry.Branch, "<branch>");
  if (with_operation) {
    line += "  " + TextOr(entry.Operation, "<op>") + "  r" + std::to_string(entry.Revision);
  }
  return line + "  " + OneLineDescription(entry.Description);
}

int PrintHistory(const VorlenResult* result, bool file_mode) {
  const auto* answer = dynamic_cast<const GetHistoryResult*>(result);
  // The general line is for no answer at all, or a successful one of another type. A failed answer
  // of another type passes on to FailWithMessage, so its own message reaches the user.
  if (answer == nullptr && (result == nullptr || result->Code == ResultCode::Ok)) {
    Console::ErrLine("Failed to retrieve history.");
    return 1;
  }
  if (answer == nullptr || answer->Code != ResultCode::Ok) return FailWithMessage(result);
  // A named empty list lets the reference below bind to either operand without copying; it has to
  // live as long as `histories` is used.
  const std::vector<GetHistoryResult::FileHistory> no_files;
  const auto& histories = answer->FileHistories.has_value() ? *answer->FileHistories : no_files;
  // Only several files need headings. A single file falls through and is printed flat, without its
  // name.
  if (file_mode && histories.size() > 1) {
    for (const auto& history : histories) PrintFileHistory(history);
    return 0;
  }
  const std::vector<GetHistoryResult::HistoryEntry> none;
  const auto* entries = answer->Entries.has_value() ? &*answer->Entries : &none;
  // Entries take precedence; the revisions of the only file history serve when Entries is empty.
  if (file_mode && entries->empty() && histories.size() == 1 &&
      histories.front().Revisions.has_value()) {
    entries = &*histories.front().Revisions;
  }
  if (entries->empty()) {
    Console::OutLine("<no history>");
    return 0;
  }
  for (const auto& entry : *entries) Console::OutLine(FormatHistoryEntry(entry, file_mode));
  return 0;
}

int PrintShowRevision(const VorlenResult* result, const WorkspaceShown& shown) {
  const auto* answer = dynamic_cast<const ShowRevisionResult*>(result);
  if (answer == nullptr) {
    Console::ErrLine("Failed to retrieve revision.");
    return 1;
  }
  if (answer->Code != ResultCode::Ok) return FailWithMessage(answer);
  // A successful answer can still lack the revision; that case gives exit code 2, unlike the 1 for
  // no usable answer.
  if (!answer->Revision.has_value()) {
    Console::ErrLine("Revision not found.");
    return 2;
  }
  const ChangeList& cl = *answer->Revision;
  workspace_calls::PrintWorkspaceBlock(shown);
  Console::OutLine("Revision:");
  VSCM::PrintKeyValues("  ", {{"ID", std::to_string(cl.Id)},
                              {"Repository", TextOr(cl.R.ToOptional(), "<repo>")},
                              {"Branch", TextOr(cl.B.ToOptional(), "<branch>")},
                              {"User", TextOr(cl.U.ToOptional(), "<user>")},
                              {"Workspace", TextOr(cl.W.ToOptional(), "<workspace>")},
                              {"Timestamp", LocalTimeOr(cl.T, "<unknown-time>")},
                              {"Operations", std::to_string(answer->OperationCount)},
                              {"Description", TextOr(cl.D, "<no description>")}});
  Console::OutLine("");
  Console::OutLine("Operations:");
  // Pointers into the answer allow sorting without copying operations or changing the const
  // result; they are valid while the caller holds it.
  std::vector<const ChangeList::Operation*> ops;
  if (answer->Operations.has_value()) {
    for (const ChangeList::Operation& op : *answer->Operations) ops.push_back(&op);
  }
  if (ops.empty()) {
    Console::OutLine("  <none>");
    return 0;
  }
  // Sorted by file, then operation, both ignoring case, then revision. A comparison of 0 falls
  // through to the next key, so "A.cpp" add r5 comes before "a.cpp" edit r2. Full ties keep the
  // answer's order.
  std::stable_sort(ops.begin(), ops.end(), [](const auto* a, const auto* b) {
    if (const int c = CompareText(a->F, b->F)) return c < 0;
    if (const int c = CompareText(a->Op.ToOptional(), b->Op.ToOptional())) return c < 0;
    return a->R < b->R;
  });
  for (const ChangeList::Operation* op : ops) {
    std::string line = "  " + TextOr(op->Op.ToOptional(), "<op>") + "  " + TextOr(op->F, "<file>");
    // Revision 0 and sizes of 0 or less are left out, giving for example "  edit  a.cpp r3
    // size:120".
    if (op->R != 0) line += " r" + std::to_string(op->R);
    if (op->FS > 0) line += " size:" + std::to_string(op->FS);
    Console::OutLine(line + MovePart(*op));
  }
  return 0;
}

int PrintUndoRevision(const VorlenResult* result) {
  const auto* answer = dynamic_cast<const UndoRevisionResult*>(result);
  if (answer == nullptr) {
    Console::ErrLine("Failed to undo revision.");
    return 1;
  }
  if (answer->Code != ResultCode::Ok) return FailWithMessage(answer);
  Console::OutLine("Undo Revision:");
  VSCM::PrintKeyValues(
      "  ", {{"Source CLID", std::to_string(answer->SourceCLID)},
             {"Target Workspace CL",
              answer->TargetCLID != 0 ? WorkspaceCL::FormatId(answer->TargetCLID) : "<unknown>"},
             {"Applied", std::to_string(answer->AppliedCount)},
             {"Skipped", std::to_string(answer->SkippedCount)},
             {"Merge session items", std::to_string(answer->MergeSessionItemCount)}});
  if (answer->MergeSession.has_value()) {
    // Printed outside PrintKeyValues, so the label carries its own indent and padding.
    Console::OutLine("  Merge session ID    : " + answer->MergeSession->SessionId.ToString());
  }
  std::vector<const UndoRevisionEntry*> skipped;
  if (answer->Entries.has_value()) {
    for (const UndoRevisionEntry& entry : *answer->Entries) {
      // Entries that need a merge session are not listed as skipped; they were not applied either,
      // but carry their own flag.
      if (!entry.Applied && !entry.RequiresMergeSession) skipped.push_back(&entry);
    }
  }
  // Skipped entries do not change the exit code: the command gives 0 with or without them.
  if (skipped.empty()) return 0;
  Console::OutLine("");
  Console::OutLine("Skipped Entries:");
  for (const UndoRevisionEntry* entry : skipped) {
    Console::OutLine("  " + TextOr(entry->Operation, "<op>") + "  " +
                     TextOr(entry->File, "<file>") +
                     "  reason: " + TextOr(entry->Reason, "<no reason>"));
  }
  return 0;
}

}  // namespace vscm::history_commands

namespace vscm {

using workspace_calls::Run;
using workspace_calls::WorkspaceShown;

int VSCM::ExecuteHistory(const ParsedArgs& parsed) {
  bool file_mode = false;
  // This must be a statement of its own before Run: the lambda copies `file_mode` when it is
  // created, so PrepareHistory has to have set it by then.
  const Result<workspace_calls::WorkspaceCall> call =
      history_commands::PrepareHistory(parsed, &file_mode);
  return Run(*this, parsed, call, [file_mode](const VorlenResult* result, const WorkspaceShown&) {
    return history_commands::PrintHistory(result, file_mode);
  });
}

int VSCM::ExecuteShowRevision(const ParsedArgs& parsed) {
  return Run(*this, parsed, history_commands::PrepareShowRevision(parsed),
             &history_commands::PrintShowRevision);
}

int VSCM::ExecuteUndoRevision(const ParsedArgs& parsed) {
  return Run(*this, parsed, history_commands::PrepareUndoRevision(parsed),
             [](const VorlenResult* result, const WorkspaceShown&) {
               return history_commands::PrintUndoRevision(result);
             });
}

}  // namespace vscm
