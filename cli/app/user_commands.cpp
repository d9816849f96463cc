// The user-account and user-group commands: option checks, one signed-in client, and the
// printing of the user database. Passwords travel only inside the request; nothing here prints
// or logs one.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli/app/internal/command_lines.h"
#include "cli/app/vscm.h"
#include "cli/args/list_readers.h"
#include "cli/console/console.h"
#include "foundation/json/json_text.h"
#include "foundation/values/date_time.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/model/user_database.h"
#include "protocol/records/user_admin_records.h"
#include "protocol/results/name_rules.h"
#include "protocol/results/validation.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

namespace {

bool Blank(std::string_view s) { return ArgText::IsBlank(s); }
using ArgText::Trim;
using V = Validation;
using ArgLists::ParseGroupListOption;
using command_lines::Fail;
using command_lines::Given;
using command_lines::HandleResult;
using command_lines::Option;
using command_lines::Usage;

constexpr std::string_view kThumbprintError =
    "Invalid value for: usercertthumbprint (expected a SHA-256 thumbprint with 64 hexadecimal "
    "characters)";
constexpr std::string_view kRequireCertError =
    "Invalid boolean value for: requirecert (expected true/false or 1/0)";
constexpr std::string_view kAuthError = "Invalid value for: auth (expected: password|sso)";
constexpr std::string_view kPasswordMissing =
    "Missing required option: password (required when auth=password)";

// The trimmed user name, or the exit code of its usage error.
std::optional<int> ReadUserName(const ParsedArgs& parsed, std::string* name) {
  const std::string raw = Option(parsed, "username");
  if (Blank(raw)) return Usage("Missing required option: username");
  *name = std::string(Trim(raw));
  // The trimmed name is what gets checked, and the same text goes into the requests.
  if (!V::IsValidUsername(*name))
    return Usage("Invalid value for: username (" + std::string(NameRules::kUserName) + ")");
  return std::nullopt;
}

// "Password" or "Sso" for a value read ignoring case; nullopt for anything else.
std::optional<std::string> ReadAuthMethod(std::string_view value) {
  const std::string_view trimmed = Trim(value);
  // The returned spelling matters: create-user and edit-user compare it with "Password" and "Sso"
  // exactly and pass it on in the request.
  if (ArgText::EqualsIgnoreCase(trimmed, "password")) return "Password";
  if (ArgText::EqualsIgnoreCase(trimmed, "sso")) return "Sso";
  return std::nullopt;
}

// Trimmed, non-blank, first of each name ignoring case.
std::vector<std::string> DistinctNames(const std::vector<std::string>& names) {
  // The input order is kept, which create-user relies on to have its main group stay first. "Dev",
  // " dev ", "QA" gives "Dev", "QA".
  std::vector<std::string> out;
  std::set<std::string, OrdinalIgnoreCaseLess> seen;
  for (const std::string& name : names) {
    std::string trimmed(Trim(name));
    // insert reports false for a name already seen in another letter case, so the first spelling
    // wins.
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

std::string Join(const std::vector<std::string>& names, std::string_view empty) {
  if (names.empty()) return std::string(empty);
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ",";
    text += name;
  }
  return text;
}

std::string Text(const std::optional<std::string>& text) { return text.value_or(""); }

bool IsBlankText(const std::optional<std::string>& text) {
  return !text.has_value() || Blank(*text);
}

std::string AuthText(const User& user) {
  // An account stored without a method is shown as a password account.
  return IsBlankText(user.AuthMethod) ? "Password" : *user.AuthMethod;
}

std::string LoginText(const User& user) {
  // Without a login name of its own, a user is shown with the user name in its place.
  return IsBlankText(user.LoginName) ? Text(user.Name) : *user.LoginName;
}

std::string CertText(const User& user) {
  // Two independent facts give four words: a required certificate with a thumbprint is "trusted
  // and pinned", required alone "trusted", a thumbprint alone "pinned", and neither "optional".
  // The thumbprint follows in parentheses whenever there is one.
  const bool pinned = !IsBlankText(user.CertificateThumbprint);
  const char* word = user.MustProvideValidCertificate ? (pinned ? "trusted and pinned" : "trusted")
                                                      : (pinned ? "pinned" : "optional");
  return pinned ? std::string(word) + " (" + *user.CertificateThumbprint + ")" : word;
}

void SortIgnoreCase(std::vector<std::string>* names) {
  std::stable_sort(names->begin(), names->end(), OrdinalIgnoreCaseLess());
}

// The users or groups that have a name, by name ignoring case (list order among equal names).
template <class Entry>
std::vector<const Entry*> NamedByName(const NullableList<std::unique_ptr<Entry>>& entries) {
  // The pointers borrow from the entries' owners, so the database must outlive the returned
  // vector.
  std::vector<const Entry*> named;
  for (const auto& entry : entries) {
    if (entry && !IsBlankText(entry->Name)) named.push_back(entry.get());
  }
  std::stable_sort(named.begin(), named.end(), [](const Entry* a, const Entry* b) {
    // Both names can be dereferenced because the loop above let only entries with a name through.
    return OrdinalIgnoreCaseLess()(*a->Name, *b->Name);
  });
  return named;
}

// The names of the user's groups; ids without a named group become `unknown(id)` or are dropped.
std::string GroupText(const UserDatabase& db, const User& user, bool show_unknown) {
  if (user.GroupIds.empty()) return "<none>";
  std::vector<std::string> names;
  for (const int32_t id : user.GroupIds) {
    const UserGroup* group = db.FindUserGroupById(id);
    if (group != nullptr && !IsBlankText(group->Name)) {
      names.push_back(*group->Name);
    } else if (show_unknown) {
      names.push_back("<unknown:" + std::to_string(id) + ">");
    }
  }
  // Two groups whose names differ only in case, or an id listed twice, show as one name.
  names = DistinctNames(names);
  SortIgnoreCase(&names);
  return Join(names, "<none>");
}

// The named groups by name ignoring case; of several with one name the first in list order. The
// server matches a group's stored name exactly, so requests carry the stored spelling.
using GroupsByName = std::map<std::string, const UserGroup*, OrdinalIgnoreCaseLess>;
GroupsByName NamedGroups(const UserDatabase& db) {
  GroupsByName groups;
  for (const auto& group : db.UserGroups) {
    // emplace leaves an existing key alone, which is what keeps the first of several equal names.
    // The mapped pointers belong to db and are valid only as long as it is.
    if (group && !IsBlankText(group->Name)) groups.emplace(*group->Name, group.get());
  }
  return groups;
}

}  // namespace

std::string VSCM::TimeText(int64_t ticks) {
  // Zero and negative ticks count as no time recorded, while a value above the range is shown as
  // invalid.
  if (ticks <= 0) return "<none>";
  if (ticks > kMaxTicks) return "<invalid>";
  const DateTime local = DateTime{ticks, DateTimeKind::Utc}.ToLocal();
  // Converting to local time shifts the ticks by the zone offset, so a value close to either end
  // of the range can leave it. The range is therefore tested again.
  if (local.ticks <= 0 || local.ticks > kMaxTicks) return "<invalid>";
  std::string text = DateTime{local.ticks, DateTimeKind::Unspecified}.ToIsoString();
  // The first 19 characters hold the date and time to the second, and index 10 is the "T" between
  // them: "2024-03-05T14:07:09.1230000" becomes "2024-03-05 14:07:09". Shorter text is refused
  // before it is cut and indexed.
  if (text.size() < 19) return "<invalid>";
  text.resize(19);
  text[10] = ' ';
  return text;
}

// Fills db and gives 0, or gives a nonzero exit code for the caller to return as it is. On failure
// db is left as it was passed in.
int VSCM::ReadUserDatabase(VorlenClient& client, UserDatabase* db) {
  const std::shared_ptr<GetUserDatabaseResult> result = client.GetUserDatabase();
  if (const int code = HandleResult(result.get(), "Failed to retrieve user database."); code != 0) {
    return code;
  }
  std::optional<UserDatabase> read =
      Utils::DeserializeFromJsonString<UserDatabase>(Text(result->jsonUserDatabase));
  if (!read.has_value()) return Fail("Failed to deserialize user database.");
  *db = std::move(*read);
  // Called on the object in its final place, after the move and before a caller looks up users or
  // groups in it.
  db->Initialize();
  return 0;
}

// Gives the first match in list order, ignoring case. It prints the miss itself, so callers just
// return 1. The pointer belongs to db.
const User* VSCM::FindUserByName(const UserDatabase& db, std::string_view name) {
  for (const auto& user : db.Users) {
    if (user && !IsBlankText(user->Name) && EqualsOrdinalIgnoreCase(*user->Name, name)) {
      return user.get();
    }
  }
  Console::ErrLine("User not found: " + std::string(name));
  return nullptr;
}

int VSCM::ExecuteCreateUser(const ParsedArgs& parsed) {
  // Signing in comes before the option checks here, so a failed sign-in is reported ahead of a
  // missing option. The edit commands do it the other way round.
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  std::string user_name;
  if (auto code = ReadUserName(parsed, &user_name)) return *code;
  std::string login_name;
  if (!Given(parsed, "loginname", &login_name)) {
    return Usage("Missing required option: loginname");
  }
  login_name = std::string(Trim(login_name));
  if (login_name.empty() || !V::IsValidLoginName(login_name)) {
    return Usage("Invalid value for: loginname (" + std::string(NameRules::kLoginName) + ")");
  }
  const std::string auth_value = Option(parsed, "auth");
  if (Blank(auth_value)) return Usage("Missing required option: auth (expected: password|sso)");
  const std::optional<std::string> auth = ReadAuthMethod(auth_value);
  if (!auth) return Usage(kAuthError);
  // The password is never trimmed: blanks around it are part of it and are sent as typed.
  std::string password = Option(parsed, "password");
  if (*auth == "Password") {
    if (Blank(password)) return Usage(kPasswordMissing);
    if (!V::IsValidPassword(password))
      return Usage("Invalid value for: password (" + std::string(NameRules::kName) + ")");
  } else {
    if (!Blank(password)) {
      return Usage("Invalid option combination: password must not be provided when auth=sso");
    }
    // A password of nothing but blanks passes as not given, and is emptied here so that the blanks
    // don't reach the request.
    password.clear();
  }
  const std::string group_value = Option(parsed, "group");
  if (Blank(group_value)) return Usage("Missing required option: group");
  const std::string group(Trim(group_value));
  if (!V::IsValidGroupName(group))
    return Usage("Invalid value for: group (" + std::string(NameRules::kName) + ")");
  // The group from --group goes in first and must stay there, because the request names
  // groups.front() as the main group.
  std::vector<std::string> groups{group};
  const std::string groups_value = Option(parsed, "groups");
  if (!Blank(groups_value)) {
    std::vector<std::string> listed;
    std::string error;
    if (!ParseGroupListOption(groups_value, &listed, &error)) return Usage(error);
    groups.insert(groups.end(), listed.begin(), listed.end());
  }
  bool require_cert = false;
  if (!parsed.TryGetBool("requirecert", false, &require_cert)) return Usage(kRequireCertError);
  std::optional<std::string> thumbprint;
  std::string thumbprint_value;
  // A key given with a blank value is refused here, since a new user has no thumbprint to remove.
  // In edit-user the same input is accepted.
  if (Given(parsed, "usercertthumbprint", &thumbprint_value) &&
      (Blank(thumbprint_value) ||
       !V::TryNormalizeSha256Thumbprint(thumbprint_value, &thumbprint))) {
    return Usage(kThumbprintError);
  }
  groups = DistinctNames(groups);
  // Covers the names that came from --groups; the first one was already checked on its own.
  for (const std::string& name : groups) {
    if (!V::IsValidGroupName(name)) return Usage("Invalid group name in groups list: " + name);
  }
  // The server would drop a listed name that does not match a group exactly without a word.
  UserDatabase db;
  if (const int code = ReadUserDatabase(*client, &db); code != 0) return code;
  const GroupsByName known = NamedGroups(db);
  // Each name is resolved before the user is created, so one unknown group stops the command with
  // nothing changed. The lookup ignores case and the stored spelling replaces the typed one: "dev"
  // is sent as "Dev" if that is how the group is stored.
  for (std::string& name : groups) {
    const auto found = known.find(name);
    if (found == known.end()) return Usage("Unknown group: " + name);
    name = *found->second->Name;
  }
  // The main group is sent twice, once on its own and once as the first entry of the full list.
  const auto result = client->CreateUser(user_name, login_name, *auth, password, require_cert,
                                         thumbprint, groups.front(), groups);
  if (const int code = HandleResult(result.get(), "Failed to create user."); code != 0) {
    return code;
  }
  Console::OutLine("User created: " + user_name + "  login-name:" + login_name);
  return 0;
}

int VSCM::ExecuteEditUser(const ParsedArgs& parsed) {
  std::string user_name;
  if (auto code = ReadUserName(parsed, &user_name)) return *code;
  std::string login_name;
  // Each update flag records that an option was given, apart from its value, so the request can
  // tell a field to leave alone from one to set.
  const bool update_login = Given(parsed, "loginname", &login_name);
  if (update_login) {
    login_name = std::string(Trim(login_name));
    if (login_name.empty() || !V::IsValidLoginName(login_name)) {
      return Usage("Invalid value for: loginname (" + std::string(NameRules::kLoginName) + ")");
    }
  }
  std::string auth_value;
  const bool update_auth = Given(parsed, "auth", &auth_value);
  std::optional<std::string> auth;
  if (update_auth) {
    auth = ReadAuthMethod(auth_value);
    if (!auth) return Usage(kAuthError);
  }
  std::optional<std::string> password;
  // With no --auth the optional is empty and differs from "Sso", so a password can be changed on
  // its own. With auth=sso a typed password is neither checked nor sent, where create-user refuses
  // the pair.
  if (const std::string typed = Option(parsed, "password"); !Blank(typed) && auth != "Sso") {
    if (!V::IsValidPassword(typed))
      return Usage("Invalid value for: password (" + std::string(NameRules::kName) + ")");
    password = typed;
  }
  // Setting the method to password needs a password in the same call, even if the account already
  // uses that method.
  if (auth == "Password" && !password) return Usage(kPasswordMissing);
  const bool update_require = Given(parsed, "requirecert");
  bool require_cert = false;
  if (update_require && !parsed.TryGetBool("requirecert", false, &require_cert)) {
    return Usage(kRequireCertError);
  }
  std::string thumbprint_value;
  const bool update_thumbprint = Given(parsed, "usercertthumbprint", &thumbprint_value);
  std::optional<std::string> thumbprint;
  // A blank value skips the check and leaves thumbprint empty while update_thumbprint stays true,
  // so the request carries an update with no thumbprint in it.
  if (update_thumbprint && !Blank(thumbprint_value) &&
      !V::TryNormalizeSha256Thumbprint(thumbprint_value, &thumbprint)) {
    return Usage(kThumbprintError);
  }
  // Tests password itself and not whether its key was given, so a blank --password as the only
  // option is refused here, before signing in.
  if (!update_login && !update_auth && !password && !update_require && !update_thumbprint) {
    return Usage(
        "At least one edit option is required: loginname, auth, password, requirecert, or "
        "usercertthumbprint");
  }
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  // Mind the order: both update flags come before the two values they belong to. The three
  // neighbouring arguments update_require, update_thumbprint and require_cert are all bool, so
  // swapping them would still compile. A field that is not updated still passes its default, such
  // as false for require_cert.
  const auto result = client->EditUser(user_name, update_login,
                                       update_login ? VorlenClient::Text(login_name) : std::nullopt,
                                       update_auth, auth, password.has_value(), password,
                                       update_require, update_thumbprint, require_cert, thumbprint);
  if (const int code = HandleResult(result.get(), "Failed to edit user."); code != 0) return code;
  Console::OutLine("User updated: " + user_name);
  return 0;
}

int VSCM::ExecuteDeleteUser(const ParsedArgs& parsed) {
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  std::string user_name;
  if (auto code = ReadUserName(parsed, &user_name)) return *code;
  // The user database is not read first, so a name that does not exist shows up only through the
  // server's result.
  const auto result = client->DeleteUser(user_name);
  if (const int code = HandleResult(result.get(), "Failed to delete user."); code != 0) {
    return code;
  }
  Console::OutLine("User deleted: " + user_name);
  return 0;
}

int VSCM::ExecuteListUsers(const ParsedArgs& parsed) {
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  UserDatabase db;
  if (const int code = ReadUserDatabase(*client, &db); code != 0) return code;
  // Users without a name are left out, so the list can be empty even when the database has
  // entries.
  const std::vector<const User*> users = NamedByName(db.Users);
  if (users.empty()) {
    Console::OutLine("No users found.");
    return 0;
  }
  Console::OutLine("Users:");
  for (const User* user : users) {
    // Group ids that lead to no named group are dropped in this listing; show-user prints them as
    // unknown.
    Console::OutLine("  " + *user->Name + "  login-name:" + LoginText(*user) +
                     "  auth:" + AuthText(*user) + "  cert:" + CertText(*user) +
                     "  groups:" + GroupText(db, *user, false) +
                     "  last-access:" + TimeText(user->LastAccessTimeStamp));
  }
  return 0;
}

int VSCM::ExecuteShowUser(const ParsedArgs& parsed) {
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  std::string user_name;
  if (auto code = ReadUserName(parsed, &user_name)) return *code;
  UserDatabase db;
  if (const int code = ReadUserDatabase(*client, &db); code != 0) return code;
  const User* user = FindUserByName(db, user_name);
  if (user == nullptr) return 1;
  Console::OutLine("User:");
  // The stored name is printed, which can differ in letter case from the one typed, because the
  // lookup ignores case.
  PrintKeyValues("  ", {{"name", Text(user->Name)},
                        {"login-name", LoginText(*user)},
                        {"id", std::to_string(user->Id)},
                        {"auth", AuthText(*user)},
                        {"cert", CertText(*user)},
                        {"groups", GroupText(db, *user, true)},
                        {"created", TimeText(user->CreationTimeStamp)},
                        {"last-access", TimeText(user->LastAccessTimeStamp)}});
  return 0;
}

void VSCM::PrintKeyValues(std::string_view indent,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
  // A first pass finds the longest key so that the colons line up. For show-user that is
  // "last-access" with 11 characters, so "id" is followed by 9 spaces.
  size_t width = 0;
  for (const auto& [key, value] : pairs) width = std::max(width, key.size());
  for (const auto& [key, value] : pairs) {
    std::string shown = value;
    // Each line break character becomes one space, so "\r\n" gives two. This keeps a value on its
    // own line, where it can't pass for another key.
    std::replace_if(
        shown.begin(), shown.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    Console::OutLine(std::string(indent) + key + std::string(width - key.size(), ' ') + ": " +
                     shown);
  }
}

int VSCM::ExecuteCreateUserGroup(const ParsedArgs& parsed) {
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  const std::string value = Option(parsed, "group");
  if (Blank(value)) return Usage("Missing required option: group");
  const std::string group(Trim(value));
  if (!V::IsValidGroupName(group))
    return Usage("Invalid value for: group (" + std::string(NameRules::kName) + ")");
  const auto result = client->CreateUserGroup(group);
  if (const int code = HandleResult(result.get(), "Failed to create user group."); code != 0) {
    return code;
  }
  Console::OutLine("User group created: " + group);
  return 0;
}

int VSCM::ExecuteEditUserGroups(const ParsedArgs& parsed) {
  std::string user_name;
  if (auto code = ReadUserName(parsed, &user_name)) return *code;
  const std::string add_value = Option(parsed, "add-groups");
  const std::string remove_value = Option(parsed, "remove-groups");
  // One of the two options is enough; the loop below skips the blank one and its list stays empty.
  if (Blank(add_value) && Blank(remove_value)) {
    return Usage("Missing required option: add-groups and/or remove-groups");
  }
  std::vector<std::string> add, remove;
  // The tuples hold pointers, so the copy made for each pass still writes into add and remove
  // themselves.
  for (auto [key, value, list] : {std::tuple{"add-groups", &add_value, &add},
                                  std::tuple{"remove-groups", &remove_value, &remove}}) {
    if (Blank(*value)) continue;
    std::string error;
    if (!ParseGroupListOption(*value, list, &error)) {
      return Usage("Invalid value for: " + std::string(key) + " (" + error + ")");
    }
    *list = DistinctNames(*list);
  }
  // An option that is not blank can still leave no names once blank ones are dropped, so the lists
  // are tested again.
  if (add.empty() && remove.empty()) return Usage("No group changes were provided.");
  // The set ignores case, so adding "Dev" and removing "dev" counts as a conflict.
  const std::set<std::string, OrdinalIgnoreCaseLess> removed(remove.begin(), remove.end());
  std::vector<std::string> both;
  for (const std::string& name : add) {
    if (removed.contains(name)) both.push_back(name);
  }
  if (!both.empty()) {
    return Usage(
        "Invalid option combination: group(s) present in both add-groups and remove-groups: " +
        Join(both, ""));
  }
  for (const auto* list : {&add, &remove}) {
    for (const std::string& name : *list) {
      if (!V::IsValidGroupName(name)) return Usage("Invalid group name: " + name);
    }
  }
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  UserDatabase db;
  if (const int code = ReadUserDatabase(*client, &db); code != 0) return code;
  const User* user = FindUserByName(db, user_name);
  if (user == nullptr) return 1;
  const GroupsByName groups = NamedGroups(db);
  // Membership is compared by group id, since the user record holds ids and not names.
  const std::set<int32_t> member_of(user->GroupIds.begin(), user->GroupIds.end());
  // This pass only checks. Every name in both lists must pass before the loop below sends its
  // first request, so a mistyped group or a wrong membership changes nothing.
  for (const bool adding : {true, false}) {
    for (const std::string& name : adding ? add : remove) {
      const auto found = groups.find(name);
      if (found == groups.end()) return Usage("Unknown group: " + name);
      if (adding && member_of.contains(found->second->Id)) {
        return Usage("User already in group: " + name);
      }
      if (!adding && !member_of.contains(found->second->Id)) {
        return Usage("User is not in group: " + name);
      }
    }
  }
  // The lookup ignored case, so the requests carry the name as it is stored and not as it was
  // typed.
  const std::string stored_name = Text(user->Name);
  for (const bool adding : {true, false}) {
    for (const std::string& name : adding ? add : remove) {
      // The last argument is true for a removal. at() finds each name because the checking pass
      // has already looked it up in the same map.
      const auto result = client->AssignUserToGroup(stored_name, *groups.at(name)->Name, !adding);
      const std::string failed = adding ? "Failed while adding user to group: "
                                        : "Failed while removing user from group: ";
      // Each change is a request of its own, additions first. The first failure ends the command,
      // and the changes made before it stay in place.
      if (const int code = HandleResult(result.get(), failed + name); code != 0) return code;
    }
  }
  Console::OutLine("User groups updated: " + stored_name + "  added:" + Join(add, "<none>") +
                   "  removed:" + Join(remove, "<none>"));
  return 0;
}

int VSCM::ExecuteListUserGroups(const ParsedArgs& parsed) {
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  UserDatabase db;
  if (const int code = ReadUserDatabase(*client, &db); code != 0) return code;
  const std::vector<const UserGroup*> groups = NamedByName(db.UserGroups);
  if (groups.empty()) {
    Console::OutLine("No user groups found.");
    return 0;
  }
  std::map<int32_t, int> members;
  for (const auto& user : db.Users) {
    if (!user) continue;
    // Going through a set counts a user once per group even if an id is repeated: ids 3, 3, 5 add
    // one member to group 3 and one to group 5. Users without a name are counted too.
    for (const int32_t id : std::set<int32_t>(user->GroupIds.begin(), user->GroupIds.end())) {
      ++members[id];
    }
  }
  Console::OutLine("User groups:");
  for (const UserGroup* group : groups) {
    // Indexing the map adds a zero for a group that no user belongs to, so such a group shows
    // "members:0".
    Console::OutLine("  " + *group->Name + "  id:" + std::to_string(group->Id) +
                     "  members:" + std::to_string(members[group->Id]) +
                     "  created:" + TimeText(group->CreationTimeStamp));
  }
  return 0;
}

}  // namespace vscm
