// ExternalTools: the engine side of the user's compare and merge programs. It prepares the
// files a program works on (local files, or repository revisions pulled into the workspace's
// temporary folder), fills the tool's command, starts compare programs without waiting, runs
// merge programs (an automatic attempt first when the tool has one) and waits for them, then
// puts an accepted merge result into the workspace and sets the revision a file counts as
// having. Runs on the workspace's worker, which gives it its services (ExternalToolServices).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text/log_manager.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/engine/engine_services.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm {

class Workspace;
class WorkspaceFile;

// What the engine gives the compare and merge programs; everything it names outlives them.
struct ExternalToolServices {
  // The engine's request-level entry points: the model, the links and the pulls of revisions.
  Workspace& engine;
  const LogManager::AotLog* logger;
  // Empties the workspace's temporary folder.
  std::function<void()> clear_temporary_files;
  // True once the workspace is shutting down.
  std::function<bool()> stopping;
  // Raises the engine's notification of its visible state.
  EngineNotification changed;
};

class ExternalTools {
 public:
  // A merge program's wait is checked this often. The wait has no time limit: a person may
  // work in the program for as long as they need. The request's cancel, or the workspace's
  // shutdown, ends it; the program keeps running.
  static constexpr std::chrono::milliseconds kMergePollInterval{1000};

  explicit ExternalTools(ExternalToolServices services) : services_(std::move(services)) {}
  ExternalTools(const ExternalTools&) = delete;
  ExternalTools& operator=(const ExternalTools&) = delete;

  // A prepared command of a merge program.
  struct PreparedCommand {
    std::string executable;
    std::vector<std::string> arguments;
    std::string output_path;  // the merge output, or the common ancestor file
  };
  // The three prepared sides of a merge.
  struct MergeSides {
    std::string yours, theirs, base;
    std::string yours_desc, theirs_desc, base_desc;
  };

  // Kind 31: starts the compare program on the two sources and answers 0 without waiting for
  // it.
  std::shared_ptr<const VorlenResult> CompareAgainst(RequestCompareAgainst& request);
  // One side of a compare, a pull showing on `request`: on success `path` and `description`
  // are set.
  ResultCode PrepareCompareAgainstFile(const CompareSource& source, Request& request,
                                       std::string& path, std::string& description);
  // Kind 32: 0 when the steps ran (MergeState says whether a merged file came out).
  std::shared_ptr<const VorlenResult> MergeAgainst(RequestMergeAgainst& request);
  // Kinds 33 and 34; they answer no result record.
  std::shared_ptr<const VorlenResult> AcceptMergeResult(RequestAcceptMergeResult& request);
  std::shared_ptr<const VorlenResult> ForceRevisionOnFile(RequestForceRevisionOnFile& request);

  // Fills the executable and template of one merge command. False with `failure` set when
  // `report` asks for it.
  bool TryPrepareMergeCommand(const std::optional<std::string>& executable,
                              const std::optional<std::string>& arguments, const MergeSides& sides,
                              const RequestMergeAgainst& request, bool report,
                              PreparedCommand& command, std::optional<VorlenResult>& failure);
  // Runs the command and waits; true with the exit code when the program ended, false with a
  // failure result when it could not be run, or without one when the wait was given up (the
  // request was cancelled or the workspace is shutting down).
  bool TryRunMergeCommand(const PreparedCommand& command, Request& request, int& exit_code,
                          std::optional<VorlenResult>& failure);

  // Pulls a revision of a workspace file into the temporary folder and answers the pull's code
  // with `path` set to where the pull puts it; the caller checks that the file is there.
  // InvalidParameters when no link holds the file.
  ResultCode PullRevisionToTemporaryFolder(const std::string& workspace_path, uint32_t revision,
                                           Request& request, std::string& path);

  // How often a merge program's wait is checked; changed only by tests.
  void SetMergePollInterval(std::chrono::milliseconds poll) { poll_ = poll; }

 private:
  // A side of a compare taken from a stash revision (kinds 2 and 3).
  ResultCode PrepareStashCompareFile(const CompareSource& source, std::string& path,
                                     std::string& description);
  // A fresh merge output path in a folder of its own under the temporary folder.
  std::optional<std::string> NewMergeOutputPath() const;
  // The file state once its content or have-revision was set.
  void UpdateFileState(WorkspaceFile& file, uint32_t revision);
  WorkspaceFile* FindWorkspaceFile(const std::optional<std::string>& name) const;

  const ExternalToolServices services_;
  std::chrono::milliseconds poll_ = kMergePollInterval;
};

}  // namespace vscm
