// The pass phrase of the server's "keys" file: a secret of 26 Base64 characters made at the
// first start of an installation and kept in a file of its own (mode 0600) beside the other
// server files, or taken from $VSCM_SERVER_KEYS_KEY when that is set. Every later start and
// every backup that reads a "keys" text must use the value that wrote it.
#pragma once

#include <string>

#include "foundation/values/result.h"
#include "server/storage/server_paths.h"

namespace vscm {

inline constexpr size_t kKeysPassphraseLength = 26;
inline constexpr const char* kKeysPassphraseEnvironmentVariable = "VSCM_SERVER_KEYS_KEY";

// The setting, else the stored secret; with `create_if_missing` a fresh secret is made and
// stored when there is none. Fails when there is none and none may be made, or when it cannot
// be read or written.
Result<std::string> ResolveKeysPassphrase(const ServerPaths& paths, bool create_if_missing);

// A fresh secret: 26 characters of the Base64 alphabet from the secure random source.
std::string GenerateKeysPassphrase();

}  // namespace vscm
