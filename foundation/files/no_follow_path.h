// Paths below a root reached without following a symbolic link: a link inside a workspace may
// point anywhere, so nothing is read, deleted or written through one. The root itself is
// trusted and may lie below links of its own.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/values/result.h"

namespace vscm::Utils {

// The status of `relative` ('/'-separated, below `root`) without following a link on the way
// or at its end. 0 and `*st` filled (S_ISLNK for a link at the end), or an errno: ENOENT for
// nothing there, ELOOP when a folder on the way is a link, ENOTDIR when it is a file.
int StatNoFollow(const std::filesystem::path& root, std::string_view relative, struct stat* st);

// Opens `relative` below `root` read-only without following a link on the way or at its end
// (a link gives ELOOP). Returns the descriptor, which the caller closes, or -1 with errno set.
int OpenNoFollow(const std::filesystem::path& root, std::string_view relative, int flags);

// Deletes the file or link `relative` names below `root`; a link is removed itself, never what
// it points to, and a path through a linked folder is refused. Absence is success.
Status RemoveNoFollow(const std::filesystem::path& root, std::string_view relative);

// The first segment of `relative` that is a symbolic link, as a '/'-separated path below the
// root ("linkdir" for "linkdir/a.txt"); empty when no segment is one.
std::string FirstLinkOnPath(const std::filesystem::path& root, std::string_view relative);

// Why nothing may be read or written at `relative` below `root`: the first symbolic link on the
// way or at its end, named as "'/linkdir' is a symbolic link, ..."; empty when there is none.
std::string LinkRefusal(const std::filesystem::path& root, std::string_view relative);

}  // namespace vscm::Utils
