/*
 * Turns a text key and optional arguments into a finished English message. OidcText searches a
 * constant table from the top, falls back to the key itself, and then fills numbered placeholders
 * in one pass over the template. No state is kept between calls, so threads may call it at the
 * same time.
 */
#include "foundation/internal/oidc_texts.h"

#include <utility>

namespace vscm::internal {
namespace {

// Keys should stay unique, since the search stops at the first match and a later duplicate would
// never be reached. A template's placeholder numbers must agree with the order in which callers
// pass their arguments.
constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
    // User texts.
    {"OIDC_MissingSsoChallenge", "Missing SSO challenge."},
    {"OIDC_RedirectUriNotConfigured", "OIDC redirect URI is not configured."},
    {"OIDC_RedirectUriMustBeLoopbackHttp", "OIDC redirect URI must be loopback HTTP."},
    {"OIDC_MissingOidcEndpoints", "Missing OIDC endpoints."},
    {"OIDC_FailedToResolveEndpoints", "Failed to resolve OIDC endpoints."},
    {"OIDC_TokenUserMismatch", "OIDC token user mismatch."},
    {"OIDC_TokenUserMismatchPleaseLoginCorrectAccount",
     "OIDC token user mismatch. Please log in with the correct account."},
    {"OIDC_FailedToStartLoopbackListener", "Failed to start loopback listener: {0}"},
    {"OIDC_FailedToOpenBrowserForSsoLogin", "Failed to open browser for SSO login."},
    {"OIDC_LoginTimedOutOrCancelled", "OIDC login timed out or was cancelled."},
    {"OIDC_ErrorWithReason", "OIDC error: {0}"},
    {"OIDC_InvalidSsoResponse", "Invalid SSO response."},
    {"OIDC_MissingRefreshToken", "Missing refresh token."},
    {"OIDC_TokenEndpointError", "Token endpoint error: {0}"},
    {"OIDC_InvalidTokenResponse", "Invalid token response."},
    {"OIDC_TokenResponseMissingIdToken", "Token endpoint response did not contain id_token."},
    // Progress lines (diagnostic texts, English only).
    {"Common_OIDC_Log_CachedTokenUserMismatch", "OIDC: cached token user mismatch. {0}"},
    {"Common_OIDC_Log_SessionTokenFoundRefreshTokenAvailable",
     "OIDC: session token found={0}, refresh token available={1}"},
    {"Common_OIDC_Log_AttemptingRefreshTokenGrant", "OIDC: attempting refresh token grant."},
    {"Common_OIDC_Log_RefreshTokenGrantSucceeded", "OIDC: refresh token grant succeeded."},
    {"Common_OIDC_Log_RefreshedTokenUserMismatch", "OIDC: refreshed token user mismatch. {0}"},
    {"Common_OIDC_Log_RefreshTokenGrantFailed", "OIDC: refresh token grant failed. Error={0}"},
    {"Common_OIDC_Log_AttemptingSilentAuthPrompt", "OIDC: attempting silent auth (prompt={0})."},
    {"Common_OIDC_Log_SilentAuthSucceeded", "OIDC: silent auth succeeded."},
    {"Common_OIDC_Log_SilentTokenUserMismatch", "OIDC: silent token user mismatch. {0}"},
    {"Common_OIDC_Log_SilentAuthFailed", "OIDC: silent auth failed. Error={0}"},
    {"Common_OIDC_Log_AttemptingInteractiveAuthPrompt",
     "OIDC: attempting interactive auth (prompt={0})."},
    {"Common_OIDC_Log_InteractiveAuthSucceeded", "OIDC: interactive auth succeeded."},
    {"Common_OIDC_Log_InteractiveTokenUserMismatch", "OIDC: interactive token user mismatch. {0}"},
    {"Common_OIDC_Log_InteractiveAuthFailed", "OIDC: interactive auth failed. Error={0}"},
    {"Common_OIDC_Log_Scopes", "OIDC: scopes='{0}'."},
    {"Common_OIDC_Log_TokenResponseRefreshToken", "OIDC: token response refresh_token={0}."},
};

}  // namespace

std::string OidcText(std::string_view key, std::initializer_list<std::string_view> args) {
  // An unknown key serves as its own template, so it shows up in the message and any placeholders
  // in it are filled too.
  std::string_view tmpl = key;
  for (const auto& [k, t] : kTexts) {
    if (k == key) {
      tmpl = t;
      break;
    }
  }
  // With no arguments the template is returned unscanned, so "OIDC error: {0}" keeps its literal
  // {0}.
  if (args.size() == 0) return std::string(tmpl);
  std::string out;
  // A placeholder whose number has no argument is copied as it stands: with one argument, {0} is
  // replaced and {1} remains.
  for (size_t i = 0; i < tmpl.size(); ++i) {
    // Placeholders are single digits in these templates.
    if (tmpl[i] == '{' && i + 2 < tmpl.size() && tmpl[i + 2] == '}' && tmpl[i + 1] >= '0' &&
        tmpl[i + 1] <= '9' && static_cast<size_t>(tmpl[i + 1] - '0') < args.size()) {
      // The argument goes straight to the output and is not scanned again, so a {0} inside it
      // stays literal. "OIDC error: {0}" with "denied" gives "OIDC error: denied".
      out += *(args.begin() + (tmpl[i + 1] - '0'));
      // Together with the loop's own step this passes the three characters of the placeholder.
      i += 2;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

}  // namespace vscm::internal
