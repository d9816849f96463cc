// The records of loading a workspace: what a caller sends to load one (LoadWorkspaceRequest),
// the answer with a description of the loaded workspace (LoadWorkspaceResult, written only),
// and the helper's own connection settings (WorkspaceHelperParameters).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/crypto/certificate_reference.h"
#include "foundation/json/record_contract.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

// What the front end or an editor sends to have the helper load a workspace.
struct LoadWorkspaceRequest : Record {
  std::optional<std::string> ServerAddress;  // server endpoint as text; may be null
  std::optional<std::string> Username;
  std::optional<std::string> Password;   // never logged
  std::optional<std::string> Workspace;  // name of the workspace to load
  bool ServerMustProvideTrustedCertificate = false;
  std::optional<std::string> ServerCertificateSha256Thumbprint;
  std::optional<std::string> ClientCertificateThumbprint;  // in the certificate store
  std::optional<std::string> ClientCertificatePFX;         // path of a PKCS#12 file
  std::optional<std::string> ClientCertificatePFXPwd;      // never logged
  bool RefreshAfterLoad = false;
  bool AutoReconcile = false;  // reconcile the whole workspace at the first connection
  std::optional<std::string> InitializationProfile;  // no effect on loading

  VSCM_RECORD(LoadWorkspaceRequest);
};

// The helper's answer to a load: its code and a description of the loaded workspace. It is
// written for callers and never read back: its contract has no way to make one.
class LoadWorkspaceResult : public VorlenResult {
 public:
  // One repository link of the loaded workspace.
  struct RepositoryLinkDesc {
    std::optional<std::string> UID;  // the link's 64-bit UID as unsigned decimal text
    std::optional<std::string> WorkspacePath;
    std::optional<std::string> Repository;
    std::optional<std::string> Branch;
    VSCM_NESTED_RECORD(RepositoryLinkDesc);
  };
  // The loaded workspace (the set calls its contract LoadedWorkspaceDesc).
  struct WorkspaceDesc {
    WorkspaceDesc() : RepositoryLinks(std::vector<RepositoryLinkDesc>()) {}
    std::optional<std::string> Name;
    std::optional<std::string> WorkspacePath;  // workspace root on disk
    std::optional<std::string> ServerName;
    std::optional<std::string> ServerGUID;
    std::optional<std::string> Username;
    // One entry per repository link; an empty list when new.
    std::optional<std::vector<RepositoryLinkDesc>> RepositoryLinks;
    VSCM_NESTED_RECORD(WorkspaceDesc);
  };

  LoadWorkspaceResult() : Description(WorkspaceDesc()) {}
  LoadWorkspaceResult(ResultCode code, std::optional<std::string> msg)
      : VorlenResult(code), Description(WorkspaceDesc()) {
    Msg = std::move(msg);
  }

  // Never null when made by a constructor.
  std::optional<WorkspaceDesc> Description;

  VSCM_RECORD(LoadWorkspaceResult);
};

// The helper's connection settings for the loaded workspace.
struct WorkspaceHelperParameters : Record {
  std::optional<std::string> ServerAddress;
  std::optional<std::string> Workspace;
  std::optional<std::string> Username;
  std::optional<std::string> Password;  // never logged
  bool ServerMustProvideTrustedCertificate = false;
  std::optional<std::string> ServerCertificateSha256Thumbprint;
  // The client certificate to present; a reference to none when new.
  std::optional<CertificateReference> CertReference = CertificateReference();
  // Carried for the saved login binding; the helper reads neither.
  std::optional<std::string> BindingName;
  int32_t BindingExpiration = 12;

  VSCM_RECORD(WorkspaceHelperParameters);
};

}  // namespace vscm
