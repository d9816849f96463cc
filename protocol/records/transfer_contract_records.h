// Transfer contracts: what a file server accepts for one push or pull. The central server
// registers a contract with the file server before any content moves, and gives the client the
// same contract (a push) or its essentials (a pull result); the client then opens a data-plane
// connection naming the contract's Id. Also the folders under which a file server files a
// push contract's content, and the storage paths of attachments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/crypto/crypto.h"
#include "foundation/values/result.h"
#include "protocol/records/vorlen_request.h"

namespace vscm {

enum class FileTransferContractPurpose : int32_t {
  RepositoryFile = 0,  // a branch's files, or a stash's when StashGUID is set
  Stash = 1,           // never set: stash transfers are marked by StashGUID
  ChangeListMetadata = 2,
  StashMetadata = 3,
};

// One file of a push contract.
class FTFile : public Record {
 public:
  // The name the client gives the file in each block segment's F.
  std::optional<std::string> Filename;
  uint64_t FUID = 0;
  uint32_t Revision = 0;  // 1 for an attachment
  int64_t Size = 0;       // as the client reported it

  VSCM_RECORD(FTFile);
};

class FileServerPushContractRequest : public FileServerRequest {
 public:
  static constexpr std::string_view kDefaultServerName = "VORLEN";
  // Repository and branch of a stash or stash-attachment push.
  static constexpr std::string_view kStashBucket = "Stash";

  // Checks what the file server makes folders of: ServerName, Repository and Branch usable as
  // file names, and StashGUID, when set, a GUID.
  bool Validate() override;

  std::optional<std::string> StashGUID;  // set for a stash or stash-attachment push
  uint64_t Id = 0;
  std::optional<std::string> Username;
  int64_t Token = 0;  // non-zero; the file server refuses 0
  std::optional<std::string> ServerName = std::string(kDefaultServerName);
  std::optional<std::string> Repository;
  std::optional<std::string> Branch;
  FileTransferContractPurpose ContractPurpose = FileTransferContractPurpose::RepositoryFile;
  uint64_t ChangeListId = 0;
  // In the order the client must send them; the file server refuses an empty list.
  std::optional<std::vector<std::optional<FTFile>>> FilesToTransfer =
      std::vector<std::optional<FTFile>>();
  std::optional<std::string> FSName;
  std::optional<VorlenKey> AuthKey;      // the key the file server registered with
  std::optional<VorlenKey> TransferKey;  // fresh for this contract
  std::optional<std::string> ClientCertificateThumbprint;
  std::optional<std::string> ClientCertificateSha256Thumbprint;
  std::optional<std::string> FileServerCertificateThumbprint;
  std::optional<std::string> FileServerCertificateSha256Thumbprint;

  VSCM_REQUEST(FileServerPushContractRequest);
};

class FileServerPullContractRequest : public FileServerRequest {
 public:
  // Repository and branch of a stash or stash-attachment pull.
  static constexpr std::string_view kStashBucket = "stash";

  // ServerName, Repository and Branch usable as file names.
  bool Validate() override;

  // UIDs under which the file server keeps the files the client may pull.
  std::optional<std::vector<uint64_t>> Files = std::vector<uint64_t>();
  uint64_t Id = 0;
  std::optional<std::string> Username;
  std::optional<std::string> ServerName;
  std::optional<std::string> Repository;
  std::optional<std::string> Branch;
  std::optional<std::string> StashId;  // never set
  // A secondary file server answers FileTransferWaitForFS until it holds this changelist.
  uint64_t RequiredCLID = 0;
  std::optional<VorlenKey> TransferKey;
  std::optional<std::string> ClientCertificateThumbprint;
  std::optional<std::string> ClientCertificateSha256Thumbprint;
  std::optional<std::string> FileServerCertificateThumbprint;
  std::optional<std::string> FileServerCertificateSha256Thumbprint;

  VSCM_REQUEST(FileServerPullContractRequest);
};

// The folder, relative to a file server's base path, that receives a push contract's content:
//   ChangeListMetadata: <server>/metadata/<repository>/<branch>/cl/<ChangeListId>/
//   StashMetadata:      <server>/stashes/<StashGUID>/attachments/
//   other, StashGUID:   <server>/stashes/<StashGUID>
//   other:              <server>/repos/<repository>/<branch>
// with server, repository and branch lower-cased. A component that is not safe as a file name
// (or a StashGUID that is not a GUID) gives InvalidParameters.
Result<std::string> PushContractFolder(const FileServerPushContractRequest& contract);

// The stored path of a changelist attachment, lower-cased, whose UID names the file on the
// repository's primary file server: <server>/metadata/<repository>/<branch>/cl/<clid>/<key>.
std::string ChangeListAttachmentStoragePath(std::string_view serverName,
                                            std::string_view repository, std::string_view branch,
                                            uint64_t clid, std::string_view key);
// The stored path of a stash attachment on "FS-DEFAULT", lower-cased:
// <server>/stashes/<stash GUID>/attachments/<key>.
std::string StashAttachmentStoragePath(std::string_view serverName, std::string_view stashGuid,
                                       std::string_view key);

// The key an attachment is stored under: the file name trimmed and lower-cased.
std::string AttachmentKeyOf(std::string_view originalFilename);

}  // namespace vscm
