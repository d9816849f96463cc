/*
 * Maps a stash to JSON, finds one of its revisions by GUID and checks its content. Earlier
 * revisions are StashChangeList objects themselves, held in PreviousRevisions, so one contract
 * describes both. IsValid combines its own text checks with RepositoryMap::IsValid and
 * Operation::IsValid, and does not descend into PreviousRevisions.
 */
#include "protocol/model/stash_change_list.h"

#include <algorithm>

#include "foundation/values/guid.h"
#include "protocol/model/uint128_json_converter.h"
#include "protocol/results/validation.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(StashChangeList::Operation, "VorlenSCM.StashChangeList+Operation",
                     "VorlenSCM") {
  using Op = StashChangeList::Operation;
  c.Member("Repository", &Op::Repository);
  c.Member("Branch", &Op::Branch);
  c.Member("File", &Op::File);
  c.Member("RUID", &Op::RUID);
  c.Member("WorkspaceFile", &Op::WorkspaceFile);
  c.Member("WUID", &Op::WUID);
  c.Member("RepositoryLinkUID", &Op::RepositoryLinkUID);
  c.Member("Op", &Op::Op);
  c.Member("R", &Op::R);
  c.Member("FS", &Op::FS);
  c.Member<UInt128JsonConverter>("MD5", &Op::MD5);
  c.Member("MS", &Op::MS);
  c.Member("MD", &Op::MD);
}

VSCM_DEFINE_CONTRACT(StashChangeList, "VorlenSCM.StashChangeList", "VorlenSCM") {
  using S = StashChangeList;
  c.Member("IsLocal", &S::IsLocal);
  c.Member("IsChangeListRevision", &S::IsChangeListRevision);
  // Taken from a method, as Name is below, so the contract names no field for it.
  c.Getter<int32_t>("NumRevisions", [](const S& s) { return s.NumRevisions(); });
  c.Member("Id", &S::Id);
  c.Getter<std::optional<std::string>>("Name", [](const S& s) { return s.Name(); });
  c.Member("Description", &S::Description);
  c.Member("User", &S::User);
  c.Member("Workspace", &S::Workspace);
  c.Member("Timestamp", &S::Timestamp);
  c.Member("GUID", &S::GUID);
  c.Member("StashBinding", &S::StashBinding);
  c.Member("StashOperations", &S::StashOperations);
  c.Member("RepositoryMap", &S::RepositoryMap);
  c.Member("Owners", &S::Owners);
  c.Member("Reviewers", &S::Reviewers);
  c.Member<UInt128JsonConverter>("Hash", &S::Hash);
  c.Member("PreviousRevisions", &S::PreviousRevisions);
}

const StashChangeList* StashChangeList::GetRevision(std::string_view guid) const {
  if (GUID == guid) return this;
  if (!PreviousRevisions) return nullptr;
  // Only one level is searched: a PreviousRevisions list inside an earlier revision is not looked
  // at. The returned pointer lies in this object's list and lasts only while that list is
  // unchanged.
  for (const StashChangeList& rev : *PreviousRevisions) {
    if (rev.GUID == guid) return &rev;
  }
  return nullptr;
}

// Covers the names and the operation text of 1 to 10 characters; the other members are not tested.
bool StashChangeList::Operation::IsValid() const {
  return Validation::IsValidRepositoryName(Repository) && Validation::IsValidBranchName(Branch) &&
         Validation::IsValidFilename(File) && Validation::IsValidFilename(WorkspaceFile) &&
         Validation::IsValidString(Op, 1, 10);
}

bool StashChangeList::IsValid() const {
  if (!Validation::IsValidDescription(Description) || !Validation::IsValidUsername(User) ||
      !Validation::IsValidWorkspaceName(Workspace) || !Validation::IsValidString(GUID, 1, 64)) {
    return false;
  }
  // The GUID names the stash's files on the server and the workspace, so only the 36-character
  // GUID form is accepted.
  if (!IsGuidText(*GUID)) return false;
  if (!RepositoryMap || !RepositoryMap->IsValid()) return false;
  // all_of accepts an empty list, so a stash without operations has to be refused first.
  if (!StashOperations || StashOperations->empty()) return false;
  return std::all_of(StashOperations->begin(), StashOperations->end(),
                     [](const Operation& op) { return op.IsValid(); });
}

}  // namespace vscm
