// The file-status facility of the reconcile: one stat per path for existence, size and the
// last-write time in UTC 100-ns ticks, and a directory listing split into files and folders.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vscm {

struct LocalFileStatus {
  bool exists = false;  // a file (not a folder) is there
  int64_t size = 0;
  // 0 for a missing file, which never equals the recorded time of an existing one.
  int64_t ticks = 0;
};

// Throws std::system_error when the status cannot be read for another reason than absence.
LocalFileStatus StatLocalFile(const std::string& path);

struct DirectoryListing {
  bool listed = false;               // false: missing or unreadable, which counts as empty
  std::vector<std::string> files;    // entry names, in listing order
  std::vector<std::string> folders;  // entry names, in listing order
  // With `with_status`: the status of each file, beside `files`.
  std::vector<LocalFileStatus> statuses;
};

// Symbolic links count as what they point to; "." and ".." are left out. `with_status` also
// stats every file (relative to the open folder, which spares the path walk).
DirectoryListing ListLocalDirectory(const std::string& path, bool with_status = false);

// The listings of a whole tree, with statuses, read by `threads` threads at once: the kernel
// answers stats of different folders in parallel. Keys are the folders' absolute paths.
// `stop` is polled between folders and may be empty.
std::unordered_map<std::string, DirectoryListing> ListLocalTree(const std::string& root,
                                                                int threads,
                                                                const std::function<bool()>& stop);

}  // namespace vscm
