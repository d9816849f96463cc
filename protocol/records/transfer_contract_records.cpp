/*
 * Validates the contracts for pushes and pulls and turns their names into folders and stored paths
 * on a file server. Names become path components, so each must be a single folder name before
 * PushContractFolder joins it; that function repeats the checks itself and does not depend on an
 * earlier Validate. The two attachment path functions check nothing and lower-case the whole path.
 * The contract definitions at the end bind the members to their contract names.
 */
#include "protocol/records/transfer_contract_records.h"

#include "foundation/text/unicode_text.h"
#include "foundation/values/guid.h"
#include "protocol/records/internal/request_checks.h"

namespace vscm {
namespace {

// A component of a folder on a file server: a single safe name, never a path.
bool IsFolderName(const std::optional<std::string>& name) {
  // An empty name would leave two slashes in a row in the path, and an absent one could not be
  // read below.
  if (!name || name->empty()) return false;
  // The explicit length 3 keeps the NUL in the search set; built from the pointer alone, the view
  // would end before it. A name such as "a/b" fails here because it would add a folder level.
  if (name->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return false;
  return Validation::IsSafeAsFileName(*name);
}

// Absent passes because only stash pushes carry a GUID.
bool IsOptionalGuid(const std::optional<std::string>& text) {
  return !text.has_value() || IsGuidText(*text);
}

}  // namespace

// Repository and Branch are required even of a stash push, whose folder leaves them out; such a
// contract fills them with kStashBucket.
bool FileServerPushContractRequest::Validate() {
  return IsFolderName(ServerName) && IsFolderName(Repository) && IsFolderName(Branch) &&
         IsOptionalGuid(StashGUID);
}

bool FileServerPullContractRequest::Validate() {
  return IsFolderName(ServerName) && IsFolderName(Repository) && IsFolderName(Branch);
}

// First decides which components name the folder, then checks just those, then joins them. A
// ChangeListMetadata contract goes by repository and branch even when StashGUID is set.
Result<std::string> PushContractFolder(const FileServerPushContractRequest& contract) {
  const bool stash = contract.StashGUID.has_value();
  const FileTransferContractPurpose purpose = contract.ContractPurpose;
  // Stash content is filed by its GUID, everything else by repository and branch.
  const bool by_stash = purpose == FileTransferContractPurpose::StashMetadata ||
                        (purpose != FileTransferContractPurpose::ChangeListMetadata && stash);
  // A StashMetadata contract without a GUID ends up false here, and the && keeps the absent GUID
  // from being read.
  const bool named = by_stash ? stash && IsGuidText(*contract.StashGUID)
                              : IsFolderName(contract.Repository) && IsFolderName(contract.Branch);
  // The dereferences below rely on this exit: past it, the server name and the components used by
  // the chosen case are present.
  if (!IsFolderName(contract.ServerName) || !named) {
    return Status(ResultCode::InvalidParameters,
                  "The transfer contract names no valid folder for its content.");
  }
  const std::string server = Utils::ToLowerInvariant(*contract.ServerName);
  switch (purpose) {
    case FileTransferContractPurpose::ChangeListMetadata:
      // Server "VORLEN", repository "Main", branch "Dev" and changelist 42 give
      // "vorlen/metadata/main/dev/cl/42/". Both metadata folders end in a slash, the two folders
      // of the default case do not.
      return server + "/metadata/" + Utils::ToLowerInvariant(*contract.Repository) + "/" +
             Utils::ToLowerInvariant(*contract.Branch) + "/cl/" +
             std::to_string(contract.ChangeListId) + "/";
    case FileTransferContractPurpose::StashMetadata:
      return server + "/stashes/" + *contract.StashGUID + "/attachments/";
    default:
      // For these purposes by_stash equals stash, so the branch taken here uses the components
      // that were checked above.
      if (stash) return server + "/stashes/" + *contract.StashGUID;
      return server + "/repos/" + Utils::ToLowerInvariant(*contract.Repository) + "/" +
             Utils::ToLowerInvariant(*contract.Branch);
  }
}

// For ASCII names this equals the ChangeListMetadata folder of PushContractFolder followed by the
// key, so a change to one layout must be made in the other too.
std::string ChangeListAttachmentStoragePath(std::string_view serverName,
                                            std::string_view repository, std::string_view branch,
                                            uint64_t clid, std::string_view key) {
  std::string path(serverName);
  path.append("/metadata/").append(repository).append("/").append(branch).append("/cl/");
  path.append(std::to_string(clid)).append("/").append(key);
  return Utils::ToLowerInvariant(path);
}

// An empty key, which AttachmentKeyOf returns for a blank file name, gives a path that ends in
// "/attachments/".
std::string StashAttachmentStoragePath(std::string_view serverName, std::string_view stashGuid,
                                       std::string_view key) {
  std::string path(serverName);
  path.append("/stashes/").append(stashGuid).append("/attachments/").append(key);
  return Utils::ToLowerInvariant(path);
}

// One pass finds the first and the last character that is not white space. For "  Read Me.TXT "
// begin is 2 and end is 13, which gives "read me.txt"; the inner space stays.
std::string AttachmentKeyOf(std::string_view originalFilename) {
  // Trim Unicode white space at both ends, then lower-case.
  size_t begin = std::string_view::npos;
  size_t end = 0;
  size_t pos = 0;
  while (pos < originalFilename.size()) {
    const size_t start = pos;
    // Decoding moves pos past the character, and nothing else advances the loop. Whole characters
    // are needed because white space outside ASCII takes several bytes, three for U+3000.
    const char32_t cp = Utils::DecodeUtf8(originalFilename, pos);
    if (!Utils::IsWhiteSpace(cp)) {
      if (begin == std::string_view::npos) begin = start;
      // Moves on with each visible character, so it finally stands just behind the last one.
      end = pos;
    }
  }
  // Empty or wholly blank input leaves begin at npos, for which substr would throw.
  if (begin == std::string_view::npos) return std::string();
  return Utils::ToLowerInvariant(originalFilename.substr(begin, end - begin));
}

VSCM_DEFINE_CONTRACT(FTFile, "VorlenSCM.FTFile", "VorlenSCM") {
  c.Member("Filename", &FTFile::Filename);
  c.Member("FUID", &FTFile::FUID);
  c.Member("Revision", &FTFile::Revision);
  c.Member("Size", &FTFile::Size);
}

VSCM_DEFINE_CONTRACT(FileServerPushContractRequest, "VorlenSCM.FileServerPushContractRequest",
                     "VorlenSCM") {
  using R = FileServerPushContractRequest;
  c.Member("StashGUID", &R::StashGUID);
  c.Member("Id", &R::Id);
  c.Member("Username", &R::Username);
  c.Member("Token", &R::Token);
  c.Member("ServerName", &R::ServerName);
  c.Member("Repository", &R::Repository);
  c.Member("Branch", &R::Branch);
  c.Member("ContractPurpose", &R::ContractPurpose);
  c.Member("ChangeListId", &R::ChangeListId);
  c.Member("FilesToTransfer", &R::FilesToTransfer);
  c.Member("FSName", &R::FSName);
  c.Member("AuthKey", &R::AuthKey);
  c.Member("TransferKey", &R::TransferKey);
  c.Member("ClientCertificateThumbprint", &R::ClientCertificateThumbprint);
  c.Member("ClientCertificateSha256Thumbprint", &R::ClientCertificateSha256Thumbprint);
  c.Member("FileServerCertificateThumbprint", &R::FileServerCertificateThumbprint);
  c.Member("FileServerCertificateSha256Thumbprint", &R::FileServerCertificateSha256Thumbprint);
}

// Names differ from the push contract: the files are "Files" rather than "FilesToTransfer", the
// stash is "StashId" rather than "StashGUID", and there is no AuthKey.
VSCM_DEFINE_CONTRACT(FileServerPullContractRequest, "VorlenSCM.FileServerPullContractRequest",
                     "VorlenSCM") {
  using R = FileServerPullContractRequest;
  c.Member("Files", &R::Files);
  c.Member("Id", &R::Id);
  c.Member("Username", &R::Username);
  c.Member("ServerName", &R::ServerName);
  c.Member("Repository", &R::Repository);
  c.Member("Branch", &R::Branch);
  c.Member("StashId", &R::StashId);
  c.Member("RequiredCLID", &R::RequiredCLID);
  c.Member("TransferKey", &R::TransferKey);
  c.Member("ClientCertificateThumbprint", &R::ClientCertificateThumbprint);
  c.Member("ClientCertificateSha256Thumbprint", &R::ClientCertificateSha256Thumbprint);
  c.Member("FileServerCertificateThumbprint", &R::FileServerCertificateThumbprint);
  c.Member("FileServerCertificateSha256Thumbprint", &R::FileServerCertificateSha256Thumbprint);
}

}  // namespace vscm
