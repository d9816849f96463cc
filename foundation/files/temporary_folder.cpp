/*
 * Creates a uniquely named folder and deletes it with its contents on Remove. The path is the mark
 * of ownership: moves hand it over and leave the source empty.
 */
#include "foundation/files/temporary_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vscm {

namespace fs = std::filesystem;

Result<TemporaryFolder> TemporaryFolder::Create(const fs::path& parent, std::string_view prefix) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) {
    return Status::Error("cannot create folder '" + parent.string() + "': " + ec.message());
  }
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so it needs a writable copy ending in NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    return Status::Error("cannot create a temporary folder under '" + parent.string() +
                         "': " + std::strerror(errno));
  }
  return TemporaryFolder(fs::path(buffer.data()));
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())) {}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far is deleted before its path is overwritten, or it would stay on disk.
    Remove();
    path_ = std::exchange(other.path_, fs::path());
  }
  return *this;
}

// Deletion errors are dropped, and the path is cleared regardless, so a second call does nothing.
void TemporaryFolder::Remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  path_.clear();
}

}  // namespace vscm
