// Feeds arbitrary text to the server's readers of identity-provider input: key sets and signed
// tokens. The input is split at its first NUL byte into a key set and a token. Nothing may
// crash or hang, and no token may pass without a key to check it with.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "server/identity/json_web_key.h"
#include "server/identity/json_web_token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t nul = text.find('\0');
  const std::string_view key_text = text.substr(0, nul);
  const std::string_view token_text = nul == std::string_view::npos ? text : text.substr(nul + 1);

  const auto keys = vscm::JsonWebKey::ParseSet(key_text);
  if (keys.ok() && keys->empty()) std::abort();  // a parsed set holds a key
  const auto token = vscm::JsonWebToken::Parse(token_text);
  if (!token.ok()) return 0;
  token->FirstClaim("preferred_username");
  token->FirstClaim("aud");
  const std::vector<vscm::JsonWebKey> none;
  vscm::JwtValidationParameters p;
  p.valid_issuer = "https://idp.example";
  p.valid_audience = "vscm";
  p.signing_keys = &none;
  if (token->Validate(p).ok()) std::abort();
  if (keys.ok()) {
    p.signing_keys = &*keys;
    (void)token->Validate(p);
    token->NamesUnknownKey(*keys);
  }
  return 0;
}
