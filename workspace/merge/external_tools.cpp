/*
 * Turns the compare and merge requests into runs of the user's own programs and brings an accepted
 * merge back into the workspace. Both kinds of request empty the temporary folder first and then
 * pull the revisions they need into it, so that order must stay. A merge goes through
 * TryPrepareMergeCommand and TryRunMergeCommand, once for the automatic tool and, if that settles
 * nothing, again for the interactive one; the output path is then written into the request.
 * AcceptMergeResult takes such a path later, so a result in the temporary folder has to be
 * accepted before another compare or merge empties it. AcceptMergeResult and ForceRevisionOnFile
 * share UpdateFileState, which keeps the index and the list of outdated files in step.
 */
#include "workspace/merge/external_tools.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "foundation/crypto/uid.h"
#include "foundation/files/file_utils.h"
#include "foundation/text/text.h"
#include "foundation/threading/child_process.h"
#include "workspace/engine/workspace.h"
#include "workspace/merge/external_tool_command.h"
#include "workspace/stashes/workspace_stashes.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using ResultPtr = std::shared_ptr<const VorlenResult>;

ResultPtr MakeResult(ResultCode code) { return std::make_shared<const VorlenResult>(code); }

// True for a missing text, an empty one and one of white space alone; the empty text passes
// because all_of is true for an empty range.
bool Blank(const std::optional<std::string>& text) {
  // The character is taken as unsigned because isspace is undefined for negative values, which
  // bytes of UTF-8 text can have as plain char.
  return !text || std::all_of(text->begin(), text->end(),
                              [](unsigned char c) { return std::isspace(c) != 0; });
}

// Extensions compare without regard to letter case, with the culture-independent rules.
std::string LowerExtension(const std::optional<std::string>& path) {
  // Takes the last extension with its dot: "A.TXT" ends as ".txt" and "a.tar.gz" as ".gz". A
  // missing path or a name without a dot gives "", so two such paths count as equal.
  std::string ext = fs::path(path.value_or("")).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// False for an empty path and for a folder. The error_code form keeps a path that cannot be
// examined from throwing; it counts as no file.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

std::string FileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

// --- Preparing the files ------------------------------------------------------------------

ResultCode ExternalTools::PullRevisionToTemporaryFolder(const std::string& workspace_path,
                                                        uint32_t revision, Request& request,
                                                        std::string& path) {
  // The link decides which repository holds the file and how its workspace name maps to a
  // repository name.
  RepositoryLink* link = services_.engine.GetRepositoryLinkForWorkspacePath(workspace_path);
  if (link == nullptr) return ResultCode::InvalidParameters;
  const std::string repository_name = link->WorkspaceNameToRepositoryName(workspace_path);
  // The emptiness test comes before front(), and the leading "/" is required because substr(1)
  // below drops the first character as that slash.
  if (repository_name.empty() || repository_name.front() != '/') {
    return ResultCode::InvalidParameters;
  }
  std::vector<RequestPullFilesRequest::File> files;
  files.push_back({repository_name, Utils::GenerateUID(repository_name), revision});
  // A null result is treated like Ok and goes on. The pull does not tell where the file went, so
  // the path is worked out below and the caller tests for the file.
  ResultPtr pulled =
      services_.engine.PullFiles(*link, files, request, /*to_temporary_folder=*/true, std::nullopt);
  if (pulled && pulled->Code != ResultCode::Ok) return pulled->Code;
  // Where the temporary pull put it: the link's folder, the repository name, "." revision,
  // then the file's own name.
  std::string link_path = link->WorkspacePath();
  while (!link_path.empty() && link_path.front() == '/') link_path.erase(0, 1);
  // With the link folder "/lib", the repository name "/src/a.cpp" and revision 7 this gives
  // "lib/src/a.cpp.7/a.cpp". The revision is in the folder name, so two revisions of one file do
  // not collide and the file keeps its extension, which a tool may go by.
  const std::string relative = (link_path.empty() ? "" : link_path + "/") +
                               repository_name.substr(1) + "." + std::to_string(revision) + "/" +
                               FileNameOf(repository_name);
  // `path` is set only after the join succeeds, so a failed call leaves the caller's text as it
  // was.
  auto joined = Utils::JoinPathUnderRoot(services_.engine.Paths().TempFolder, relative);
  if (!joined.ok()) return ResultCode::InvalidParameters;
  path = joined->string();
  return ResultCode::Ok;
}

// Picks the source by its kind and fills both outputs. The blank test here also covers the stash
// branch, which reads *source.Path without testing it again.
ResultCode ExternalTools::PrepareCompareAgainstFile(const CompareSource& source, Request& request,
                                                    std::string& path, std::string& description) {
  if (Blank(source.Path)) return ResultCode::InvalidParameters;
  switch (source.Kind) {
    // A local file is used where it lies, without a copy. Whether it exists is not tested here;
    // CompareAgainst does that for both sides together.
    case CompareSource::kLocalFile:
      path = *source.Path;
      description = *source.Path;
      return ResultCode::Ok;
    case CompareSource::kRepositoryRevision: {
      ResultCode code = PullRevisionToTemporaryFolder(*source.Path, source.Revision, request, path);
      if (code != ResultCode::Ok) return code;
      // Revision 7 of "/src/a.cpp" is described as "a.cpp#7", since the temporary path would tell
      // the user little.
      description = FileNameOf(*source.Path) + "#" + std::to_string(source.Revision);
      return ResultCode::Ok;
    }
    case CompareSource::kStashRevision:
    case CompareSource::kChangeListRevision:
      return PrepareStashCompareFile(source, path, description);
    default:
      return ResultCode::InvalidParameters;
  }
}

// Checks that the chosen revision belongs to the stash and holds content for the file before any
// download, then finds the stash folder and builds the path in it. The caller must have ruled out
// a blank source.Path.
ResultCode ExternalTools::PrepareStashCompareFile(const CompareSource& source, std::string& path,
                                                  std::string& description) {
  if (!source.Stash || Blank(source.Stash->GUID)) return ResultCode::InvalidParameters;
  const StashChangeList& stash = *source.Stash;
  // Without a StashRevision the stash stands for its own newest revision, and the checks below
  // then run on the stash itself.
  const StashChangeList& revision = source.StashRevision ? *source.StashRevision : stash;
  // The GUID is tested for blank first because the membership test dereferences it.
  if (Blank(revision.GUID) || !stash.DoesContainRevision(*revision.GUID)) {
    return ResultCode::InvalidParameters;
  }
  const bool changelist_revision = source.Kind == CompareSource::kChangeListRevision;
  if (changelist_revision && !revision.IsChangeListRevision) return ResultCode::InvalidParameters;
  const auto& ops = revision.StashOperations;
  // Only an "add" or "edit" of exactly this file name counts as content to compare. A revision
  // without operations, or with another kind of operation for the file, ends as InvalidParameters.
  const bool has_content =
      ops && std::any_of(ops->begin(), ops->end(), [&](const StashChangeList::Operation& op) {
        return op.WorkspaceFile == source.Path && (op.Op == "add" || op.Op == "edit");
      });
  if (!has_content) return ResultCode::InvalidParameters;

  std::optional<std::string> folder;
  // A local stash is read from its own folder; any other one is pulled from the server before its
  // folder is asked for.
  if (stash.IsLocal) {
    folder = services_.engine.GetPathToLocalStash(revision);
  } else {
    // The revision's files come down first; the folder stays for later compares.
    RequestRetrieveStash retrieval;
    retrieval.Stash = stash;
    retrieval.Revision = revision;
    retrieval.IsLocal = false;
    // A failed pull passes its own code on, so the caller can tell it from the InvalidParameters
    // of the checks.
    if (VorlenResult pulled = services_.engine.PullStashFilesFromServer(retrieval);
        !pulled.IsOk()) {
      return pulled.Code;
    }
    folder = services_.engine.GetPathToRemoteStashOnLocalDisk(revision);
  }
  if (!folder) return ResultCode::InvalidParameters;
  // The stashed name is joined under the stash folder only when it stays below it.
  Result<fs::path> file = StashedFilePath(*folder, source.Path);
  if (!file.ok()) return ResultCode::InvalidParameters;
  path = file->string();

  // Revisions count from 1, the oldest; the stash itself is the newest.
  int32_t number = stash.NumRevisions();
  if (stash.PreviousRevisions) {
    for (size_t i = 0; i < stash.PreviousRevisions->size(); ++i) {
      // With two previous revisions, index 0 is number 1 and index 1 is number 2. The second
      // condition keeps NumRevisions() for the stash itself, even if its GUID were also in the
      // list.
      if ((*stash.PreviousRevisions)[i].GUID == revision.GUID && revision.GUID != stash.GUID) {
        number = static_cast<int32_t>(i) + 1;
        break;
      }
    }
  }
  // A stash named "layout" at revision 2 gives "stash layout#2 /src/a.cpp"; a stash without a name
  // leaves that place empty.
  description = std::string(changelist_revision ? "changelist revision" : "stash") + " " +
                stash.Name().value_or("") + "#" + std::to_string(number) + " " + *source.Path;
  return ResultCode::Ok;
}

// Creates the folder but not the file: the caller copies the seed to the returned path. Gives
// nothing when the folder cannot be made.
std::optional<std::string> ExternalTools::NewMergeOutputPath() const {
  std::error_code ec;
  // The error is not looked at here, because a missing temporary folder makes mkdtemp below fail.
  fs::create_directories(services_.engine.Paths().TempFolder, ec);
  // A folder of our own (0700, a name nobody can guess) so that no other user can place a file
  // where the merge output goes.
  std::string folder = services_.engine.Paths().TempFolder + "/mergeXXXXXX";
  // mkdtemp replaces the six X characters in place, so `folder` must be a writable string and
  // holds the real name afterwards.
  if (mkdtemp(folder.data()) == nullptr) return std::nullopt;
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  // gmtime_r writes into the local `utc`, whereas gmtime would share one static buffer between
  // threads.
  gmtime_r(&t, &utc);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // The numbers are not padded: 09:05:07.042 UTC gives "merge95742.tmp". Different times can give
  // the same name, so uniqueness rests on the folder, not on this name.
  return folder + "/merge" + std::to_string(utc.tm_hour) + std::to_string(utc.tm_min) +
         std::to_string(utc.tm_sec) + std::to_string(ms) + ".tmp";
}

// --- Compare ------------------------------------------------------------------------------

ResultPtr ExternalTools::CompareAgainst(RequestCompareAgainst& request) {
  // Must come before the sides are prepared, or it would remove the revisions just pulled. Files
  // of an earlier compare go here too, since nothing waits for that program to end.
  services_.clear_temporary_files();
  if (!request.Tool || LowerExtension(request.File1.Path) != LowerExtension(request.File2.Path)) {
    return MakeResult(ResultCode::InvalidParameters);
  }
  std::string file1, desc1, file2, desc2;
  // The first side that cannot be prepared ends the request with its own code; the second is then
  // not pulled.
  if (ResultCode c = PrepareCompareAgainstFile(request.File1, request, file1, desc1);
      c != ResultCode::Ok) {
    return MakeResult(c);
  }
  if (ResultCode c = PrepareCompareAgainstFile(request.File2, request, file2, desc2);
      c != ResultCode::Ok) {
    return MakeResult(c);
  }
  // Covers local paths that were taken unchecked as well as pulls that reported success without
  // leaving a file at the expected place.
  if (!FileExists(file1) || !FileExists(file2)) return MakeResult(ResultCode::InvalidParameters);

  // The executable text knows just this one placeholder, so a tool kept inside the workspace can
  // be configured relative to its root.
  const ToolPlaceholders root{{"%WORKSPACE_PATH%", services_.engine.RootPath()}};
  const auto executable = ResolveToolExecutablePath(
      ReplaceToolPlaceholders(request.Tool->CompareExecutable.value_or(""), root));
  if (!executable) return MakeResult(ResultCode::CannotFindDiffTool);
  // The closing "%" keeps "%FILE1%" from matching inside "%FILE1_DESC%". A template of %FILE1%
  // %FILE2% gives two arguments even if both paths hold blanks. A missing template is accepted
  // here, unlike in a merge.
  const std::vector<std::string> arguments =
      FillToolArguments(request.Tool->CompareArguments.value_or(""),
                        {{"%FILE1%", file1},
                         {"%FILE1_DESC%", desc1},
                         {"%FILE2%", file2},
                         {"%FILE2_DESC%", desc2},
                         {"%WORKSPACE_PATH%", services_.engine.RootPath()}});
  // The resolved path is absolute, so parent_path() is the folder the program lies in.
  auto child =
      ChildProcess::Start(*executable, arguments, fs::path(*executable).parent_path().string());
  if (!child.ok()) {
    DiagLogExtensions::DiagError(services_.logger,
                                 DiagTextId::Workspace_Log_FailedToLaunchTheComparisonToolException,
                                 {child.status().message()});
    return MakeResult(ResultCode::Failed);
  }
  // Ok means that the program was started; its exit code is not read.
  return MakeResult(ResultCode::Ok);  // the program goes on by itself
}

// --- Merge --------------------------------------------------------------------------------

bool ExternalTools::TryPrepareMergeCommand(const std::optional<std::string>& executable,
                                           const std::optional<std::string>& arguments,
                                           const MergeSides& sides,
                                           const RequestMergeAgainst& request, bool report,
                                           PreparedCommand& command,
                                           std::optional<VorlenResult>& failure) {
  // Each refusal goes through here. With `report` false `failure` stays empty, which lets
  // MergeAgainst pass over an unusable automatic tool and go on to the interactive one.
  const auto fail = [&](ResultCode code) {
    if (report) failure = VorlenResult(code);
    return false;
  };
  if (Blank(executable) || Blank(arguments)) return fail(ResultCode::FailedToRunDiffTool);
  const ToolPlaceholders root{{"%WORKSPACE_PATH%", services_.engine.RootPath()}};
  const auto resolved = ResolveToolExecutablePath(ReplaceToolPlaceholders(*executable, root));
  if (!resolved) return fail(ResultCode::CannotFindDiffTool);

  // The names are views of string literals, which outlive the vector; the values are copies of the
  // prepared paths and descriptions.
  ToolPlaceholders values{
      {"%WORKSPACE_FILE%", sides.yours},  {"%COMMON_FILE%", sides.base},
      {"%TARGET_FILE%", sides.theirs},    {"%WORKSPACE_DESC%", sides.yours_desc},
      {"%COMMON_DESC%", sides.base_desc}, {"%TARGET_DESC%", sides.theirs_desc}};
  std::string output = sides.base;  // a tool without %MERGE_FILE% writes into the ancestor
  // With this placeholder the tool gets a fresh output file that starts as a copy of the seed.
  // Without it `output` stays the base path, whether that file was pulled or is local.
  if (arguments->find("%MERGE_FILE%") != std::string::npos) {
    // A seed path in the request goes before the common ancestor as the starting content.
    const std::string seed = Blank(request.MergeSeedPath) ? sides.base : *request.MergeSeedPath;
    if (!FileExists(seed)) return fail(ResultCode::Failed);
    const auto fresh = NewMergeOutputPath();
    std::error_code ec;
    // `fresh` is tested first, so it is not dereferenced when no output folder could be made.
    if (!fresh || !fs::copy_file(seed, *fresh, fs::copy_options::overwrite_existing, ec)) {
      DiagLogExtensions::DiagError(
          services_.logger, DiagTextId::Workspace_Log_FailedToSetUpATemporaryFileForTheMergeResult,
          {});
      return fail(ResultCode::Failed);
    }
    output = *fresh;
    values.push_back({"%MERGE_FILE%", output});
  }
  values.push_back({"%WORKSPACE_PATH%", services_.engine.RootPath()});
  // The command is filled only once nothing can fail any more, so a refusal leaves it unchanged.
  command.executable = *resolved;
  command.arguments = FillToolArguments(*arguments, values);
  command.output_path = output;
  return true;
}

// Blocks the calling thread until the program ends or the wait is given up. The caller must look
// at `failure` as well as the return value, because false has two meanings.
bool ExternalTools::TryRunMergeCommand(const PreparedCommand& command, Request& request,
                                       int& exit_code, std::optional<VorlenResult>& failure) {
  // Reset before each run so that a run which fails or is given up cannot show the exit code of an
  // earlier one.
  exit_code = -1;
  request.OverrideStatusMessage(
      true, Text::Get(UserTextId::Workspace_Status_WaitingForMergeApplication), "");
  // The shutdown joins this thread: it must not wait for a person to close the program.
  auto outcome = RunToolAndWait(
      command.executable, command.arguments, poll_,
      [&] { return request.Cancel() || services_.stopping(); }, nullptr);
  if (!outcome.ok()) {
    DiagLogExtensions::DiagError(services_.logger,
                                 DiagTextId::Workspace_Log_FailedToRunProcessException,
                                 {command.executable, outcome.status().message()});
    failure = VorlenResult(ResultCode::FailedToRunDiffTool);
    return false;
  }
  // False with `failure` left empty marks a wait that was given up; MergeAgainst answers Ok for it
  // without recording a merged file.
  if (outcome->end != ToolWaitEnd::kExited) return false;  // the program keeps running
  exit_code = outcome->exit_code;
  // Logged for nonzero codes as well; judging the code is left to MergeAgainst.
  DiagLogExtensions::DiagInfo(services_.logger,
                              DiagTextId::Workspace_Log_ProcessHasReturnedResultCode,
                              {command.executable, static_cast<int64_t>(exit_code)});
  return true;
}

// Prepares the three sides, tries the automatic tool if asked to, then runs the interactive one. A
// merged file is recorded when the program exits with 0 and its output exists; other endings of a
// started program still answer Ok, but leave the merge fields of the request as they were.
ResultPtr ExternalTools::MergeAgainst(RequestMergeAgainst& request) {
  // Yours and theirs must share an extension; the common ancestor's is not compared.
  if (LowerExtension(request.Yours.Path) != LowerExtension(request.Theirs.Path)) {
    return MakeResult(ResultCode::Failed);
  }
  services_.clear_temporary_files();
  if (!request.Tool) return MakeResult(ResultCode::FailedToRunDiffTool);
  const Tool& tool = *request.Tool;

  MergeSides sides;
  // Ties a file of the request to its places in `sides`. The members are references, so the loop
  // below writes straight into `sides`.
  struct Side {
    const RequestMergeAgainst::File& file;
    const char* prefix;
    bool prefix_local;
    std::string& path;
    std::string& desc;
  };
  const Side order[] = {{request.Yours, "Your file: ", true, sides.yours, sides.yours_desc},
                        {request.Theirs, "Merge with: ", false, sides.theirs, sides.theirs_desc},
                        {request.Base, "Common ancestor: ", false, sides.base, sides.base_desc}};
  for (const Side& side : order) {
    const std::string path = side.file.Path.value_or("");
    if (side.file.FromDepot) {
      // Tested before the cast to an unsigned number, where -1 would turn into 4294967295.
      if (side.file.Revision < 0) return MakeResult(ResultCode::InvalidParameters);
      ResultCode code = PullRevisionToTemporaryFolder(
          path, static_cast<uint32_t>(side.file.Revision), request, side.path);
      if (code != ResultCode::Ok) return MakeResult(code);
      // Revision 7 of the other side reads "Merge with: a.cpp#7".
      side.desc = side.prefix + FileNameOf(path) + "#" + std::to_string(side.file.Revision);
    } else {
      side.path = path;
      // A local file is named by its full path, and only the user's own side keeps its prefix
      // then.
      side.desc = side.prefix_local ? side.prefix + path : path;
    }
  }
  // One test for all three sides, local or pulled, before any program is chosen.
  if (!FileExists(sides.yours) || !FileExists(sides.theirs) || !FileExists(sides.base)) {
    return MakeResult(ResultCode::Failed);
  }

  // Only reported back in the request. It is true when both three-way settings were used, whatever
  // the program then did with the ancestor.
  const bool three_way = !request.TwoWayOnly && !Blank(tool.ThreeWayMergeExecutable) &&
                         !Blank(tool.ThreeWayMergeArguments);
  // Executable and arguments fall back separately. A tool with a three-way executable but blank
  // three-way arguments runs that executable with the plain MergeArguments, and `three_way` is
  // false.
  const auto& main_executable = request.TwoWayOnly || Blank(tool.ThreeWayMergeExecutable)
                                    ? tool.MergeExecutable
                                    : tool.ThreeWayMergeExecutable;
  const auto& main_arguments = request.TwoWayOnly || Blank(tool.ThreeWayMergeArguments)
                                   ? tool.MergeArguments
                                   : tool.ThreeWayMergeArguments;
  // Called on success alone, so MergeState 0 is the sign that MergedFilePath names a result. The
  // revision is that of theirs, the one the file is to count as having once the merge is accepted.
  const auto record = [&](const PreparedCommand& command, bool auto_merged, bool is_three_way) {
    request.MergeState = 0;
    request.MergedFilePath = command.output_path;
    request.MergedRevision = request.Theirs.Revision;
    request.AutoMerged = auto_merged;
    request.ThreeWay = is_three_way;
  };

  std::optional<VorlenResult> failure;
  int exit_code = -1;
  if (request.TryAutoMerge && tool.SupportsAutoMerge && !Blank(tool.AutoMergeExecutable) &&
      !Blank(tool.AutoMergeArguments)) {
    PreparedCommand command;
    // If this cannot be prepared, control drops to the interactive tool and no error is reported.
    if (TryPrepareMergeCommand(tool.AutoMergeExecutable, tool.AutoMergeArguments, sides, request,
                               /*report=*/false, command, failure)) {
      const bool ended = TryRunMergeCommand(command, request, exit_code, failure);
      // An automatic program that could not be started ends the request; the interactive one is
      // not tried.
      if (failure) return std::make_shared<const VorlenResult>(*failure);
      // An exit code of 1, say, or a missing output falls through to the interactive tool, whose
      // command is prepared anew. With %MERGE_FILE% it therefore starts from the seed again and
      // not from a half-finished automatic result.
      if (ended && exit_code == 0 && FileExists(command.output_path)) {
        record(command, /*auto_merged=*/true, /*is_three_way=*/false);
        return MakeResult(ResultCode::Ok);
      }
      // Given up (a cancel or the shutdown): no interactive program is started after it.
      if (!ended) return MakeResult(ResultCode::Ok);
    }
  }

  PreparedCommand command;
  // Nothing is left to fall back on, so this time the reason is reported.
  if (!TryPrepareMergeCommand(main_executable, main_arguments, sides, request, /*report=*/true,
                              command, failure)) {
    return std::make_shared<const VorlenResult>(
        failure.value_or(VorlenResult(ResultCode::FailedToRunDiffTool)));
  }
  const bool ended = TryRunMergeCommand(command, request, exit_code, failure);
  if (failure) return std::make_shared<const VorlenResult>(*failure);
  // A nonzero exit code records nothing, even if an output file is there.
  if (ended && exit_code == 0 && FileExists(command.output_path)) {
    record(command, /*auto_merged=*/false, three_way);
  }
  return MakeResult(ResultCode::Ok);
}

// --- Accepting a result and forcing a revision --------------------------------------------

WorkspaceFile* ExternalTools::FindWorkspaceFile(const std::optional<std::string>& name) const {
  // A blank name ends here, before it is dereferenced and turned into a UID. The callers treat
  // null as an unknown file.
  if (Blank(name)) return nullptr;
  return services_.engine.Index().GetWorkspaceFileByWUID(Utils::GenerateUID(*name));
}

// Sets the revision first, then the marks that depend on it, and reconciles the file last.
// `revision` must already have been checked against OperationCount(), as both callers do.
void ExternalTools::UpdateFileState(WorkspaceFile& file, uint32_t revision) {
  services_.engine.Index().SetCurrentFileRevisionNumberByWorkspaceFile(file, revision);
  file.SetPresentOnWorkspace(true);
  // The operation count is the number of the head revision. With 5 operations, revision 5 is the
  // head, while revision 3 puts the file on the list of outdated files and marks a newer revision
  // as available.
  const bool at_head = revision == file.OperationCount();
  if (at_head) {
    services_.engine.Revisions().RemoveFileNotAtLatest(file.WUID());
  } else {
    services_.engine.Revisions().AddFileNotAtLatest(file.WUID());
  }
  file.SetNewRevisionAvailable(!at_head);
  file.RemoveReconcileHints();
  services_.engine.ReconcileQuietly(file);
  if (services_.engine.Parameters().SaveFileRevisions) {
    // A failed save is logged and nothing is rolled back: the new state holds in memory.
    if (Status saved = services_.engine.Revisions().Save(); !saved.ok()) {
      if (services_.logger != nullptr) services_.logger->Error(saved.message());
    }
  }
}

// Answers null on each path, so errors show only in the log. The checks and the copy come before
// the state changes, so a refused or failed request leaves the file's recorded revision alone.
ResultPtr ExternalTools::AcceptMergeResult(RequestAcceptMergeResult& request) {
  const std::string name = request.WorkspaceFileName.value_or("");
  const std::string merged = request.MergedFilePath.value_or("");
  DiagLogExtensions::DiagInfo(
      services_.logger,
      DiagTextId::
          Workspace_Log_UpdatingFileWithTheMergedResultAndUpdatingTheCurrentRevisionNumberTo,
      {name, static_cast<int64_t>(request.Revision)});
  if (!FileExists(merged)) {
    DiagLogExtensions::DiagError(services_.logger,
                                 DiagTextId::Workspace_Log_UnableToLocateTheMergeFile, {merged});
    return nullptr;
  }
  WorkspaceFile* file = FindWorkspaceFile(request.WorkspaceFileName);
  if (file == nullptr) {
    DiagLogExtensions::DiagError(services_.logger,
                                 DiagTextId::Workspace_Log_InvalidWorkspaceFileSpecified, {name});
    return nullptr;
  }
  // The head itself is allowed: with 5 operations, 5 passes and 6 is refused.
  if (request.Revision > file->OperationCount()) {
    DiagLogExtensions::DiagError(services_.logger,
                                 DiagTextId::Workspace_Log_InvalidRevisionWasSpecified,
                                 {static_cast<int64_t>(request.Revision)});
    return nullptr;
  }
  // The leading slashes go because the name is joined under the workspace root: "/src/a.cpp"
  // becomes "src/a.cpp".
  std::string relative = file->Name();
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  auto target = Utils::JoinPathUnderRoot(services_.engine.RootPath(), relative);
  std::error_code ec;
  // The join is tested first, so `target` is not dereferenced after a failure; the log then takes
  // its message from whichever of the two steps failed.
  if (!target.ok() || !fs::copy_file(merged, *target, fs::copy_options::overwrite_existing, ec)) {
    DiagLogExtensions::DiagError(
        services_.logger,
        DiagTextId::Workspace_Log_FailedToCopyTheMergeResultOverWorkspaceFileException,
        {merged, name, target.ok() ? ec.message() : target.status().message()});
    return nullptr;
  }
  // Has to follow the copy, since the merged file may lie in the temporary folder itself.
  services_.clear_temporary_files();
  UpdateFileState(*file, request.Revision);
  // Set last, after the reconcile in UpdateFileState: the merged content can differ from the
  // revision the file now counts as having.
  file->SetDirty();
  return nullptr;
}

// Changes only which revision the file counts as having; no content is pulled or written here.
// Like AcceptMergeResult it answers null and reports errors through the log.
ResultPtr ExternalTools::ForceRevisionOnFile(RequestForceRevisionOnFile& request) {
  const std::string name = request.WorkspaceFileName.value_or("");
  WorkspaceFile* file = FindWorkspaceFile(request.WorkspaceFileName);
  if (file == nullptr) {
    DiagLogExtensions::DiagError(
        services_.logger, DiagTextId::Workspace_Log_InvalidWorkspaceFileWasSpecified, {name});
    return nullptr;
  }
  // A negative revision is as invalid as one above the head.
  if (request.Revision < 0 || static_cast<uint32_t>(request.Revision) > file->OperationCount()) {
    DiagLogExtensions::DiagError(services_.logger,
                                 DiagTextId::Workspace_Log_InvalidRevisionWasSpecified,
                                 {static_cast<int64_t>(request.Revision)});
    return nullptr;
  }
  DiagLogExtensions::DiagInfo(services_.logger,
                              DiagTextId::Workspace_Log_UpdatingFileRevisionNumberTo,
                              {name, static_cast<int64_t>(request.Revision)});
  UpdateFileState(*file, static_cast<uint32_t>(request.Revision));
  // Raised once the new state is complete, so a listener does not find it half changed.
  services_.changed();
  return nullptr;
}

}  // namespace vscm
