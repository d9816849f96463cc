// StoredFileStamp: what tells one save of a stored metadata file from another, so that a process
// sees that another one saved the file since it last read or wrote it. Every save puts a new
// file in place (written beside it, then renamed over it), so the inode changes with the time
// and the size; the time alone can repeat within the file system's clock step.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vscm {

struct StoredFileStamp {
  int64_t modified_ns = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  bool operator==(const StoredFileStamp&) const = default;

  // None when there is no file.
  static std::optional<StoredFileStamp> Of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return StoredFileStamp{
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
        static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size)};
  }
};

}  // namespace vscm
