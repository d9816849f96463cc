/*
 * Lists the members of a pending file operation, of an operation list and of the submission record
 * that are read and written, with the name each has there. A member added to one of these records
 * needs a line here too, or it stays out of the written form. The constructor builds an operation
 * for one opened file, and IsValid checks its texts.
 */
#include "protocol/model/file_operation.h"

#include "protocol/model/uint128_json_converter.h"
#include "protocol/results/validation.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(FileOperation, "VorlenSCM.FileOperation", "VorlenSCM") {
  c.Member("SID", &FileOperation::SID);
  c.Member("U", &FileOperation::U);
  c.Member("W", &FileOperation::W);
  c.Member("Repo", &FileOperation::Repo);
  c.Member("B", &FileOperation::B);
  c.Member("RL", &FileOperation::RL);
  c.Member("Op", &FileOperation::Op);
  c.Member("Obliterate", &FileOperation::Obliterate);
  c.Member("F", &FileOperation::F);
  c.Member("RUID", &FileOperation::RUID);
  c.Member("R", &FileOperation::R);
  c.Member("MS", &FileOperation::MS);
  c.Member("MD", &FileOperation::MD);
  c.Member("FS", &FileOperation::FS);
  c.Member<UInt128JsonConverter>("MD5", &FileOperation::MD5);
}

VSCM_DEFINE_CONTRACT(FileOperationList, "VorlenSCM.FileOperationList", "VorlenSCM") {
  c.Member("FileOps", &FileOperationList::FileOps);
}

VSCM_DEFINE_CONTRACT(FileOperationSubmitInfo, "VorlenSCM.FileOperationSubmitInfo", "VorlenSCM") {
  c.Member("OperationId", &FileOperationSubmitInfo::OperationId);
  c.Member("Revision", &FileOperationSubmitInfo::Revision);
  c.Member("FileSize", &FileOperationSubmitInfo::FileSize);
  c.Member<UInt128JsonConverter>("MD5", &FileOperationSubmitInfo::MD5);
}

// SID stays 0 and U null, to be set later. The initialisers follow the declaration order of the
// members, not that of the parameters.
FileOperation::FileOperation(std::string repository, std::string branch,
                             uint64_t repository_link_id, std::string workspace, std::string file,
                             uint64_t fuid, std::string op, uint32_t file_revision)
    : W(std::move(workspace)),
      Repo(std::move(repository)),
      B(std::move(branch)),
      RL(repository_link_id),
      Op(std::move(op)),
      F(std::move(file)),
      RUID(fuid),
      R(file_revision) {}

// Stops at the first check that fails. Only U may be null without further ado; SID, RL, RUID, R,
// FS and MD5 are not looked at, so a true result says nothing about them.
bool FileOperation::IsValid() const {
  return (!U || Validation::IsValidUsername(U)) && Validation::IsValidWorkspaceName(W) &&
         Validation::IsValidRepositoryName(Repo) && Validation::IsValidBranchName(B) &&
         Validation::IsValidString(Op, 1, 10) && Validation::IsValidString(F, 1, 4096);
}

}  // namespace vscm
