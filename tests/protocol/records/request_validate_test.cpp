// The Validate rules of the request records from A to P, as one table of records and verdicts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "protocol/records/file_op_records.h"
#include "protocol/records/file_server_admin_records.h"
#include "protocol/records/repository_records.h"
#include "protocol/records/server_backup_records.h"
#include "protocol/records/server_info_records.h"
#include "protocol/records/session_records.h"
#include "protocol/records/transfer_completion_records.h"
#include "protocol/records/user_admin_records.h"
#include "tests/support/record_tables.h"

namespace vscm {
namespace {

// The stash id that the rows expect to be accepted. The rejected ids beside it in the table are
// path-like text such as "../x", the plain word "stash-1", an empty string, an absent value and 65
// letters.
constexpr const char* kGuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Parentheses matter here: they make 64 copies of 'a', whereas braces would make a string of two
// characters. This length is accepted as a thumbprint; a row below adds one blank to it, giving 65
// characters, and expects a refusal.
const std::string kThumbprint(64, 'a');
// Marks an absent optional in the rows. Absent and empty are different inputs: certificate
// settings pass with none as the thumbprint but fail with "".
const std::nullopt_t none = std::nullopt;

using record_tables::Edit;
using record_tables::Req;
using record_tables::ValidateCase;

// A request whose other fields are valid, so the verdict of a row depends on the two arguments or
// on the one field the row changes afterwards. "Password" needs a password with it, while "Sso"
// passes without one. The group list is present and holds one good name, which the rows that alter
// it rely on.
CreateUserRequest User(std::optional<std::string> auth, std::optional<std::string> password) {
  return CreateUserRequest("anne", "Ann Smith", std::move(auth), std::move(password), false,
                           std::nullopt, "Artists", std::vector<std::string>{"Artists"});
}

// The neutral start for the edit rows: each flag is false and each optional value absent. On its
// own it is refused, because an edit has to change something, so a row that expects success must
// raise at least one flag.
EditUserRequest EditNothing() {
  return EditUserRequest("anne", false, none, false, none, false, none, false, false, false, none);
}

// Fills in only the name and the endpoints and leaves the other members as a default
// FileServerInfo has them. An empty endpoint list is accepted, but an endpoint as short as "h:1"
// is not, nor is a name with a blank or a trailing dot.
FileServerInfo Fs(std::optional<std::string> name, std::vector<std::string> endpoints) {
  FileServerInfo fs;
  fs.Name = std::move(name);
  fs.Endpoints = std::move(endpoints);
  return fs;
}

// A list with a single operation, so the verdict on the request hangs on that one entry. Only the
// path varies: the default is valid, and Ops("") makes the operation, and with it the whole
// request, invalid.
std::vector<FileOperation> Ops(std::string file = "/a.txt") {
  return {FileOperation("Game", "main", 1, "ws01", std::move(file), 5, "add", 1)};
}

std::shared_ptr<const Certificate> SelfSigned() {
  // The lambda runs on the first call only, so the login rows share one certificate instead of
  // generating a key for each. Handing it out as a pointer to const keeps one row from changing it
  // for another.
  static const std::shared_ptr<const Certificate> cert = [] {
    auto made = Certificate::CreateSelfSigned();
    EXPECT_TRUE(made.ok());
    // Moves the certificate out of the result into shared ownership, so it outlives the local
    // result.
    return std::make_shared<const Certificate>(std::move(*made));
  }();
  return cert;
}

// Each row holds a label, something that makes the request, and the verdict expected from
// Validate. Many rows come in pairs around a limit: repository "Gam" fails and "Game" passes, user
// "ann" fails and "anne" passes, whereas a branch may be one letter long. When a rule changes,
// both rows of its pair need a look. The two login rows with a certificate use a plain lambda, so
// SelfSigned() is called when the request is made and not while the table is being built.
std::vector<ValidateCase> Cases() {
  // One character more than the longest challenge response accepted. The full text must fail, and
  // substr(1), which drops the first character and leaves 16384, must pass.
  const std::string long_text(16385, 'x');
  // A vector built from a braced list copies its elements, so a row has to be copyable. That is
  // why the login lambdas return a new unique_ptr on each call instead of capturing one.
  return {
      // Group bases, through records that add nothing of their own.
      {"branch request", Req<GetDirectoryInfoRequest>("Game", "main", uint64_t{0}), true},
      {"branch request, one-letter branch", Req<GetDirectoryInfoRequest>("Game", "a", uint64_t{0}),
       true},
      {"branch request, short repository", Req<GetDirectoryInfoRequest>("Gam", "main", uint64_t{0}),
       false},
      {"branch request, no branch", Req<GetDirectoryInfoRequest>("Game", none, uint64_t{0}), false},
      {"branch request, branch ..", Req<GetDirectoryInfoRequest>("Game", "..", uint64_t{0}), false},
      {"DeleteFileOp with no ids", Req<DeleteFileOpRequest>("Game", "main", none), true},
      {"CompleteSubmissionProcess",
       Req<CompleteSubmissionProcessRequest>("Game", "main", uint64_t{1}, none), true},
      {"GetUserDatabase", Req<GetUserDatabaseRequest>(), true},
      {"GetServerInfo", Req<GetServerInfoRequest>(), true},
      {"GetServerBackupData", Req<GetServerBackupDataRequest>(), true},
      {"AllocateServerId", Req<AllocateServerIdRequest>(), true},
      {"GetOpenIdConnectConfiguration", Req<GetOpenIdConnectConfigurationRequest>(), true},
      {"GetFSDatabase", Req<GetFSDatabaseRequest>(), true},
      // Groups and users.
      {"group with a blank inside", Req<CreateUserGroupRequest>("Art ists"), true},
      {"group of blanks", Req<CreateUserGroupRequest>("    "), false},
      {"group with a tab", Req<CreateUserGroupRequest>("Art\tists"), false},
      {"group absent", Req<CreateUserGroupRequest>(none), false},
      {"group of three", Req<DeleteUserGroupRequest>("Art"), false},
      {"user by password", Req<CreateUserRequest>(User("Password", "pw12")), true},
      {"user by sso without password", Req<CreateUserRequest>(User("Sso", none)), true},
      {"user by password without password", Req<CreateUserRequest>(User("Password", none)), false},
      {"auth method in lower case", Req<CreateUserRequest>(User("password", "pw12")), false},
      {"password with !", Req<CreateUserRequest>(User("Password", "pw12!")), false},
      {"user name with a blank", Edit<CreateUserRequest>([](auto& r) {
         // Assigning the whole request first replaces whatever r held, so only the line after it
         // sets this case apart from a valid one.
         r = User("Sso", none);
         // Four characters, as long as the accepted "anne", so the blank and not the length causes
         // the refusal.
         r.UserName = "a nn";
       }),
       false},
      {"user with an empty thumbprint", Edit<CreateUserRequest>([](auto& r) {
         r = User("Sso", none);
         // Present but empty, which is refused, although the same request without this line
         // passes.
         r.CertificateThumbprint = "";
       }),
       false},
      {"user with a thumbprint", Edit<CreateUserRequest>([](auto& r) {
         r = User("Sso", none);
         r.CertificateThumbprint = kThumbprint;
       }),
       true},
      {"user joining a bad group", Edit<CreateUserRequest>([](auto& r) {
         r = User("Sso", none);
         // The arrow needs Groups to hold a list, which User() guarantees. "Artists" stays in
         // front of the new entry, so one bad name among good ones is enough to fail.
         r.Groups->push_back("x");
       }),
       false},
      {"user without groups", Edit<CreateUserRequest>([](auto& r) {
         r = User("Sso", none);
         // Makes the list absent rather than empty, and an absent list is allowed.
         r.Groups.reset();
       }),
       true},
      {"new password", Req<ChangeUserPasswordRequest>("anne", "pw12"), true},
      {"new password of 65", Req<ChangeUserPasswordRequest>("anne", std::string(65, 'p')), false},
      {"certificate settings without thumbprint",
       Req<ChangeUserCertSettingsRequest>("anne", true, none), true},
      {"certificate settings, empty thumbprint",
       Req<ChangeUserCertSettingsRequest>("anne", true, ""), false},
      {"certificate settings, thumbprint and a blank",
       Req<ChangeUserCertSettingsRequest>("anne", true, kThumbprint + " "), false},
      {"login name with blanks", Req<ChangeUserLoginNameRequest>("anne", "Ann Smith"), true},
      {"login name of three", Req<ChangeUserLoginNameRequest>("anne", "abc"), false},
      {"delete user", Req<DeleteUserRequest>("anne"), true},
      {"delete no user", Req<DeleteUserRequest>(none), false},
      {"user info of three", Req<GetUserInfoRequest>("ann"), false},
      {"user info", Req<GetUserInfoRequest>("anne"), true},
      {"assign", Req<AssignUserToGroupRequest>("anne", "Artists", false), true},
      {"assign to a bad group", Req<AssignUserToGroupRequest>("anne", "A", true), false},
      // EditUserRequest: something must change, and what changes must be valid.
      {"edit nothing", Req<EditUserRequest>(EditNothing()), false},
      {"edit login name", Edit<EditUserRequest>([](auto& r) {
         r = EditNothing();
         // The flag and the value belong together: the flag says that the field is to change, and
         // the value is then checked.
         r.UpdateLoginName = true;
         r.LoginName = "ann2";
       }),
       true},
      {"edit to a bad login name", Edit<EditUserRequest>([](auto& r) {
         r = EditNothing();
         // The flag is raised while LoginName is still absent from EditNothing(), so there is no
         // valid name to change to.
         r.UpdateLoginName = true;
       }),
       false},
      {"edit auth method", Edit<EditUserRequest>([](auto& r) {
         r = EditNothing();
         r.UpdateAuthMethod = true;
         r.AuthMethod = "Sso";
       }),
       true},
      {"edit auth method in lower case", Edit<EditUserRequest>([](auto& r) {
         r = EditNothing();
         r.UpdateAuthMethod = true;
         // Differs from the accepted row above only in the case of the first letter, so the method
         // names are matched with their case.
         r.AuthMethod = "sso";
       }),
       false},
      {"edit to a bad password", Edit<EditUserRequest>([](auto& r) {
         r = EditNothing();
         r.UpdatePassword = true;
         // Breaks two rules at once, being only two characters long and holding a '!', so this row
         // alone does not show which of them refused it.
         r.Password = "p!";
       }),
       false},
      {"edit require flag only",
       Req<EditUserRequest>("anne", false, none, false, none, false, none, true, false, true, none),
       true},
      {"edit thumbprint to a bad one",
       Req<EditUserRequest>("anne", false, none, false, none, false, none, false, true, false,
                            "AB"),
       false},
      {"edit thumbprint to none",
       Req<EditUserRequest>("anne", false, none, false, none, false, none, false, true, false,
                            "  "),
       true},
      {"bad thumbprint that is not applied", Edit<EditUserRequest>([](auto& r) {
         r = EditNothing();
         // Without this change the request would fail as an edit of nothing, and the row would say
         // nothing about the thumbprint.
         r.UpdatePassword = true;
         r.Password = "pw12";
         // The same text is refused two rows earlier, where the thumbprint flag is set. Here that
         // flag stays false, so the value is not checked.
         r.CertificateThumbprint = "AB";
       }),
       true},
      // Sign-in.
      {"login without certificate", Req<LoginRequest>("anne", "tmp", nullptr), false},
      {"login with certificate",
       [] { return std::make_unique<LoginRequest>("anne", "tmp", SelfSigned()); }, true},
      {"login from a one-letter machine",
       [] { return std::make_unique<LoginRequest>("anne", "t", SelfSigned()); }, false},
      {"challenge response", Req<LogInChallengeResponseRequest>("r", none), true},
      {"empty challenge response", Req<LogInChallengeResponseRequest>("", "x"), false},
      {"challenge response of 16385", Req<LogInChallengeResponseRequest>(long_text, none), false},
      {"challenge response of 16384", Req<LogInChallengeResponseRequest>(long_text.substr(1), none),
       true},
      {"log out", Req<LogOutRequest>("done"), true},
      {"log out, reason of 257", Req<LogOutRequest>(std::string(257, 'r')), false},
      // Repositories and branches.
      {"repository", Req<CreateRepositoryRequest>("Game"), true},
      {"repository ending in a dot", Req<CreateRepositoryRequest>("Game."), false},
      {"delete repository of three", Req<DeleteRepositoryRequest>("Gam"), false},
      {"delete branch", Req<DeleteRepositoryBranchRequest>("Game", "dev"), true},
      {"delete no branch", Req<DeleteRepositoryBranchRequest>("Game", none), false},
      {"branch from a bad parent", Req<CreateBranchRequest>("Game", "", "dev", uint64_t{1}), true},
      {"bad new branch", Req<CreateBranchRequest>("Game", "main", "de/v", uint64_t{1}), false},
      {"branch of a bad repository", Req<CreateBranchRequest>("G", "main", "dev", uint64_t{1}),
       false},
      {"repository-thread delete", Req<DeleteBranchRequest>("Game", "dev"), true},
      {"repository-thread delete of none", Req<DeleteBranchRequest>("Game", none), false},
      {"repository info", Req<GetRepositoryInfoRequest>("Game"), true},
      {"repository info, none", Req<GetRepositoryInfoRequest>(none), false},
      {"branch info", Req<GetRepositoryBranchInfoRequest>("Game", "main"), true},
      {"branch info, bad branch", Req<GetRepositoryBranchInfoRequest>("Game", "ma:in"), false},
      {"repository file servers", Req<GetRepositoryFSInfoRequest>("Game"), true},
      // File servers.
      {"file server", Req<CreateFSInfoRequest>(Fs("FS-2", {"localhost:8669"}), "pw12"), true},
      {"file server without endpoints", Req<CreateFSInfoRequest>(Fs("FS-2", {}), "pw12"), true},
      {"file server, short endpoint", Req<CreateFSInfoRequest>(Fs("FS-2", {"h:1"}), "pw12"), false},
      {"file server, no record", Req<CreateFSInfoRequest>(std::optional<FileServerInfo>(), "pw12"),
       false},
      {"file server, no password", Req<CreateFSInfoRequest>(Fs("FS-2", {}), none), false},
      {"file server, name with a blank", Req<CreateFSInfoRequest>(Fs("FS 2", {}), "pw12"), false},
      {"file server, name ending in a dot", Req<CreateFSInfoRequest>(Fs("FS-2.", {}), "pw12"),
       false},
      {"delete file server", Req<DeleteFSInfoRequest>("FS-2"), true},
      {"delete file server of three", Req<DeleteFSInfoRequest>("FS2"), false},
      // File operations, attachments, stashes.
      {"file operation", Req<FileOpRequest>("Game", "main", Ops()), true},
      {"no file operations", Req<FileOpRequest>("Game", "main", std::vector<FileOperation>{}),
       false},
      {"file operations absent", Req<FileOpRequest>("Game", "main", none), false},
      {"invalid file operation", Req<FileOpRequest>("Game", "main", Ops("")), false},
      {"file operation on a bad branch", Req<FileOpRequest>("Game", "", Ops()), false},
      {"changelist push done",
       Req<FileTransferContractCompletionRequest>("Game", "main", uint64_t{1}, none, ResultCode::Ok,
                                                  none),
       true},
      {"stash push done",
       Req<FileTransferContractCompletionRequest>("Game", "main", uint64_t{1}, kGuid,
                                                  ResultCode::Ok, none),
       true},
      {"stash push done, id not a GUID",
       Req<FileTransferContractCompletionRequest>("Game", "main", uint64_t{1}, "../x",
                                                  ResultCode::Ok, none),
       false},
      {"stash push done, empty id",
       Req<FileTransferContractCompletionRequest>("Game", "main", uint64_t{1}, "", ResultCode::Ok,
                                                  none),
       false},
      {"delete attachment",
       Req<DeleteChangeListAttachmentRequest>("Game", "main", uint64_t{3}, "notes.txt"), true},
      {"delete attachment of changelist 0",
       Req<DeleteChangeListAttachmentRequest>("Game", "main", uint64_t{0}, "notes.txt"), false},
      {"delete attachment CON.txt",
       Req<DeleteChangeListAttachmentRequest>("Game", "main", uint64_t{3}, "CON.txt"), false},
      {"delete attachment with a colon",
       Req<DeleteChangeListAttachmentRequest>("Game", "main", uint64_t{3}, "a:b"), false},
      {"delete stash attachment", Req<DeleteStashAttachmentRequest>(kGuid, "plan.pdf"), true},
      {"delete stash attachment lpt1", Req<DeleteStashAttachmentRequest>(kGuid, "lpt1"), false},
      {"delete stash attachment, stash not a GUID",
       Req<DeleteStashAttachmentRequest>("stash-1", "plan.pdf"), false},
      {"delete stash", Req<DeleteStashRequest>(kGuid), true},
      {"delete stash, not a GUID", Req<DeleteStashRequest>("../../keys"), false},
      {"delete stash, 65 characters", Req<DeleteStashRequest>(std::string(65, 'a')), false},
      {"edit stash", Req<EditStashRequest>(kGuid, "Fix", none, none), true},
      {"edit stash, blank description", Req<EditStashRequest>(kGuid, " \n", none, none), false},
      {"edit stash, no GUID", Req<EditStashRequest>(none, "Fix", none, none), false},
  };
}

TEST(RequestValidateTest, TableOfRules) {
  // The table is a temporary, but the range-for keeps it alive until the loop ends, so c stays
  // valid throughout. A new rule needs only a new row in Cases(), not a new test.
  for (const ValidateCase& c : Cases()) record_tables::ExpectValidate(c);
}

}  // namespace
}  // namespace vscm
