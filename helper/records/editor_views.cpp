/*
 * Builds the editor views and defines how they are written. Each converting constructor first
 * copies the wrapped record and then derives the decimal text from the copy, so number and text
 * agree at that moment.
 */
#include "helper/records/editor_views.h"

namespace vscm {

// Fields are copied one by one, so a field added to FileOperation stays at its default here until
// it gets a line of its own.
UEFileOperation::UEFileOperation(const FileOperation& InOp) {
  SID = InOp.SID;
  U = InOp.U;
  W = InOp.W;
  Repo = InOp.Repo;
  B = InOp.B;
  Op = InOp.Op;
  F = InOp.F;
  MS = InOp.MS;
  MD = InOp.MD;
  RL = InOp.RL;
  RUID = InOp.RUID;
  FS = InOp.FS;
  R = InOp.R;
  MD5 = InOp.MD5;
  // Text keeps digits a double drops: 9007199254740993 would be rounded to 9007199254740992.
  SID_AsString = std::to_string(SID);
  RUID_AsString = std::to_string(RUID);
  RL_AsString = std::to_string(RL);
}

UEWorkspaceCL::UEWorkspaceCL(const WorkspaceCL& InCL) {
  InCL.CopyTo(*this);
  // CopyTo has to run first, since the loop reads the copied list; the arrow is valid because
  // FilesByWUID_AsStrings starts as an empty vector, not null.
  for (uint64_t wuid : FilesByWUID) FilesByWUID_AsStrings->push_back(std::to_string(wuid));
}

VSCM_DEFINE_CONTRACT(UEFileOperation, "VorlenSCM.WorkspaceHelper+UEFileOperation", "VorlenSCM") {
  c.Member("SID_AsString", &UEFileOperation::SID_AsString);
  c.Member("RUID_AsString", &UEFileOperation::RUID_AsString);
  c.Member("RL_AsString", &UEFileOperation::RL_AsString);
  c.Inherit<FileOperation>();
  // Its one constructor takes the wrapped operation, which no member carries.
  c.Unreadable();
}

VSCM_DEFINE_CONTRACT(UERepositoryFileOperations,
                     "VorlenSCM.WorkspaceHelper+UERepositoryFileOperations", "VorlenSCM") {
  c.Member("UID", &UERepositoryFileOperations::UID);
  c.Member("Ops", &UERepositoryFileOperations::Ops);
}

VSCM_DEFINE_CONTRACT(UEWorkspaceCL, "VorlenSCM.WorkspaceHelper+UEWorkspaceCL", "VorlenSCM") {
  c.Getter<std::string>("Id_AsString", [](const UEWorkspaceCL& cl) { return cl.Id_AsString(); });
  c.Member("FilesByWUID_AsStrings", &UEWorkspaceCL::FilesByWUID_AsStrings);
  c.Inherit<WorkspaceCL>();
  // Its one constructor takes the wrapped changelist, which no member carries.
  c.Unreadable();
}

}  // namespace vscm
