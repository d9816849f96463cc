// WorkspaceInitializationParams: how a workspace is loaded: where its server is and how to sign
// in, which stored files to read, whether to save, watch and reconnect. The workspace helper
// sets the connection members and ReconcileOnFirstConnection; the rest keep their defaults.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/crypto/certificate.h"
#include "foundation/crypto/certificate_reference.h"
#include "foundation/crypto/crypto.h"

namespace vscm {

class Request;

struct WorkspaceInitializationParams {
  // The server's "host:port"; may be null (the workspace then works offline).
  std::optional<std::string> ServerAddress;
  // The user's password-derived key; may be null.
  std::optional<VorlenKey> LoginKey;
  // The login name; blank means the description's user name.
  std::optional<std::string> LoginName;
  // Expected SHA-256 thumbprint of the server's certificate; may be null.
  std::optional<std::string> ServerCertificateSha256Thumbprint;
  // Where the client certificate came from; may be null.
  std::optional<CertificateReference> ClientCertificateReference;
  // The certificate shown to the server and file servers; null means a fresh self-signed one.
  std::shared_ptr<const Certificate> ClientCertificate;
  // Queued at normal priority before the worker starts; may be null.
  std::shared_ptr<Request> InitialRequest;
  // Prompt override and login hint of the identity-provider sign-in; blank means none and the
  // effective login name.
  std::optional<std::string> OidcPrompt;
  std::optional<std::string> OidcLoginHint;
  bool ServerMustProvideTrustedCertificate = false;
  // Once the first login was attempted, queue one low-priority reconcile of the whole root.
  bool ReconcileOnFirstConnection = true;
  bool LoadFolderHistory = true;
  bool LoadChangelistTags = true;
  bool LoadLastAccessTimes = true;
  bool LoadFilesNotAtLatest = true;
  bool LoadFilesDeleted = true;
  bool LoadRevisions = true;
  bool LoadStashLists = true;
  // Gates every metadata write but the revision files'.
  bool SaveMetadata = true;
  // Gates the writes of oodf.json, FilesDeleted.json, Revisions.json and LastAccessTimes.json.
  bool SaveFileRevisions = true;
  bool WatchFiles = true;
  // After one failed login make no further attempt.
  bool SingleLoginAttempt = false;
  bool RefreshUserDatabaseOnLogin = true;
  bool RefreshFileServerDatabaseOnLogin = true;
  bool RefreshBranchInfoOnLogin = true;
  bool RefreshFileOperationsOnLogin = false;
  bool RefreshRemoteStashesOnLogin = false;
  // The identity-provider sign-in: try silently first; redeem a cached refresh token; and
  // whether an interactive sign-in in the browser is allowed at all (when not, only a cached
  // or silently renewed token signs in).
  bool OidcTrySilentFirst = true;
  bool AllowSignInRefresh = true;
  bool AllowInteractiveSso = false;
};

}  // namespace vscm
