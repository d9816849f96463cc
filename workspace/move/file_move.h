// FileMove: moves files and folders inside one repository link. A move is a pair of pending
// operations in one request, a "delete" of the source carrying where the file goes and an "add"
// of the destination carrying where it came from; a file moved again keeps its first source, so
// one pair always leads from the depot's revision to the latest place. The disk changes only
// after the server accepted the pairs. A change of letter case alone is a rename instead: one
// "edit" that carries the new name. Also the folder cleaning that move and revert share.
// Runs on the workspace's worker thread.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text/log_manager.h"
#include "protocol/records/file_op_records.h"
#include "workspace/requests/workspace_requests.h"
#include "workspace/selection/workspace_selection.h"

namespace vscm {

class RepositoryLink;
class Workspace;

class FileMove {
 public:
  using ResultPtr = std::shared_ptr<const VorlenResult>;

  // Both borrowed; they outlive the move. `logger` may be null.
  FileMove(Workspace& workspace, const LogManager::AotLog* logger);
  FileMove(const FileMove&) = delete;
  FileMove& operator=(const FileMove&) = delete;

  // The server's answer once it answered; before that InvalidFileOperation (nothing to move,
  // or a source equal to its destination), InvalidMoveDestination (a destination that is not a
  // plain workspace name, lies inside the moved folder, or is taken on disk),
  // InvalidMoveRepository, FileCannotBeMoved or ConnectionLost, with nothing sent. A file the
  // disk would not move after the server accepted it makes the result FileCannotBeMoved.
  ResultPtr Move(RequestMove& request);
  // Changes the letter case of one file's name: an "edit" of the file carrying the new name as
  // its move destination, then the rename on disk. Before anything is sent the answer is
  // InvalidFileOperation (names that are not the file's name and another casing of it, an
  // unknown file, or one that is not on the depot and on disk), InvalidMoveDestination (another
  // file on disk holds the new name), FileCannotBeMoved (a file with a pending operation of its
  // own) or ConnectionLost; then the server's answer. A rename the disk refused after the server
  // accepted it is taken back, and the answer is FileCannotBeMoved.
  ResultPtr Rename(RequestRename& request);

  // Deletes every empty folder below `path` (deepest first), then `path` itself when empty.
  // Failures are ignored.
  static void RemoveEmptyDirectories(const std::string& path);
  // Adds the folders holding `file_path` to `folders`, from its own folder up to but not
  // including `bound` (both disk paths). Nothing when the file does not lie below `bound`.
  static void QueueMoveDirectoryCleanup(std::set<std::string>& folders,
                                        const std::string& file_path, std::string_view bound);
  // Deletes each folder of the set that is empty, deepest first, so that a chain emptied by a
  // move goes as a whole and nothing else does. Failures are ignored.
  static void RemoveQueuedDirectoriesIfEmpty(const std::set<std::string>& folders);

 private:
  struct MovePlan;
  // The refusal of a move of `source` to `destination` (workspace names) before anything is
  // looked up: names that are not plain, equal, a case-only rename of one file, a move into
  // itself, or a path through a symbolic link. Null when the names may be moved.
  ResultPtr RefuseMoveNames(const std::string& source, const std::string& destination,
                            bool single_file) const;
  // The refusal of a selection that is empty, spans links, or whose destination lies in
  // another link; null when it is one link's.
  ResultPtr RefuseMoveLinks(const std::map<uint64_t, RepositoryLinkAndFiles>& groups,
                            const std::string& source, const std::string& destination) const;
  // The move pairs of the group's files, into `plan`; a file that cannot be moved sets its
  // error.
  void PlanPairs(MovePlan& plan, const RepositoryLinkAndFiles& group);
  // The refusal of a plan whose destinations are links or taken on disk, or that met a file
  // that cannot be moved; null when it may be sent.
  ResultPtr RefuseMovePlan(const MovePlan& plan) const;
  // Moves the files the server accepted, drops the operations it replaced and records the new
  // ones; the answer, or FileCannotBeMoved for files the disk kept in place.
  ResultPtr ApplyAcceptedMove(RepositoryLink& link, std::shared_ptr<FileOpResult> answer,
                              RequestMove& request, bool directory_move, const std::string& source);
  // Moves the file of each accepted pair on disk; answers the RUIDs of the sources that stayed.
  std::set<uint64_t> MoveOnDisk(const RepositoryLink& link,
                                const std::vector<FileOperation>& accepted);
  // A pair whose file stayed in place is no move: asks the server to drop it, and keeps in
  // `accepted` only what is still pending. Answers FileCannotBeMoved naming the files.
  // The refusal of a move of `moved` when `path` (a workspace name) is a symbolic link or lies
  // below one, naming it; null when it is neither.
  ResultPtr RefuseLinkOnPath(const std::string& moved, const std::string& path) const;
  ResultPtr TakeBack(RepositoryLink& link, std::vector<FileOperation>& accepted,
                     const std::set<uint64_t>& stuck);
  // Asks the server to drop the accepted rename of `name` the disk refused; FileCannotBeMoved
  // saying whether it was dropped. `accepted` keeps it only when it stays pending.
  ResultPtr TakeBackRename(RepositoryLink& link, std::vector<FileOperation>& accepted,
                           const std::string& name, const std::string& why);

  Workspace& workspace_;
  const LogManager::AotLog* logger_;
};

}  // namespace vscm
