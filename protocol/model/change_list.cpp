/*
 * Binds the changelist records to the member names of their JSON form, compares operations, and
 * builds the relative paths under which changelists, digests, attachment lists and batches are
 * stored. The path functions only compute text from ids and touch no disk.
 */
#include "protocol/model/change_list.h"

#include <algorithm>

#include "protocol/model/uint128_json_converter.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(ChangeList::MoveInformation, "VorlenSCM.ChangeList+MoveInformation",
                     "VorlenSCM") {
  c.Member("Branch", &ChangeList::MoveInformation::Branch);
  c.Member("File", &ChangeList::MoveInformation::File);
  c.Member("UID", &ChangeList::MoveInformation::UID);
  c.Member("Revision", &ChangeList::MoveInformation::Revision);
}

// OwnerChangeList has no row: it is neither written nor read.
VSCM_DEFINE_CONTRACT(ChangeList::Operation, "VorlenSCM.ChangeList+Operation", "VorlenSCM") {
  using Op = ChangeList::Operation;
  c.Member<OpStringConverter>("Op", &Op::Op);
  c.Member("Obliterate", &Op::Obliterate);
  c.Member("F", &Op::F);
  c.Member("RUID", &Op::RUID);
  c.Member("R", &Op::R);
  c.Member("MS", &Op::MS);
  c.Member("MD", &Op::MD);
  c.Member("FS", &Op::FS);
  c.Member<UInt128JsonConverter>("MD5", &Op::MD5);
}

VSCM_DEFINE_CONTRACT(ChangeList, "VorlenSCM.ChangeList", "VorlenSCM") {
  c.Member<RepositoryStrings>("R", &ChangeList::R);
  c.Member<BranchStrings>("B", &ChangeList::B);
  c.Member<UserStrings>("U", &ChangeList::U);
  c.Member<WorkspaceStrings>("W", &ChangeList::W);
  c.Member("D", &ChangeList::D);
  c.Member("T", &ChangeList::T);
  c.Member("O", &ChangeList::O);
  c.Member("Id", &ChangeList::Id);
}

VSCM_DEFINE_CONTRACT(ChangeListAttachment, "VorlenSCM.ChangeListAttachment", "VorlenSCM") {
  c.Member("CLID", &ChangeListAttachment::CLID);
  c.Member("Key", &ChangeListAttachment::Key);
  c.Member("OriginalFilename", &ChangeListAttachment::OriginalFilename);
  c.Member("Size", &ChangeListAttachment::Size);
  c.Member<UInt128JsonConverter>("MD5", &ChangeListAttachment::MD5);
  c.Member("User", &ChangeListAttachment::User);
  c.Member("Timestamp", &ChangeListAttachment::Timestamp);
}

// Written out because a defaulted comparison would include the OwnerChangeList pointer and make
// equal operations of two separate changelists differ. ChangeList's defaulted equality reaches
// this through O, so a new member of Operation has to be added here to count.
bool operator==(const ChangeList::Operation& a, const ChangeList::Operation& b) {
  return a.Op == b.Op && a.Obliterate == b.Obliterate && a.F == b.F && a.RUID == b.RUID &&
         a.R == b.R && a.MS == b.MS && a.MD == b.MD && a.FS == b.FS && a.MD5 == b.MD5;
}

// Matches RUID alone; the UIDs inside the move records MS and MD are not looked at.
bool ChangeList::ContainsOperationForFileUID(uint64_t uid) const {
  if (!O) return false;
  return std::any_of(O->begin(), O->end(), [uid](const Operation& op) { return op.RUID == uid; });
}

// The subfolder is the whole id / 100, not reduced to one digit: 12345 gives
// "ChangeLists/12/123/12345.json".
std::string ChangeListFilePath(uint64_t id) {
  return "ChangeLists/" + std::to_string(id / 1000) + "/" + std::to_string(id / 100) + "/" +
         std::to_string(id) + ".json";
}

// Ids 1000 to 1999 all give "ChangeLists/1/digest.json".
std::string ChangeListDigestPath(uint64_t id) {
  return "ChangeLists/" + std::to_string(id / 1000) + "/digest.json";
}

// Unlike ChangeListFilePath, the subfolder is the hundreds digit within the bucket: 12345 gives
// 345 / 100 = 3, so "ChangeListMetadata/12/3/12345.json". Changing either scheme would lose track
// of files already stored.
std::string ChangeListAttachmentsPath(uint64_t id) {
  return "ChangeListMetadata/" + std::to_string(id / 1000) + "/" + std::to_string(id % 1000 / 100) +
         "/" + std::to_string(id) + ".json";
}

// The first id alone picks the folder, even when the batch crosses a thousand: 1990 to 2010 gives
// "changelists/json/1/1990-2010.json".
std::string ChangeListBatchPath(uint64_t first_id, uint64_t last_id) {
  return "changelists/json/" + std::to_string(first_id / 1000) + "/" + std::to_string(first_id) +
         "-" + std::to_string(last_id) + ".json";
}

}  // namespace vscm
