/*
 * Turns inotify events on a folder tree into handler calls with absolute paths. Create opens the
 * descriptors and sets the watches, Start launches one reader thread, and that thread polls, reads
 * batches of events and dispatches them until the destructor signals it through an eventfd. An
 * event carries only a watch descriptor and a bare name, so a map from descriptor to folder path
 * supplies the rest. The map is kept up as folders come, move and go, even while event raising is
 * disabled.
 */
#include "workspace/watcher/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "workspace/reconcile/local_file_status.h"

namespace vscm {
namespace {

// IN_ONLYDIR makes the add fail when the path is no longer a folder, and IN_DONT_FOLLOW refuses a
// symbolic link, so the walk cannot circle through one. A single save can raise several of these
// events, so the changed handler must cope with repeats.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;
// The reader looks at the stop flag at least this often even when nothing happens.
constexpr int kPollMs = 250;

void Call(const std::function<void(const std::string&)>& handler, const std::string& path) {
  if (handler) handler(path);
}

}  // namespace

Result<std::unique_ptr<FileWatcher>> FileWatcher::Create(std::string root, Handlers handlers) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Status::Error(std::string("inotify_init1: ") + std::strerror(errno));
  const int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    // The close may overwrite errno, so the value is kept for the message.
    const int error = errno;
    ::close(fd);
    return Status::Error(std::string("eventfd: ") + std::strerror(error));
  }
  // From here on the watcher owns both descriptors and its destructor closes them, so the early
  // return below needs no cleanup.
  auto watcher = std::make_unique<FileWatcher>(PrivateTag{}, std::move(root), std::move(handlers),
                                               fd, stop_fd);
  // The root itself may be reached through a link of the user's; nothing below it is.
  if (::inotify_add_watch(fd, watcher->root_.c_str(), kFolderMask & ~IN_DONT_FOLLOW) < 0) {
    return Status::Error("Cannot watch '" + watcher->root_ + "': " + std::strerror(errno));
  }
  watcher->AddWatchesRecursively(watcher->root_, /*report_files=*/false);
  return watcher;
}

FileWatcher::FileWatcher(PrivateTag, std::string root, Handlers handlers, int fd, int stop_fd)
    : root_(std::move(root)), handlers_(std::move(handlers)), fd_(fd), stop_fd_(stop_fd) {}

FileWatcher::~FileWatcher() {
  if (reader_.joinable()) {
    // The write makes the eventfd readable and wakes poll at once. The join must come before the
    // closes because the reader still uses both descriptors. A handler runs on that thread, so it
    // must not destroy the watcher.
    const uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    reader_.join();
  }
  ::close(stop_fd_);
  ::close(fd_);
}

void FileWatcher::Start() {
  if (!reader_.joinable()) reader_ = std::thread([this] { Run(); });
}

size_t FileWatcher::WatchCount() const {
  MutexLock lock(watches_mu_);
  return folders_by_watch_.size();
}

std::string FileWatcher::PathOf(int wd) const {
  MutexLock lock(watches_mu_);
  auto it = folders_by_watch_.find(wd);
  return it == folders_by_watch_.end() ? std::string() : it->second;
}

void FileWatcher::AddWatchesRecursively(const std::string& folder, bool report_files) {
  // The watch is set before the folder is listed: a file that appears in between shows up in an
  // event, the listing or both, so it may be reported twice but does not slip through.
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), kFolderMask);
  if (wd < 0) return;  // gone again, or the watch limit: the folder is not watched
  {
    MutexLock lock(watches_mu_);
    folders_by_watch_[wd] = folder;
  }
  const DirectoryListing listing = ListLocalDirectory(folder);
  if (report_files && enabled_) {
    for (const std::string& file : listing.files) Call(handlers_.changed, folder + "/" + file);
  }
  for (const std::string& sub : listing.folders)
    AddWatchesRecursively(folder + "/" + sub, report_files);
}

void FileWatcher::RenameWatchedFolder(const std::string& from, const std::string& to) {
  MutexLock lock(watches_mu_);
  // A watch follows the folder, not its name, so only the stored paths change. Renaming "/w/a" to
  // "/w/b" turns "/w/a/x" into "/w/b" plus "/x", while "/w/ab" stays because its character at
  // index 4 is 'b', not '/'.
  for (auto& [wd, path] : folders_by_watch_) {
    if (path == from) {
      path = to;
    } else if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 &&
               path[from.size()] == '/') {
      path = to + path.substr(from.size());
    }
  }
}

void FileWatcher::ForgetWatchedFolder(const std::string& folder) {
  MutexLock lock(watches_mu_);
  for (auto it = folders_by_watch_.begin(); it != folders_by_watch_.end();) {
    const std::string& path = it->second;
    const bool below = path == folder ||
                       (path.size() > folder.size() &&
                        path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
    if (below) {
      ::inotify_rm_watch(fd_, it->first);
      // Once erased, events still queued for this watch resolve to an empty path, which Dispatch
      // skips.
      it = folders_by_watch_.erase(it);
    } else {
      ++it;
    }
  }
}

void FileWatcher::Run() {
  std::vector<char> buffer(256 * 1024);
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (true) {
    const int ready = ::poll(fds, 2, kPollMs);
    if (ready < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
    if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
    // The descriptor is non-blocking, so this drains the queue until read has nothing more to
    // give.
    while (true) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n <= 0) break;
      Dispatch(buffer.data(), static_cast<size_t>(n));
    }
  }
}

void FileWatcher::Dispatch(const char* buffer, size_t length) {
  struct PendingMove {
    uint32_t cookie;
    std::string path;
    bool is_folder;
  };
  // The two halves of a move are paired by cookie within one buffer only. If they arrive in
  // separate reads, the move is reported as a delete and then as something new.
  std::vector<PendingMove> moved_from;
  for (size_t offset = 0; offset + sizeof(inotify_event) <= length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
    offset += sizeof(inotify_event) + event->len;
    const bool enabled = enabled_.load();
    // An overflow event belongs to no watch, so it must be handled before the path lookup, which
    // would drop it.
    if (event->mask & IN_Q_OVERFLOW) {
      // Folders made meanwhile may lack a watch.
      AddWatchesRecursively(root_, false);
      if (enabled && handlers_.overflow) handlers_.overflow();
      continue;
    }
    if (event->mask & IN_IGNORED) {
      MutexLock lock(watches_mu_);
      folders_by_watch_.erase(event->wd);
      continue;
    }
    const std::string folder = PathOf(event->wd);
    if (folder.empty() || event->len == 0) continue;
    const std::string path = folder + "/" + event->name;
    const bool is_folder = (event->mask & IN_ISDIR) != 0;
    if (event->mask & IN_CREATE) {
      if (is_folder) AddWatchesRecursively(path, /*report_files=*/true);
      if (enabled) Call(handlers_.created, path);
    } else if (event->mask & IN_MOVED_FROM) {
      moved_from.push_back({event->cookie, path, is_folder});
    } else if (event->mask & IN_MOVED_TO) {
      auto match = std::find_if(moved_from.begin(), moved_from.end(),
                                [&](const PendingMove& m) { return m.cookie == event->cookie; });
      if (match != moved_from.end()) {
        if (is_folder) RenameWatchedFolder(match->path, path);
        if (enabled && handlers_.renamed) handlers_.renamed(match->path, path);
        moved_from.erase(match);
      } else {
        // Moved in from outside the tree: new to us.
        if (is_folder) AddWatchesRecursively(path, /*report_files=*/true);
        if (enabled) {
          Call(handlers_.created, path);
          if (!is_folder) Call(handlers_.changed, path);
        }
      }
    } else if (event->mask & IN_DELETE) {
      if (enabled) Call(handlers_.deleted, path);
    } else if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      if (enabled) Call(handlers_.changed, path);
    }
  }
  // Moved out of the tree: gone, as far as the workspace sees.
  for (const PendingMove& move : moved_from) {
    // Its watches would otherwise live on and report changes under paths that no longer exist.
    if (move.is_folder) ForgetWatchedFolder(move.path);
    if (enabled_) Call(handlers_.deleted, move.path);
  }
}

}  // namespace vscm
