// What the move and the rename of FileMove share: their answers made on the heap, and the short
// names both use.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "workspace/move/file_move.h"

namespace vscm::move_internal {

namespace fs = std::filesystem;
using Flag = WorkspaceFileFlag;
using ResultPtr = FileMove::ResultPtr;

inline ResultPtr Answer(ResultCode code, std::string message = "") {
  if (message.empty()) return std::make_shared<const VorlenResult>(code);
  return std::make_shared<const VorlenResult>(code, std::move(message));
}

}  // namespace vscm::move_internal
