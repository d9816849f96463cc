/*
 * Turns a user and a login challenge into one text key and uses it to find, replace and remove
 * entries in a map guarded by a single mutex. Without a user, authority or client id there is no
 * key, and the call does nothing. Storing fixes the expiry before the entry enters the map, while
 * lookup hands out expired entries too, so a caller asks IsTokenValid before using one. File work
 * happens outside the lock: saving writes a filtered copy, and loading reads the whole file before
 * it touches the map.
 */
#include "foundation/oidc/oidc_session_store.h"

#include <algorithm>
#include <utility>

#include "foundation/files/file_persistence.h"
#include "foundation/oidc/internal/ascii_text.h"

namespace vscm {
namespace {

using internal::TrimBlanks;

// The view points into the caller's text, so the optional must outlive it; null and blank both
// become empty.
std::string_view Trimmed(const std::optional<std::string>& s) {
  return s ? TrimBlanks(*s) : std::string_view();
}

DateTimeOffset UtcNowPlus(std::chrono::seconds span) {
  return DateTimeOffset{DateTime::UtcNow().ticks + span.count() * kTicksPerSecond, 0};
}

}  // namespace

bool IgnoreCaseLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Both sides are lowered, so "Bob" and "bob" are the same key. The unsigned cast puts bytes
    // above 127 after ASCII whether or not char is signed.
    return static_cast<unsigned char>(internal::AsciiLower(x)) <
           static_cast<unsigned char>(internal::AsciiLower(y));
  });
}

VSCM_DEFINE_CONTRACT(OIDCSessionStore::OIDCSessionStoreState,
                     "VorlenSCM.Common.OIDCSessionStore+OIDCSessionStoreState", "VorlenSCM") {
  c.Member("TokensByKey", &OIDCSessionStore::OIDCSessionStoreState::TokensByKey);
}

OIDCSessionStore& OIDCSessionStore::Shared() {
  static OIDCSessionStore store;
  return store;
}

std::optional<std::string> OIDCSessionStore::BuildKey(std::string_view user,
                                                      const OIDCChallenge& challenge) {
  const std::string_view authority = Trimmed(challenge.Authority);
  const std::string_view client_id = Trimmed(challenge.ClientId);
  if (authority.empty() || client_id.empty()) return std::nullopt;
  std::string key;
  key.append(authority).append("|").append(client_id).append("|");
  // A missing audience leaves its part empty and keeps the separators, as in "idp|app||bob".
  key.append(Trimmed(challenge.Audience)).append("|").append(user);
  return key;
}

std::optional<std::string> OIDCSessionStore::KeyFor(std::string_view user,
                                                    const OIDCChallenge* challenge) const {
  if (challenge == nullptr || TrimBlanks(user).empty()) return std::nullopt;
  return BuildKey(user, *challenge);
}

bool OIDCSessionStore::TryGetToken(std::string_view user, const OIDCChallenge* challenge,
                                   OIDCTokenResult* result) const {
  *result = OIDCTokenResult();
  const auto key = KeyFor(user, challenge);
  if (!key) return false;
  MutexLock lock(mu_);
  auto it = cache_.find(*key);
  if (it == cache_.end()) return false;
  *result = it->second;
  return true;
}

void OIDCSessionStore::StoreToken(std::string_view user, const OIDCChallenge* challenge,
                                  OIDCTokenResult* result) {
  if (result == nullptr) return;
  const auto key = KeyFor(user, challenge);
  if (!key) return;
  const DateTimeOffset cap = UtcNowPlus(options_.MaxTokenLifetime);
  // With a cap of 12 hours, a token good for 24 hours is cut to 12, one good for 1 hour keeps its
  // own expiry, and one without an expiry gets the cap.
  if (result->ExpiresAt.IsZero() || cap.UtcTicks() < result->ExpiresAt.UtcTicks()) {
    result->ExpiresAt = cap;
  }
  MutexLock lock(mu_);
  cache_.insert_or_assign(*key, *result);
}

bool OIDCSessionStore::RemoveToken(std::string_view user, const OIDCChallenge* challenge) {
  const auto key = KeyFor(user, challenge);
  if (!key) return false;
  MutexLock lock(mu_);
  return cache_.erase(*key) > 0;
}

bool OIDCSessionStore::IsTokenValid(const OIDCTokenResult* result) const {
  if (result == nullptr || !result->HasSucceeded() || result->ExpiresAt.IsZero()) return false;
  // With a skew of 120 seconds, a token that expires in 121 seconds is valid and one that expires
  // in 120 is not.
  return result->ExpiresAt.UtcTicks() > UtcNowPlus(options_.ExpirySkew).UtcTicks();
}

OIDCTokenResult OIDCSessionStore::SanitizeTokenForStorage(const OIDCTokenResult& result) {
  OIDCTokenResult reduced;
  // Success is set, not copied, so the caller must pass a succeeded result, as SaveToFile does by
  // testing IsTokenValid first.
  reduced.Success = true;
  reduced.IdToken = result.IdToken;
  reduced.AccessToken = result.AccessToken;
  reduced.RefreshToken = result.RefreshToken;
  reduced.ExpiresAt = result.ExpiresAt;
  return reduced;
}

bool OIDCSessionStore::SaveToFile(std::string_view path) const {
  if (TrimBlanks(path).empty()) return false;
  OIDCSessionStoreState state;
  {
    MutexLock lock(mu_);
    for (const auto& [key, result] : cache_) {
      if (IsTokenValid(&result)) state.TokensByKey->emplace(key, SanitizeTokenForStorage(result));
    }
  }
  return Utils::SerializeToProtectedFile(state, std::filesystem::path(path)).ok();
}

bool OIDCSessionStore::LoadFromFile(std::string_view path) {
  if (TrimBlanks(path).empty()) return false;
  std::optional<OIDCSessionStoreState> state =
      Utils::LoadAndDeserializeFromProtectedFile<OIDCSessionStoreState>(
          std::filesystem::path(path));
  // Returning before the lock and the clear is what leaves the cache as it was.
  if (!state || !state->TokensByKey) return false;
  MutexLock lock(mu_);
  cache_.clear();
  for (auto& [key, result] : *state->TokensByKey) {
    // The file's map tells letter case apart but the cache does not, so of two keys that differ
    // only in case the later one wins.
    if (result) cache_.insert_or_assign(key, std::move(*result));
  }
  return true;
}

}  // namespace vscm
