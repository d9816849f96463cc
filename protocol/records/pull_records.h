// The records with which a client obtains a pull contract: the request names a file server and
// the revisions to fetch; the result says which files the contract delivers, the contract id to
// present to the file server, and the thumbprints by which both sides recognise each other. The
// same result answers the stash and attachment pull requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/crypto/crypto.h"
#include "foundation/json/dictionary.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

// Per repository file UID, the revision wanted (from 1).
using RevisionsByUID = Dictionary<uint64_t, uint32_t>;

class RequestPullFilesRequest : public RepositoryBranchRequest {
 public:
  RequestPullFilesRequest() = default;
  RequestPullFilesRequest(std::optional<std::string> repositoryName,
                          std::optional<std::string> branchName,
                          std::optional<std::string> fileServerName,
                          std::optional<RevisionsByUID> filesAndRevisions)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        FileServerName(std::move(fileServerName)),
        FilesAndRevisions(std::move(filesAndRevisions)) {}
  // One item of a client's pull list: the repository file name (beginning with "/"), its
  // repository UID and the revision wanted.
  struct File {
    std::string Name;
    uint64_t RUID = 0;
    uint32_t Revision = 0;
  };

  // The branch names, a file-server name by the user-name rule and at least one file.
  bool Validate() override;

  std::optional<std::string> FileServerName;
  std::optional<RevisionsByUID> FilesAndRevisions;

  VSCM_REQUEST(RequestPullFilesRequest);
};

class RequestPullFilesResult : public VorlenResult {
 public:
  RequestPullFilesResult() = default;
  explicit RequestPullFilesResult(ResultCode code) : VorlenResult(code) {}
  RequestPullFilesResult(ResultCode code, uint64_t sessionId,
                         std::optional<std::vector<uint64_t>> uidsToRetrieve,
                         std::optional<std::string> fileServerName)
      : VorlenResult(code),
        UIDsToRetrieve(std::move(uidsToRetrieve)),
        SessionId(sessionId),
        FileServerName(std::move(fileServerName)) {}

  // The requested files the contract delivers, in the request's order; the requester drops the
  // others.
  std::optional<std::vector<uint64_t>> UIDsToRetrieve;
  uint64_t SessionId = 0;  // the pull contract's id
  // Requested files whose revision is no longer kept.
  std::optional<std::vector<uint64_t>> RUIDsIgnored;
  std::optional<std::string> FileServerName;
  std::optional<VorlenKey> AuthKey;
  std::optional<VorlenKey> TransferKey;
  std::optional<std::string> ClientCertificateThumbprint;
  std::optional<std::string> ClientCertificateSha256Thumbprint;
  std::optional<std::string> FileServerCertificateThumbprint;
  // The requester accepts the file server only with this certificate (or the SHA-1 one when
  // this is empty).
  std::optional<std::string> FileServerCertificateSha256Thumbprint;

  VSCM_RECORD(RequestPullFilesResult);
};

// Answers no request; its contract exists all the same.
class RequestFilesResult : public VorlenResult {
 public:
  RequestFilesResult() = default;
  explicit RequestFilesResult(ResultCode code) : VorlenResult(code) {}
  RequestFilesResult(ResultCode code, std::optional<std::vector<std::string>> jsonFiles)
      : VorlenResult(code), JsonFiles(std::move(jsonFiles)) {}

  std::optional<std::vector<std::string>> JsonFiles;

  VSCM_RECORD(RequestFilesResult);
};

}  // namespace vscm
