// OIDCTokenService: the OpenID Connect sign-in client. AcquireToken obtains an identity token for
// a user from the identity provider named in a login challenge: from the token cache, by a
// refresh grant, by a silent authorization request (prompt "none"), or by the interactive
// authorization-code flow with PKCE in the user's browser, whose redirect arrives on a loopback
// listener. Every token it returns has been checked to belong to the expected user. The protocol
// steps (discovery, authorize URL, token requests, reading identity-token claims, PKCE values)
// are public so that each can be used and tested on its own.
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/oidc/oidc_challenge.h"
#include "foundation/oidc/oidc_http_client.h"
#include "foundation/oidc/oidc_loopback_listener.h"
#include "foundation/oidc/oidc_session_store.h"
#include "foundation/oidc/oidc_token_result.h"
#include "foundation/threading/cancellation_token.h"
#include "foundation/values/date_time.h"
#include "foundation/values/result.h"

namespace vscm {

// What the client login tells a token handler about the login in progress.
struct OIDCTokenAcquireContext {
  // The client prepared a session-refresh response for this login; handlers pass it on as
  // OIDCTokenAcquireOptions::AllowRefreshToken.
  bool SessionRefreshResponsePrepared = false;
};

// Supplied by the workspace engine and the command-line front end to the client login. A
// failed Status stands for a transport failure of the token request itself.
using OIDCTokenAcquireHandler = std::function<Result<OIDCTokenResult>(
    const OIDCChallenge& challenge, const OIDCTokenAcquireContext& context,
    const CancellationToken& cancel)>;

struct OIDCTokenAcquireOptions {
  OIDCTokenAcquireOptions();

  // Where cached results are looked up and stored; null disables caching. Borrowed: the store
  // must outlive the call (the default is the process-wide store).
  OIDCSessionStore* SessionStore;
  // Overrides the challenge's RedirectUri when not blank.
  std::optional<std::string> RedirectUri;
  // Opens the authorize URL; false when it cannot. Default: OIDCTokenService::OpenBrowserUrl.
  std::function<bool(const std::string& url)> BrowserLauncher;
  // Prompt of the interactive attempt; blank means "select_account" ("login" after a user
  // mismatch).
  std::optional<std::string> Prompt;
  // Login hint for the identity provider; blank means the user name.
  std::optional<std::string> LoginHint;
  // Receives the progress lines; may be empty. The lines never hold a token, code or verifier.
  std::function<void(const std::string& line)> Log;
  // 2: always try a silent attempt first; 1: only when the cache had a result; else never.
  int32_t SilentMode = 1;
  // Redeem a cached refresh token, and ask for the scope "offline_access".
  bool AllowRefreshToken = true;
  // How long to wait for the browser's redirect.
  std::chrono::milliseconds InteractiveTimeout = std::chrono::seconds(300);
  // Limit of each request to the identity provider.
  std::chrono::milliseconds HttpTimeout = std::chrono::seconds(30);
};

class OIDCTokenService {
 public:
  // The two endpoints of an identity provider's discovery document.
  struct OidcMetadata {
    std::optional<std::string> AuthorizationEndpoint;
    std::optional<std::string> TokenEndpoint;
  };
  using QueryMap = std::map<std::string, std::string, IgnoreCaseLess>;
  using FormFields = std::vector<std::pair<std::string, std::string>>;

  // The sign-in: cache, refresh grant, silent attempt, interactive attempt, in that order.
  // Every outcome of the identity provider is a result (check HasSucceeded); a failed Status
  // means a redirect URI or authorize URL that is not a valid absolute URL, or a token request
  // that failed in transport (no connection, HttpTimeout exceeded, cancellation). Null options
  // mean the defaults.
  static Result<OIDCTokenResult> AcquireToken(std::string_view user, const OIDCChallenge* challenge,
                                              const CancellationToken& cancel,
                                              const OIDCTokenAcquireOptions* options);

  // One authorization request in the browser with `prompt`, and the code exchange.
  static Result<OIDCTokenResult> AcquireTokenWithPrompt(
      std::string_view user, const OIDCChallenge& challenge, const CancellationToken& cancel,
      const OIDCTokenAcquireOptions& options, std::string redirect_uri,
      const std::string& authorize_endpoint, const std::string& token_endpoint,
      const std::string& prompt, const std::string& login_hint);

  // A listener on the URL's loopback host and port.
  static Result<std::unique_ptr<OidcLoopbackListener>> CreateAndStartListener(const HttpUrl& uri);
  // A listener on a free port of the URL's loopback host; `new_uri` is the URL with that port,
  // reduced to scheme, authority and path with a trailing '/'. False unless `uri` is loopback.
  static bool TryStartListenerOnEphemeralLoopbackPort(
      const HttpUrl& uri, std::unique_ptr<OidcLoopbackListener>* listener, std::string* new_uri);
  // Starts `xdg-open` (or the program named by VSCM_OIDC_BROWSER) with the URL as its one
  // argument, without a shell and without waiting; true once started.
  static bool OpenBrowserUrl(const std::string& url);

  // --- Protocol operations ---------------------------------------------------------------------

  // The endpoints of `authority`'s discovery document; none on any failure.
  static std::optional<OidcMetadata> FetchOidcMetadata(std::string_view authority,
                                                       const CancellationToken& cancel,
                                                       std::chrono::milliseconds timeout);
  // The scopes (default "openid profile email"), with "offline_access" added for `offline`.
  static std::string BuildScopes(const std::optional<std::string>& scopes, bool offline);
  static std::string BuildAuthorizeUrl(std::string_view authorize_endpoint,
                                       std::string_view client_id, std::string_view redirect_uri,
                                       std::string_view scopes, std::string_view state,
                                       std::string_view nonce, std::string_view code_challenge,
                                       bool require_pkce, std::string_view prompt,
                                       std::string_view login_hint);
  // Appends name=value pairs, both percent-encoded; a null value is empty.
  static std::string AppendQuery(
      std::string_view base,
      const std::vector<std::pair<std::string, std::optional<std::string>>>& pairs);
  // Names and values percent-decoded; later duplicates win; names ignore case.
  static QueryMap ParseQuery(std::string_view query);

  static Result<OIDCTokenResult> ExchangeCodeForToken(
      std::string_view token_endpoint, std::string_view client_id, std::string_view redirect_uri,
      std::string_view code, const std::optional<std::string>& code_verifier,
      const CancellationToken& cancel, std::chrono::milliseconds timeout);
  static Result<OIDCTokenResult> ExchangeRefreshTokenForToken(
      std::string_view token_endpoint, std::string_view client_id,
      const std::optional<std::string>& refresh_token, const CancellationToken& cancel,
      std::chrono::milliseconds timeout);
  // POSTs the form and turns every answer into a result; transport failures are a Status.
  static Result<OIDCTokenResult> RequestToken(std::string_view token_endpoint,
                                              const FormFields& fields,
                                              const CancellationToken& cancel,
                                              std::chrono::milliseconds timeout);

  // The token endpoint's answer as a result, whatever its status and body.
  static OIDCTokenResult ReadTokenResponse(int status, std::string_view body);

  // The result's identity token names `user` in the challenge's user-name claim; otherwise
  // `detail` says why not.
  static bool IsTokenForUser(const OIDCTokenResult* result, std::string_view user,
                             const OIDCChallenge& challenge, std::string* detail);
  // The error asks for the user's interaction (login, consent, account choice, a dead grant).
  static bool IsInteractionRequiredError(const OIDCTokenResult* result);

  // A claim of a JSON Web Token's payload (the signature is not checked): a string as it is,
  // another value as its compact JSON text. False for a missing or blank claim and on any
  // decoding error.
  static bool TryGetJwtStringClaim(std::string_view token, std::string_view name,
                                   std::string* value);
  // The "exp" claim (whole seconds since 1970) as a UTC time.
  static bool TryGetJwtExpiry(std::string_view token, DateTimeOffset* expiry);
  static std::optional<std::string> GetJsonString(const boost::json::object* object,
                                                  std::string_view name);
  static int32_t GetJsonInt(const boost::json::object* object, std::string_view name);

  // Base64url of `bytes` cryptographically random bytes.
  static std::string GenerateBase64UrlToken(size_t bytes);
  // The S256 code challenge of a PKCE code verifier.
  static std::string GenerateCodeChallenge(std::string_view code_verifier);
  static std::string Base64UrlEncode(std::span<const uint8_t> bytes);
  // None for text that is not Base64url.
  static std::optional<std::vector<uint8_t>> Base64UrlDecode(std::string_view text);
  static std::string EnsureTrailingSlash(std::string_view text);
};

}  // namespace vscm
