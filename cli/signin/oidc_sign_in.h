// The identity-provider step of a command-line sign-in: one token for the server's challenge,
// through the sign-in client with the front end's options (login hint, renewal, diagnostics).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/oidc/oidc_challenge.h"
#include "foundation/oidc/oidc_token_result.h"
#include "foundation/threading/cancellation_token.h"
#include "foundation/values/result.h"

namespace vscm::SignIn {

// `diagnostics` receives each non-blank progress line (empty: none are shown). A failed status
// when the sign-in failed without a result (a transport failure of the token request).
Result<OIDCTokenResult> AcquireOidcToken(std::string_view user, const OIDCChallenge& challenge,
                                         bool allow_refresh_token,
                                         const std::function<void(const std::string&)>& diagnostics,
                                         const CancellationToken& cancel);

// Loads and saves the process-wide identity-provider session store; false on failure.
bool LoadOidcSessionStore(const std::string& path);
bool SaveOidcSessionStore(const std::string& path);

}  // namespace vscm::SignIn
