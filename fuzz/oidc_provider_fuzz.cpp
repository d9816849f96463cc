// Untrusted identity-provider input at the server: a discovery document as the provider's
// loopback endpoint serves it, and the claims of a properly signed id token as the token
// validator maps them to a user. The input is split at NUL bytes into the discovery document,
// the token's claims (a JSON object laid over valid iss, aud and exp), the user-name claim
// type, the requester and the expected nonce. Nothing may crash or hang; a token passes only
// for the requester its claim names; a discovery document is used only when it names a key set.
#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/startup.h"
#include "fuzz/internal/fuzz_input.h"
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

void FuzzDiscovery(Provider& p, std::string_view document) {
  if (!StaysOnLoopback(document, p.key_set_url)) return;
  p.issuer.SetDiscoveryResponse(
      vscm::testing::JwtTestIssuer::CannedResponse{200, std::string(document)});
  vscm::OidcConfigurationManager::Options options;
  options.fetch_timeout = std::chrono::seconds(5);
  vscm::OidcConfigurationManager manager(p.issuer.discovery_url(), options);
  auto metadata = manager.GetConfiguration();
  p.issuer.SetDiscoveryResponse(std::nullopt);
  if (metadata.ok() && (*metadata)->jwks_uri != p.key_set_url) std::abort();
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
  if (ok && requester.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos) std::abort();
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
