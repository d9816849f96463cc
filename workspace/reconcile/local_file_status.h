// The file-status facility of the reconcile: one stat per path for existence, size and the
// last-write time in UTC 100-ns ticks, and a directory listing split into files and folders.
// It is the one place that decides what a walk of the workspace does with an entry: symbolic
// links are never followed (neither entered nor read), and of files whose names differ only in
// letter case, which are one file to the model, only the first spelling is taken (folders
// likewise, and the second spelling of a folder is not entered).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vscm {

struct LocalFileStatus {
  bool exists = false;  // a file (not a folder) is there
  int64_t size = 0;
  // 0 for a missing file, which never equals the recorded time of an existing one.
  int64_t ticks = 0;
};

// The status of `name` ("/src/a.c") below `root`. A link, at the end or on the way, is not a
// file: it counts as absent. Throws std::system_error when the status cannot be read for
// another reason than absence.
LocalFileStatus StatLocalFile(const std::string& root, std::string_view name);

struct DirectoryListing {
  bool listed = false;               // false: missing or unreadable, which counts as empty
  std::vector<std::string> files;    // entry names, in listing order
  std::vector<std::string> folders;  // entry names, in listing order
  // With `with_status`: the status of each file, beside `files`.
  std::vector<LocalFileStatus> statuses;
  std::vector<std::string> links;  // symbolic links, to files or folders: left alone
  // Files, and folders, whose names equal an earlier one's of their kind but for letter case:
  // {second, first} spellings. The second is in none of `files`, `statuses` and `folders`; the
  // first is the lowest in byte order.
  std::vector<std::pair<std::string, std::string>> twins;
};

// "." and ".." are left out; no link is followed. `with_status` also stats every file
// (relative to the open folder, which spares the path walk). With `root` (a prefix of `path`),
// the folder is reached from it without following a link on the way either.
DirectoryListing ListLocalDirectory(const std::string& path, bool with_status = false,
                                    const std::string& root = {});

// The listings of a whole tree, with statuses, read by `threads` threads at once: the kernel
// answers stats of different folders in parallel. Keys are the folders' absolute paths.
// `stop` is polled between folders and may be empty. `workspace_root` as for the listing.
std::unordered_map<std::string, DirectoryListing> ListLocalTree(
    const std::string& root, int threads, const std::function<bool()>& stop,
    const std::string& workspace_root = {});

}  // namespace vscm
