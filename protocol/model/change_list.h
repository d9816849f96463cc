// ChangeList: one submitted changelist, the unit of a branch's history, with its file operations
// and the move partner record they share with pending and stashed operations. The four names
// repeat in every changelist of a branch and are interned per kind; the verb of each operation
// is one of seven shared texts. ChangeListAttachment is the metadata of a file attached to a
// changelist, a workspace changelist or a stash (its content lives on a file server).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/dictionary.h"
#include "foundation/json/record.h"
#include "foundation/json/record_contract.h"
#include "foundation/values/boxed_optional.h"
#include "protocol/model/string_interning.h"

namespace vscm {

struct ChangeList {
  // The other end of a move.
  struct MoveInformation {
    // Branch of the other end; may be null.
    std::optional<std::string> Branch;
    // Repository file name of the other end; may be null.
    std::optional<std::string> File;
    // Repository file UID of the other end.
    uint64_t UID = 0;
    // For a move source the revision moved from; for a move destination 1.
    int64_t Revision = 0;

    friend bool operator==(const MoveInformation&, const MoveInformation&) = default;
    VSCM_NESTED_RECORD(MoveInformation);
  };

  // One file operation of a changelist.
  struct Operation {
    // The verb, one of OpStringConverter::kVerbs when read; may be none.
    SharedString Op;
    // The operation belongs to an obliterated part of the file's history.
    bool Obliterate = false;
    // The file's path in the branch, beginning with "/"; may be null.
    std::optional<std::string> F;
    // Repository file UID of F.
    uint64_t RUID = 0;
    // The file revision this operation created (1 for a file's first revision).
    uint32_t R = 0;
    // Move source, on the "add" half of a move; null otherwise. Few operations are moves, so
    // both move records live on the heap and an operation stays small.
    BoxedOptional<MoveInformation> MS;
    // Move destination, on the "delete" half of a move; null otherwise.
    BoxedOptional<MoveInformation> MD;
    // Size of the revision's content in bytes.
    int64_t FS = 0;
    // MD5 of the revision's content as Utils::CalculateMD5 forms it.
    UInt128 MD5 = 0;
    // The changelist that holds the operation, set by whoever takes the changelist in; never
    // part of the JSON form. Borrowed, may be null.
    const ChangeList* OwnerChangeList = nullptr;

    // Compares every member but the back-reference.
    friend bool operator==(const Operation& a, const Operation& b);
    VSCM_NESTED_RECORD(Operation);
  };

  ChangeList() : O(std::vector<Operation>()) {}

  // True when an operation of O acts on the file with repository UID `uid`.
  bool ContainsOperationForFileUID(uint64_t uid) const;

  // Repository name (interned through RepositoryStrings); may be none.
  SharedString R;
  // Branch name (BranchStrings); may be none.
  SharedString B;
  // Name of the submitting user (UserStrings); may be none.
  SharedString U;
  // Name of the submitting workspace (WorkspaceStrings); may be none.
  SharedString W;
  // Description; may be null.
  std::optional<std::string> D;
  // Submission time: UTC ticks since 0001-01-01.
  uint64_t T = 0;
  // The operations in submission order; an empty list when new, null only when read as null.
  std::optional<std::vector<Operation>> O;
  // The changelist id, unique on the server.
  uint64_t Id = 0;

  friend bool operator==(const ChangeList&, const ChangeList&) = default;
  VSCM_NESTED_RECORD(ChangeList);
};

// Where changelists lie, relative to a branch folder on the server (and below a file server's
// backup folder): a changelist's bucket is its id divided by 1000.
//   ChangeListFilePath(1234)        "ChangeLists/1/12/1234.json" (subfolder: the id / 100)
//   ChangeListDigestPath(1234)      "ChangeLists/1/digest.json"  (the bucket's changelists)
//   ChangeListAttachmentsPath(1234) "ChangeListMetadata/1/2/1234.json" (subfolder: id % 1000 / 100)
std::string ChangeListFilePath(uint64_t id);
std::string ChangeListDigestPath(uint64_t id);
std::string ChangeListAttachmentsPath(uint64_t id);
// A batch of changelists a workspace received, relative to its link's folder:
// "changelists/json/<first / 1000>/<first>-<last>.json".
std::string ChangeListBatchPath(uint64_t first_id, uint64_t last_id);

// Metadata of one attached file.
struct ChangeListAttachment : Record {
  // The changelist (or workspace changelist) id; 0 for a stash attachment.
  uint64_t CLID = 0;
  // The attachment's name, unique within its changelist or stash; may be null.
  std::optional<std::string> Key;
  // The file name as the uploader gave it; may be null.
  std::optional<std::string> OriginalFilename;
  // Size in bytes.
  int64_t Size = 0;
  // MD5 of the content; 0 when none was reported.
  UInt128 MD5 = 0;
  // The uploading user; may be null.
  std::optional<std::string> User;
  // UTC ticks when the upload was recorded.
  uint64_t Timestamp = 0;

  VSCM_RECORD(ChangeListAttachment);
};

// A list of attachments: one attachment-list file, or one entry of the maps below.
using ChangeListAttachmentList = std::vector<ChangeListAttachment>;
// Attachment lists by stash GUID (ChangeListAttachmentMetadata, FileServerStashAttachments).
using ChangeListAttachmentMetadata =
    Dictionary<std::string, std::optional<ChangeListAttachmentList>>;
// Attachment lists by changelist id.
using ChangeListAttachmentsById = Dictionary<uint64_t, std::optional<ChangeListAttachmentList>>;

}  // namespace vscm
