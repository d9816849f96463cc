// WorkspaceSelection: turns what a user selected (directory and file UIDs) into the workspace
// files it denotes, and groups files by the repository link they belong to. Every operation on
// a selection (marking, move, revert, sync, submit) starts here, so the rules on what a
// selection leaves out live in one place: files hidden by the ignore rules, files of a faulted
// link, and, with a filter, files that have none of the filtered hint flags. Worker thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "workspace/ignore/ignore_rule_loader.h"
#include "workspace/index/workspace_index.h"
#include "workspace/links/repository_link_set.h"

namespace vscm {

class Request;

// Workspace files by WUID.
using WorkspaceFileMap = std::map<uint64_t, WorkspaceFile*>;

// One repository link and the selected files that belong to it. The link and the files are
// owned by the workspace's link set and index.
struct RepositoryLinkAndFiles {
  RepositoryLink* Link = nullptr;
  WorkspaceFileMap Files;
};

// The filter bits of a selection: a file is kept when it has one of the flags the set bits name,
// a directory is entered when its counter of one of them is above 0. 0 keeps everything.
enum SelectionFilter : uint32_t {
  kSelectNoFilter = 0,
  kSelectHintModified = 1,
  kSelectHintExtra = 2,
  kSelectHintMissing = 4,
  kSelectNewRevisionAvailable = 8,
};

class WorkspaceSelection {
 public:
  // The depth every caller gives the disk scan below a selected directory.
  static constexpr int kDepthLimit = 1000;

  // All borrowed; they outlive the selection. `root_path` is the workspace root folder.
  WorkspaceSelection(std::string root_path, WorkspaceIndex& index, RepositoryLinkSet& links,
                     IgnoreRuleLoader& ignore_rules);
  WorkspaceSelection(const WorkspaceSelection&) = delete;
  WorkspaceSelection& operator=(const WorkspaceSelection&) = delete;

  // The files the selection denotes. Each selected directory first has the files on disk below
  // it registered (down to `depth_limit` levels), then its files collected; each selected file
  // has its presence on disk refreshed. Unknown UIDs, hidden items and faulted links are left
  // out. `request` may be null (no status text, no cancel check); a cancelled request yields
  // what was collected so far.
  WorkspaceFileMap GetAllWorkspaceFilesFromSelection(const std::vector<uint64_t>& directory_uids,
                                                     const std::vector<uint64_t>& file_uids,
                                                     int depth_limit, uint32_t filter,
                                                     Request* request);
  // Adds the files below `directory` to `result`, visiting each directory once.
  void GetAllWorkspaceFilesUnderDirectory(WorkspaceDirectory& directory, WorkspaceFileMap& result,
                                          std::unordered_set<uint64_t>& visited, uint32_t filter,
                                          Request* request);
  // What marking, move and revert select: no filter, the usual depth, grouped per link. Empty
  // when nothing is selected.
  std::map<uint64_t, RepositoryLinkAndFiles> GetSelectedFilesPerRepositoryLink(
      const std::vector<uint64_t>& directory_uids, const std::vector<uint64_t>& file_uids,
      Request* request);
  // By link UID; a file belongs to the link of its directory (files without one are left out).
  std::map<uint64_t, RepositoryLinkAndFiles> SplitFilesPerRepositoryLink(
      const WorkspaceFileMap& files) const;

  // The link whose workspace path is the longest whole-segment prefix of `workspace_path`
  // (the link at the workspace root matches every path); of equally long ones the first.
  // Letter case counts. Null when none matches.
  RepositoryLink* GetRepositoryLinkForWorkspacePath(std::string_view workspace_path) const;
  // The first link of that UID; null when none.
  RepositoryLink* GetRepositoryLinkByUID(uint64_t uid) const;

  // A file is hidden when ignored without an exception and without a new revision to get; a
  // directory when ignored and nothing below it is excepted or has a new revision.
  bool IsHiddenByIgnoreRules(const WorkspaceFile& file) const;
  bool IsHiddenByIgnoreRules(const WorkspaceDirectory& directory) const;

 private:
  static bool FileMatchesFilter(const WorkspaceFile& file, uint32_t filter);
  static bool DirectoryMatchesFilter(const WorkspaceDirectory& directory, uint32_t filter);
  // The file's ignore flags, for a file the disk scan just registered.
  bool ApplyIgnoreRulesAndCheckHidden(WorkspaceFile& file);

  const std::string root_path_;
  WorkspaceIndex& index_;
  RepositoryLinkSet& links_;
  IgnoreRuleLoader& ignore_rules_;
};

}  // namespace vscm
