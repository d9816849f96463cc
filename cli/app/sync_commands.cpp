// The commands that bring a workspace up to date: refresh (new changelists and operations from
// the server), reconcile (the disk against the workspace's records), clean-workspace (local
// changes discarded, forced to a revision) and sync (files brought to a revision). Each checks
// its options before anything is loaded, runs one helper command with the progress display, and
// unloads again.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/internal/command_lines.h"
#include "cli/app/vscm.h"
#include "cli/args/list_readers.h"
#include "cli/workspace/workspace_session.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/file_command_records.h"
#include "helper/records/workspace_selection_records.h"
#include "protocol/client/workspace_description_files.h"
#include "protocol/model/workspace_cl.h"

namespace vscm {

namespace {

using command_lines::Fail;
using command_lines::Given;
using command_lines::IsSkippedEntry;
using command_lines::PrintSkippedEntries;
using command_lines::ReadBool;
using command_lines::UnloadAtExit;
using command_lines::Usage;

// --clid as the trimmed text the helper takes ("0", the latest revision, when absent or blank);
// the exit code of an id that is not an unsigned integer.
std::optional<int> ReadChangelistId(const ParsedArgs& parsed, std::string* clid) {
  *clid = std::string(ArgText::Trim(parsed.GetNonBlank("clid").value_or("0")));
  // The check runs on the trimmed text that the caller sends on, so " 12 " is checked and sent as
  // "12".
  if (!WorkspaceCL::TryParseId(*clid)) {
    return Usage("Invalid value for: clid (expected an integer >= 0)");
  }
  return std::nullopt;
}

// --directory: one directory, or a JSON list in brackets or braces. Relative ones are the
// helper's to read against the workspace root.
std::optional<int> ReadSyncDirectories(const ParsedArgs& parsed,
                                       std::vector<std::string>* directories) {
  const std::optional<std::string> given = parsed.GetNonBlank("directory");
  // An absent or blank option is no error and leaves the list empty.
  if (!given) return std::nullopt;
  const std::string_view trimmed = ArgText::Trim(*given);
  const ArgLists::BracketedList list = ArgLists::ReadBracketedList(trimmed);
  if (!list.bracketed) {
    directories->emplace_back(trimmed);
    return std::nullopt;
  }
  // Bracketed text that cannot be read as a list is refused here instead of being taken as a
  // directory name.
  if (!list.elements) {
    return Usage("Invalid value for: directory (expected a path or JSON list of paths)");
  }
  // Blank elements are dropped and the others are kept exactly as written, without the trimming
  // that a single path gets: ["a", " ", "b "] gives "a" and "b ".
  for (const std::string& e : *list.elements) {
    if (!ArgText::IsBlank(e)) directories->push_back(e);
  }
  return std::nullopt;
}

// --destination as an absolute path; none without the key.
std::optional<int> ReadDestination(const ParsedArgs& parsed,
                                   std::optional<std::string>* destination) {
  std::string value;
  // A key given with a blank value is an error here, unlike --clid and --directory, where blank
  // counts as absent.
  if (!Given(parsed, "destination", &value)) return std::nullopt;
  if (ArgText::IsBlank(value))
    return Usage("Invalid value for: destination (expected a non-empty path)");
  const std::string full = ArgLists::ToFullPath(ArgText::Trim(value));
  // The empty test has to come first, because front() on an empty string is undefined.
  if (full.empty() || full.front() != '/') {
    return Usage("Invalid value for: destination (expected a valid path)");
  }
  *destination = full;
  return std::nullopt;
}

// The reconcile categories in their order, with the tag each file shows.
struct Category {
  // The pointer to member lets one loop test any category with file.*flag, both when files are
  // picked and when they are counted.
  const char* option;
  bool ReconcileStatusResult::FileStatus::*flag;
  const char* summary;
};
// The index of an entry here is also its index in the selected array of ExecuteReconcile, and the
// summary lines follow this order. A new category needs its own line in Tags too.
constexpr Category kCategories[] = {
    {"modified", &ReconcileStatusResult::FileStatus::Modified, "Modified"},
    {"missing", &ReconcileStatusResult::FileStatus::Missing, "Missing"},
    {"extra", &ReconcileStatusResult::FileStatus::Extra, "Extra"},
    {"notlatest", &ReconcileStatusResult::FileStatus::NotLatest, "Not latest"},
};

// Shows each flag that is set, whether or not its category was selected. A modified file at
// revision 3 of 5 gives "modified, not-latest #3/5".
std::string Tags(const ReconcileStatusResult::FileStatus& file) {
  std::vector<std::string> tags;
  if (file.Modified) tags.emplace_back("modified");
  if (file.Missing) tags.emplace_back("missing");
  if (file.Extra) tags.emplace_back("extra");
  if (file.NotLatest) {
    tags.push_back("not-latest #" + std::to_string(file.CurrentRevision) + "/" +
                   std::to_string(file.LatestRevision));
  }
  std::string text;
  for (const std::string& tag : tags) text += (text.empty() ? "" : ", ") + tag;
  return text;
}

}  // namespace

int VSCM::ExecuteRefreshWorkspace(const ParsedArgs& parsed) {
  WorkspaceHelper* helper = nullptr;
  std::string name;
  // Declared before the load so that its destructor runs on both returns, the one after a failed
  // load included.
  UnloadAtExit unload(*this);
  if (const int code = EnsureWorkspaceLoaded(parsed, &helper, &name, false, false)) return code;
  return ExitCodeFromResult(
      ProcessWorkspaceRequestWithStatus(helper, "RefreshWorkspace", RefreshWorkspaceParams())
          .get());
}

int VSCM::ExecuteCleanWorkspace(const ParsedArgs& parsed) {
  CleanWorkspaceParams params;
  std::string clid;
  // Checked before the guard and the load, so a bad id costs no workspace load.
  if (auto code = ReadChangelistId(parsed, &clid)) return *code;
  params.CLID = clid;
  WorkspaceHelper* helper = nullptr;
  std::string name;
  UnloadAtExit unload(*this);
  if (const int code = EnsureWorkspaceLoaded(parsed, &helper, &name, false, false)) return code;
  return ExitCodeFromResult(
      ProcessWorkspaceRequestWithStatus(helper, "CleanWorkspace", params).get());
}

int VSCM::ExecuteSync(const ParsedArgs& parsed) {
  SyncToRevisionParams params;
  // All options are read into params first, and the workspace is loaded only once they have
  // passed.
  params.Files = ArgLists::GatherAllFilesFromArgs(parsed);
  std::vector<std::string> directories;
  if (auto code = ReadSyncDirectories(parsed, &directories)) return *code;
  params.Directories = std::move(directories);
  std::string clid;
  if (auto code = ReadChangelistId(parsed, &clid)) return *code;
  params.CLID = clid;
  if (auto code = ReadBool(parsed, "force", false, &params.Force)) return *code;
  if (auto code = ReadBool(parsed, "clfiles", false, &params.SyncOnlyFilesFromChangeList)) {
    return *code;
  }
  // ReadChangelistId gives "0" for an absent id as well as a typed 0, so this one test refuses
  // both: without a changelist there is no file list to restrict the sync to.
  if (params.SyncOnlyFilesFromChangeList && clid == "0") {
    return Usage("Invalid value for: clid (required when clfiles is true)");
  }
  if (auto code = ReadDestination(parsed, &params.DestinationPath)) return *code;
  params.SyncCurrent = false;

  WorkspaceHelper* helper = nullptr;
  std::string name;
  UnloadAtExit unload(*this);
  if (const int code = EnsureWorkspaceLoaded(parsed, &helper, &name, false, false)) return code;
  return ExitCodeFromResult(ProcessWorkspaceRequestWithStatus(helper, "Sync", params).get());
}

int VSCM::ExecuteReconcile(const ParsedArgs& parsed) {
  // Decides the default of the categories that are not given. With no category option all four
  // default to true; with "--missing true" alone the other three default to false.
  const bool any_given =
      std::any_of(std::begin(kCategories), std::end(kCategories),
                  [&parsed](const Category& c) { return Given(parsed, c.option); });
  bool selected[std::size(kCategories)] = {};
  for (size_t i = 0; i < std::size(kCategories); ++i) {
    if (auto code = ReadBool(parsed, kCategories[i].option, !any_given, &selected[i])) {
      return *code;
    }
  }
  bool summary = true;
  if (auto code = ReadBool(parsed, "summary", true, &summary)) return *code;
  // Reached for example by "--extra false" alone: one category is given, so the other three
  // default to false and nothing is left to show.
  if (std::none_of(std::begin(selected), std::end(selected), [](bool s) { return s; })) {
    return Usage(
        "Invalid filter selection: at least one of modified, missing, extra, or notlatest must "
        "be true.");
  }

  WorkspaceHelper* helper = nullptr;
  std::string name;
  std::shared_ptr<const ReconcileStatusResult> result;
  {
    // The inner block ends the guard's life before the printing starts. The result outlives it
    // because the shared pointer is declared outside.
    UnloadAtExit unload(*this);
    if (const int code = EnsureWorkspaceLoaded(parsed, &helper, &name, false, false)) return code;
    result = std::dynamic_pointer_cast<const ReconcileStatusResult>(
        ProcessWorkspaceRequestWithStatus(helper, "ReconcileStatus", ReconcileStatusParams()));
  }
  // The cast gives null both for a missing result and for a result of another type, so either one
  // ends here.
  if (result == nullptr) return Fail("Failed to reconcile workspace.");
  if (result->Code != ResultCode::Ok) return ExitCodeFromResult(result.get());

  // Used only for the path in the heading; without a description or a path the line shows the name
  // alone.
  const std::optional<WorkspaceDesc> desc = Utils::GetWorkspaceDescription(name);
  std::string line = "Workspace: " + name;
  if (desc && desc->WorkspacePath && !ArgText::IsBlank(*desc->WorkspacePath)) {
    line += "  (" + *desc->WorkspacePath + ")";
  }
  Console::OutLine(line);

  // These point into result->Files, so result must stay alive and its list unchanged until the
  // summary is printed.
  std::vector<const ReconcileStatusResult::FileStatus*> files;
  if (result->Files) {
    for (const auto& file : *result->Files) {
      if (IsSkippedEntry(file)) continue;  // listed on their own below
      for (size_t i = 0; i < std::size(kCategories); ++i) {
        if (selected[i] && file.*kCategories[i].flag) {
          files.push_back(&file);
          // Stops at the first selected category that matches, so a file with several flags is
          // listed and counted once.
          break;
        }
      }
    }
  }
  // Files whose names differ only in case compare equal and keep the order of the result; an entry
  // without a name sorts as empty text, ahead of the named ones.
  std::stable_sort(files.begin(), files.end(), [](const auto* a, const auto* b) {
    return ArgText::IgnoreCaseLess()(a->File.value_or(""), b->File.value_or(""));
  });
  // Finding nothing is a success, and the skipped entries are still printed so that they don't go
  // unnoticed.
  if (files.empty()) {
    Console::OutLine("No matching files found.");
    PrintSkippedEntries(*result);
    return 0;
  }
  Console::OutLine("Files:");
  for (const auto* file : files) {
    const std::string shown = file->File && !ArgText::IsBlank(*file->File) ? *file->File : "<file>";
    Console::OutLine("  " + shown + "  [" + Tags(*file) + "]");
  }
  PrintSkippedEntries(*result);
  if (summary) {
    Console::OutLine("Summary:");
    Console::OutLine("  Files: " + std::to_string(files.size()));
    for (const Category& c : kCategories) {
      // Counts flags among the listed files, so the categories can add up to more than Files, and
      // one that was not selected can be above zero. With only modified selected, a single file
      // that is modified and not latest gives Files 1, Modified 1 and Not latest 1.
      const auto count = std::count_if(files.begin(), files.end(),
                                       [&c](const auto* file) { return file->*c.flag; });
      Console::OutLine(std::string("  ") + c.summary + ": " + std::to_string(count));
    }
    if (result->SkippedLinkCount > 0) {
      Console::OutLine("  Skipped links: " + std::to_string(result->SkippedLinkCount));
    }
    if (result->CaseOnlyTwinCount > 0) {
      Console::OutLine("  Case-only twins: " + std::to_string(result->CaseOnlyTwinCount));
    }
  }
  return 0;
}

}  // namespace vscm
