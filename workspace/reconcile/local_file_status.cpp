#include "workspace/reconcile/local_file_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace vscm {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;  // 1970-01-01 in 0001-based ticks

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

LocalFileStatus StatLocalFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw std::system_error(errno, std::generic_category(), "stat " + path);
  }
  if (!S_ISREG(st.st_mode)) return {};
  return {
      true, static_cast<int64_t>(st.st_size),
      int64_t{st.st_mtim.tv_sec} * kTicksPerSecond + st.st_mtim.tv_nsec / 100 + kUnixEpochTicks};
}

DirectoryListing ListLocalDirectory(const std::string& path) {
  DirectoryListing listing;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return listing;
  listing.listed = true;
  const int fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, 0) != 0) continue;  // a dangling link: nothing
      folder = S_ISDIR(st.st_mode);
    }
    (folder ? listing.folders : listing.files).emplace_back(name);
  }
  return listing;
}

}  // namespace vscm
