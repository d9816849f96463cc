// OidcConfigurationManager: fetches and caches one identity provider's discovery document and
// signing keys. The last good configuration is kept: it is served until it ages past the
// refresh interval, and still served when a refresh then fails. Every fetch is bounded in time
// and size; endpoint URLs must be https, or http on a loopback address.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/values/result.h"
#include "server/identity/json_web_key.h"

namespace vscm {

class OidcHttpClient;

// What a validation needs of a provider: its issuer and the keys it signs with.
struct OidcProviderMetadata {
  std::string issuer;
  std::string jwks_uri;
  std::vector<JsonWebKey> signing_keys;
  std::chrono::steady_clock::time_point fetched_at;
};

class OidcConfigurationManager {
 public:
  // The names of the errors GetConfiguration gives, as Status messages.
  static constexpr std::string_view kFetchError = "MetadataFetchError";
  static constexpr std::string_view kFormatError = "MetadataFormatError";
  static constexpr std::string_view kInsecureEndpointError = "InsecureEndpointError";
  static constexpr std::string_view kKeySetFetchError = "KeySetFetchError";
  static constexpr std::string_view kKeySetFormatError = "KeySetFormatError";

  struct Options {
    // Limit of each fetch (discovery document, key set).
    std::chrono::milliseconds fetch_timeout = std::chrono::seconds(10);
    // A configuration older than this is fetched again.
    std::chrono::milliseconds refresh_interval = std::chrono::hours(12);
    // RequestRefresh fetches again only when the last fetch is at least this old.
    std::chrono::milliseconds minimum_refresh_interval = std::chrono::minutes(5);
    // Bodies larger than this are refused (both documents).
    size_t max_body_bytes = 512 * 1024;
    // The client to fetch with; null means OidcHttpClient::Shared(). Not owned.
    OidcHttpClient* http = nullptr;
  };

  explicit OidcConfigurationManager(std::string metadata_address);
  OidcConfigurationManager(std::string metadata_address, Options options);
  OidcConfigurationManager(const OidcConfigurationManager&) = delete;
  OidcConfigurationManager& operator=(const OidcConfigurationManager&) = delete;

  const std::string& metadata_address() const { return metadata_address_; }

  // The current configuration, fetched first when there is none or it has aged out. Callers
  // that arrive during a fetch wait for it. Fails with one of the error names above when
  // nothing good has been fetched yet and the fetch fails.
  Result<std::shared_ptr<const OidcProviderMetadata>> GetConfiguration();

  // Marks the configuration as stale (a token named a key it does not hold), so the next
  // GetConfiguration fetches again, unless the last fetch is younger than
  // minimum_refresh_interval.
  void RequestRefresh();

  // Fetches performed so far (successful or not).
  int fetch_count() const;

 private:
  Result<std::shared_ptr<const OidcProviderMetadata>> Fetch();

  const std::string metadata_address_;
  const Options options_;
  // Serialises fetches; held while one runs so concurrent callers wait for its outcome.
  std::mutex fetch_mu_;
  mutable std::mutex mu_;  // guards the members below
  std::shared_ptr<const OidcProviderMetadata> current_;
  bool refresh_requested_ = false;
  std::chrono::steady_clock::time_point last_attempt_{};
  int fetch_count_ = 0;
};

}  // namespace vscm
