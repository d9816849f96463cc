// Helpers of the fuzz targets: the input cut into the parts a target feeds to its readers, and
// a private folder per process for what a target writes, and the canaries planted beside it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vscm::fuzzing {

// `text` cut at its first `parts` - 1 NUL bytes; missing parts are empty, and the last part
// keeps any further NUL bytes.
inline std::vector<std::string_view> SplitAtNul(std::string_view text, size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const size_t nul = text.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  out.push_back(text);
  out.resize(parts);
  return out;
}

// "<temporary folder>/vscm-<what>-<pid>": one per process, so parallel runs never meet. The
// folders are removed when the process exits normally (a crash leaves them for a look).
inline std::filesystem::path ProcessFolder(std::string_view what) {
  struct Folders {
    std::vector<std::filesystem::path> made;
    ~Folders() {
      std::error_code ec;
      for (const auto& folder : made) std::filesystem::remove_all(folder, ec);
    }
  };
  static Folders folders;
  folders.made.push_back(std::filesystem::temp_directory_path() /
                         ("vscm-" + std::string(what) + "-" + std::to_string(getpid())));
  return folders.made.back();
}

// Writes `text` to `path`, making its folder first.
inline void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline constexpr char kCanaryText[] = "keep me\n";

// A file and a folder with a file in `folder`, beside what a target lets its input write, where
// names such as "../canary.txt" lead.
inline void PlantCanaries(const std::filesystem::path& folder) {
  WriteFile(folder / "canary.txt", kCanaryText);
  WriteFile(folder / "keep/inside.txt", kCanaryText);
}

// True while both are there as planted: nothing deleted, moved, linked or written over.
inline bool CanariesWhole(const std::filesystem::path& folder) {
  for (const auto& p : {folder / "canary.txt", folder / "keep/inside.txt"}) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(p, ec)) ||
        std::filesystem::file_size(p, ec) != sizeof kCanaryText - 1) {
      return false;
    }
  }
  return true;
}

}  // namespace vscm::fuzzing
