/*
 * Turns the front end's sign-in settings into the token service's options, and passes loading and
 * saving of sessions on to one shared store.
 */
#include "cli/signin/oidc_sign_in.h"

#include "cli/args/arg_text.h"
#include "foundation/oidc/oidc_session_store.h"
#include "foundation/oidc/oidc_token_service.h"
#include "foundation/threading/cancellation_token.h"

namespace vscm::SignIn {

Result<OIDCTokenResult> AcquireOidcToken(std::string_view user, const OIDCChallenge& challenge,
                                         bool allow_refresh_token,
                                         const std::function<void(const std::string&)>& diagnostics,
                                         const CancellationToken& cancel) {
  OIDCTokenAcquireOptions options;
  options.LoginHint = std::string(user);
  options.AllowRefreshToken = allow_refresh_token;
  // With no function given, Log stays unset, so an empty std::function is not called from the
  // lambda.
  if (diagnostics) {
    // Holds `diagnostics` by reference, so the lambda must not run once the caller's function
    // object is gone.
    options.Log = [&diagnostics](const std::string& line) {
      if (!ArgText::IsBlank(line)) diagnostics(line);
    };
  }
  return OIDCTokenService::AcquireToken(user, &challenge, cancel, &options);
}

bool LoadOidcSessionStore(const std::string& path) {
  return OIDCSessionStore::Shared().LoadFromFile(path);
}

bool SaveOidcSessionStore(const std::string& path) {
  return OIDCSessionStore::Shared().SaveToFile(path);
}

}  // namespace vscm::SignIn
