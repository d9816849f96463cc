/*
 * Checks path strings and does small file operations that report failure without throwing on file
 * system errors. The string checks look at the text alone, so they know nothing of links on the
 * disk. JoinPathUnderRoot builds on HasDotSegment, and AttemptRenameFileCasing makes each of its
 * moves with RenameNoReplace, so neither move can overwrite a file.
 */
#include "foundation/files/file_utils.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "foundation/text/unicode_text.h"
#include "foundation/values/guid.h"

namespace vscm::Utils {
namespace fs = std::filesystem;

namespace {

// Empty text counts as blank. Whole code points are tested, so white space of several bytes is
// recognised too.
bool IsBlank(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (!IsWhiteSpace(DecodeUtf8(text, pos))) return false;
  }
  return true;
}

std::string ErrnoText(int err) { return std::system_category().message(err); }

}  // namespace

void RemoveReadOnlyFromFileIfPresent(const fs::path& path, const LogManager::AotLog* logger) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  if (!ec && fs::is_regular_file(full, ec)) {
    const fs::perms p = fs::status(full, ec).permissions();
    // Only the owner's write bit is tested and added: mode 0444 becomes 0644, and the other bits
    // stay.
    if (!ec && (p & fs::perms::owner_write) == fs::perms::none) {
      fs::permissions(full, fs::perms::owner_write, fs::perm_options::add, ec);
    }
  }
  if (ec && logger != nullptr) {
    logger->Warn("Unable to remove the read-only attribute from the file " + path.string() +
                 ". Exception: " + ec.message());
  }
}

void RemoveFileIfPresent(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself, so a link is removed and its target stays, even when it points to a
  // directory or to nothing.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (!ec && fs::exists(st) && !fs::is_directory(st)) fs::remove(path, ec);
}

// The kernel tests for the target and renames in one step, so a file created there in between is
// not lost.
Status RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::Ok();
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // File systems without the flag: a hard link fails on an existing target just the same.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return Status::Ok();
      // Kept before the next unlink can change errno. Removing the new name again leaves the file
      // under its old one.
      err = errno;
      ::unlink(to.c_str());
    } else {
      err = errno;
    }
  }
  return Status::Error("Cannot rename '" + from.string() + "' to '" + to.string() +
                       "': " + ErrnoText(err));
}

Status AttemptRenameFileCasing(const fs::path& path, std::string_view new_file_name) {
  if (IsBlank(path.native())) return Status::Error("path");
  if (IsBlank(new_file_name)) return Status::Error("newFileName");
  const fs::path target = path.parent_path() / fs::path(new_file_name);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return Status::Error("Source file not found. File: '" + path.string() + "'");
  }
  if (path.native() == target.native()) return Status::Error("Filenames are equal.");

  std::string temp_name = Guid::NewGuid().ToString();
  std::erase(temp_name, '-');
  // Going through a third name lets "a.txt" become "A.txt" where the file system ignores case and
  // a direct move would find the target already there. The same folder keeps both moves within one
  // directory.
  const fs::path temp = path.parent_path() / (temp_name + target.extension().string());
  VSCM_RETURN_IF_ERROR(RenameNoReplace(path, temp));
  Status moved = RenameNoReplace(temp, target);
  if (!moved.ok()) {
    // Leave the file where it was rather than under a name nobody knows.
    Status back = RenameNoReplace(temp, path);
    if (!back.ok()) {
      return Status::Error(moved.message() + "; the file stays at '" + temp.string() + "'");
    }
  }
  return moved;
}

Result<fs::path> JoinPathUnderRoot(const fs::path& root, std::string_view relative) {
  auto refuse = [&](std::string_view why) {
    std::string shown(relative.substr(0, 256));
    std::replace(shown.begin(), shown.end(), '\0', '?');
    return Status::Error("The path '" + shown + "' is refused: " + std::string(why) + ".");
  };
  if (relative.empty()) return refuse("it is empty");
  // Joining an absolute path would discard the root: "/data" / "/etc" gives "/etc".
  if (relative.front() == '/') return refuse("it is absolute");
  if (relative.find('\0') != std::string_view::npos) return refuse("it contains NUL");
  if (relative.find('\\') != std::string_view::npos) return refuse("it contains a backslash");
  if (HasDotSegment(relative)) return refuse("it has a '.' or '..' segment");
  if (relative.back() == '/' || relative.find("//") != std::string_view::npos) {
    return refuse("it has an empty segment");
  }
  return root / fs::path(relative);
}

bool IsSafeRootedPath(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return false;
  }
  size_t begin = 1;
  // `<=` lets a trailing slash yield one last empty segment, so "/a/" is refused while "/a"
  // passes. "/" alone fails the length test above.
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(begin, end - begin);
    if (segment.empty() || segment == "." || segment == "..") return false;
    begin = end + 1;
  }
  return true;
}

// Both slashes separate segments, so "a\..\b" is caught, while "a..b" and "..." are ordinary
// names. Empty segments are left to the callers.
bool HasDotSegment(std::string_view path) {
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find_first_of("/\\", begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(begin, end - begin);
    if (segment == "." || segment == "..") return true;
    begin = end + 1;
  }
  return false;
}

}  // namespace vscm::Utils
