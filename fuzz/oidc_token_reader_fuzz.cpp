// Feeds arbitrary text to the sign-in client's readers of outside input: URLs, redirect
// queries, identity tokens, Base64url and token-endpoint answers. None may crash or hang, a
// URL that parses must parse again from its own text, and a token answer must come back as a
// result with a failure text whenever it did not succeed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/oidc/oidc_token_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vscm::OIDCTokenService;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto url = vscm::HttpUrl::Parse(text)) {
    const auto again = vscm::HttpUrl::Parse(url->WithoutQuery());
    if (!again || again->host != url->host || again->port != url->port) std::abort();
  }
  OIDCTokenService::ParseQuery(text);
  std::string claim;
  OIDCTokenService::TryGetJwtStringClaim(text, "preferred_username", &claim);
  vscm::DateTimeOffset expiry;
  OIDCTokenService::TryGetJwtExpiry(text, &expiry);
  if (auto bytes = OIDCTokenService::Base64UrlDecode(text)) {
    if (OIDCTokenService::Base64UrlDecode(OIDCTokenService::Base64UrlEncode(*bytes)) != *bytes) {
      std::abort();
    }
  }
  for (int status : {200, 400}) {
    const vscm::OIDCTokenResult r = OIDCTokenService::ReadTokenResponse(status, text);
    if (!r.HasSucceeded() && vscm::IsBlank(r.Error)) {
      // An answer without a description still names its code or the status.
      if (status != 200 || !r.ErrorCode) std::abort();
    }
  }
  return 0;
}
