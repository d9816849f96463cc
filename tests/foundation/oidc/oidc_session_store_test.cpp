// The token cache: keys, the lifetime cap, validity with the skew, and the protected file.
#include "foundation/oidc/oidc_session_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "foundation/files/file_persistence.h"
#include "foundation/json/json_text.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using State = OIDCSessionStore::OIDCSessionStoreState;

// The offset is 0, so the ticks are already UTC; s counts whole seconds and is scaled to ticks.
DateTimeOffset FromNow(std::chrono::seconds s) {
  return DateTimeOffset{DateTime::UtcNow().ticks + s.count() * kTicksPerSecond, 0};
}

OIDCChallenge Challenge(std::string authority = "https://idp.example/",
                        std::string client = "cli") {
  OIDCChallenge c;
  c.Authority = std::move(authority);
  c.ClientId = std::move(client);
  c.Audience = "api";
  return c;
}

// Fills every field, so the save test can show which ones reach the file. Without expires_in,
// ExpiresAt keeps its unset default, which the store caps on storing and IsTokenValid rejects.
OIDCTokenResult Token(std::string id, std::optional<std::chrono::seconds> expires_in) {
  OIDCTokenResult r;
  r.Success = true;
  r.IdToken = std::move(id);
  r.AccessToken = "access";
  r.RefreshToken = "refresh";
  r.Error = "kept only in memory";
  r.ErrorCode = "code";
  if (expires_in) r.ExpiresAt = FromNow(*expires_in);
  return r;
}

class OidcSessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's in place, so the template has to be a writable
    // string; dir_ takes its own copy before tmpl goes away.
    std::string tmpl = (fs::temp_directory_path() / "vscm-oidc-store-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string File(const char* name) const { return (dir_ / name).string(); }
  // Puts hand-written JSON into the protected form LoadFromFile reads, so tests can load content
  // SaveToFile would not produce. A failed ASSERT leaves only this helper; the calling test runs
  // on.
  void WriteProtectedText(const std::string& path, std::string json) {
    auto text =
        Utils::internal::SerializeForFile(std::move(json), &Utils::internal::ProtectedFileKey());
    ASSERT_TRUE(text.ok());
    ASSERT_TRUE(Utils::SaveStringToFile(*text, path, false).ok());
  }

  fs::path dir_;
  OIDCSessionStore store_;
};

TEST_F(OidcSessionStoreTest, StoringCapsTheLifetime) {
  const OIDCChallenge c = Challenge();
  // 30 h is cut to the 12 h cap, 1 h is below it and stays, and an unset expiry becomes the full
  // 12 h.
  struct Case {
    std::optional<std::chrono::seconds> expires_in;
    std::chrono::seconds expected;
  } cases[] = {
      {std::chrono::hours(30), std::chrono::hours(12)},
      {std::chrono::hours(1), std::chrono::hours(1)},
      {std::nullopt, std::chrono::hours(12)},
  };
  for (const auto& c2 : cases) {
    OIDCTokenResult r = Token("id", c2.expires_in);
    store_.StoreToken("alice", &c, &r);
    // Computed after StoreToken took its own reading of the clock, so the two differ slightly; the
    // 5 second tolerance absorbs that.
    const int64_t want = FromNow(c2.expected).UtcTicks();
    EXPECT_NEAR(static_cast<double>(r.ExpiresAt.UtcTicks()), static_cast<double>(want),
                5.0 * kTicksPerSecond);  // the caller's result is adjusted too
    OIDCTokenResult cached;
    ASSERT_TRUE(store_.TryGetToken("alice", &c, &cached));
    // The cached copy must match the adjusted result exactly, with no tolerance: both come from
    // the same capping.
    EXPECT_EQ(cached.ExpiresAt, r.ExpiresAt);
  }
}

TEST_F(OidcSessionStoreTest, ValidityHonoursTheSkew) {
  EXPECT_FALSE(store_.IsTokenValid(nullptr));
  const OIDCTokenResult unset = Token("id", std::nullopt);
  EXPECT_FALSE(store_.IsTokenValid(&unset));
  // 90 seconds and 3 minutes lie on either side of the skew: a token with 90 seconds left already
  // counts as expired, one with 3 minutes left does not.
  const OIDCTokenResult soon = Token("id", std::chrono::seconds(90));
  const OIDCTokenResult later = Token("id", std::chrono::minutes(3));
  // This and no_id are copies of the valid token with one field changed, so that field alone
  // explains the rejection.
  OIDCTokenResult failed = later;
  failed.Success = false;
  OIDCTokenResult no_id = later;
  no_id.IdToken = " ";
  EXPECT_FALSE(store_.IsTokenValid(&soon));
  EXPECT_TRUE(store_.IsTokenValid(&later));
  EXPECT_FALSE(store_.IsTokenValid(&failed));
  EXPECT_FALSE(store_.IsTokenValid(&no_id));
}

TEST_F(OidcSessionStoreTest, Keys) {
  OIDCTokenResult r = Token("alice-token", std::chrono::hours(1));
  const OIDCChallenge stored = Challenge("https://IDP.example/");
  store_.StoreToken("alice", &stored, &r);
  // Differs from the stored challenge in surrounding blanks and in letter case; the lookup has to
  // see through both.
  const OIDCChallenge same = Challenge("  https://idp.EXAMPLE/ ");
  OIDCTokenResult found;
  ASSERT_TRUE(store_.TryGetToken("alice", &same, &found));
  EXPECT_EQ(found.IdToken, "alice-token");
  EXPECT_FALSE(store_.TryGetToken("bob", &same, &found));
  // BuildKey trims the authority but keeps its case, and leaves the user's leading blank alone.
  // Case is ignored when keys are compared, not when they are built.
  EXPECT_EQ(OIDCSessionStore::BuildKey(" alice", same), "https://idp.EXAMPLE/|cli|api| alice");

  // A blank client id gives no key at all, so the store for carol below is silently dropped rather
  // than filed under a partial key.
  OIDCChallenge no_client = Challenge();
  no_client.ClientId = " ";
  EXPECT_EQ(OIDCSessionStore::BuildKey("alice", no_client), std::nullopt);
  store_.StoreToken("carol", &no_client, &r);
  EXPECT_FALSE(store_.TryGetToken("carol", &no_client, &found));
  EXPECT_FALSE(store_.TryGetToken("alice", nullptr, &found));
  EXPECT_FALSE(store_.TryGetToken(" ", &same, &found));

  // The return value tells whether an entry was there, so the second removal reports false.
  EXPECT_TRUE(store_.RemoveToken("ALICE", &same));  // keys ignore case
  EXPECT_FALSE(store_.RemoveToken("alice", &same));
}

TEST_F(OidcSessionStoreTest, SaveKeepsValidEntriesReduced) {
  const OIDCChallenge c = Challenge();
  OIDCTokenResult live = Token("live", std::chrono::hours(1));
  // 30 seconds is inside the skew, so this entry is stored in memory but must be left out of the
  // file.
  OIDCTokenResult expired = Token("expired", std::chrono::seconds(30));
  store_.StoreToken("alice", &c, &live);
  store_.StoreToken("bob", &c, &expired);
  const std::string path = File("oidc-session-store");
  ASSERT_TRUE(store_.SaveToFile(path));
  // The mask keeps the nine permission bits; equality then means that group and others have no
  // access, not just that the owner has it.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Reads the state directly rather than through LoadFromFile, so the test sees what was written,
  // before any loading rules apply.
  const auto state = Utils::LoadAndDeserializeFromProtectedFile<State>(path);
  ASSERT_TRUE(state && state->TokensByKey);
  ASSERT_EQ(state->TokensByKey->size(), 1u);
  const auto& [key, saved] = *state->TokensByKey->begin();
  EXPECT_EQ(key, "https://idp.example/|cli|api|alice");
  ASSERT_TRUE(saved);
  // The offset's "+" is escaped like every string's.
  std::string expires = live.ExpiresAt.ToIsoString();
  if (const size_t plus = expires.find('+'); plus != std::string::npos) {
    expires.replace(plus, 1, "\\u002B");
  }
  // Token() also set Error and ErrorCode; the exact text proves that neither is written.
  EXPECT_EQ(*Utils::SerializeJson(*saved),
            R"({"Success":true,"IdToken":"live","AccessToken":"access","RefreshToken":"refresh",)"
            R"("ExpiresAt":")" +
                expires + R"("})");
  OIDCTokenResult in_memory;
  EXPECT_TRUE(store_.TryGetToken("bob", &c, &in_memory));  // still cached, just not saved

  // Loading replaces whatever another process held.
  OIDCSessionStore other;
  OIDCTokenResult stale = Token("stale", std::chrono::hours(2));
  other.StoreToken("carol", &c, &stale);
  ASSERT_TRUE(other.LoadFromFile(path));
  OIDCTokenResult loaded;
  EXPECT_FALSE(other.TryGetToken("carol", &c, &loaded));
  // Saved under "alice" and found as "Alice": the map rebuilt from the file ignores case as well.
  ASSERT_TRUE(other.TryGetToken("Alice", &c, &loaded));
  EXPECT_EQ(loaded.IdToken, "live");
  EXPECT_EQ(loaded.Error, std::nullopt);
}

TEST_F(OidcSessionStoreTest, LoadingUnusableFilesKeepsTheCache) {
  const OIDCChallenge c = Challenge();
  OIDCTokenResult r = Token("kept", std::chrono::hours(1));
  store_.StoreToken("alice", &c, &r);
  const std::string null_map = File("null-map");
  WriteProtectedText(null_map, R"({"TokensByKey":null})");
  const std::string plain = File("plain");
  ASSERT_TRUE(Utils::SaveStringToFile("{}", plain, false).ok());
  // Four ways to fail: no file, a protected file whose map is explicitly null, JSON stored without
  // protection, and a blank path. Each must leave alice's entry in place.
  for (const std::string& path : {File("missing"), null_map, plain, std::string(" ")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(store_.LoadFromFile(path));
    OIDCTokenResult found;
    EXPECT_TRUE(store_.TryGetToken("alice", &c, &found));
  }
  EXPECT_FALSE(store_.SaveToFile(""));

  // A state without the member is an empty cache; null entries are skipped.
  const std::string empty = File("empty");
  WriteProtectedText(empty, "{}");
  // Unlike the explicit null above, a left-out member loads successfully and replaces the cache,
  // so alice's entry is gone.
  EXPECT_TRUE(store_.LoadFromFile(empty));
  OIDCTokenResult found;
  EXPECT_FALSE(store_.TryGetToken("alice", &c, &found));
  const std::string with_null = File("with-null");
  // The two keys differ only in case and the first is null; skipping it lets the second one supply
  // the entry. The gap between the two bars is the empty audience.
  WriteProtectedText(with_null, R"({"TokensByKey":{"a|b||u":null,"A|B||U":{"IdToken":"x"}}})");
  EXPECT_TRUE(store_.LoadFromFile(with_null));
  OIDCChallenge ab;
  ab.Authority = "a";
  ab.ClientId = "b";
  // The loaded entry has neither Success nor an expiry and is still returned: TryGetToken only
  // looks up, and judging validity is left to IsTokenValid.
  ASSERT_TRUE(store_.TryGetToken("u", &ab, &found));
  EXPECT_EQ(found.IdToken, "x");
}

TEST(OidcRecordFormTest, ChallengeAndTokenResult) {
  // A challenge read from nothing asks for PKCE and the usual user-name claim; false is left
  // out when written, so a receiver always reads true.
  auto read = Utils::DeserializeJson<OIDCChallenge>("{}");
  ASSERT_TRUE(read.ok() && *read);
  EXPECT_TRUE((*read)->RequirePkce);
  EXPECT_EQ((*read)->UserNameClaim, "preferred_username");
  OIDCChallenge c;
  c.Authority = "https://idp";
  c.RequirePkce = false;
  c.UserNameClaim = std::nullopt;
  EXPECT_EQ(*Utils::SerializeJson(c), R"({"Authority":"https://idp"})");

  OIDCTokenResult empty;
  // A false Success and an unset expiry are left out just like absent strings.
  EXPECT_EQ(*Utils::SerializeJson(empty), "{}");
  OIDCTokenResult r;
  r.Success = true;
  r.IdToken = "id";
  // Uses a fraction and a non-zero offset to show that both survive: ".5" is not padded, and the
  // time is not converted to UTC.
  r.ExpiresAt = *DateTimeOffset::ParseIso("2026-12-18T19:00:00.5+01:00");
  EXPECT_EQ(*Utils::SerializeJson(r),
            R"({"Success":true,"IdToken":"id","ExpiresAt":"2026-12-18T19:00:00.5\u002B01:00"})");
  // A fresh state holds an empty map, not a null one, so what it writes differs from the null map
  // that LoadFromFile refuses.
  EXPECT_EQ(*Utils::SerializeJson(State()), R"({"TokensByKey":{}})");
}

}  // namespace
}  // namespace vscm
