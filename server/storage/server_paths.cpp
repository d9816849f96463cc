/*
 * Works out the server's file locations by joining texts: a location and a server name give a base
 * path, and each stored file's path is then derived from such a base. It reads and creates none of
 * those files.
 */
#include "server/storage/server_paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vscm {

ServerPaths ServerPaths::ForBase(std::string base) {
  if (base.empty() || base.back() != '/') base.push_back('/');
  ServerPaths p;
  p.Base = base;
  p.Configuration = base + "VorlenServer.json";
  p.IdSequence = base + "ServerIdSequence.json";
  p.UserDatabase = base + "UserDatabase.json";
  p.FileServerDatabase = base + "FileServerDatabase.json";
  p.Rules = base + "Rules.json";
  p.RepositoryMaps = base + "RepositoryMaps.json";
  p.Keys = base + "keys";
  p.KeysPassphrase = base + std::string(kKeysPassphraseFileName);
  p.Repositories = base + "Repos/";
  p.Stashes = base + "Stashes/";
  p.StashAttachments = base + "Stashes/Attachments/";
  return p;
}

Result<std::string> ServerPaths::BasePathFor(std::string_view location,
                                             std::string_view server_name) {
  std::string loc(location);
  // Done before the path is made absolute, because on Linux a backslash is an ordinary character
  // and "data\srv" would count as one name instead of two folders.
  std::replace(loc.begin(), loc.end(), '\\', '/');
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(loc, ec);
  if (ec) return Status::Error(ec.message());
  // Folds "." and ".." parts textually, so "/srv/a/../b/" gives "/srv/b/" and the loop below cuts
  // the last slash.
  std::string text = full.lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::string base = text + "/" + std::string(server_name) + "/";
  std::replace(base.begin(), base.end(), '\\', '/');
  return base;
}

std::string ServerPaths::RepositoryDescription(std::string_view name) const {
  return Repositories + std::string(name) + "/" + std::string(name) + ".json";
}

}  // namespace vscm
