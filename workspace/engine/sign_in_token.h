// The workspace's answer to an identity-provider challenge of its login: a cached token when
// one is still valid, a silent renewal, and an interactive sign-in in the browser only when the
// workspace allows it; otherwise a refusal that the login reports.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "foundation/oidc/oidc_challenge.h"
#include "foundation/oidc/oidc_token_result.h"
#include "foundation/threading/cancellation_token.h"

namespace vscm {

struct WorkspaceSignInOptions {
  // The effective login name of the workspace.
  std::string User;
  std::optional<std::string> LoginHint;  // blank: the user
  std::optional<std::string> Prompt;     // blank: "none" unless interactive sign-in is allowed
  bool TrySilentFirst = true;
  bool AllowRefresh = true;
  bool AllowInteractive = false;
  // The sign-in's limit, as the login hands it over.
  std::chrono::milliseconds Timeout = std::chrono::minutes(5);
};

// The refusal's error text.
inline constexpr std::string_view kInteractiveSsoDisabled =
    "Interactive SSO is disabled for this workspace.";

OIDCTokenResult AcquireWorkspaceSignInToken(const OIDCChallenge& challenge,
                                            const WorkspaceSignInOptions& options,
                                            const CancellationToken& cancel);

}  // namespace vscm
