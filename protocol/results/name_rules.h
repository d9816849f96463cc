// The name rules of Validation as a user reads them, for the refusals that name them.
#pragma once

#include <string_view>

namespace vscm::NameRules {

// Users and file servers (Validation::IsValidUsername).
inline constexpr std::string_view kUserName = "4 to 64 characters: letters, digits and . _ @ -";
// Groups, passwords, workspaces and repositories (the name pattern).
inline constexpr std::string_view kName = "4 to 64 characters: letters, digits, blanks and . _ -";
// Login names (Validation::IsValidLoginName).
inline constexpr std::string_view kLoginName = "4 to 256 characters";

}  // namespace vscm::NameRules
