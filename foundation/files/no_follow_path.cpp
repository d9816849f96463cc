#include "foundation/files/no_follow_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/files/internal/unique_fd.h"

namespace vscm::Utils {
namespace {

using internal::UniqueFd;

std::string_view TrimSlashes(std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  return relative;
}

// One step at a time from the root: each folder is opened as a path without following it, so
// a link on the way gives ELOOP and a file ENOTDIR. `failed_at`, when given, receives the end of
// the segment that stopped the walk.
UniqueFd OpenFolderByWalk(const std::filesystem::path& root, std::string_view folder,
                          size_t* failed_at = nullptr) {
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  size_t begin = 0;
  while (dir.valid() && begin < folder.size()) {
    size_t end = folder.find('/', begin);
    if (end == std::string_view::npos) end = folder.size();
    const std::string step(folder.substr(begin, end - begin));
    begin = end + 1;
    if (step.empty()) continue;
    if (failed_at != nullptr) *failed_at = end;
    UniqueFd next(::openat(dir.get(), step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return next;
    struct stat st {};
    if (::fstatat(next.get(), "", &st, AT_EMPTY_PATH) != 0) return UniqueFd();
    if (!S_ISDIR(st.st_mode)) {
      errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      return UniqueFd();
    }
    dir = std::move(next);
  }
  return dir;
}

// The folder that holds `relative`, opened as a path; `leaf` gets the last segment. One
// openat2 that refuses every link usually does it; a root below links of its own, or a kernel
// without openat2, takes the walk.
UniqueFd OpenParent(const std::filesystem::path& root, std::string_view relative,
                    std::string* leaf) {
  relative = TrimSlashes(relative);
  const size_t slash = relative.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  *leaf = std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  const std::string full =
      folder.empty() ? root.string() : root.string() + "/" + std::string(folder);
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, full.c_str(), &how, sizeof(how));
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  // Any refusal takes the walk, which also tells a link on the way (ELOOP) from a file there.
  return OpenFolderByWalk(root, folder);
}

}  // namespace

int StatNoFollow(const std::filesystem::path& root, std::string_view relative, struct stat* st) {
  std::string leaf;
  const UniqueFd dir = OpenParent(root, relative, &leaf);
  if (!dir.valid()) return errno;
  if (leaf.empty()) return ::fstatat(dir.get(), "", st, AT_EMPTY_PATH) == 0 ? 0 : errno;
  return ::fstatat(dir.get(), leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int OpenNoFollow(const std::filesystem::path& root, std::string_view relative, int flags) {
  std::string leaf;
  const UniqueFd dir = OpenParent(root, relative, &leaf);
  if (!dir.valid()) return -1;
  if (leaf.empty()) {
    errno = EISDIR;
    return -1;
  }
  return ::openat(dir.get(), leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

Status RemoveNoFollow(const std::filesystem::path& root, std::string_view relative) {
  std::string leaf;
  const UniqueFd dir = OpenParent(root, relative, &leaf);
  int err = 0;
  if (!dir.valid()) {
    err = errno;
  } else if (leaf.empty()) {
    err = EISDIR;
  } else if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0) {
    err = errno;
  }
  if (err == 0 || err == ENOENT) return Status::Ok();
  const std::string shown = root.string() + "/" + std::string(TrimSlashes(relative));
  if (err == ELOOP) {
    return Status::Error("Cannot delete '" + shown + "': the path passes through the link '" +
                         root.string() + "/" + FirstLinkOnPath(root, relative) + "'.");
  }
  return Status::Error("Cannot delete '" + shown + "': " + std::strerror(err));
}

std::string FirstLinkOnPath(const std::filesystem::path& root, std::string_view relative) {
  relative = TrimSlashes(relative);
  size_t failed_at = 0;
  if (OpenFolderByWalk(root, relative, &failed_at).valid() || errno != ELOOP) return {};
  return std::string(relative.substr(0, failed_at));
}

std::string LinkRefusal(const std::filesystem::path& root, std::string_view relative) {
  const std::string link = FirstLinkOnPath(root, relative);
  if (link.empty()) return {};
  return "'/" + link + "' is a symbolic link, and links in a workspace are never followed.";
}

}  // namespace vscm::Utils
