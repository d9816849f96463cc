// The central server's side of its file servers: registration of their callback links, the
// events raised on all of them, and the backup data a backup file server fetches.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/json/json_text.h"
#include "foundation/text/text.h"
#include "protocol/records/file_server_link_records.h"
#include "protocol/records/server_backup_records.h"
#include "server/startup/vorlen_server.h"

namespace vscm {
namespace {

// The id is the hash of the user name, so the lookup goes through VorlenHashCode rather than the
// name itself. Null when the store holds no user of that id; both handlers that use it answer
// InvalidUser then.
const User* UserOf(const UserDatabase& users, const RequestContext& context) {
  return users.FindUserById(VorlenStringExtension::VorlenHashCode(context.User()));
}

// The server's own requests act as this user.
constexpr std::string_view kAdminUser = "Admin";

// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
// cannot be opened gives nullopt, while an empty file gives an empty text: the failbit which
// streaming nothing sets is on `text`, and that is not tested.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// A value that cannot be serialized gives nullopt, so one failing part leaves its own field of the
// backup reply unset and the other parts are still sent.
std::optional<std::string> Indented(const auto& value) {
  auto json = Utils::SerializeJson(value, /*indented=*/true);
  if (!json.ok()) return std::nullopt;
  return std::move(*json);
}

}  // namespace

// One entry per repository in the order of the state; a repository without a name adds "" rather
// than being left out.
std::vector<std::string> VorlenServer::RepositoryNames() const {
  std::vector<std::string> names;
  for (const RepositoryDesc& repo : state_.repositories()) names.push_back(repo.Name.value_or(""));
  return names;
}

// The sender must be a known user, be marked as a file server and have a record in the file server
// database. A missing mark and a missing record give the same FileServerDoesNotExist.
std::shared_ptr<VorlenResult> VorlenServer::OnRegisterFSRequest(RequestContext& context) {
  const UserDatabase& users = state_.store().user_database();
  const User* user = UserOf(users, context);
  if (user == nullptr) return std::make_shared<RegisterFSResult>(ResultCode::InvalidUser);
  if (!UserDatabase::IsUserAFileServer(user)) {
    return std::make_shared<RegisterFSResult>(ResultCode::FileServerDoesNotExist);
  }
  const FileServerDatabase& fsdb = state_.store().file_server_database();
  const std::vector<std::string> repositories = RepositoryNames();
  // The old link goes before the two checks that follow, so a file server whose record is gone, or
  // whose request carries no connection, ends up with no link at all instead of keeping its former
  // one.
  file_servers_.RemoveFileServerConnection(context.User(), fsdb, repositories);
  if (fsdb.GetFileServerInfo(context.User()) == nullptr) {
    return std::make_shared<RegisterFSResult>(ResultCode::FileServerDoesNotExist);
  }
  auto connection = context.Connection();
  if (!connection) return std::make_shared<RegisterFSResult>(ResultCode::Failed);
  // The cast is unchecked: this handler may only be given a context whose original request is a
  // RegisterFSRequest.
  const auto& request = static_cast<const RegisterFSRequest&>(context.OriginalRequest());
  file_servers_.Register(context.User(), request.Key, std::move(connection), fsdb, repositories);
  return std::make_shared<RegisterFSResult>(ResultCode::Ok);
}

// Sends nothing itself. It wraps the event in a request of the Admin user and hands that to
// AddRequest; the sending is done in OnRaiseEventOnFileServersRequest.
void VorlenServer::RaiseEventOnFileServers(const std::string& event_name,
                                           std::optional<std::string> argument) {
  auto context = std::make_shared<RequestContext>(
      std::string(kAdminUser),
      std::make_unique<RaiseEventOnFileServersRequest>(event_name, std::move(argument)));
  // Must be set before the context is handed over, since the handler answers Failed to a request
  // without this mark.
  context->IsInternal = true;
  AddRequest(std::move(context));
}

std::shared_ptr<VorlenResult> VorlenServer::OnRaiseEventOnFileServersRequest(
    RequestContext& context) {
  // Both conditions are needed: the name alone is not enough, so a request under the name Admin
  // that lacks the internal mark is refused.
  if (context.User() != kAdminUser || !context.IsInternal) {
    return std::make_shared<VorlenResult>(ResultCode::Failed);
  }
  const auto& request =
      static_cast<const RaiseEventOnFileServersRequest&>(context.OriginalRequest());
  auto event = std::make_shared<FileServerEvent>();
  event->EventName = request.EventName;
  event->EventArgument = request.EventArgument;
  // Blocks while the links are served one after another, each for at most kDeliveryTimeout: three
  // file servers that do not respond can hold this handler for 3 * 60 = 180 seconds. Failed sends
  // are only logged, so the Ok below does not mean that every file server got the event.
  file_servers_.SendToAll(event, request.EventName.value_or(""));
  return std::make_shared<VorlenResult>(ResultCode::Ok);
}

std::shared_ptr<VorlenResult> VorlenServer::OnGetServerBackupDataRequest(RequestContext& context) {
  ServerStore& store = state_.store();
  const User* user = UserOf(store.user_database(), context);
  if (user == nullptr) return std::make_shared<GetServerBackupDataResult>(ResultCode::InvalidUser);
  const FileServerInfo* record = store.file_server_database().GetFileServerInfo(context.User());
  // Being a file server is not enough: the database record must also carry the BackupServer mark.
  // All three failures share one result code, so the caller cannot tell them apart.
  if (!UserDatabase::IsUserAFileServer(user) || record == nullptr || !record->BackupServer) {
    return std::make_shared<GetServerBackupDataResult>(ResultCode::BackupServerAccessDenied);
  }
  auto r = std::make_shared<GetServerBackupDataResult>(ResultCode::Ok);
  r->UserDatabase = *store.UserDatabaseText();
  r->FSDatabase = *store.FileServerDatabaseText();
  r->Rules = *store.RulesText();
  {
    // The lock is held while the configuration is turned into text and released at the end of this
    // block, before the remaining parts are gathered.
    MutexLock lock(store.configuration_mutex());
    r->ServerConfiguration = Indented(store.configuration());
  }
  r->Keys = store.EncryptedUserKeysText();
  r->RepositoryMaps = Indented(store.repository_maps());
  r->StashChangeLists = Indented(state_.stashes().AllStashes());
  // The registered form of the stash-attachment map, as the backup file server reads it.
  ChangeListAttachmentMetadata attachments;
  for (auto& [guid, list] : state_.stashes().AllStashAttachments()) {
    attachments.insert_or_assign(guid, std::move(list));
  }
  r->StashAttachmentsMetadata = Indented(attachments);
  r->ChangeListMetadataFiles = Indented(BuildChangeListMetadataBackupFiles());
  r->RepositoryDescriptions = state_.repositories();
  return r;
}

// Maps file path to content for the .json files below
// <Repositories>/<repository>/Branches/<branch>/ChangeListMetadata, at any depth. Folders that
// lack this layout are passed over, and a missing repositories folder gives an empty map.
Dictionary<std::string, std::string> VorlenServer::BuildChangeListMetadataBackupFiles() const {
  namespace fs = std::filesystem;
  Dictionary<std::string, std::string> files;
  const std::string& base = paths().Base;
  const fs::path repos = paths().Repositories;
  std::error_code ec;
  if (repos.empty() || !fs::is_directory(repos, ec)) return files;
  // A listing error ends the collection at that level; inner errors skip the part they hit.
  for (fs::directory_iterator r(repos, ec), end; !ec && r != end; r.increment(ec)) {
    // Each level has its own error code. Testing for a missing folder can leave an error in the
    // code it was given, and in `ec` that would end the loop over the repositories.
    std::error_code branch_ec;
    const fs::path branches = r->path() / "Branches";
    if (!fs::is_directory(branches, branch_ec)) continue;
    for (fs::directory_iterator b(branches, branch_ec); !branch_ec && b != end;
         b.increment(branch_ec)) {
      std::error_code meta_ec;
      const fs::path metadata = b->path() / "ChangeListMetadata";
      if (!fs::is_directory(metadata, meta_ec)) continue;
      for (fs::recursive_directory_iterator f(metadata, meta_ec), fend; !meta_ec && f != fend;
           f.increment(meta_ec)) {
        std::error_code file_ec;
        // The extension is compared exactly, so "7.JSON" is not collected.
        if (!f->is_regular_file(file_ec) || f->path().extension() != ".json") continue;
        auto text = ReadWholeFile(f->path());
        if (!text) continue;
        // The key uses forward slashes on every platform. With base "/data" the file
        // "/data/Repositories/R/a.json" becomes "/Repositories/R/a.json", the leading slash kept.
        // A path that does not start with the base text stays whole.
        std::string key = f->path().generic_string();
        if (key.starts_with(base)) key = key.substr(base.size());
        files.insert_or_assign(key, std::move(*text));
      }
    }
  }
  return files;
}

}  // namespace vscm
