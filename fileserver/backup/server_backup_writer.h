// ServerBackupWriter: the copies a file server keeps of the central server's stored files, under
// one backup root laid out as the server's own storage, so that the server's loaders read them
// as they are. Every name that comes from the server is checked before it becomes a path: an
// entry that could address anything outside the root is skipped, never written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "foundation/text/log_manager.h"
#include "foundation/values/result.h"
#include "protocol/model/change_list.h"
#include "protocol/records/server_backup_records.h"

namespace vscm {

class ServerBackupWriter {
 public:
  // The single server files of a backup, in the order a pass writes them.
  static constexpr std::string_view kConfigurationFile = "VorlenServer.json";
  static constexpr std::string_view kUserDatabaseFile = "UserDatabase.json";
  static constexpr std::string_view kFileServerDatabaseFile = "FileServerDatabase.json";
  static constexpr std::string_view kRulesFile = "Rules.json";
  static constexpr std::string_view kRepositoryMapsFile = "RepositoryMaps.json";
  static constexpr std::string_view kKeysFile = "keys";

  // The backup root of `server_name` below a file server's base path (which ends in "/"):
  // "<base>Backup/<server name>/". None when the name could not stand as one folder name.
  static std::optional<std::string> RootFor(std::string_view base_path,
                                            std::string_view server_name);

  // `root` as RootFor gives it; `log` borrowed, lives as long as the process.
  ServerBackupWriter(std::string root, const LogManager::AotLog* log);

  const std::string& root() const { return root_; }

  // One backup pass over the server's answer: the single files, the descriptions of the
  // repositories in `served`, the stashes, the stash-attachment lists and the changelist
  // metadata files. A member that is absent or does not parse skips its step only; a file that
  // cannot be written is logged and left for the next pass.
  void Write(const GetServerBackupDataResult& data, const std::set<std::string>& served) const;

  // Writes one changelist as "Repos/<repository>/Branches/<branch>/ChangeLists/<id / 1000>/
  // <id / 100>/<id>.json". Fails, writing nothing, when a name is not a plain folder name.
  Status SaveChangeList(std::string_view repository, std::string_view branch,
                        const ChangeList& changelist) const;

  // Where a changelist-metadata entry named `relative` (as the server keys it) is written, or
  // none when it is skipped: "\" count as "/", leading "/" are dropped, and a path with ".."
  // anywhere, a "." or empty segment, or a NUL never yields a target.
  std::optional<std::filesystem::path> MetadataTarget(std::string_view relative) const;

 private:
  void WriteText(const std::filesystem::path& path, std::string_view text) const;
  template <class T>
  void WriteRecord(const std::filesystem::path& path, const T& record) const;
  void WriteRepositoryDescriptions(const GetServerBackupDataResult& data,
                                   const std::set<std::string>& served) const;
  void WriteStashes(const std::optional<std::string>& text) const;
  void WriteStashAttachments(const std::optional<std::string>& text) const;
  void WriteChangeListMetadata(const std::optional<std::string>& text) const;
  // `root_` joined with a relative path built from checked names.
  std::filesystem::path Under(std::string_view relative) const;

  std::string root_;
  const LogManager::AotLog* log_;
};

}  // namespace vscm
