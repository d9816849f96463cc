// ServerPaths: where every server-level file lives under the server's base path. All paths are
// plain concatenations on a base that always ends in "/", so they can be logged and compared as
// texts.
#pragma once

#include <string>
#include <string_view>

#include "foundation/values/result.h"

namespace vscm {

struct ServerPaths {
  std::string Base;                // "<full location>/<server name>/"
  std::string Configuration;       // VorlenServer.json
  std::string IdSequence;          // ServerIdSequence.json
  std::string UserDatabase;        // UserDatabase.json
  std::string FileServerDatabase;  // FileServerDatabase.json
  std::string Rules;               // Rules.json
  std::string RepositoryMaps;      // RepositoryMaps.json
  std::string Keys;                // keys (encrypted)
  std::string KeysPassphrase;      // the installation's secret for "keys" (mode 0600)
  std::string Repositories;        // Repos/
  std::string Stashes;             // Stashes/
  std::string StashAttachments;    // Stashes/Attachments/

  // The name of the file that holds the keys pass phrase, beside the other server files.
  static constexpr std::string_view kKeysPassphraseFileName = "keys.passphrase";

  // The table for a base path (a missing final "/" is added).
  static ServerPaths ForBase(std::string base);

  // The full path of `location` with every "\" turned into "/", without trailing "/", then
  // "/" + `server_name` + "/". Fails when the location has no full form.
  static Result<std::string> BasePathFor(std::string_view location, std::string_view server_name);

  // "<repositories><name>/<name>.json".
  std::string RepositoryDescription(std::string_view name) const;
};

}  // namespace vscm
