#include "workspace/reconcile/local_file_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/crypto/uid.h"
#include "foundation/files/no_follow_path.h"
#include "foundation/text/unicode_text.h"
#include "foundation/threading/mutex.h"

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

LocalFileStatus StatLocalFile(const std::string& root, std::string_view name) {
  struct stat st {};
  if (const int err = Utils::StatNoFollow(root, name, &st); err != 0) {
    if (err == ENOENT || err == ENOTDIR || err == ELOOP) return {};
    throw std::system_error(err, std::generic_category(), "stat " + root + std::string(name));
  }
  if (!S_ISREG(st.st_mode)) return {};
  return {true, static_cast<int64_t>(st.st_size), Ticks(st)};
}

namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens the folder to list without following a link at its end, nor on the way from `root`.
int OpenFolder(const std::string& path, const std::string& root) {
  constexpr int kFlags = kOpenFlags | O_NOFOLLOW;
  const std::string_view relative = root.empty() || path.size() <= root.size() ||
                                            path.compare(0, root.size(), root) != 0 ||
                                            path[root.size()] != '/'
                                        ? std::string_view()
                                        : std::string_view(path).substr(root.size());
  if (relative.find_first_not_of('/') == std::string_view::npos) {
    return ::open(path.c_str(), kFlags);
  }
  return Utils::OpenNoFollow(root, relative, kOpenFlags);
}

// True when two of `names` might differ only in letter case: their case-blind UIDs are equal.
// A clash of the hashes alone only costs the exact check below, never a wrong answer.
bool MayHoldTwins(const std::vector<std::string>& names) {
  if (names.size() < 2) return false;
  std::vector<uint64_t> keys;
  keys.reserve(names.size());
  for (const std::string& name : names) keys.push_back(Utils::GenerateUID(name));
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// The index of the first spelling of each lower-cased name in `names`, the lowest in byte
// order, so every listing of the folder picks the same one. Empty when no two names collide.
std::vector<size_t> FirstSpellings(const std::vector<std::string>& names) {
  if (!MayHoldTwins(names)) return {};
  std::unordered_map<std::string, size_t> first_by_key;
  bool any = false;
  for (size_t i = 0; i < names.size(); ++i) {
    auto [it, fresh] = first_by_key.try_emplace(Utils::ToLowerInvariant(names[i]), i);
    if (fresh) continue;
    any = true;
    if (names[i] < names[it->second]) it->second = i;
  }
  if (!any) return {};
  std::vector<size_t> first(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    first[i] = first_by_key.at(Utils::ToLowerInvariant(names[i]));
  }
  return first;
}

// Moves every file, and every folder, whose lower-cased name an earlier one of its kind has
// into `twins`: a twin folder is not entered, so nothing below it is taken under the other's
// name.
void SetAsideTwins(DirectoryListing& listing) {
  if (const std::vector<size_t> first = FirstSpellings(listing.files); !first.empty()) {
    DirectoryListing kept;
    for (size_t i = 0; i < listing.files.size(); ++i) {
      if (first[i] != i) {
        listing.twins.emplace_back(listing.files[i], listing.files[first[i]]);
        continue;
      }
      kept.files.push_back(listing.files[i]);
      if (!listing.statuses.empty()) kept.statuses.push_back(listing.statuses[i]);
    }
    listing.files = std::move(kept.files);
    listing.statuses = std::move(kept.statuses);
  }
  if (const std::vector<size_t> first = FirstSpellings(listing.folders); !first.empty()) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < listing.folders.size(); ++i) {
      if (first[i] == i) {
        kept.push_back(listing.folders[i]);
      } else {
        listing.twins.emplace_back(listing.folders[i], listing.folders[first[i]]);
      }
    }
    listing.folders = std::move(kept);
  }
}

// The entries of an open folder; `dir` is read to its end.
DirectoryListing ReadListing(DIR* dir, bool with_status) {
  DirectoryListing listing;
  listing.listed = true;
  const int fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat st {};
    bool have_stat = false;
    if (type == DT_UNKNOWN || (with_status && type == DT_REG)) {
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_LNK) {
      listing.links.emplace_back(name);
    } else if (type == DT_DIR) {
      listing.folders.emplace_back(name);
    } else {
      if (with_status) {
        LocalFileStatus status;
        if (have_stat && S_ISREG(st.st_mode)) {
          status = {true, static_cast<int64_t>(st.st_size), Ticks(st)};
        }
        listing.statuses.push_back(status);
      }
      listing.files.emplace_back(name);
    }
  }
  SetAsideTwins(listing);
  return listing;
}

// A folder opened by the descriptor `opened` (owned from here on), or null when it could not be.
std::shared_ptr<DIR> AdoptFolder(int opened) {
  if (opened < 0) return nullptr;
  DIR* dir = ::fdopendir(opened);
  if (dir == nullptr) {
    ::close(opened);
    return nullptr;
  }
  return std::shared_ptr<DIR>(dir, DirCloser());
}

}  // namespace

DirectoryListing ListLocalDirectory(const std::string& path, bool with_status,
                                    const std::string& root) {
  const std::shared_ptr<DIR> dir = AdoptFolder(OpenFolder(path, root));
  return dir ? ReadListing(dir.get(), with_status) : DirectoryListing();
}

std::unordered_map<std::string, DirectoryListing> ListLocalTree(const std::string& root,
                                                                int threads,
                                                                const std::function<bool()>& stop,
                                                                const std::string& workspace_root) {
  // A folder to read: opened by its name in its open parent, so no path is resolved from the
  // root again, and a folder replaced by a link since its parent was read is refused by
  // O_NOFOLLOW, never entered. The parent stays open until its last folder is opened; the
  // work list is taken from its end, so few are open at a time.
  struct Pending {
    std::shared_ptr<DIR> parent;  // null for the root of the walk
    std::string path;
    size_t name_at = 0;  // where the folder's own name starts in `path`
  };
  std::unordered_map<std::string, DirectoryListing> tree;
  Mutex mu;  // the tree, the work list and the count of folders being read
  std::condition_variable cv;
  std::vector<Pending> work;
  work.push_back({nullptr, root, 0});
  int busy = 0;
  const auto worker = [&] {
    MutexLock lock(mu);
    while (true) {
      cv.wait(lock.native(), [&] { return !work.empty() || busy == 0; });
      if (work.empty() || (stop && stop())) break;
      Pending folder = std::move(work.back());
      work.pop_back();
      ++busy;
      lock.Unlock();
      const std::shared_ptr<DIR> dir = AdoptFolder(
          folder.parent ? ::openat(::dirfd(folder.parent.get()),
                                   folder.path.c_str() + folder.name_at, kOpenFlags | O_NOFOLLOW)
                        : OpenFolder(folder.path, workspace_root));
      folder.parent.reset();
      DirectoryListing listing =
          dir ? ReadListing(dir.get(), /*with_status=*/true) : DirectoryListing();
      std::vector<Pending> found;
      found.reserve(listing.folders.size());
      for (const std::string& sub : listing.folders) {
        found.push_back({dir, folder.path + "/" + sub, folder.path.size() + 1});
      }
      lock.Lock();
      work.insert(work.end(), std::make_move_iterator(found.begin()),
                  std::make_move_iterator(found.end()));
      tree.emplace(std::move(folder.path), std::move(listing));
      --busy;
      // Wake as many as there is new work for, and everyone once nothing is left.
      if (work.empty() && busy == 0) {
        cv.notify_all();
      } else {
        for (size_t i = 0; i < found.size() && i + 1 < static_cast<size_t>(threads); ++i) {
          cv.notify_one();
        }
      }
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
