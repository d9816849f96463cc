// TemporaryFolder: a private folder for work files, made with mkdtemp (mode 0700) under a
// parent the caller names, and removed with everything in it when the object goes. A fixed
// name in a shared folder could be taken or watched by another user; a fresh one cannot.
#pragma once

#include <filesystem>
#include <string_view>

#include "foundation/values/result.h"

namespace vscm {

class TemporaryFolder {
 public:
  // Makes "<parent>/<prefix>XXXXXX" (the parent first, when missing).
  static Result<TemporaryFolder> Create(const std::filesystem::path& parent,
                                        std::string_view prefix);

  TemporaryFolder() = default;
  TemporaryFolder(TemporaryFolder&& other) noexcept;
  TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() { Remove(); }

  // Empty for a default-made or removed folder.
  const std::filesystem::path& Path() const { return path_; }
  // Deletes the folder with its content now; errors are dropped. Safe to call twice.
  void Remove();

 private:
  explicit TemporaryFolder(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

}  // namespace vscm
