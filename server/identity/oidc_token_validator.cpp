/*
 * Decides whether an id token proves the identity of the requester. The settings are checked
 * first, then the authority is turned into a metadata address whose shared manager supplies issuer
 * and keys, and the token is validated against them. Nonce and user name are read from the token
 * only after that validation has passed. The first check that fails ends the run with its reason
 * text. Managers live in one process-wide cache with its own mutex.
 */
#include "server/identity/oidc_token_validator.h"

#include <map>
#include <mutex>

#include "foundation/text/unicode_text.h"
#include "server/identity/json_web_token.h"

namespace vscm {
namespace {

constexpr std::string_view kDiscoverySuffix = "/.well-known/openid-configuration";

bool IsBlankChar(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlankChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankChar(s.back())) s.remove_suffix(1);
  return s;
}

bool IsBlankText(std::string_view s) { return Trim(s).empty(); }
bool IsBlankText(const std::optional<std::string>& s) {
  // The explicit string_view selects the overload above; a plain std::string converts to either
  // parameter type, so the call would be ambiguous.
  return !s || IsBlankText(std::string_view(*s));
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// The managers of every metadata address, for the life of the process.
struct ManagerCache {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<OidcConfigurationManager>> managers;
};

ManagerCache& Cache() {
  static ManagerCache cache;
  return cache;
}

}  // namespace

std::string OIDCTokenValidator::MissingClaimReason(std::string_view claim_type) {
  return "Token missing '" + std::string(claim_type) + "' claim.";
}

std::optional<std::string> OIDCTokenValidator::MetadataAddress(std::string_view authority) {
  authority = Trim(authority);
  if (authority.empty()) return std::nullopt;
  // The lowered copy serves only the search; the address keeps the case it was given. Without the
  // suffix, "host/tenant//" becomes "host/tenant/.well-known/openid-configuration".
  if (AsciiLower(authority).find(kDiscoverySuffix) != std::string::npos) {
    return std::string(authority);
  }
  while (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
  return std::string(authority) + std::string(kDiscoverySuffix);
}

std::shared_ptr<OidcConfigurationManager> OIDCTokenValidator::GetOidcManager(
    std::string_view authority) {
  auto address = MetadataAddress(authority);
  if (!address) return nullptr;
  ManagerCache& cache = Cache();
  std::lock_guard lock(cache.mu);
  // For a new address operator[] inserts an empty pointer, which is filled under the same lock, so
  // concurrent first callers share one manager. Creating it does no network work, so the lock is
  // held only briefly.
  auto& manager = cache.managers[*address];
  if (!manager) manager = std::make_shared<OidcConfigurationManager>(*address);
  return manager;
}

bool OIDCTokenValidator::ValidateIdToken(std::string_view id_token,
                                         const OIDCConfiguration* settings,
                                         std::string_view requester,
                                         std::string_view expected_nonce,
                                         std::optional<std::string>* reason) {
  auto refuse = [reason](std::string text) {
    if (reason) *reason = std::move(text);
    return false;
  };
  if (reason) reason->reset();
  if (IsBlankText(id_token) || !settings) return refuse(std::string(kMissingTokenOrConfiguration));
  if (IsBlankText(settings->Authority) || IsBlankText(settings->ClientId)) {
    return refuse(std::string(kMissingAuthorityOrClientId));
  }
  auto manager = GetOidcManager(*settings->Authority);
  if (!manager) return refuse(std::string(kManagerInitializationFailed));
  auto metadata = manager->GetConfiguration();
  if (!metadata.ok()) {
    return refuse(std::string(kMetadataLoadFailedPrefix) + metadata.status().message());
  }

  auto token = JsonWebToken::Parse(id_token);
  if (!token.ok()) {
    return refuse(std::string(kTokenValidationFailedPrefix) + token.status().message());
  }
  // A key the cached set does not hold may have been published since (key rotation).
  if (token->NamesUnknownKey((*metadata)->signing_keys)) {
    // The manager's minimum interval still applies, so a run of tokens with unknown keys does not
    // cause a fetch for each. If nothing newer comes back, validation goes on with the keys at
    // hand.
    manager->RequestRefresh();
    auto refreshed = manager->GetConfiguration();
    if (refreshed.ok()) metadata = std::move(refreshed);
  }
  JwtValidationParameters parameters;
  parameters.valid_audience =
      !IsBlankText(settings->Audience) ? *settings->Audience : *settings->ClientId;
  parameters.valid_issuer =
      !IsBlankText(settings->Issuer) ? *settings->Issuer : (*metadata)->issuer;
  // Points into the object that metadata holds, so it is set after a possible refresh has replaced
  // metadata, which must stay alive until Validate returns.
  parameters.signing_keys = &(*metadata)->signing_keys;
  // A negative setting counts as zero: -30 gives no tolerance, 30 gives 30 seconds.
  parameters.clock_skew = std::chrono::seconds(std::max(0, settings->ClockSkewSeconds));
  parameters.now = std::chrono::system_clock::now();
  if (Status s = token->Validate(parameters); !s.ok()) {
    return refuse(std::string(kTokenValidationFailedPrefix) + s.message());
  }

  if (!IsBlankText(expected_nonce)) {
    const auto nonce = token->FirstClaim("nonce");
    // The nonce must match exactly, with no trimming or case folding.
    if (!nonce || IsBlankText(std::string_view(*nonce)) || *nonce != expected_nonce) {
      return refuse(std::string(kInvalidNonce));
    }
  }
  const std::string claim_type = !IsBlankText(settings->UserNameClaim)
                                     ? *settings->UserNameClaim
                                     : std::string(OIDCConfiguration::kDefaultUserNameClaim);
  const auto user = token->FirstClaim(claim_type);
  if (!user || IsBlankText(std::string_view(*user))) return refuse(MissingClaimReason(claim_type));
  // Both sides are lowered but not trimmed: "Alice" matches "ALICE", while "alice " with a
  // trailing space does not.
  if (Utils::ToLowerInvariant(*user) != Utils::ToLowerInvariant(requester)) {
    return refuse(std::string(kUserDoesNotMatchRequester));
  }
  return true;
}

}  // namespace vscm
