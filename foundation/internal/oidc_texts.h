// The English texts of the sign-in client by their catalogue keys: user texts (OIDC_*) and the
// progress lines (Common_OIDC_Log_*). They stand in until the message catalogues are wired in,
// at which point OidcText forwards to the catalogue lookup with the same keys.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vscm::internal {

// The template of `key` with {0}, {1}, ... replaced by `args`; the key itself when unknown.
std::string OidcText(std::string_view key, std::initializer_list<std::string_view> args = {});

// "True" or "False", as the progress lines write booleans.
inline std::string_view BoolText(bool v) { return v ? "True" : "False"; }

}  // namespace vscm::internal
