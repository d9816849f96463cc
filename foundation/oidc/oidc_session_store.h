// OIDCSessionStore: the token cache of the sign-in client. It keeps successful sign-in results
// in memory, keyed by the identity-provider settings of a login challenge and the user, caps
// their lifetime, says whether a cached result may still be used, and saves the usable ones to
// a protected file that a later process loads.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/record.h"
#include "foundation/json/record_contract.h"
#include "foundation/oidc/oidc_challenge.h"
#include "foundation/oidc/oidc_token_result.h"
#include "foundation/threading/mutex.h"

namespace vscm {

// Orders texts ordinally without regard to (ASCII) letter case.
struct IgnoreCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

struct OIDCSessionStoreOptions {
  // A stored result never counts as valid longer than this after it was stored.
  std::chrono::seconds MaxTokenLifetime = std::chrono::hours(12);
  // A result counts as expired this long before its ExpiresAt.
  std::chrono::seconds ExpirySkew = std::chrono::seconds(120);
};

class OIDCSessionStore {
 public:
  // The content of the saved file.
  struct OIDCSessionStoreState : Record {
    // Null only when the file says null, which makes the file unusable. Entries are never
    // null when written; a null entry in a file is skipped on loading.
    using TokenMap = std::map<std::string, std::optional<OIDCTokenResult>>;
    std::optional<TokenMap> TokensByKey = TokenMap();
    VSCM_RECORD(OIDCSessionStoreState);
  };

  OIDCSessionStore() = default;
  explicit OIDCSessionStore(OIDCSessionStoreOptions options) : options_(options) {}

  // The process-wide store, created on first use.
  static OIDCSessionStore& Shared();

  // The cached result, without any validity check.
  bool TryGetToken(std::string_view user, const OIDCChallenge* challenge,
                   OIDCTokenResult* result) const;
  // Caps the result's expiry (in place) and stores a copy.
  void StoreToken(std::string_view user, const OIDCChallenge* challenge, OIDCTokenResult* result);
  // True when an entry was removed.
  bool RemoveToken(std::string_view user, const OIDCChallenge* challenge);
  bool IsTokenValid(const OIDCTokenResult* result) const;

  // Writes the valid entries as a protected file; false on failure.
  bool SaveToFile(std::string_view path) const;
  // Replaces the cache with the file's entries; false (cache unchanged) when the file is
  // missing, unreadable or holds no map.
  bool LoadFromFile(std::string_view path);

  // "<authority>|<client id>|<audience>|<user>"; none when the trimmed authority or client id
  // is blank.
  static std::optional<std::string> BuildKey(std::string_view user, const OIDCChallenge& challenge);
  // Success and the three tokens with the expiry; no error texts.
  static OIDCTokenResult SanitizeTokenForStorage(const OIDCTokenResult& result);

  const OIDCSessionStoreOptions& options() const { return options_; }

 private:
  std::optional<std::string> KeyFor(std::string_view user, const OIDCChallenge* challenge) const;

  mutable Mutex mu_;
  std::map<std::string, OIDCTokenResult, IgnoreCaseLess> cache_ VSCM_GUARDED_BY(mu_);
  OIDCSessionStoreOptions options_;
};

}  // namespace vscm
