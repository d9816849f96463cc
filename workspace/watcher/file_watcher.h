// FileWatcher: a thin inotify layer over one folder tree. Every folder gets a watch, new ones
// as they appear (a folder made with files already in it reports those files as changed, since
// they were written before its watch existed). Events reach the handlers on the watcher's own
// thread with absolute paths; a kernel queue overflow, which loses events, is reported as such
// so the owner can look at the whole tree again. While disabled, events are read and dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "foundation/threading/mutex.h"
#include "foundation/values/result.h"

namespace vscm {

class FileWatcher {
 public:
  struct Handlers {
    std::function<void(const std::string& path)> created;
    std::function<void(const std::string& path)> changed;
    std::function<void(const std::string& path)> deleted;
    std::function<void(const std::string& old_path, const std::string& new_path)> renamed;
    // Events were lost; the tree may hold changes nobody reported.
    std::function<void()> overflow;
  };

  // Opens the inotify instance and watches `root` (no trailing "/") and every folder below it.
  // Nothing is reported before Start.
  static Result<std::unique_ptr<FileWatcher>> Create(std::string root, Handlers handlers);
  ~FileWatcher();  // stops and joins the reader
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Starts the reader thread; once.
  void Start();
  // The on/off switch of event raising.
  void SetEnabled(bool enabled) { enabled_.store(enabled); }
  bool Enabled() const { return enabled_.load(); }
  size_t WatchCount() const;
  const std::string& Root() const { return root_; }

  struct PrivateTag {};  // only Create makes a watcher
  FileWatcher(PrivateTag, std::string root, Handlers handlers, int fd, int stop_fd);

 private:
  void AddWatchesRecursively(const std::string& folder, bool report_files);
  void Run();
  void Dispatch(const char* buffer, size_t length);
  void RenameWatchedFolder(const std::string& from, const std::string& to);
  void ForgetWatchedFolder(const std::string& folder);
  std::string PathOf(int wd) const;

  const std::string root_;
  const Handlers handlers_;
  const int fd_;       // the inotify instance; closed by the destructor
  const int stop_fd_;  // an eventfd that ends the reader's wait
  std::atomic<bool> enabled_{true};

  mutable Mutex watches_mu_;  // the watch map; the reader changes it, WatchCount reads it
  std::unordered_map<int, std::string> folders_by_watch_ VSCM_GUARDED_BY(watches_mu_);

  std::thread reader_;  // joined by the destructor
};

}  // namespace vscm
