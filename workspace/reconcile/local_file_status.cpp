#include "workspace/reconcile/local_file_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace vscm {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;  // 1970-01-01 in 0001-based ticks

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

int64_t Ticks(const struct stat& st);

}  // namespace

namespace {
int64_t Ticks(const struct stat& st) {
  return int64_t{st.st_mtim.tv_sec} * kTicksPerSecond + st.st_mtim.tv_nsec / 100 + kUnixEpochTicks;
}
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

DirectoryListing ListLocalDirectory(const std::string& path, bool with_status) {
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
    if (folder) {
      listing.folders.emplace_back(name);
      continue;
    }
    if (with_status) {
      struct stat st {};
      LocalFileStatus status;
      if (::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
        status = {true, static_cast<int64_t>(st.st_size), Ticks(st)};
      }
      listing.statuses.push_back(status);
    }
    listing.files.emplace_back(name);
  }
  return listing;
}

std::unordered_map<std::string, DirectoryListing> ListLocalTree(const std::string& root,
                                                                int threads,
                                                                const std::function<bool()>& stop) {
  std::unordered_map<std::string, DirectoryListing> tree;
  std::mutex mu;  // the tree, the work list and the count of folders being read
  std::condition_variable cv;
  std::vector<std::string> work{root};
  int busy = 0;
  const auto worker = [&] {
    std::unique_lock lock(mu);
    while (true) {
      cv.wait(lock, [&] { return !work.empty() || busy == 0; });
      if (work.empty() || (stop && stop())) break;
      std::string folder = std::move(work.back());
      work.pop_back();
      ++busy;
      lock.unlock();
      DirectoryListing listing = ListLocalDirectory(folder, /*with_status=*/true);
      lock.lock();
      for (const std::string& sub : listing.folders) work.push_back(folder + "/" + sub);
      tree.emplace(std::move(folder), std::move(listing));
      --busy;
      cv.notify_all();
    }
    cv.notify_all();
  };
  {
    std::vector<std::jthread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back(worker);
    worker();
  }  // joined here
  return tree;
}

}  // namespace vscm
