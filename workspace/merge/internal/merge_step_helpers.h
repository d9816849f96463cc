// Small helpers the merge-resolution item advance and session apply share: result records
// made on the heap, and the checks of optional texts and paths their records carry.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "protocol/results/vorlen_result.h"

namespace vscm::merge_steps {

inline std::shared_ptr<const VorlenResult> Answer(ResultCode code) {
  return std::make_shared<const VorlenResult>(code);
}
inline std::shared_ptr<const VorlenResult> Answer(VorlenResult result) {
  return std::make_shared<const VorlenResult>(std::move(result));
}

// None, empty or only blanks.
inline bool Blank(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
}

// Names an existing regular file.
inline bool IsFile(const std::optional<std::string>& path) {
  std::error_code ec;
  return path && !path->empty() && std::filesystem::is_regular_file(*path, ec);
}

}  // namespace vscm::merge_steps
