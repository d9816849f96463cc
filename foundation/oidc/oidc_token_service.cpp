/*
 * Signs a user in with the OpenID Connect authorization code flow, trying the least intrusive way
 * first: cached token, refresh grant, browser visit without a prompt, browser visit with one.
 * AcquireToken drives these steps and checks a token against the user before it returns or stores
 * it. A browser step starts a loopback listener, opens the authorize URL, waits for the redirect,
 * checks its state and trades the code at the token endpoint. Refusals by the provider come back
 * as a result with Error set, while a token request that could not be sent comes back as an error
 * Status.
 */
#include "foundation/oidc/oidc_token_service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <mutex>

#include "foundation/crypto/base64.h"
#include "foundation/crypto/crypto.h"
#include "foundation/crypto/digest.h"
#include "foundation/oidc/internal/ascii_text.h"
#include "foundation/text/log_manager.h"
#include "foundation/text/text.h"
#include "foundation/threading/child_process.h"
#include "foundation/values/hex_digit.h"

// POSIX leaves this declaration to the program; it is passed on so that the browser runs with our
// environment.
extern char** environ;

namespace vscm {
namespace {

// "True" or "False", as the progress lines write booleans.
std::string_view BoolText(bool v) { return v ? "True" : "False"; }

constexpr std::string_view kDiscoverySuffix = "/.well-known/openid-configuration";
// This is also one of the markers IsInteractionRequiredError looks for, so a user mismatch leads
// on to the next sign-in step instead of ending the flow.
constexpr std::string_view kAccountSelectionRequired = "account_selection_required";

using internal::AsciiLowerText;
using internal::EqualsIgnoreCase;
using internal::IsBlankText;
using internal::TrimBlanks;

bool EndsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  // The length test must come first, since the subtraction would wrap around for a text shorter
  // than the suffix.
  return s.size() >= suffix.size() && EqualsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

// A failure whose Error is the user text `key`; its ErrorCode is empty ("", not null) unless
// the identity provider gave one.
OIDCTokenResult Failure(UserTextId key, std::initializer_list<FormatArg> args = {},
                        std::string error_code = {}) {
  OIDCTokenResult r;
  r.Error = Text::Get(key, args);
  r.ErrorCode = std::move(error_code);
  return r;
}

// The code of a failure for the progress lines: its ErrorCode, or its Error without one (an
// empty code names nothing).
std::string CodeOrError(const OIDCTokenResult& r) {
  if (r.ErrorCode && !r.ErrorCode->empty()) return *r.ErrorCode;
  return r.Error.value_or("");
}

bool IsUnreserved(unsigned char c) {
  // Explicit ranges keep the result independent of the locale, which isalnum would not.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Escapes byte by byte, so "a/b c" becomes "a%2Fb%20c" in a URL query and "a%2Fb+c" in a form
// body, where space_as_plus is set.
void AppendEscaped(std::string_view text, bool space_as_plus, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The unsigned type matters: with a signed char a byte above 127 would give a negative index
  // into kHex.
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      *out += static_cast<char>(c);
    } else if (c == ' ' && space_as_plus) {
      *out += '+';
    } else {
      *out += '%';
      *out += kHex[c >> 4];
      *out += kHex[c & 15];
    }
  }
}

// Percent-decoding; a '%' that does not start a valid escape stays as it is.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist, so "%4" at the end of the text is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      // For "%41" this is 4 * 16 + 1 = 65, the letter A; the index then skips the two digits.
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The parsed JSON object of `text`; none for anything else.
std::optional<boost::json::object> ParseObject(std::string_view text) {
  // With an error code the parser reports malformed text here instead of throwing, which matters
  // because the text comes from the network or from a token.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

// The payload object of a JSON Web Token.
std::optional<boost::json::object> JwtPayload(std::string_view token) {
  const size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  // For "a.b.c" this keeps "b". Without a second dot, find gives npos and the rest of the text is
  // the payload.
  payload = payload.substr(0, payload.find('.'));
  const auto bytes = OIDCTokenService::Base64UrlDecode(payload);
  if (!bytes) return std::nullopt;
  return ParseObject(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// The name of an HTTP status, as the token endpoint error names it.
std::string StatusName(int status) {
  static constexpr std::pair<int, std::string_view> kNames[] = {
      {300, "Ambiguous"},
      {301, "Moved"},
      {302, "Redirect"},
      {303, "RedirectMethod"},
      {304, "NotModified"},
      {307, "RedirectKeepVerb"},
      {308, "PermanentRedirect"},
      {400, "BadRequest"},
      {401, "Unauthorized"},
      {402, "PaymentRequired"},
      {403, "Forbidden"},
      {404, "NotFound"},
      {405, "MethodNotAllowed"},
      {406, "NotAcceptable"},
      {407, "ProxyAuthenticationRequired"},
      {408, "RequestTimeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "LengthRequired"},
      {412, "PreconditionFailed"},
      {413, "RequestEntityTooLarge"},
      {414, "RequestUriTooLong"},
      {415, "UnsupportedMediaType"},
      {422, "UnprocessableEntity"},
      {429, "TooManyRequests"},
      {500, "InternalServerError"},
      {501, "NotImplemented"},
      {502, "BadGateway"},
      {503, "ServiceUnavailable"},
      {504, "GatewayTimeout"},
  };
  for (const auto& [code, name] : kNames) {
    if (code == status) return std::string(name);
  }
  // A status outside the table is named by its number, so 418 gives "418". The 2xx codes are not
  // listed because the caller asks only about failures.
  return std::to_string(status);
}

// Endpoints from a server or a discovery document: https, or http on this machine only.
bool IsAllowedEndpoint(const HttpUrl& url) { return url.scheme == "https" || url.IsLoopback(); }

DateTimeOffset UtcNowOffset() { return DateTimeOffset{DateTime::UtcNow().ticks, 0}; }

}  // namespace

// Default options share the process-wide store and open a real browser. Both can be replaced, and
// a null store turns caching off, which the helpers in AcquireToken allow for.
OIDCTokenAcquireOptions::OIDCTokenAcquireOptions()
    : SessionStore(&OIDCSessionStore::Shared()),
      BrowserLauncher(&OIDCTokenService::OpenBrowserUrl) {}

// --- The sign-in flow --------------------------------------------------------------------------

Result<OIDCTokenResult> OIDCTokenService::AcquireToken(std::string_view user,
                                                       const OIDCChallenge* challenge_ptr,
                                                       const CancellationToken& cancel,
                                                       const OIDCTokenAcquireOptions* options_ptr) {
  if (challenge_ptr == nullptr) return Failure(UserTextId::OIDC_MissingSsoChallenge);
  const OIDCChallenge& challenge = *challenge_ptr;
  // Built even when the caller passes options, because the reference below may bind to it and it
  // has to live until the call ends.
  const OIDCTokenAcquireOptions defaults;
  const OIDCTokenAcquireOptions& options = options_ptr != nullptr ? *options_ptr : defaults;
  OIDCSessionStore* store = options.SessionStore;
  auto log = [&](const std::string& line) {
    if (options.Log) options.Log(line);
  };
  auto store_token = [&](OIDCTokenResult* r) {
    if (store != nullptr) store->StoreToken(user, &challenge, r);
  };
  auto remove_token = [&] {
    if (store != nullptr) store->RemoveToken(user, &challenge);
  };
  // Receives the reason from IsTokenForUser when a token belongs to someone else; each step reads
  // it only after such a mismatch.
  std::string detail;

  // 1. The cache.
  OIDCTokenResult cached;
  bool found = store != nullptr && store->TryGetToken(user, &challenge, &cached);
  // A challenge with a nonce wants a token issued for this very login, so a cached one is not
  // returned. An entry that is expired or passed over for the nonce stays in `cached`, because
  // step 4 can still use its refresh token.
  if (found && store->IsTokenValid(&cached) && IsBlank(challenge.Nonce)) {
    if (IsTokenForUser(&cached, user, challenge, &detail)) return cached;
    remove_token();
    log(Text::Diag(DiagTextId::Common_OIDC_Log_CachedTokenUserMismatch, {detail}));
    // Both are reset so that step 4 does not redeem the refresh token of another user and
    // SilentMode 1 does not count the entry as a session.
    cached = OIDCTokenResult();
    found = false;
  }
  log(Text::Diag(DiagTextId::Common_OIDC_Log_SessionTokenFoundRefreshTokenAvailable,
                 {BoolText(found), BoolText(!IsBlank(cached.RefreshToken))}));

  // 2. Where the browser comes back to: http on this machine only.
  std::string redirect_uri =
      !IsBlank(options.RedirectUri) ? *options.RedirectUri : challenge.RedirectUri.value_or("");
  if (IsBlankText(redirect_uri)) return Failure(UserTextId::OIDC_RedirectUriNotConfigured);
  // Normalized once, before anything uses it: the provider compares the redirect URI of the token
  // request with that of the authorize request, so the two must be the same text.
  redirect_uri = EnsureTrailingSlash(redirect_uri);
  const auto redirect = HttpUrl::Parse(redirect_uri);
  if (!redirect) {
    // Only http(s) parses; another absolute scheme is refused like https.
    if (redirect_uri.find("://") != std::string::npos) {
      return Failure(UserTextId::OIDC_RedirectUriMustBeLoopbackHttp);
    }
    return Status::Error("The OIDC redirect URI is not a valid absolute URI.");
  }
  if (redirect->scheme != "http" || !redirect->IsLoopback()) {
    return Failure(UserTextId::OIDC_RedirectUriMustBeLoopbackHttp);
  }

  // 3. The endpoints, from the discovery document when the challenge lacks them.
  std::string authorize_endpoint = challenge.AuthorizeEndpoint.value_or("");
  std::string token_endpoint = challenge.TokenEndpoint.value_or("");
  // Values in the challenge win and discovery fills only the blank ones; with both present there
  // is no extra request.
  if (IsBlankText(authorize_endpoint) || IsBlankText(token_endpoint)) {
    const auto metadata =
        FetchOidcMetadata(challenge.Authority.value_or(""), cancel, options.HttpTimeout);
    if (!metadata) return Failure(UserTextId::OIDC_FailedToResolveEndpoints);
    if (IsBlankText(authorize_endpoint)) {
      authorize_endpoint = metadata->AuthorizationEndpoint.value_or("");
    }
    if (IsBlankText(token_endpoint)) token_endpoint = metadata->TokenEndpoint.value_or("");
  }
  // Needed again after discovery, since a well-formed document may still lack one of the two
  // fields.
  if (IsBlankText(authorize_endpoint) || IsBlankText(token_endpoint)) {
    return Failure(UserTextId::OIDC_MissingOidcEndpoints);
  }
  // Endpoints from the challenge and from discovery take the same test, and it comes before a code
  // or a refresh token is sent to them.
  for (const std::string* endpoint : {&authorize_endpoint, &token_endpoint}) {
    const auto url = HttpUrl::Parse(*endpoint);
    if (!url) return Status::Error("An OIDC endpoint is not a valid absolute URL.");
    if (!IsAllowedEndpoint(*url)) {
      OIDCTokenResult r;
      r.Error = "OIDC endpoints must use https (or http on a loopback address): " + *endpoint;
      return r;
    }
  }

  const std::string login_hint =
      !IsBlank(options.LoginHint) ? *options.LoginHint : std::string(user);
  // "select_account" asks the provider to show its account chooser; step 6 may change this after a
  // mismatch.
  std::string prompt = !IsBlank(options.Prompt) ? *options.Prompt : "select_account";
  bool mismatch = false;
  // Does three things: drops the cached entry so its tokens are not tried again, remembers the
  // mismatch for the prompt of step 6, and returns a code that IsInteractionRequiredError accepts,
  // so the flow goes on.
  auto mismatch_failure = [&] {
    remove_token();
    mismatch = true;
    return Failure(UserTextId::OIDC_TokenUserMismatch, {}, std::string(kAccountSelectionRequired));
  };

  // 4. The refresh grant.
  if (found && options.AllowRefreshToken && !IsBlank(cached.RefreshToken)) {
    log(Text::Diag(DiagTextId::Common_OIDC_Log_AttemptingRefreshTokenGrant));
    // An error Status, such as a failed connection, leaves the function here. A refusal by the
    // provider arrives as an ordinary result and is judged below.
    VSCM_ASSIGN_OR_RETURN(OIDCTokenResult r, ExchangeRefreshTokenForToken(
                                                 token_endpoint, challenge.ClientId.value_or(""),
                                                 cached.RefreshToken, cancel, options.HttpTimeout));
    if (r.HasSucceeded()) {
      log(Text::Diag(DiagTextId::Common_OIDC_Log_RefreshTokenGrantSucceeded));
      if (IsTokenForUser(&r, user, challenge, &detail)) {
        store_token(&r);
        return r;
      }
      r = mismatch_failure();
      log(Text::Diag(DiagTextId::Common_OIDC_Log_RefreshedTokenUserMismatch, {detail}));
    }
    log(Text::Diag(DiagTextId::Common_OIDC_Log_RefreshTokenGrantFailed, {CodeOrError(r)}));
    // An "invalid_grant", the usual answer to an expired or revoked refresh token, falls through
    // to the browser steps, and so does a mismatch. Something like "invalid_client" is returned,
    // since a new login would not cure it.
    if (!IsInteractionRequiredError(&r)) return r;
  }

  // 5. The silent attempt.
  if (options.SilentMode == 2 || (options.SilentMode == 1 && found)) {
    // Reached with SilentMode 2, or with 1 when the cache held an entry for this user. The prompt
    // "none" makes the provider answer without showing a page, with either a code or an error such
    // as "login_required".
    log(Text::Diag(DiagTextId::Common_OIDC_Log_AttemptingSilentAuthPrompt, {"none"}));
    VSCM_ASSIGN_OR_RETURN(
        OIDCTokenResult s,
        AcquireTokenWithPrompt(user, challenge, cancel, options, redirect_uri, authorize_endpoint,
                               token_endpoint, "none", login_hint));
    if (s.HasSucceeded()) {
      log(Text::Diag(DiagTextId::Common_OIDC_Log_SilentAuthSucceeded));
      if (IsTokenForUser(&s, user, challenge, &detail)) {
        store_token(&s);
        return s;
      }
      log(Text::Diag(DiagTextId::Common_OIDC_Log_SilentTokenUserMismatch, {detail}));
      s = mismatch_failure();
    } else {
      log(Text::Diag(DiagTextId::Common_OIDC_Log_SilentAuthFailed, {CodeOrError(s)}));
    }
    // "login_required" goes on to step 6. A timeout or cancellation carries an empty ErrorCode,
    // which matches no marker, so it is returned and the browser does not open a second time.
    if (!IsInteractionRequiredError(&s)) return s;
  }

  // 6. The interactive attempt.
  if (mismatch && IsBlank(options.Prompt)) prompt = "login";
  log(Text::Diag(DiagTextId::Common_OIDC_Log_AttemptingInteractiveAuthPrompt, {prompt}));
  VSCM_ASSIGN_OR_RETURN(
      OIDCTokenResult t,
      AcquireTokenWithPrompt(user, challenge, cancel, options, redirect_uri, authorize_endpoint,
                             token_endpoint, prompt, login_hint));
  if (t.HasSucceeded()) {
    log(Text::Diag(DiagTextId::Common_OIDC_Log_InteractiveAuthSucceeded));
    if (!IsTokenForUser(&t, user, challenge, &detail)) {
      log(Text::Diag(DiagTextId::Common_OIDC_Log_InteractiveTokenUserMismatch, {detail}));
      // Nothing is stored here, so a token of the wrong account cannot be served from the cache on
      // the next call.
      return Failure(UserTextId::OIDC_TokenUserMismatchPleaseLoginCorrectAccount);
    }
    store_token(&t);
  } else {
    log(Text::Diag(DiagTextId::Common_OIDC_Log_InteractiveAuthFailed, {CodeOrError(t)}));
  }
  return t;
}

// Makes one browser round trip with the given prompt and returns the token response without
// checking whose token it is; AcquireToken does that. The redirect URI is taken by value because
// the listener fallback may replace it, and the later steps must then use the new text.
Result<OIDCTokenResult> OIDCTokenService::AcquireTokenWithPrompt(
    std::string_view user, const OIDCChallenge& challenge, const CancellationToken& cancel,
    const OIDCTokenAcquireOptions& options, std::string redirect_uri,
    const std::string& authorize_endpoint, const std::string& token_endpoint,
    const std::string& prompt, const std::string& login_hint) {
  auto log = [&](const std::string& line) {
    if (options.Log) options.Log(line);
  };
  const std::string scopes = BuildScopes(challenge.Scopes, options.AllowRefreshToken);
  log(Text::Diag(DiagTextId::Common_OIDC_Log_Scopes, {scopes}));

  // Fresh values for every attempt, so no answer can be replayed into another.
  const std::string state = GenerateBase64UrlToken(16);
  // The nonce is the one the challenge brings, not a generated one; when it is blank,
  // BuildAuthorizeUrl leaves it out.
  const std::string nonce = challenge.Nonce.value_or("");
  std::optional<std::string> code_verifier;
  std::string code_challenge;
  if (challenge.RequirePkce) {
    // Thirty-two bytes make 43 characters, the shortest verifier PKCE allows. Without PKCE the
    // optional stays null and the token request carries no verifier.
    code_verifier = GenerateBase64UrlToken(32);
    code_challenge = GenerateCodeChallenge(*code_verifier);
  }

  const auto redirect = HttpUrl::Parse(redirect_uri);
  if (!redirect) return Status::Error("The OIDC redirect URI is not a valid absolute URI.");
  std::unique_ptr<OidcLoopbackListener> listener;
  // The listener has to be up before the browser starts, because a provider with a live session
  // can redirect back at once.
  auto started = CreateAndStartListener(*redirect);
  if (started.ok()) {
    listener = std::move(started).value();
  } else {
    std::string fallback_uri;
    // The configured port may be taken, so a port chosen by the system is tried next. If that
    // fails too, the user sees the reason of the first attempt, which concerns the configured
    // address.
    if (!TryStartListenerOnEphemeralLoopbackPort(*redirect, &listener, &fallback_uri)) {
      const std::string& why = started.status().message();
      return Failure(UserTextId::OIDC_FailedToStartLoopbackListener,
                     {why.empty() ? std::string_view("Unknown listener error.") : why});
    }
    redirect_uri = fallback_uri;
    log("OIDC: loopback listener fallback redirect_uri=" + redirect_uri);
  }

  const std::string url =
      BuildAuthorizeUrl(authorize_endpoint, challenge.ClientId.value_or(""), redirect_uri, scopes,
                        state, nonce, code_challenge, challenge.RequirePkce, prompt, login_hint);
  if (!HttpUrl::Parse(url)) {
    return Status::Error("The OIDC authorize URL is not a valid absolute URL.");
  }
  // The full URL is not logged, since it carries the state and the nonce.
  log("Starting OIDC authorize flow. prompt=" + prompt + ", login_hint=" + login_hint +
      ", redirect_uri=" + redirect_uri);

  if (!options.BrowserLauncher || !options.BrowserLauncher(url)) {
    return Failure(UserTextId::OIDC_FailedToOpenBrowserForSsoLogin);
  }
  const auto request = listener->WaitForCallback(options.InteractiveTimeout, cancel);
  // No request means that either the time ran out or the caller cancelled; the two are not told
  // apart.
  if (!request) return Failure(UserTextId::OIDC_LoginTimedOutOrCancelled);

  const QueryMap query = ParseQuery(request->query);
  auto value = [&](const char* name) -> std::optional<std::string> {
    auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    return it->second;
  };
  const auto code = value("code");
  const auto returned_state = value("state");
  const auto error = value("error");
  // Ties the callback to this attempt: an answer with a missing or different state was not caused
  // by our authorize request, and its code is not used.
  const bool state_match = returned_state.has_value() && *returned_state == state;
  log("OIDC callback received. has_code=" + std::string(BoolText(code.has_value())) + ", error=" +
      error.value_or("<none>") + ", state_match=" + std::string(BoolText(state_match)));
  // Sent before the outcome is judged, so the browser tab gets its page after a failed login too
  // and does not wait for the token request.
  listener->WriteBrowserResponse();
  listener->Stop();

  // The provider's error also becomes the ErrorCode. This is how AcquireToken recognizes
  // "login_required" after a silent attempt and moves on to the interactive one.
  if (error) return Failure(UserTextId::OIDC_ErrorWithReason, {*error}, *error);
  if (IsBlank(code) || !state_match) return Failure(UserTextId::OIDC_InvalidSsoResponse);
  // Uses the current redirect_uri, which after a fallback holds the system's port, because it must
  // equal the one in the authorize URL.
  VSCM_ASSIGN_OR_RETURN(
      OIDCTokenResult result,
      ExchangeCodeForToken(token_endpoint, challenge.ClientId.value_or(""), redirect_uri, *code,
                           code_verifier, cancel, options.HttpTimeout));
  if (result.HasSucceeded()) {
    log(Text::Diag(DiagTextId::Common_OIDC_Log_TokenResponseRefreshToken,
                   {BoolText(!IsBlank(result.RefreshToken))}));
  }
  return result;
}

Result<std::unique_ptr<OidcLoopbackListener>> OIDCTokenService::CreateAndStartListener(
    const HttpUrl& uri) {
  // Port 0 would listen somewhere other than the address the browser is sent back to.
  if (uri.port == 0) return Status::Error("The redirect URI names no port to listen on.");
  return OidcLoopbackListener::Start(uri);
}

bool OIDCTokenService::TryStartListenerOnEphemeralLoopbackPort(
    const HttpUrl& uri, std::unique_ptr<OidcLoopbackListener>* listener, std::string* new_uri) {
  // Both outputs are emptied first, so a false return leaves no listener and no address behind.
  listener->reset();
  new_uri->clear();
  if (!uri.IsLoopback()) return false;
  // Binding port 0 lets the system pick a free port and keeps it, so no other process can take
  // it between choosing and listening.
  HttpUrl any = uri;
  any.port = 0;
  any.query.clear();
  auto started = OidcLoopbackListener::Start(any);
  if (!started.ok()) return false;
  // Zero was only the request to choose; the real port is read back and put into the address for
  // the browser. If port 8400 is busy, the new address might name 53817, so the provider has to
  // accept varying loopback ports for this client.
  any.port = (*started)->port();
  *listener = std::move(started).value();
  *new_uri = EnsureTrailingSlash(any.WithoutQuery());
  return true;
}

// Starts the browser and returns without waiting for it, so true means that the process was
// started, not that a page was shown.
bool OIDCTokenService::OpenBrowserUrl(const std::string& url) {
  // Children are reaped on later calls; a browser opener exits at once.
  static std::mutex mu;
  // Shared by calls from different threads and guarded by mu; it holds the processes that have not
  // been reaped yet.
  static std::vector<pid_t> children;
  std::lock_guard lock(mu);
  // waitpid returns 0 for a child that is still running, which is kept. The pid of a finished
  // child, or -1 when there is nothing to wait for, drops the entry; without this, finished
  // children would stay as zombies.
  std::erase_if(children, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
  const char* program = std::getenv("VSCM_OIDC_BROWSER");
  // An empty variable counts as unset. The name is copied into a string because argv needs
  // writable character pointers.
  std::string prog = program != nullptr && *program != '\0' ? program : "xdg-open";
  // The URL is a single argument and no shell is involved, so the '&' between its parameters has
  // no special meaning.
  std::vector<char*> argv = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  // The browser gets the standard descriptors only: inheriting the redirect listener or the
  // connection to the server would keep them open after we close them, and the next sign-in
  // could not bind the configured redirect port.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  bool closed = false;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // One action closes descriptor 3 and upward; glibc offers it from 2.34 on, hence the condition.
  closed = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
#endif
  // Runs where the single action is missing or could not be added, and closes the descriptors one
  // by one.
  if (!closed) {
    const long open_max = std::min(::sysconf(_SC_OPEN_MAX), 4096L);
    for (int fd = 3; fd < open_max; ++fd) {
      // F_GETFD fails for a number that is not open. Skipping those keeps the action list short
      // and avoids close actions that could fail in the child.
      if (::fcntl(fd, F_GETFD) != -1) (void)posix_spawn_file_actions_addclose(&actions, fd);
    }
  }
  // Nor the signals our threads block: a browser started from here must still end on Ctrl-C.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  pid_t pid = 0;
  // The spawn functions return an error number directly instead of setting errno, so zero means
  // success, and the spawn is skipped when the signal setup has failed.
  int spawned = ResetSignalsForChild(attributes);
  if (spawned == 0) {
    spawned = posix_spawnp(&pid, prog.c_str(), &actions, &attributes, argv.data(), environ);
  }
  // Both objects are released before the result is tested, so the failure path frees them as well.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  children.push_back(pid);
  return true;
}

// --- Protocol operations -----------------------------------------------------------------------

std::optional<OIDCTokenService::OidcMetadata> OIDCTokenService::FetchOidcMetadata(
    std::string_view authority, const CancellationToken& cancel,
    std::chrono::milliseconds timeout) {
  if (IsBlankText(authority)) return std::nullopt;
  std::string url(authority);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // The authority may already be the discovery address. Otherwise the suffix is added, so
  // "idp/tenant/" becomes "idp/tenant/.well-known/openid-configuration".
  if (!EndsWithIgnoreCase(url, kDiscoverySuffix)) url += kDiscoverySuffix;
  HttpRequest request;
  request.url = url;
  auto response = OidcHttpClient::Shared().Send(request, timeout, cancel);
  // The user sees only that the endpoints could not be resolved; the log keeps why (an
  // untrusted certificate, a refused connection, ...).
  auto warn = [&](const std::string& why) {
    LogManager::GetLogger("OIDC").Warn("OIDC discovery at " + url + " failed: " + why);
  };
  if (!response.ok()) {
    warn(response.status().message());
    return std::nullopt;
  }
  if (response->status < 200 || response->status > 299) {
    warn("HTTP " + std::to_string(response->status));
    return std::nullopt;
  }
  const auto object = ParseObject(response->body);
  if (!object) {
    warn("the document is not a JSON object");
    return std::nullopt;
  }
  // Either field is null when the document lacks it or holds something other than a string; the
  // caller tests for that.
  return OidcMetadata{GetJsonString(&*object, "authorization_endpoint"),
                      GetJsonString(&*object, "token_endpoint")};
}

std::string OIDCTokenService::BuildScopes(const std::optional<std::string>& scopes, bool offline) {
  // "openid" is the scope that makes the request an OpenID Connect one; without it a provider need
  // not return an identity token.
  std::string s = IsBlank(scopes) ? "openid profile email" : *scopes;
  if (!offline) return s;
  size_t i = 0;
  while (i < s.size()) {
    // For the last word find gives npos, which min turns into the length of the text. Whole words
    // are compared, so "my_offline_access" does not count as "offline_access".
    const size_t end = std::min(s.find(' ', i), s.size());
    if (EqualsIgnoreCase(std::string_view(s).substr(i, end - i), "offline_access")) return s;
    i = end + 1;
  }
  // This scope asks for a refresh token: "openid email" becomes "openid email offline_access".
  return s + " offline_access";
}

std::string OIDCTokenService::BuildAuthorizeUrl(
    std::string_view authorize_endpoint, std::string_view client_id, std::string_view redirect_uri,
    std::string_view scopes, std::string_view state, std::string_view nonce,
    std::string_view code_challenge, bool require_pkce, std::string_view prompt,
    std::string_view login_hint) {
  std::vector<std::pair<std::string, std::optional<std::string>>> q = {
      {"response_type", "code"},
      {"client_id", std::string(client_id)},
      {"redirect_uri", std::string(redirect_uri)},
      {"scope", std::string(scopes)},
      {"state", std::string(state)},
  };
  // Blank optional parameters are left out, because a provider may reject an empty value or read
  // it differently from an absent one.
  if (!IsBlankText(nonce)) q.emplace_back("nonce", std::string(nonce));
  if (!IsBlankText(prompt)) q.emplace_back("prompt", std::string(prompt));
  if (!IsBlankText(login_hint)) q.emplace_back("login_hint", std::string(login_hint));
  if (require_pkce && !code_challenge.empty()) {
    q.emplace_back("code_challenge", std::string(code_challenge));
    // Names the SHA-256 transform and must stay in step with GenerateCodeChallenge.
    q.emplace_back("code_challenge_method", "S256");
  }
  return AppendQuery(authorize_endpoint, q);
}

std::string OIDCTokenService::AppendQuery(
    std::string_view base,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& pairs) {
  std::string query;
  for (const auto& [name, value] : pairs) {
    if (!query.empty()) query += '&';
    AppendEscaped(name, false, &query);
    query += '=';
    AppendEscaped(value.value_or(""), false, &query);
  }
  std::string out(base);
  // An endpoint may already have a query: "a?x=1" with p = "b c" gives "a?x=1&p=b%20c", while
  // plain "a" gives "a?p=b%20c".
  out += base.find('?') != std::string_view::npos ? '&' : '?';
  return out + query;
}

OIDCTokenService::QueryMap OIDCTokenService::ParseQuery(std::string_view query) {
  QueryMap map;
  while (!query.empty() && query.front() == '?') query.remove_prefix(1);
  while (!query.empty()) {
    // The text is split before it is decoded, so an escaped "%26" stays inside its value and does
    // not start a new pair.
    const size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = part.find('=');
    // A part without '=' or without a name is skipped, as in "flag" or "=1".
    if (eq == std::string_view::npos || eq == 0) continue;
    // When a name is repeated the last one wins: "a=1&a=2" leaves "2".
    map.insert_or_assign(Unescape(part.substr(0, eq)), Unescape(part.substr(eq + 1)));
  }
  return map;
}

Result<OIDCTokenResult> OIDCTokenService::ExchangeCodeForToken(
    std::string_view token_endpoint, std::string_view client_id, std::string_view redirect_uri,
    std::string_view code, const std::optional<std::string>& code_verifier,
    const CancellationToken& cancel, std::chrono::milliseconds timeout) {
  FormFields fields = {{"grant_type", "authorization_code"},
                       {"client_id", std::string(client_id)},
                       {"code", std::string(code)},
                       {"redirect_uri", std::string(redirect_uri)}};
  // The provider hashes the verifier and compares it with the challenge from the authorize URL,
  // which shows that both requests come from the same client.
  if (code_verifier) fields.emplace_back("code_verifier", *code_verifier);
  return RequestToken(token_endpoint, fields, cancel, timeout);
}

Result<OIDCTokenResult> OIDCTokenService::ExchangeRefreshTokenForToken(
    std::string_view token_endpoint, std::string_view client_id,
    const std::optional<std::string>& refresh_token, const CancellationToken& cancel,
    std::chrono::milliseconds timeout) {
  // Answered without a request, as there is nothing to redeem.
  if (IsBlank(refresh_token)) return Failure(UserTextId::OIDC_MissingRefreshToken);
  return RequestToken(token_endpoint,
                      {{"grant_type", "refresh_token"},
                       {"client_id", std::string(client_id)},
                       {"refresh_token", *refresh_token}},
                      cancel, timeout);
}

Result<OIDCTokenResult> OIDCTokenService::RequestToken(std::string_view token_endpoint,
                                                       const FormFields& fields,
                                                       const CancellationToken& cancel,
                                                       std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(token_endpoint);
  request.content_type = "application/x-www-form-urlencoded";
  // Names and values are both escaped, so a '&' or '=' inside a token cannot split the form.
  for (const auto& [name, value] : fields) {
    if (!request.body.empty()) request.body += '&';
    AppendEscaped(name, true, &request.body);
    request.body += '=';
    AppendEscaped(value, true, &request.body);
  }
  // Only a failed exchange returns here. An HTTP answer with an error status goes on to
  // ReadTokenResponse, which reads the provider's reason from the body.
  VSCM_ASSIGN_OR_RETURN(HttpResponse response,
                        OidcHttpClient::Shared().Send(request, timeout, cancel));
  return ReadTokenResponse(response.status, response.body);
}

OIDCTokenResult OIDCTokenService::ReadTokenResponse(int status, std::string_view body) {
  const auto object = ParseObject(body);
  // Null when the body is not a JSON object; GetJsonString accepts that, so the error branch needs
  // no case of its own for an HTML page.
  const boost::json::object* json = object ? &*object : nullptr;

  if (status < 200 || status > 299) {
    OIDCTokenResult r;
    // The provider's code is kept because it decides whether AcquireToken goes on to a browser
    // step. It is null when the body names none.
    r.ErrorCode = GetJsonString(json, "error");
    const auto description = GetJsonString(json, "error_description");
    // The provider's own words come first. A 502 with an HTML body has none and gets the general
    // text with "BadGateway".
    r.Error = !IsBlank(description)
                  ? *description
                  : Text::Get(UserTextId::OIDC_TokenEndpointError, {StatusName(status)});
    return r;
  }
  if (json == nullptr) return Failure(UserTextId::OIDC_InvalidTokenResponse);
  const auto error = GetJsonString(json, "error");
  // A 2xx status does not settle it: an answer that carries an error is a failure as well.
  if (!IsBlank(error)) {
    OIDCTokenResult r;
    const auto description = GetJsonString(json, "error_description");
    r.Error = description ? *description : *error;
    r.ErrorCode = error;
    return r;
  }
  OIDCTokenResult r;
  r.IdToken = GetJsonString(json, "id_token");
  r.AccessToken = GetJsonString(json, "access_token");
  r.RefreshToken = GetJsonString(json, "refresh_token");
  // An access token alone is no success, since the user can be checked only against claims in the
  // identity token.
  r.Success = !IsBlank(r.IdToken);
  DateTimeOffset expiry;
  // The token's own "exp" takes precedence. Otherwise the lifetime counts from now, so 3600 means
  // one hour ahead. With neither, ExpiresAt stays zero and StoreToken puts its cap there.
  if (r.IdToken && TryGetJwtExpiry(*r.IdToken, &expiry)) {
    r.ExpiresAt = expiry;
  } else if (const int32_t expires_in = GetJsonInt(json, "expires_in"); expires_in > 0) {
    r.ExpiresAt = UtcNowOffset();
    // Widened to 64 bits before the multiplication, because an hour in ticks no longer fits into
    // 32.
    r.ExpiresAt.ticks += int64_t{expires_in} * kTicksPerSecond;
  }
  if (!r.Success) r.Error = Text::Get(UserTextId::OIDC_TokenResponseMissingIdToken);
  return r;
}

// Compares one claim of the identity token with the expected user. On false, `detail` says why; on
// true it is left as it was.
bool OIDCTokenService::IsTokenForUser(const OIDCTokenResult* result, std::string_view user,
                                      const OIDCChallenge& challenge, std::string* detail) {
  if (result == nullptr || IsBlank(result->IdToken)) {
    *detail = "Token is missing id_token.";
    return false;
  }
  const std::string claim =
      IsBlank(challenge.UserNameClaim) ? "preferred_username" : *challenge.UserNameClaim;
  std::string value;
  if (!TryGetJwtStringClaim(*result->IdToken, claim, &value)) {
    *detail = "Token is missing claim '" + claim + "'.";
    return false;
  }
  // Blanks around the names and ASCII letter case do not matter, so "Bob " matches "bob".
  if (EqualsIgnoreCase(TrimBlanks(value), TrimBlanks(user))) return true;
  *detail = "Claim '" + claim + "'='" + value + "', expected '" + std::string(user) + "'.";
  return false;
}

bool OIDCTokenService::IsInteractionRequiredError(const OIDCTokenResult* result) {
  if (result == nullptr) return false;
  // Falls back to Error only when ErrorCode is null, as after an error status whose body names no
  // code. The failures made in this code have an empty code instead, so their user texts are not
  // searched.
  const std::optional<std::string>& code = result->ErrorCode ? result->ErrorCode : result->Error;
  if (IsBlank(code)) return false;
  const std::string lower = AsciiLowerText(*code);
  for (std::string_view marker : {"login_required", "interaction_required", "consent_required",
                                  "account_selection_required", "invalid_grant"}) {
    // A marker inside a longer text counts too, so a description such as "AS: login_required" is
    // enough.
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

bool OIDCTokenService::TryGetJwtStringClaim(std::string_view token, std::string_view name,
                                            std::string* value) {
  const auto payload = JwtPayload(token);
  if (!payload) return false;
  const auto it = payload->find(name);
  if (it == payload->end()) return false;
  *value = it->value().is_string() ? std::string(it->value().get_string())
                                   : boost::json::serialize(it->value());
  // A claim that is not a string arrives as its JSON text, so the number 42 gives "42". A blank
  // claim counts as missing.
  return !IsBlankText(*value);
}

bool OIDCTokenService::TryGetJwtExpiry(std::string_view token, DateTimeOffset* expiry) {
  const auto payload = JwtPayload(token);
  if (!payload) return false;
  const auto it = payload->find("exp");
  if (it == payload->end()) return false;
  int64_t seconds = 0;
  // Boost.JSON keeps whole numbers as integers, while "1.5" or "1e9" becomes a double and is
  // refused, so the caller turns to expires_in.
  if (it->value().is_int64()) {
    seconds = it->value().get_int64();
  } else if (it->value().is_uint64() &&
             it->value().get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
    seconds = static_cast<int64_t>(it->value().get_uint64());
  } else {
    return false;
  }
  // Within the range of representable times (years 1 to 9999).
  constexpr int64_t kMinSeconds = -kUnixEpochTicks / kTicksPerSecond;
  constexpr int64_t kMaxSeconds = (kMaxTicks - kUnixEpochTicks) / kTicksPerSecond;
  // Tested before the multiplication below, which could overflow for a huge "exp". The value 0
  // passes and means the start of 1970.
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return false;
  *expiry = DateTimeOffset{kUnixEpochTicks + seconds * kTicksPerSecond, 0};
  return true;
}

std::optional<std::string> OIDCTokenService::GetJsonString(const boost::json::object* object,
                                                           std::string_view name) {
  if (object == nullptr) return std::nullopt;
  const auto it = object->find(name);
  // Other types are not converted: a number under this name gives null, just like a missing one.
  if (it == object->end() || !it->value().is_string()) return std::nullopt;
  return std::string(it->value().get_string());
}

// Zero stands for a missing, fractional or out-of-range value, and for a number written as a
// string such as "3600"; the caller therefore tests for more than zero.
int32_t OIDCTokenService::GetJsonInt(const boost::json::object* object, std::string_view name) {
  if (object == nullptr) return 0;
  const auto it = object->find(name);
  if (it == object->end()) return 0;
  const auto& v = it->value();
  if (v.is_int64() && v.get_int64() >= INT32_MIN && v.get_int64() <= INT32_MAX) {
    return static_cast<int32_t>(v.get_int64());
  }
  if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(INT32_MAX)) {
    return static_cast<int32_t>(v.get_uint64());
  }
  return 0;
}

std::string OIDCTokenService::GenerateBase64UrlToken(size_t bytes) {
  return Base64UrlEncode(Crypto::SecureRandomBytes(bytes));
}

std::string OIDCTokenService::GenerateCodeChallenge(std::string_view code_verifier) {
  // PKCE hashes the characters of the verifier, not the random bytes behind them. The 32-byte
  // digest becomes 43 characters.
  return Base64UrlEncode(ComputeDigest(DigestAlgorithm::Sha256, code_verifier));
}

std::string OIDCTokenService::Base64UrlEncode(std::span<const uint8_t> bytes) {
  std::string text = Utils::ToBase64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  // Example: the bytes FB FF are "+/8=" in standard Base64 and end up as "-_8", which needs no
  // escaping in a URL.
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::optional<std::vector<uint8_t>> OIDCTokenService::Base64UrlDecode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (c == '+' || c == '/' || c == '=') {
      return std::nullopt;  // not in the url alphabet
    }
  }
  // Puts back the padding that the URL form omits: "-_8" has three characters and gets one '='. A
  // remainder of 1 is impossible, since a single character holds 6 bits, less than a byte.
  switch (standard.size() % 4) {
    case 1:
      return std::nullopt;
    case 2:
      standard += "==";
      break;
    case 3:
      standard += "=";
      break;
  }
  return Utils::FromBase64(standard);
}

std::string OIDCTokenService::EnsureTrailingSlash(std::string_view text) {
  // A blank text is returned unchanged, so it still counts as blank for the caller; the test also
  // keeps back() away from an empty text.
  if (IsBlankText(text) || text.back() == '/') return std::string(text);
  return std::string(text) + "/";
}

}  // namespace vscm
