// Tool: one external compare and merge program and the file extensions it is meant for;
// DiffMergeTools lists them. Only their stored JSON form exists: no component runs them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/json/record_contract.h"

namespace vscm {

struct Tool : Record {
  Tool() : Extensions(std::vector<std::string>()) {}

  // Every text may be null.
  std::optional<std::string> Name;
  std::optional<std::string> CompareExecutable;
  std::optional<std::string> CompareArguments;
  std::optional<std::string> MergeExecutable;
  std::optional<std::string> MergeArguments;
  bool SupportsThreeWayMerge = false;
  bool SupportsAutoMerge = false;
  std::optional<std::string> ThreeWayMergeExecutable;
  std::optional<std::string> ThreeWayMergeArguments;
  std::optional<std::string> AutoMergeExecutable;
  std::optional<std::string> AutoMergeArguments;
  // An empty list when new; null only when read as null.
  std::optional<std::vector<std::string>> Extensions;

  VSCM_RECORD(Tool);
};

struct DiffMergeTools : Record {
  std::vector<Tool> DiffTools;

  VSCM_RECORD(DiffMergeTools);
};

}  // namespace vscm
