/*
 * Edits the preferred file servers of a workspace description. The primary is settled first and
 * then the secondary, each by finding a name and passing it to ResolveEndpoint, with a Role
 * supplying the error texts. The results collect in a copy of the description that replaces the
 * caller's only after both roles have passed, so an error in the secondary also drops the change
 * to the primary.
 */
#include "workspace/settings/file_server_preferences.h"

#include <string>

namespace vscm {
namespace {

using Text = std::optional<std::string>;

// For " fs " the first kept index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2. After
// the npos check the second search always finds a character.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}
bool IsBlank(const Text& t) { return !t || Trim(*t).empty(); }

bool IsNoneWord(const std::string& s) {
  if (s.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    // The cast keeps a negative char out of std::tolower, for which that would be undefined.
    if (std::tolower(static_cast<unsigned char>(s[i])) != "none"[i]) return false;
  }
  return true;
}

VorlenResult Invalid(UserTextId key, std::vector<std::string> args = {}) {
  return VorlenResult(ResultCode::InvalidParameters, key, std::move(args));
}

// The messages of one of the two roles.
struct Role {
  UserTextId blank_name;
  UserTextId unknown_name;
  UserTextId blank_endpoint;
};
constexpr Role kPrimary{UserTextId::Workspace_Error_InvalidPrimaryFileServerName,
                        UserTextId::Workspace_Error_UnknownPrimaryFileServer,
                        UserTextId::Workspace_Error_PrimaryFileServerEndpointEmpty};
constexpr Role kSecondary{UserTextId::Workspace_Error_SecondaryFileServerNotSet,
                          UserTextId::Workspace_Error_UnknownSecondaryFileServer,
                          UserTextId::Workspace_Error_SecondaryFileServerEndpointEmpty};

// The endpoint of a role: the given one (trimmed; blank is refused), else the current one,
// replaced by the database's first endpoint of the server when a name was given or the current
// endpoint is blank.
std::optional<VorlenResult> ResolveEndpoint(const Role& role, const Text& given,
                                            const Text& current, bool name_given,
                                            const std::string& name,
                                            const FileServerDatabase& database, Text& endpoint) {
  // A given endpoint is taken without asking the database, whatever server name goes with it.
  if (given) {
    if (IsBlank(given)) return Invalid(role.blank_endpoint);
    endpoint = Trim(*given);
    return std::nullopt;
  }
  // The current endpoint is the fallback: it stays, possibly as none, when the database does not
  // know the server or lists no usable first endpoint for it.
  endpoint = current;
  if (name_given || IsBlank(current)) {
    const FileServerInfo* info = database.GetFileServerInfo(name);
    if (info && !info->Endpoints.empty() && !Trim(info->Endpoints.front()).empty()) {
      endpoint = info->Endpoints.front();
    }
  }
  return std::nullopt;
}

}  // namespace

bool IsEmptyFileServerEdit(const RequestEditWorkspaceSettings& r) {
  return IsBlank(r.PrimaryFSName) && IsBlank(r.PrimaryFSEndpoint) && IsBlank(r.SecondaryFSName) &&
         IsBlank(r.SecondaryFSEndpoint);
}

VorlenResult ApplyFileServerPreferences(const RequestEditWorkspaceSettings& r,
                                        const FileServerDatabase& database, WorkspaceDesc& desc) {
  using Endpoint = WorkspaceDesc::PreferredEndpoint;
  const Endpoint no_endpoint;
  const Endpoint& primary = desc.PrimaryFS ? *desc.PrimaryFS : no_endpoint;
  const Endpoint& secondary = desc.SecondaryFS ? *desc.SecondaryFS : no_endpoint;

  // Primary.
  std::string primary_name;
  // Only a name given in the request is checked against the database. A stored name is taken as it
  // is, so an endpoint can be changed even when the database no longer lists the server.
  if (r.PrimaryFSName) {
    if (IsBlank(r.PrimaryFSName)) return Invalid(kPrimary.blank_name);
    primary_name = Trim(*r.PrimaryFSName);
    if (!database.GetFileServerInfo(primary_name)) {
      return Invalid(kPrimary.unknown_name, {primary_name});
    }
  } else {
    primary_name =
        IsBlank(primary.FSName) ? std::string(kDefaultPrimaryFileServer) : *primary.FSName;
  }
  Text primary_endpoint;
  if (auto failed =
          ResolveEndpoint(kPrimary, r.PrimaryFSEndpoint, primary.Endpoint,
                          r.PrimaryFSName.has_value(), primary_name, database, primary_endpoint)) {
    return *failed;
  }
  WorkspaceDesc edited = desc;
  edited.PrimaryFS = Endpoint{primary_name, primary_endpoint};

  // Secondary.
  if (r.SecondaryFSName && (IsBlank(r.SecondaryFSName) || IsNoneWord(Trim(*r.SecondaryFSName)))) {
    // Tested before any lookup, so "none" is never taken for a server's name. An endpoint sent
    // along with it is ignored.
    edited.SecondaryFS.reset();
  } else if (!IsBlank(r.SecondaryFSName) || !IsBlank(r.SecondaryFSEndpoint)) {
    // Reached with a usable name, an endpoint, or both. An endpoint alone applies to the stored
    // secondary and is refused when there is none. When the request has neither, this branch is
    // skipped and the stored secondary stays.
    const bool name_given = r.SecondaryFSName.has_value();
    const std::string secondary_name =
        name_given ? Trim(*r.SecondaryFSName) : Trim(secondary.FSName.value_or(""));
    if (secondary_name.empty()) return Invalid(kSecondary.blank_name);
    if (name_given && !database.GetFileServerInfo(secondary_name)) {
      return Invalid(kSecondary.unknown_name, {secondary_name});
    }
    Text secondary_endpoint;
    if (auto failed = ResolveEndpoint(kSecondary, r.SecondaryFSEndpoint, secondary.Endpoint,
                                      name_given, secondary_name, database, secondary_endpoint)) {
      return *failed;
    }
    edited.SecondaryFS = Endpoint{secondary_name, secondary_endpoint};
  }
  desc = std::move(edited);
  return VorlenResult(ResultCode::Ok);
}

}  // namespace vscm
