// FileServerDatabase: the file servers the central server knows ("FileServerDatabase.json"),
// where they are reached, and per repository the role each one plays. Names compare exactly and
// look-ups return the first match. The model saves nothing; the server saves after a change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/dictionary.h"
#include "foundation/json/record_contract.h"
#include "protocol/model/file_server_access.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

class FileServerInfo : public Record {
 public:
  // Also the name of the file server's user account.
  std::optional<std::string> Name;
  // May fetch the central server's backup data.
  bool BackupServer = false;
  // "host:port" addresses at which clients reach it.
  std::vector<std::string> Endpoints;

  VSCM_RECORD(FileServerInfo);
};

class FileServerRepositoryBindings : public Record {
 public:
  std::optional<std::string> RepositoryName;
  Dictionary<std::string, FileServerAccess> AccessPerFS;

  // The first file server of the map holding Primary, or none.
  std::optional<std::string> GetPrimaryFSName() const;

  VSCM_RECORD(FileServerRepositoryBindings);
};

class FileServerDatabase : public Record {
 public:
  static constexpr std::string_view kFileName = "FileServerDatabase.json";

  std::vector<FileServerInfo> FileServers;
  std::vector<FileServerRepositoryBindings> RepositoryBindings;

  FileServerInfo* GetFileServerInfo(std::string_view name);
  const FileServerInfo* GetFileServerInfo(std::string_view name) const;
  FileServerRepositoryBindings* GetFileServerRepositoryBindings(std::string_view repository);
  const FileServerRepositoryBindings* GetFileServerRepositoryBindings(
      std::string_view repository) const;

  // A name that cannot serve as a folder name ("..", a trailing dot or blank) gives
  // InvalidParameters.
  VorlenResult AddFileServer(FileServerInfo info);
  // Replaces the endpoints and the backup flag of the file server of that name.
  VorlenResult UpdateFileServerInfo(const FileServerInfo& info);
  VorlenResult DeleteFileServer(std::string_view name);
  VorlenResult SetFileServerAccessToRepository(std::string_view file_server,
                                               std::string_view repository,
                                               FileServerAccess access);
  // The Primary and Secondary file servers of a repository in binding order; none when the
  // repository has no bindings.
  std::optional<std::vector<FileServerInfo>> FetchAllFileServersForRepository(
      std::string_view repository) const;
  void RemoveRepositoryBindings(std::string_view repository);

  VSCM_RECORD(FileServerDatabase);
};

}  // namespace vscm
