/*
 * Turns a login challenge into a token or a failed result with an error text. The session store is
 * asked first; the token service is reached only with a valid cached token or permission for
 * interactive sign-in.
 */
#include "workspace/engine/sign_in_token.h"

#include "foundation/oidc/oidc_session_store.h"
#include "foundation/oidc/oidc_token_service.h"
#include "foundation/threading/cancellation_token.h"

namespace vscm {
namespace {

// Failures travel as an ordinary result with Success false, so the login receives the text.
OIDCTokenResult Failed(std::string error) {
  OIDCTokenResult result;
  result.Success = false;
  result.Error = std::move(error);
  return result;
}

}  // namespace

OIDCTokenResult AcquireWorkspaceSignInToken(const OIDCChallenge& challenge,
                                            const WorkspaceSignInOptions& o,
                                            const CancellationToken& cancel) {
  OIDCSessionStore& store = OIDCSessionStore::Shared();
  OIDCTokenResult cached;
  // A stored token counts only if it was found for this user and challenge and is still valid.
  const bool valid_cached =
      store.TryGetToken(o.User, &challenge, &cached) && store.IsTokenValid(&cached);
  if (!o.AllowInteractive && !valid_cached) return Failed(std::string(kInteractiveSsoDisabled));

  OIDCTokenAcquireOptions options;
  options.SilentMode = o.TrySilentFirst ? 1 : 0;
  options.LoginHint = IsBlank(o.LoginHint) ? o.User : *o.LoginHint;
  options.AllowRefreshToken = o.AllowRefresh;
  options.InteractiveTimeout = o.Timeout;
  if (!IsBlank(o.Prompt)) {
    options.Prompt = o.Prompt;
  } else if (!o.AllowInteractive) {
    // In OpenID Connect this value forbids the provider to show any sign-in page.
    options.Prompt = "none";
  }
  auto token = OIDCTokenService::AcquireToken(o.User, &challenge, cancel, &options);
  if (!token.ok()) return Failed(token.status().message());
  return std::move(token).value();
}

}  // namespace vscm
