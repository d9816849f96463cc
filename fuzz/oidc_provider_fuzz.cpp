// Untrusted identity-provider input at the server: a discovery document as the provider's
// loopback endpoint serves it, and the claims of a properly signed id token as the token
// validator maps them to a user. The input is split at NUL bytes into the discovery document,
// the token's claims (a JSON object laid over valid iss, aud and exp), the user-name claim
// type, the requester and the expected nonce. In the document, "<issuer>" and "<jwks>" stand
// for the loopback provider's issuer and key-set address (its port differs per process). Nothing
// may crash or hang; a discovery document is used only when it names that key set; a token
// passes only when its user-name claim names the requester and, when a nonce is expected, its
// nonce claim is that nonce.
#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/startup.h"
#include "foundation/text/unicode_text.h"
#include "fuzz/internal/fuzz_input.h"
#include "protocol/model/oidc_configuration.h"
#include "server/identity/oidc_configuration_manager.h"
#include "server/identity/oidc_token_validator.h"
#include "tests/support/jwt_test_issuer.h"

namespace {

namespace json = boost::json;

struct Provider {
  vscm::testing::JwtTestIssuer issuer;
  std::string key_set_url;
  Provider() {
    // The validator's own manager of this authority fetches the real documents once and keeps
    // them; the fuzzed documents go to managers of their own.
    vscm::OidcConfigurationManager probe(issuer.discovery_url());
    auto metadata = probe.GetConfiguration();
    if (!metadata.ok()) std::abort();
    key_set_url = (*metadata)->jwks_uri;
    auto shared = vscm::OIDCTokenValidator::GetOidcManager(issuer.issuer());
    if (!shared || !shared->GetConfiguration().ok()) std::abort();
  }
};

// A document whose key set lives anywhere but the loopback issuer would send the fetch off this
// machine: such inputs are skipped.
bool StaysOnLoopback(std::string_view document, const std::string& key_set_url) {
  boost::system::error_code ec;
  json::value doc = json::parse(document, ec);
  if (ec || !doc.is_object()) return true;
  const json::value* jwks = doc.as_object().if_contains("jwks_uri");
  if (!jwks || !jwks->is_string() || jwks->as_string().empty()) return true;
  return std::string_view(jwks->as_string()) == key_set_url;
}

// `text` with every `token` replaced by `value`.
std::string Substituted(std::string text, std::string_view token, const std::string& value) {
  for (size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
  return text;
}

void FuzzDiscovery(Provider& p, std::string_view fuzzed) {
  const std::string document = Substituted(
      Substituted(std::string(fuzzed), "<issuer>", p.issuer.issuer()), "<jwks>", p.key_set_url);
  if (!StaysOnLoopback(document, p.key_set_url)) return;
  p.issuer.SetDiscoveryResponse(vscm::testing::JwtTestIssuer::CannedResponse{200, document});
  vscm::OidcConfigurationManager::Options options;
  options.fetch_timeout = std::chrono::seconds(5);
  vscm::OidcConfigurationManager manager(p.issuer.discovery_url(), options);
  auto metadata = manager.GetConfiguration();
  p.issuer.SetDiscoveryResponse(std::nullopt);
  if (metadata.ok() && (*metadata)->jwks_uri != p.key_set_url) std::abort();
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// The text of a claim as the token carries it: an array's first element, a string as it is,
// anything else as JSON; none for a missing or null claim.
std::optional<std::string> ClaimText(const json::object& claims, std::string_view type) {
  const json::value* v = claims.if_contains(type);
  if (v && v->is_array()) v = v->as_array().empty() ? nullptr : &v->as_array().front();
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_string()) return std::string(v->as_string());
  return json::serialize(*v);
}

// A token that passed: its user-name claim names the requester (ignoring case) and, when a
// nonce was expected, its nonce claim is that nonce.
void CheckPass(const json::object& claims, std::string_view claim_type, std::string_view requester,
               std::string_view nonce) {
  const std::string type = IsBlank(claim_type) ? vscm::OIDCConfiguration::kDefaultUserNameClaim
                                               : std::string(claim_type);
  const auto user = ClaimText(claims, type);
  if (!user || vscm::Utils::ToLowerInvariant(*user) != vscm::Utils::ToLowerInvariant(requester)) {
    fprintf(stderr, "a token passed whose claim '%s' does not name the requester\n", type.c_str());
    std::abort();
  }
  if (!IsBlank(nonce) && ClaimText(claims, "nonce") != std::string(nonce)) {
    fprintf(stderr, "a token passed without the expected nonce\n");
    std::abort();
  }
}

void FuzzClaims(Provider& p, std::string_view claims_text, std::string_view claim_type,
                std::string_view requester, std::string_view nonce) {
  json::object claims = p.issuer.Claims("alice");
  boost::system::error_code ec;
  json::value extra = json::parse(claims_text, ec);
  if (!ec && extra.is_object()) {
    for (const auto& [key, value] : extra.as_object()) claims[key] = value;
  }
  const std::string token = p.issuer.Sign(claims);
  vscm::OIDCConfiguration settings;
  settings.Authority = p.issuer.issuer();
  settings.ClientId = vscm::testing::JwtTestIssuer::kClientId;
  settings.UserNameClaim = std::string(claim_type);
  std::optional<std::string> reason;
  const bool ok =
      vscm::OIDCTokenValidator::ValidateIdToken(token, &settings, requester, nonce, &reason);
  if (ok == reason.has_value()) std::abort();
  if (ok && IsBlank(requester)) std::abort();
  if (ok) CheckPass(claims, claim_type, requester, nonce);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vscm::RegisterProcessComponents();
  static Provider provider;
  const auto parts =
      vscm::fuzzing::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size), 5);
  FuzzDiscovery(provider, parts[0]);
  FuzzClaims(provider, parts[1], parts[2], parts[3], parts[4]);
  return 0;
}
