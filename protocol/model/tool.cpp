/*
 * Defines the JSON contracts of a tool entry and of the list that holds such entries. Each line
 * pairs a stored member name with the field it fills, so changing a string here changes the stored
 * form, while renaming a C++ field alone does not.
 */
#include "protocol/model/tool.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(Tool, "VorlenSCM.Tool", "VorlenSCM") {
  c.Member("Name", &Tool::Name);
  c.Member("CompareExecutable", &Tool::CompareExecutable);
  c.Member("CompareArguments", &Tool::CompareArguments);
  c.Member("MergeExecutable", &Tool::MergeExecutable);
  c.Member("MergeArguments", &Tool::MergeArguments);
  c.Member("SupportsThreeWayMerge", &Tool::SupportsThreeWayMerge);
  c.Member("SupportsAutoMerge", &Tool::SupportsAutoMerge);
  c.Member("ThreeWayMergeExecutable", &Tool::ThreeWayMergeExecutable);
  c.Member("ThreeWayMergeArguments", &Tool::ThreeWayMergeArguments);
  c.Member("AutoMergeExecutable", &Tool::AutoMergeExecutable);
  c.Member("AutoMergeArguments", &Tool::AutoMergeArguments);
  c.Member("Extensions", &Tool::Extensions);
}

VSCM_DEFINE_CONTRACT(DiffMergeTools, "VorlenSCM.DiffMergeTools", "VorlenSCM") {
  c.Member("DiffTools", &DiffMergeTools::DiffTools);
}

}  // namespace vscm
