// The file-status facility of the reconcile: one stat per path for existence, size and the
// last-write time in UTC 100-ns ticks, and a directory listing split into files and folders.
#pragma once

#include <cstdint>
#include <string>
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
};

// Symbolic links count as what they point to; "." and ".." are left out.
DirectoryListing ListLocalDirectory(const std::string& path);

}  // namespace vscm
