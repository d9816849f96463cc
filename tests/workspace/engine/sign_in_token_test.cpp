// The workspace's answer to an identity-provider challenge: without interactive sign-in only a
// still-valid cached token signs in; anything else is refused with the workspace's text.
#include "workspace/engine/sign_in_token.h"

#include <gtest/gtest.h>

#include "foundation/oidc/oidc_session_store.h"

namespace vscm::testing {
namespace {

OIDCChallenge Challenge() {
  OIDCChallenge c;
  c.Authority = "https://login.example";
  c.ClientId = "vscm-desk";
  c.Audience = "vscm";
  return c;
}

OIDCTokenResult Token(int64_t expires_in_seconds) {
  OIDCTokenResult t;
  t.Success = true;
  // An identity token of the user: only its claim is read here.
  t.IdToken = "eyJhbGciOiJub25lIn0.eyJwcmVmZXJyZWRfdXNlcm5hbWUiOiJhbGljZSJ9.sig";
  DateTimeOffset now = DateTimeOffset::Now();
  now.ticks += expires_in_seconds * kTicksPerSecond;
  t.ExpiresAt = now;
  return t;
}

TEST(SignInTokenTest, OnlyAValidCachedTokenSignsInWithoutInteraction) {
  const OIDCChallenge challenge = Challenge();
  WorkspaceSignInOptions options;  // the defaults the workspace helper leaves alone
  options.User = "alice";
  struct Case {
    const char* what;
    std::optional<int64_t> cached_expiry;  // seconds from now; none: nothing cached
    bool signs_in;
  };
  const Case cases[] = {
      {"nothing cached", std::nullopt, false},
      {"an expired token", -3600, false},
      {"a valid token", 3600, true},
  };
  OIDCSessionStore& store = OIDCSessionStore::Shared();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store.RemoveToken(options.User, &challenge);
    if (c.cached_expiry) {
      OIDCTokenResult token = Token(*c.cached_expiry);
      store.StoreToken(options.User, &challenge, &token);
    }
    const OIDCTokenResult result = AcquireWorkspaceSignInToken(challenge, options, {});
    EXPECT_EQ(result.HasSucceeded(), c.signs_in);
    if (!c.signs_in) EXPECT_EQ(result.Error, std::string(kInteractiveSsoDisabled));
  }
  store.RemoveToken(options.User, &challenge);
}

}  // namespace
}  // namespace vscm::testing
