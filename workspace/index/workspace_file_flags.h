// The 24 state flags of a workspace file: one table gives each flag's bit and whether its
// changes are also counted in the file's directory and every ancestor, so a view can tell
// without walking the tree whether a folder holds modified or out-of-date files.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vscm {

// X(name, bit, counted upwards)
#define VSCM_WORKSPACE_FILE_FLAGS(X)   \
  X(PresentOnWorkspace, 0, true)       \
  X(PresentOnDepot, 1, true)           \
  X(NewRevisionAvailable, 2, true)     \
  X(CheckedOut, 3, true)               \
  X(Locked, 4, true)                   \
  X(Modified, 5, true)                 \
  X(MarkedForAdd, 6, true)             \
  X(MarkedForDelete, 7, true)          \
  X(MarkedAsMoveSource, 8, false)      \
  X(MarkedAsMoveDestination, 9, false) \
  X(CheckedOutByOther, 10, true)       \
  X(LockedByOther, 11, true)           \
  X(MarkedForAddByOther, 12, true)     \
  X(MarkedForDeleteByOther, 13, true)  \
  X(DeletedAtHead, 14, true)           \
  X(Ignore, 15, false)                 \
  X(IgnoreException, 16, true)         \
  X(RevisionLimit, 17, false)          \
  X(RepoLinkFaulted, 18, false)        \
  X(HintModified, 19, true)            \
  X(HintMissing, 20, true)             \
  X(HintExtra, 21, true)               \
  X(MarkedForRename, 22, false)        \
  X(MarkedForRenameByOther, 23, false)

enum class WorkspaceFileFlag : uint8_t {
#define VSCM_FLAG_ENUM(name, bit, counted) name = bit,
  VSCM_WORKSPACE_FILE_FLAGS(VSCM_FLAG_ENUM)
#undef VSCM_FLAG_ENUM
};

inline constexpr int kWorkspaceFileFlagCount = 24;

struct WorkspaceFileFlagInfo {
  WorkspaceFileFlag flag;
  std::string_view name;
  bool counted;  // the directory chain keeps a count of files with this flag set
};

inline constexpr std::array<WorkspaceFileFlagInfo, kWorkspaceFileFlagCount> kWorkspaceFileFlags = {{
#define VSCM_FLAG_INFO(name, bit, counted) {WorkspaceFileFlag::name, #name, counted},
    VSCM_WORKSPACE_FILE_FLAGS(VSCM_FLAG_INFO)
#undef VSCM_FLAG_INFO
}};

constexpr uint32_t FlagBit(WorkspaceFileFlag flag) { return uint32_t{1} << static_cast<int>(flag); }
constexpr bool IsCountedUpwards(WorkspaceFileFlag flag) {
  return kWorkspaceFileFlags[static_cast<int>(flag)].counted;
}

}  // namespace vscm
