/*
 * Keeps a list of file servers and, beside it, a list of repository bindings that map server names
 * to roles. The two are joined by name alone, so the methods that change them keep them in step: a
 * role can be set only for a listed server, and deleting a server takes its roles along. Look-ups
 * go through one linear search and hand out pointers into the lists. Changes report their outcome
 * as a result code and check their input before they alter anything.
 */
#include "protocol/model/file_server_database.h"

#include <algorithm>

#include "protocol/results/validation.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(FileServerInfo, "VorlenSCM.FileServerInfo", "VorlenSCM") {
  c.Member("Name", &FileServerInfo::Name);
  c.Member("BackupServer", &FileServerInfo::BackupServer);
  c.Member("Endpoints", &FileServerInfo::Endpoints);
}

VSCM_DEFINE_CONTRACT(FileServerRepositoryBindings, "VorlenSCM.FileServerRepositoryBindings",
                     "VorlenSCM") {
  c.Member("RepositoryName", &FileServerRepositoryBindings::RepositoryName);
  c.Member("AccessPerFS", &FileServerRepositoryBindings::AccessPerFS);
}

VSCM_DEFINE_CONTRACT(FileServerDatabase, "VorlenSCM.FileServerDatabase", "VorlenSCM") {
  c.Member("FileServers", &FileServerDatabase::FileServers);
  c.Member("RepositoryBindings", &FileServerDatabase::RepositoryBindings);
}

namespace {

// Items without a name are skipped, so a null name matches nothing. The result points into the
// list and is lost when that vector grows or has an element erased. Its type comes from the list,
// so a const database yields const pointers; list[0] is only inspected for its type and never run,
// which makes an empty list fine.
template <class List, class Field>
auto FindByName(List& list, Field field, std::string_view name) -> decltype(&list[0]) {
  for (auto& item : list) {
    if (item.*field && *(item.*field) == name) return &item;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> FileServerRepositoryBindings::GetPrimaryFSName() const {
  for (const auto& [name, access] : AccessPerFS) {
    if (access == FileServerAccess::Primary) return name;
  }
  return std::nullopt;
}

FileServerInfo* FileServerDatabase::GetFileServerInfo(std::string_view name) {
  return FindByName(FileServers, &FileServerInfo::Name, name);
}
const FileServerInfo* FileServerDatabase::GetFileServerInfo(std::string_view name) const {
  return FindByName(FileServers, &FileServerInfo::Name, name);
}
FileServerRepositoryBindings* FileServerDatabase::GetFileServerRepositoryBindings(
    std::string_view repository) {
  return FindByName(RepositoryBindings, &FileServerRepositoryBindings::RepositoryName, repository);
}
const FileServerRepositoryBindings* FileServerDatabase::GetFileServerRepositoryBindings(
    std::string_view repository) const {
  return FindByName(RepositoryBindings, &FileServerRepositoryBindings::RepositoryName, repository);
}

VorlenResult FileServerDatabase::AddFileServer(FileServerInfo info) {
  // The name becomes a folder name on file servers and in backups.
  if (!info.Name || !Validation::IsSafeAsFileName(*info.Name)) {
    return VorlenResult(ResultCode::InvalidParameters);
  }
  // The new name is known to be set by now, so a stored entry with a null name does not count as
  // taken.
  const bool taken = std::any_of(FileServers.begin(), FileServers.end(),
                                 [&](const FileServerInfo& f) { return f.Name == info.Name; });
  if (taken) {
    return VorlenResult(ResultCode::FileServerAlreadyExists);
  }
  FileServers.push_back(std::move(info));
  return VorlenResult(ResultCode::Ok);
}

// The name is the key and cannot be changed here. A null name is answered like an unknown one,
// with FileServerDoesNotExist.
VorlenResult FileServerDatabase::UpdateFileServerInfo(const FileServerInfo& info) {
  FileServerInfo* stored = info.Name ? GetFileServerInfo(*info.Name) : nullptr;
  if (stored == nullptr) return VorlenResult(ResultCode::FileServerDoesNotExist);
  stored->Endpoints = info.Endpoints;
  stored->BackupServer = info.BackupServer;
  return VorlenResult(ResultCode::Ok);
}

VorlenResult FileServerDatabase::DeleteFileServer(std::string_view name) {
  auto it = std::find_if(FileServers.begin(), FileServers.end(),
                         [&](const FileServerInfo& f) { return f.Name && *f.Name == name; });
  if (it == FileServers.end()) return VorlenResult(ResultCode::FileServerDoesNotExist);
  FileServers.erase(it);
  const std::string key(name);
  // Without this, a server added later under the same name would inherit the old roles. A binding
  // whose map becomes empty stays in the list.
  for (auto& bindings : RepositoryBindings) bindings.AccessPerFS.erase(key);
  return VorlenResult(ResultCode::Ok);
}

// Sets one server's role for one repository, replacing an earlier role. The repository name is not
// checked against anything: one without bindings simply gets a new entry.
VorlenResult FileServerDatabase::SetFileServerAccessToRepository(std::string_view file_server,
                                                                 std::string_view repository,
                                                                 FileServerAccess access) {
  if (GetFileServerInfo(file_server) == nullptr) {
    return VorlenResult(ResultCode::FileServerDoesNotExist);
  }
  FileServerRepositoryBindings* bindings = GetFileServerRepositoryBindings(repository);
  if (bindings == nullptr) {
    // A new entry has no roles yet, so the Primary check below cannot refuse it and a refused call
    // leaves no empty entry behind.
    bindings = &RepositoryBindings.emplace_back();
    bindings->RepositoryName = std::string(repository);
  }
  // Keeps a repository to one Primary. If A holds it, asking for B is refused until A is given
  // another role, while asking for A again passes because its own name is left out of the
  // comparison.
  if (access == FileServerAccess::Primary) {
    for (const auto& [name, held] : bindings->AccessPerFS) {
      if (held == FileServerAccess::Primary && name != file_server) {
        return VorlenResult(ResultCode::FileServerPrimaryAccessAlreadyTaken);
      }
    }
  }
  // NoAccess is stored like the other roles; the entry is not removed.
  bindings->AccessPerFS.insert_or_assign(std::string(file_server), access);
  return VorlenResult(ResultCode::Ok);
}

// A repository that has bindings but no Primary or Secondary gives an empty list, which callers
// can tell from the null result for no bindings. The entries are copies, so changing them leaves
// the database as it was.
std::optional<std::vector<FileServerInfo>> FileServerDatabase::FetchAllFileServersForRepository(
    std::string_view repository) const {
  const FileServerRepositoryBindings* bindings = GetFileServerRepositoryBindings(repository);
  if (bindings == nullptr) return std::nullopt;
  std::vector<FileServerInfo> out;
  for (const auto& [name, access] : bindings->AccessPerFS) {
    // With A as Primary, B as Backup and C as Secondary, only A and C are returned.
    if (access != FileServerAccess::Primary && access != FileServerAccess::Secondary) continue;
    // A bound name with no listed server is passed over without an error.
    if (const FileServerInfo* info = GetFileServerInfo(name)) out.push_back(*info);
  }
  return out;
}

// Does nothing when the repository has no bindings. Erasing shifts the later entries, so binding
// pointers obtained earlier must not be used afterwards.
void FileServerDatabase::RemoveRepositoryBindings(std::string_view repository) {
  auto it = std::find_if(
      RepositoryBindings.begin(), RepositoryBindings.end(),
      [&](const FileServerRepositoryBindings& b) { return b.RepositoryName == repository; });
  if (it != RepositoryBindings.end()) RepositoryBindings.erase(it);
}

}  // namespace vscm
