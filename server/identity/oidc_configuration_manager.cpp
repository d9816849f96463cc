/*
 * Keeps one identity provider's discovery document and key set in memory and fetches them again
 * when needed. GetConfiguration answers from current_ while that is usable; otherwise one caller
 * at a time runs Fetch, which reads the discovery document and then the key set it points to.
 * fetch_mu_ is taken before mu_, and mu_ is not held during network traffic. A failed Fetch leaves
 * current_ untouched.
 */
#include "server/identity/oidc_configuration_manager.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "foundation/oidc/oidc_http_client.h"
#include "foundation/text/log_manager.h"

namespace vscm {
namespace {

namespace json = boost::json;

const LogManager::AotLog& Log() { return LogManager::GetLogger("OIDCTokenValidator"); }

// Discovery and key-set addresses must not expose the exchange to the network in clear.
bool IsAllowedEndpoint(std::string_view url) {
  const auto parsed = HttpUrl::Parse(url);
  return parsed && (parsed->scheme == "https" || parsed->IsLoopback());
}

// The detail, with its URL or cause, goes to the log alone; the returned Status carries just the
// fixed name, which token validation appends to its reason text.
Status Refuse(std::string_view name, const std::string& detail) {
  Log().Warn("OIDC metadata: " + detail);
  return Status::Error(std::string(name));
}

}  // namespace

OidcConfigurationManager::OidcConfigurationManager(std::string metadata_address)
    : OidcConfigurationManager(std::move(metadata_address), Options()) {}

OidcConfigurationManager::OidcConfigurationManager(std::string metadata_address, Options options)
    : metadata_address_(std::move(metadata_address)), options_(options) {}

int OidcConfigurationManager::fetch_count() const {
  std::lock_guard lock(mu_);
  return fetch_count_;
}

void OidcConfigurationManager::RequestRefresh() {
  std::lock_guard lock(mu_);
  refresh_requested_ = true;
}

Result<std::shared_ptr<const OidcProviderMetadata>> OidcConfigurationManager::GetConfiguration() {
  // A configuration is served until it ages out or is marked stale; a failed refresh is not
  // repeated before the minimum interval, so a provider that is down does not stall every login.
  auto usable = [this] {
    if (!current_) return false;
    const auto now = std::chrono::steady_clock::now();
    const bool stale =
        refresh_requested_ || now - current_->fetched_at >= options_.refresh_interval;
    // With the default options a configuration 13 hours old is stale: if the last attempt ended 2
    // minutes ago it is still served, if 6 minutes ago it is fetched again.
    return !stale || now - last_attempt_ < options_.minimum_refresh_interval;
  };
  {
    std::lock_guard lock(mu_);
    if (usable()) return current_;
  }
  // Callers queue here without holding mu_, so RequestRefresh and fetch_count do not block behind
  // a slow provider.
  std::lock_guard fetching(fetch_mu_);
  {
    std::lock_guard lock(mu_);
    if (usable()) return current_;  // fetched while this caller waited
  }
  auto fetched = Fetch();
  std::lock_guard lock(mu_);
  ++fetch_count_;
  // Set after success and failure alike, so the minimum interval runs from the end of the attempt.
  // After a failure refresh_requested_ keeps its value, and a stale configuration is tried again
  // once that interval has passed.
  last_attempt_ = std::chrono::steady_clock::now();
  if (fetched.ok()) {
    current_ = *fetched;
    refresh_requested_ = false;
    return current_;
  }
  if (current_) return current_;  // the last good configuration
  return fetched.status();
}

Result<std::shared_ptr<const OidcProviderMetadata>> OidcConfigurationManager::Fetch() {
  OidcHttpClient& http = options_.http ? *options_.http : OidcHttpClient::Shared();
  // Both documents go through this helper, so the jwks_uri taken from the discovery document meets
  // the same address, status and size checks as the configured address. fetch_timeout applies to
  // each request separately.
  auto get = [&](const std::string& url, std::string_view error) -> Result<std::string> {
    if (!IsAllowedEndpoint(url)) {
      return Refuse(kInsecureEndpointError,
                    "refused to fetch " + url + " (https, or http on a loopback address only)");
    }
    HttpRequest request;
    request.url = url;
    request.headers.emplace_back("Accept", "application/json");
    auto response = http.Send(request, options_.fetch_timeout);
    if (!response.ok()) return Refuse(error, response.status().message());
    if (response->status != 200) {
      return Refuse(error, url + " answered HTTP " + std::to_string(response->status));
    }
    // The limit itself is allowed: with the default, 524288 bytes pass and 524289 are refused.
    if (response->body.size() > options_.max_body_bytes) {
      return Refuse(error,
                    url + " sent more than " + std::to_string(options_.max_body_bytes) + " bytes");
    }
    return std::move(response->body);
  };

  VSCM_ASSIGN_OR_RETURN(const std::string discovery, get(metadata_address_, kFetchError));
  boost::system::error_code ec;
  json::value doc = json::parse(discovery, ec);
  if (ec || !doc.is_object()) {
    return Refuse(kFormatError, metadata_address_ + " is not a JSON object");
  }
  auto metadata = std::make_shared<OidcProviderMetadata>();
  const json::object& o = doc.as_object();
  // An absent or non-string issuer is no error here and leaves the field empty, whereas jwks_uri
  // is required.
  if (const json::value* v = o.if_contains("issuer"); v && v->is_string()) {
    metadata->issuer = std::string(v->as_string());
  }
  const json::value* jwks = o.if_contains("jwks_uri");
  if (!jwks || !jwks->is_string() || jwks->as_string().empty()) {
    return Refuse(kFormatError, metadata_address_ + " names no jwks_uri");
  }
  metadata->jwks_uri = std::string(jwks->as_string());
  VSCM_ASSIGN_OR_RETURN(const std::string key_set, get(metadata->jwks_uri, kKeySetFetchError));
  auto keys = JsonWebKey::ParseSet(key_set);
  if (!keys.ok()) {
    return Refuse(kKeySetFormatError, metadata->jwks_uri + ": " + keys.status().message());
  }
  metadata->signing_keys = std::move(*keys);
  metadata->fetched_at = std::chrono::steady_clock::now();
  return std::shared_ptr<const OidcProviderMetadata>(std::move(metadata));
}

}  // namespace vscm
