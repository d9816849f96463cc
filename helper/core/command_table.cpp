/*
 * Looks a command name up by walking the groups in array order, calling a group's row function
 * when the walk reaches it.
 */
#include "helper/core/command_table.h"

namespace vscm {

namespace {

// A new group of commands adds its row function here.
constexpr HelperCommandGroup kGroups[] = {
    FileCommandRows,    StatusCommandRows, ChangelistCommandRows,
    HistoryCommandRows, StashCommandRows,  AttachmentCommandRows,
};

}  // namespace

std::span<const HelperCommandGroup> HelperCommandGroups() { return kGroups; }

const HelperCommandRow* FindHelperCommand(std::string_view name) {
  for (HelperCommandGroup group : kGroups) {
    for (const HelperCommandRow& row : group()) {
      // The first match wins, so a name repeated later is never reached. The pointer leads into
      // the group's rows, which must outlive that call.
      if (row.name == name) return &row;
    }
  }
  return nullptr;
}

std::vector<std::string_view> AllHelperCommandNames() {
  std::vector<std::string_view> names;
  for (HelperCommandGroup group : kGroups) {
    for (const HelperCommandRow& row : group()) names.push_back(row.name);
  }
  return names;
}

}  // namespace vscm
