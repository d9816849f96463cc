// Sign-in from the command line: the saved binding merged with the sign-in options, the check
// of the server's certificate (a pinned thumbprint, a trusted chain, or the user's answer on
// `login`), the login itself and, on success, the binding saved for the next command. Also
// logout, which removes what sign-in saved.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/args/parsed_args.h"
#include "protocol/client/vorlen_client.h"

namespace vscm::SignIn {

// The key of a user without a saved or given password comes from this.
inline constexpr char kDefaultPassword[] = "73195286";

// A logged-in client, or null after the failure lines were written to standard error. With
// `confirm` (login) an unknown server certificate is shown to the user, or taken with
// --servercertthumbprint:accept.
std::unique_ptr<VorlenClient> CreateVorlenClientAndLogIn(const ParsedArgs& parsed,
                                                         const std::string& data_path,
                                                         bool confirm);

// Shows the presented certificate on standard error and asks; yes only for "y" or "yes".
bool ConfirmServerCertificateTrust(const std::string& endpoint, const std::string& thumbprint);

// VSCM_OIDC_DEBUG asks for the identity provider's diagnostic lines: "1", "true", "yes", "on".
bool IsOidcDebugValue(const char* value);

// Removes token, oidc-session-store and Sessions/ from the data directory; the exit code.
int Logout(const std::string& data_path);

}  // namespace vscm::SignIn
