// The wire form of the request and result records from A to P: one golden table written and read
// back through the envelope registry, then the reading rules that are particular to a record.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/json_text.h"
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

using record_tables::GoldenCase;
using record_tables::Json;
using record_tables::Make;
using record_tables::Read;
using record_tables::Reads;
using record_tables::Value;

// Holds one table of request and result records with the exact JSON each must produce, and tests
// for the reading rules the table cannot show. GoldenCases builds the rows from the sample
// helpers, and the first test passes them one by one to ExpectGolden. The later tests cover what a
// record holds when members are missing or null, how derived members are filled, which values fail
// a read, and how a certificate in a login request is treated. The comparisons are on whole
// strings, so member order and left-out members count as part of the form.
constexpr const char* kGuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Not blank, so EditUserRequest keeps it; a blank thumbprint is turned into null there.
constexpr const char* kThumbprint =
    "AB01AB01AB01AB01AB01AB01AB01AB01AB01AB01AB01AB01AB01AB01AB01AB01";

// Used both as the value in a row and, through Json, as its expected text. The rows that use it
// therefore check where the operation sits in the record, and not the operation's own member
// names.
FileOperation SampleOperation() {
  FileOperation op("Game", "main", 11, "ws01", "/art/hero.png", 77, "edit", 3);
  op.SID = 5;
  return op;
}

FileServerInfo SampleFileServer() {
  FileServerInfo fs;
  fs.Name = "FS-2";
  fs.Endpoints = {"localhost:8669"};
  return fs;
}

// Takes the bytes by value and moves them in, so a row can pass a short list such as {1, 2, 3}.
VorlenKey Key(std::vector<uint8_t> bytes) {
  VorlenKey key;
  key.DerivedBytes = std::move(bytes);
  return key;
}

// A row has the record's name, a value and its text. Rows whose record writes lists even when
// newly made carry a fourth text that holds just those empty lists.
std::vector<GoldenCase> GoldenCases() {
  // The nested texts are made once here and spliced into the expected strings below.
  const std::string op = Json(SampleOperation());
  const std::string fs = Json(SampleFileServer());
  RepositoryMap map("Game-main");
  map.Entries.push_back({"/", "Game", "main"});
  RepositoryMaps maps;
  maps["Game-main"] = map;
  OIDCConfiguration oidc;
  oidc.Authority = "https://login.example.com";
  oidc.ClientId = "vscm";
  RepositoryDesc repo;
  repo.Name = "Game";
  // Written by hand and not through Json, so the rows holding Version("Beta", 1, 2, 3) also pin
  // its member names and their order.
  const std::string version = R"({"ReleaseName":"Beta","Major":1,"Minor":2,"Patch":3})";

  // Order matters in these texts: FileOpRequest writes its FileOperations before the
  // RepositoryName and BranchName of its base, and results write Code and the message members
  // last. The lambdas capture maps, oidc and repo by copy, so they hold no reference to this
  // function's locals.
  return {
      // Sign-in.
      {"LoginRequest", Value(LoginRequest("ann", "tmp", nullptr)),
       R"({"Username":"ann","MachineName":"tmp"})"},
      {"LoginResult", Make<LoginResult>([](auto& r) { r.PW = {{"c1"}}; }),
       R"({"PW":{"Challenge":"c1"}})"},
      {"LoginResult", Make<LoginResult>([](auto& r) {
         // A new challenge already has RequirePkce true and UserNameClaim "preferred_username",
         // which is why both appear in the text without being set here.
         r.OIDC.emplace();
         r.OIDC->Authority = "https://idp";
         r.OIDC->Nonce = "n";
       }),
       R"({"OIDC":{"Authority":"https://idp","RequirePkce":true,"Nonce":"n",)"
       R"("UserNameClaim":"preferred_username"}})"},
      {"LoginResult", Make<LoginResult>([](auto& r) {
         // Codes are written as unsigned numbers. 2197815299 is above 2147483647, so a signed
         // 32-bit reading would turn it negative.
         r.Code = ResultCode::InvalidCredentials;
         r.Msg = "Disconnect";
       }),
       R"({"Code":2197815299,"Msg":"Disconnect"})"},
      {"LogInChallengeResponseRequest", Value(LogInChallengeResponseRequest("resp", "again")),
       R"({"Response":"resp","SessionRefreshResponse":"again"})"},
      {"LogInChallengeResponseResult", Make<LogInChallengeResponseResult>([](auto& r) {
         r.SessionId = kGuid;
         // Byte members are written as base64: the three bytes 1, 2, 3 become the four characters
         // AQID, with no padding.
         r.SessionKey = Key({1, 2, 3});
         r.MsgArgs = MsgArgList{"a"};
       }),
       std::string(R"({"SessionId":")") + kGuid +
           R"(","SessionKey":{"DerivedBytes":"AQID"},"MsgArgs":["a"]})"},
      {"LogOutRequest", Value(LogOutRequest("bye")), R"({"Reason":"bye"})"},
      // Server information.
      {"GetServerInfoRequest", Make<GetServerInfoRequest>(), "{}"},
      {"GetServerInfoResult", Make<GetServerInfoResult>([maps](auto& r) {
         r.Name = "srv";
         r.GUID = kGuid;
         r.MachineName = "host1";
         r.Version = Version("Beta", 1, 2, 3);
         r.RepositoryNames = std::vector<std::string>{"Game"};
         r.RepositoryMaps = maps;
       }),
       std::string(R"({"Name":"srv","GUID":")") + kGuid + R"(","MachineName":"host1","Version":)" +
           version + R"(,"RepositoryNames":["Game"],"RepositoryMaps":{"Game-main":)" + Json(map) +
           "}}"},
      {"GetServerInfoResult", Make<GetServerInfoResult>([](auto& r) {
         // Present but empty containers are written as [] and {}. The next row, made from a code
         // alone, leaves both absent and they vanish from the text.
         r.RepositoryNames.emplace();
         r.RepositoryMaps.emplace();
       }),
       R"({"RepositoryNames":[],"RepositoryMaps":{}})"},
      {"GetServerInfoResult", Value(GetServerInfoResult(ResultCode::InvalidUser)),
       R"({"Code":2147483652})"},
      {"GetLatestSoftwareVersionResult", Make<GetLatestSoftwareVersionResult>([](auto& r) {
         r.LatestVersion = Version("Beta", 1, 2, 3);
       }),
       R"({"LatestVersion":)" + version + "}"},
      {"GetOpenIdConnectConfigurationRequest", Make<GetOpenIdConnectConfigurationRequest>(), "{}"},
      {"GetOpenIdConnectConfigurationResult",
       Make<GetOpenIdConnectConfigurationResult>([oidc](auto& r) {
         r.Configuration = oidc;
         r.Msg = "m";
       }),
       R"({"Configuration":)" + Json(oidc) + R"(,"Msg":"m"})"},
      {"AllocateServerIdRequest", Make<AllocateServerIdRequest>(), "{}"},
      {"AllocateServerIdResult",
       Make<AllocateServerIdResult>([](auto& r) { r.Id = 18446744073709551615u; }),
       R"({"Id":18446744073709551615})"},
      // Users and groups.
      {"CreateUserGroupRequest", Value(CreateUserGroupRequest("Artists")),
       R"({"UserGroupName":"Artists"})"},
      {"DeleteUserGroupRequest", Value(DeleteUserGroupRequest("Artists")),
       R"({"UserGroupName":"Artists"})"},
      {"GetUserDatabaseRequest", Make<GetUserDatabaseRequest>(), "{}"},
      {"GetUserDatabaseResult", Make<GetUserDatabaseResult>([](auto& r) {
         r.jsonUserDatabase = "{\n  \"Users\": []\n}";
         r.jsonServerRules = "{}";
       }),
       R"({"jsonUserDatabase":"{\n  \u0022Users\u0022: []\n}","jsonServerRules":"{}"})"},
      {"GetUserDatabaseResult", Value(GetUserDatabaseResult(ResultCode::InvalidParameters)),
       R"({"Code":2214592512})"},
      {"CreateUserRequest",
       Value(CreateUserRequest("ann", "Ann Smith", "Password", "pw12", true, kThumbprint, "Artists",
                               std::vector<std::string>{"Artists", "Admin"})),
       std::string(R"({"UserName":"ann","LoginName":"Ann Smith","AuthMethod":"Password",)"
                   R"("Password":"pw12","RequiresCertificate":true,"CertificateThumbprint":")") +
           kThumbprint + R"(","UserGroupName":"Artists","Groups":["Artists","Admin"]})"},
      {"CreateUserRequest",
       Value(CreateUserRequest("ann", "ann", "Sso", std::nullopt, false, std::nullopt, "Artists",
                               std::vector<std::string>{})),
       R"({"UserName":"ann","LoginName":"ann","AuthMethod":"Sso","UserGroupName":"Artists",)"
       R"("Groups":[]})"},
      {"ChangeUserPasswordRequest", Value(ChangeUserPasswordRequest("ann", "pw12")),
       R"({"UserName":"ann","Password":"pw12"})"},
      {"ChangeUserCertSettingsRequest", Value(ChangeUserCertSettingsRequest("ann", true, "   ")),
       R"({"UserName":"ann","RequireCert":true,"Thumbprint":"   "})"},
      {"ChangeUserLoginNameRequest", Value(ChangeUserLoginNameRequest("ann", "ann@example")),
       R"({"UserName":"ann","LoginName":"ann@example"})"},
      {"EditUserRequest",
       Value(EditUserRequest("ann", true, "ann2", true, "Sso", false, std::nullopt, true, true,
                             true, kThumbprint)),
       std::string(R"({"UserName":"ann","UpdateLoginName":true,"LoginName":"ann2",)"
                   R"("UpdateAuthMethod":true,"AuthMethod":"Sso","UpdateCertificateSettings":true,)"
                   R"("UpdateRequireCertificate":true,"UpdateCertificateThumbprint":true,)"
                   R"("RequireCertificate":true,"CertificateThumbprint":")") +
           kThumbprint + R"("})"},
      {"DeleteUserRequest", Value(DeleteUserRequest("ann")), R"({"UserName":"ann"})"},
      {"AssignUserToGroupRequest", Value(AssignUserToGroupRequest("ann", "Artists", true)),
       R"({"UserName":"ann","GroupName":"Artists","Remove":true})"},
      {"GetUserInfoRequest", Value(GetUserInfoRequest("ann")), R"({"UserName":"ann"})"},
      // Server backup.
      {"GetServerBackupDataRequest", Make<GetServerBackupDataRequest>(), "{}"},
      {"GetServerBackupDataResult", Make<GetServerBackupDataResult>([repo](auto& r) {
         r.UserDatabase = "u";
         r.FSDatabase = "f";
         r.Rules = "r";
         r.ServerConfiguration = "c";
         r.Keys = "k";
         r.RepositoryMaps = "{}";
         r.StashChangeLists = "[]";
         r.StashAttachmentsMetadata = "{}";
         r.ChangeListMetadataFiles = R"({"Repos/Game/a.json": "[]"})";
         // No emplace is needed, because a new result already holds an empty list. The code
         // constructor keeps that list too, so the row after this one still writes it next to its
         // Code.
         r.RepositoryDescriptions->push_back(repo);
       }),
       R"({"UserDatabase":"u","FSDatabase":"f","Rules":"r","ServerConfiguration":"c","Keys":"k",)"
       R"("RepositoryMaps":"{}","StashChangeLists":"[]","StashAttachmentsMetadata":"{}",)"
       R"("ChangeListMetadataFiles":"{\u0022Repos/Game/a.json\u0022: \u0022[]\u0022}",)"
       R"("RepositoryDescriptions":[)" +
           Json(repo) + "]}",
       R"({"RepositoryDescriptions":[]})"},
      {"GetServerBackupDataResult",
       Value(GetServerBackupDataResult(ResultCode::BackupServerAccessDenied)),
       R"({"RepositoryDescriptions":[],"Code":2197815304})", R"({"RepositoryDescriptions":[]})"},
      // Repositories, branches and directories.
      {"CreateRepositoryRequest", Value(CreateRepositoryRequest("Game")),
       R"({"RepositoryName":"Game"})"},
      {"DeleteRepositoryRequest", Value(DeleteRepositoryRequest("Game")),
       R"({"RepositoryName":"Game"})"},
      {"DeleteRepositoryBranchRequest", Value(DeleteRepositoryBranchRequest("Game", "dev")),
       R"({"RepositoryName":"Game","BranchName":"dev"})"},
      {"CreateBranchRequest", Value(CreateBranchRequest("Game", "main", "dev", 42)),
       R"({"BranchName":"main","NewBranchName":"dev","CLID":42,"RepositoryName":"Game"})"},
      {"DeleteBranchRequest", Value(DeleteBranchRequest("Game", "dev")),
       R"({"BranchName":"dev","RepositoryName":"Game"})"},
      {"GetRepositoryInfoRequest", Value(GetRepositoryInfoRequest("Game")),
       R"({"RepositoryName":"Game"})"},
      {"GetRepositoryInfoResult", Make<GetRepositoryInfoResult>([](auto& r) {
         r.BranchNames = std::vector<std::string>{"main", "dev"};
         // A single byte needs two padding characters: 255 splits into the six-bit groups 63 and
         // 48, giving "/w==".
         r.PrimaryFileServer = GetRepositoryInfoResult::FSLink{"FS-DEFAULT", Key({255})};
         // The two links show the difference between a default key, which is written out in full,
         // and a null key, which is left out.
         r.SecondaryFileServers = std::vector<GetRepositoryInfoResult::FSLink>{
             {"FS-2", VorlenKey()}, {"FS-3", std::nullopt}};
       }),
       R"({"BranchNames":["main","dev"],)"
       R"("PrimaryFileServer":{"FSName":"FS-DEFAULT","FSKey":{"DerivedBytes":"/w=="}},)"
       R"("SecondaryFileServers":[{"FSName":"FS-2","FSKey":{"DerivedBytes":")" +
           std::string(43, 'A') + R"(="}},{"FSName":"FS-3"}]})"},
      {"GetRepositoryInfoResult", Make<GetRepositoryInfoResult>([](auto& r) {
         r.BranchNames = std::vector<std::string>{"main"};
         // An empty list of secondary servers is still written, while the primary server that was
         // never set is left out.
         r.SecondaryFileServers.emplace();
       }),
       R"({"BranchNames":["main"],"SecondaryFileServers":[]})"},
      {"GetRepositoryBranchInfoRequest", Value(GetRepositoryBranchInfoRequest("Game", "main")),
       R"({"RepositoryName":"Game","BranchName":"main"})"},
      {"GetRepositoryBranchInfoResult", Make<GetRepositoryBranchInfoResult>([](auto& r) {
         r.RepositoryName = "Game";
         r.ParentBranchName = "root";
       }),
       R"({"RepositoryName":"Game","ParentBranchName":"root"})"},
      {"GetRepositoryBranchInfoResult", Make<GetRepositoryBranchInfoResult>([](auto& r) {
         r.RepositoryName = "Game";
         r.ParentBranchName = "main";
         r.GUID = "g";
         r.RootRevisionCLID = 7;
         // This is 2 to the power 63 plus 1. It does not fit a signed 64-bit number and would lose
         // its last digit in a double, so the id has to stay an unsigned integer on the way out
         // and back.
         r.LatestCLID = 9223372036854775809u;
       }),
       R"({"RepositoryName":"Game","ParentBranchName":"main","GUID":"g","RootRevisionCLID":7,)"
       R"("LatestCLID":9223372036854775809})"},
      {"GetDirectoryInfoRequest",
       Value(GetDirectoryInfoRequest("Game", "main", 18446744073709551615u)),
       R"({"DirectoryUID":18446744073709551615,"RepositoryName":"Game","BranchName":"main"})"},
      {"GetDirectoryInfoRequest", Value(GetDirectoryInfoRequest("Game", "main", 0)),
       R"({"RepositoryName":"Game","BranchName":"main"})"},
      {"GetDirectoryInfoResult", Make<GetDirectoryInfoResult>([](auto& r) {
         r.DirectoryNames = std::vector<std::string>{"/src"};
         r.FileNames = std::vector<std::string>{"/a.txt"};
       }),
       R"({"DirectoryNames":["/src"],"FileNames":["/a.txt"]})"},
      {"GetIgnoreRulesResult", Make<GetIgnoreRulesResult>([](auto& r) { r.IgnoreRules = "x"; }),
       R"({"IgnoreRules":"x"})"},
      // File servers.
      {"CreateFSInfoRequest", Value(CreateFSInfoRequest(SampleFileServer(), "pw12")),
       R"({"FSInfo":)" + fs + R"(,"Password":"pw12"})"},
      {"CreateFSInfoRequest", Value(CreateFSInfoRequest(std::nullopt, "pw12")),
       R"({"Password":"pw12"})"},
      {"DeleteFSInfoRequest", Value(DeleteFSInfoRequest("FS-2")), R"({"FSName":"FS-2"})"},
      {"GetFSDatabaseRequest", Make<GetFSDatabaseRequest>(), "{}"},
      {"GetFSDatabaseResult", Make<GetFSDatabaseResult>([](auto& r) { r.jsonFSDatabase = "{}"; }),
       R"({"jsonFSDatabase":"{}"})"},
      {"GetRepositoryFSInfoRequest", Value(GetRepositoryFSInfoRequest("Game")),
       R"({"RepositoryName":"Game"})"},
      {"GetRepositoryFSInfoResult", Make<GetRepositoryFSInfoResult>([](auto& r) {
         r.RepositoryName = "Game";
         r.FileServers = std::vector<FileServerInfo>{SampleFileServer()};
       }),
       R"({"RepositoryName":"Game","FileServers":[)" + fs + "]}"},
      {"GetRepositoryFSInfoResult", Make<GetRepositoryFSInfoResult>([](auto& r) {
         r.RepositoryName = "Game";
         // An emplaced list with no servers is written as [], so a reader can tell it from a list
         // that was never set.
         r.FileServers.emplace();
       }),
       R"({"RepositoryName":"Game","FileServers":[]})"},
      // File operations, attachments and stashes.
      {"FileOpRequest",
       Value(FileOpRequest("Game", "main", std::vector<FileOperation>{SampleOperation()})),
       R"({"FileOperations":[)" + op + R"(],"RepositoryName":"Game","BranchName":"main"})"},
      // A new result holds three empty lists, so only texts with all three read back the same.
      {"FileOpResult", Make<FileOpResult>([](auto& r) {
         // Only the first list is replaced. The other two keep the empty lists of a new result and
         // are still written as [].
         r.FileOpsToAdd = std::vector<FileOperation>{SampleOperation(), SampleOperation()};
       }),
       R"({"FileOpsToAdd":[)" + op + "," + op + R"(],"FileOpIDsToRemove":[],"Errors":[]})",
       R"({"FileOpsToAdd":[],"FileOpIDsToRemove":[],"Errors":[]})"},
      {"FileOpResult", Make<FileOpResult>([](auto& r) {
         // Code belongs to the shared result part and is written after the three lists, although
         // it is set first here. 4294967295 is the largest unsigned 32-bit number, so the member
         // needs the full range.
         r.Code = ResultCode::Failed;
         r.FileOpIDsToRemove = std::vector<uint64_t>{4};
         r.Errors = std::vector<FileOperationError>{{"/a.txt", ResultCode::FileDoesNotExist}};
       }),
       R"({"FileOpsToAdd":[],"FileOpIDsToRemove":[4],)"
       R"("Errors":[{"File":"/a.txt","ErrorCode":2181038087}],"Code":4294967295})",
       R"({"FileOpsToAdd":[],"FileOpIDsToRemove":[],"Errors":[]})"},
      {"FileOperationError",
       Value(FileOperationError("/b.txt", ResultCode::FileAlreadyPresentAtHead)),
       R"({"File":"/b.txt","ErrorCode":2181038086})"},
      {"DeleteFileOpRequest",
       Value(DeleteFileOpRequest("Game", "main", std::vector<uint64_t>{3, 4})),
       R"({"OpIds":[3,4],"RepositoryName":"Game","BranchName":"main"})"},
      {"CompleteSubmissionProcessRequest",
       Value(CompleteSubmissionProcessRequest("Game", "main", 9,
                                              [] {
                                                // The map is filled in a lambda that is called on
                                                // the spot, so that it can be built inside the row.
                                                // UIDs become quoted names, because JSON object
                                                // names are strings, while the sums stay plain
                                                // numbers.
                                                MD5sByUID md5s;
                                                md5s[17] = 5;
                                                return md5s;
                                              }())),
       R"({"ContractId":9,"MD5s":{"17":5},"RepositoryName":"Game","BranchName":"main"})"},
      {"DeleteChangeListAttachmentRequest",
       Value(DeleteChangeListAttachmentRequest("Game", "main", 12, "notes.txt")),
       R"({"CLID":12,"Key":"notes.txt","RepositoryName":"Game","BranchName":"main"})"},
      {"DeleteStashAttachmentRequest", Value(DeleteStashAttachmentRequest(kGuid, "plan.pdf")),
       std::string(R"({"StashGUID":")") + kGuid + R"(","Key":"plan.pdf"})"},
      {"DeleteStashRequest", Value(DeleteStashRequest(kGuid)),
       std::string(R"({"StashGUID":")") + kGuid + R"("})"},
      {"EditStashRequest",
       Value(EditStashRequest(kGuid, "Fix", std::vector<int32_t>{1}, std::vector<int32_t>{2, 3})),
       std::string(R"({"GUID":")") + kGuid +
           R"(","Description":"Fix","Owners":[1],"Viewers":[2,3]})"},
      // Transfer completion and pull sessions.
      {"FileTransferContractCompletionRequest",
       Value(FileTransferContractCompletionRequest("Game", "main", 7, std::nullopt, ResultCode::Ok,
                                                   [] {
                                                     MD5sByUID md5s;
                                                     // The cast comes before the shift, since shifting a
                                                     // plain int by 100 is undefined. The result takes 31
                                                     // digits and must be written in full, without an
                                                     // exponent. This larger UID is inserted first and
                                                     // also written first, so a map sorted by ascending
                                                     // key would change the text.
                                                     md5s[18446744073709551615u] =
                                                         static_cast<UInt128>(1) << 100;
                                                     md5s[2] = 1;
                                                     return md5s;
                                                   }())),
       R"({"ContractId":7,"MD5s":{"18446744073709551615":1267650600228229401496703205376,"2":1},)"
       R"("RepositoryName":"Game","BranchName":"main"})"},
      {"FileTransferContractCompletionRequest",
       Value(FileTransferContractCompletionRequest("Game", "main", 8, kGuid,
                                                   ResultCode::FileTransferCanceled, std::nullopt)),
       std::string(R"({"ContractId":8,"StashId":")") + kGuid +
           R"(","ResultCode":2231369738,"RepositoryName":"Game","BranchName":"main"})"},
      {"InitiatePullSessionResult", Value(InitiatePullSessionResult(ResultCode::Ok, 5)),
       R"({"SessionId":5})"},
      {"InitiatePullSessionResult", Value(InitiatePullSessionResult(ResultCode::Ok, 0)), "{}"},
  };
}

TEST(ProtocolRecordsTest, GoldenTextsWriteReadBackAndStartFromTheirDefaults) {
  // Cover a new record by adding rows to the table; this loop needs no change.
  for (const GoldenCase& c : GoldenCases()) record_tables::ExpectGolden(c);
}

TEST(ProtocolRecordsTest, GroupBasesWriteTheirOwnMembersAndCannotBeRead) {
  FileOpRequest op("Game", "main", std::nullopt);
  std::string text;
  JsonWriter w(&text);
  // The contract used here is the base's while the object is a FileOpRequest, so the text consists
  // of the members the base knows.
  RepositoryBranchRequest::JsonContract().WriteObject(w, op);
  EXPECT_EQ(text, R"({"RepositoryName":"Game","BranchName":"main"})");
  // The writer appends to this string through its pointer, so the first text has to be cleared
  // before the same writer is used again.
  text.clear();
  // AdminRequest has no members of its own, so an empty object is its whole form.
  AdminRequest::JsonContract().WriteObject(w, GetUserDatabaseRequest());
  EXPECT_EQ(text, "{}");

  for (const char* base : {"AdminRequest", "UserRequest", "RepositoryRequest",
                           "RepositoryBranchRequest", "StashRequest", "FileServerRequest"}) {
    SCOPED_TRACE(base);
    // The registry knows a type by its name with the "VorlenSCM." prefix. The assertion below must
    // come before the dereference, because a failed lookup gives null.
    const TypeInfo* type = AotTypeRegistry::Resolve(std::string("VorlenSCM.") + base);
    ASSERT_NE(type, nullptr);
    // The bases can be looked up by name, but no object is made from them, even from an empty
    // object that has nothing wrong in it.
    EXPECT_EQ(Utils::DeserializeFromJsonString(*type, "{}"), nullptr);
  }
}

TEST(ProtocolRecordsTest, FileOpResultListsStartEmptyOrAbsentByConstructor) {
  const FileOpResult fresh;
  // Stops the test when a list is absent, since the next check dereferences all three.
  ASSERT_TRUE(fresh.FileOpsToAdd && fresh.FileOpIDsToRemove && fresh.Errors);
  EXPECT_TRUE(fresh.FileOpsToAdd->empty() && fresh.FileOpIDsToRemove->empty() &&
              fresh.Errors->empty());
  // Reading starts from the default constructor, so lists the text does not mention are present
  // and empty, and not null.
  const auto read = Read<FileOpResult>(R"({"Code":1})");
  ASSERT_TRUE(read.Errors.has_value());
  EXPECT_TRUE(read.Errors->empty());

  // The code constructor leaves them absent: a result carrying only its code, or only what is set.
  FileOpResult added(ResultCode::Ok);
  // An Ok code is left out as well, so nothing remains to write. Reading this text gives three
  // empty lists again, which means the absent state does not survive a round trip.
  EXPECT_EQ(Json(added), "{}");
  // Setting one list brings back that list alone; the other two stay absent, unlike in a
  // default-made result, where they would be written as [].
  added.FileOpsToAdd = std::vector<FileOperation>{SampleOperation(), SampleOperation()};
  const std::string op = Json(SampleOperation());
  EXPECT_EQ(Json(added), R"({"FileOpsToAdd":[)" + op + "," + op + "]}");
  FileOpResult refused(ResultCode::Failed);
  refused.FileOpIDsToRemove = std::vector<uint64_t>{4};
  refused.Errors = std::vector<FileOperationError>{{"/a.txt", ResultCode::FileDoesNotExist}};
  EXPECT_EQ(Json(refused),
            R"({"FileOpIDsToRemove":[4],"Errors":[{"File":"/a.txt","ErrorCode":2181038087}],)"
            R"("Code":4294967295})");
}

TEST(ProtocolRecordsTest, NestedRecordsStartFromTheirConstructors) {
  // A false RequirePkce is left out, so a reader always sees true again.
  LoginResult::OIDCChallenge challenge;
  challenge.RequirePkce = false;
  // Null is left out just like the false flag above, so this change is lost on the way as well.
  challenge.UserNameClaim.reset();
  LoginResult result;
  result.OIDC = challenge;
  // The challenge itself is present, so it is written as an empty object. Dropping it would make
  // the result look as if it had no OIDC part.
  EXPECT_EQ(Json(result), R"({"OIDC":{}})");
  const auto back = Read<LoginResult>(Json(result));
  ASSERT_TRUE(back.OIDC.has_value());
  EXPECT_TRUE(back.OIDC->RequirePkce);
  EXPECT_EQ(back.OIDC->UserNameClaim, "preferred_username");

  // A link without a key reads with a null FSKey. No default key is filled in, so a caller can
  // tell that none was sent.
  const auto link = Read<GetRepositoryInfoResult>(R"({"PrimaryFileServer":{"FSName":"FS-2"}})");
  ASSERT_TRUE(link.PrimaryFileServer.has_value());
  EXPECT_EQ(link.PrimaryFileServer->FSName, "FS-2");
  EXPECT_FALSE(link.PrimaryFileServer->FSKey.has_value());
}

TEST(ProtocolRecordsTest, EditUserRequestReadsThroughItsConstructor) {
  struct Case {
    const char* text;
    bool update_settings, update_require, update_thumbprint;
    std::optional<std::string> thumbprint;
  } cases[] = {
      {R"({"UserName":"ann","UpdateRequireCertificate":true,"UpdateCertificateThumbprint":true})",
       true, true, true, std::nullopt},
      {R"({"UserName":"ann","UpdateCertificateSettings":true})", true, false, false, std::nullopt},
      // The text's own value wins over the one the constructor derives.
      {R"({"UpdateCertificateSettings":false,"updaterequirecertificate":true,)"
       R"("UpdateCertificateThumbprint":true})",
       false, true, true, std::nullopt},
      {R"({"UpdateRequireCertificate":true,"CertificateThumbprint":"   "})", false, true, false,
       std::nullopt},
      {R"({"CertificateThumbprint":"AB"})", false, false, false, "AB"},
      {R"({"CertificateThumbprint":"\u00a0\t"})", false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = Read<EditUserRequest>(c.text);
    EXPECT_EQ(r.UpdateCertificateSettings, c.update_settings);
    EXPECT_EQ(r.UpdateRequireCertificate, c.update_require);
    EXPECT_EQ(r.UpdateCertificateThumbprint, c.update_thumbprint);
    EXPECT_EQ(r.CertificateThumbprint, c.thumbprint);
  }
  // The record's own constructor follows the same rules.
  const EditUserRequest made("ann", false, std::nullopt, false, std::nullopt, false, std::nullopt,
                             true, false, true, " ");
  // Only one of the two certificate flags was passed as true, so the derived flag stays false, as
  // in the case that reads UpdateRequireCertificate alone.
  EXPECT_FALSE(made.UpdateCertificateSettings);
  EXPECT_FALSE(made.CertificateThumbprint.has_value());
  // This request has no such blank rule: the three spaces come through unchanged, so the two
  // records must not share the clean-up.
  EXPECT_EQ(Read<ChangeUserCertSettingsRequest>(R"({"Thumbprint":"   "})").Thumbprint, "   ");
}

TEST(ProtocolRecordsTest, ReadingFollowsEachRecordsRules) {
  // A missing text member reads as null and not as an empty string, so callers have to check for
  // it before use.
  EXPECT_FALSE(Read<LogInChallengeResponseRequest>(R"({"Response":"r"})")
                   .SessionRefreshResponse.has_value());
  // Member names match in any letter case, and the value keeps its own.
  EXPECT_EQ(Read<DeleteFSInfoRequest>(R"({"fsname":"FS-2"})").FSName, "FS-2");
  EXPECT_FALSE(Read<DeleteRepositoryBranchRequest>("{}").RepositoryName.has_value());
  EXPECT_EQ(Read<DeleteFileOpRequest>(R"({"opids":[1]})").OpIds, std::vector<uint64_t>{1});
  // Both the record's own ContractId and the inherited BranchName are matched without regard to
  // case.
  const auto completion =
      Read<FileTransferContractCompletionRequest>(R"({"contractid":7,"branchname":"main"})");
  EXPECT_EQ(completion.ContractId, 7u);
  EXPECT_EQ(completion.BranchName, "main");
  EXPECT_FALSE(completion.RepositoryName.has_value());
  // The two lists are independent: giving Owners does not create an empty Viewers list.
  EXPECT_FALSE(Read<EditStashRequest>(R"({"Owners":[1]})").Viewers.has_value());
  // An explicit null replaces the empty list a new result starts with. Leaving the member out
  // would have kept that list.
  EXPECT_FALSE(Read<GetServerBackupDataResult>(R"({"RepositoryDescriptions":null})")
                   .RepositoryDescriptions.has_value());
  // Code and MsgKey are inherited from the result part, and a result that carries only those has
  // no configuration.
  const auto oidc = Read<GetOpenIdConnectConfigurationResult>(R"({"Code":1,"MsgKey":"K"})");
  EXPECT_EQ(oidc.Code, static_cast<ResultCode>(1));
  EXPECT_EQ(oidc.MsgKey, "K");
  EXPECT_FALSE(oidc.Configuration.has_value());
  EXPECT_FALSE(Read<CreateFSInfoRequest>(R"({"Password":"p"})").FSInfo.has_value());
}

TEST(ProtocolRecordsTest, ValuesOfTheWrongKindFailTheWholeRead) {
  // A negative number fails the read; it must not wrap round to a huge directory id.
  EXPECT_FALSE(Reads<GetDirectoryInfoRequest>(R"({"DirectoryUID":-1})"));
  // Fractions are not cut off, so 1.5 does not become 1, and the quoted digit in the next check is
  // not converted either.
  EXPECT_FALSE(Reads<AllocateServerIdResult>(R"({"Id":1.5})"));
  EXPECT_FALSE(Reads<AllocateServerIdResult>(R"({"Id":"1"})"));
  EXPECT_FALSE(Reads<LoginResult>(R"({"Code":-1})"));
  // Codes travel as numbers only; the name of a code is refused.
  EXPECT_FALSE(Reads<FileOperationError>(R"({"ErrorCode":"FileDoesNotExist"})"));
  // The quotes are right for the UID, which is an object name, but the sum has to be a plain
  // number.
  EXPECT_FALSE(Reads<CompleteSubmissionProcessRequest>(R"({"MD5s":{"17":"5"}})"));
  EXPECT_FALSE(Reads<CreateFSInfoRequest>(R"({"FSInfo":"FS-2"})"));
  EXPECT_FALSE(Reads<GetRepositoryFSInfoResult>(R"({"FileServers":{}})"));
  // A single string is not taken as a list of one, just as an object is not taken as a list in the
  // check above.
  EXPECT_FALSE(Reads<GetServerInfoResult>(R"({"RepositoryNames":"Game"})"));
  EXPECT_FALSE(Reads<CreateBranchRequest>(R"({"BranchName":1})"));
}

TEST(ProtocolRecordsTest, ALoginRequestCertificateHasNoJsonForm) {
  auto cert = Certificate::CreateSelfSigned();
  // The certificate is moved out of the result below, which needs a result that holds one.
  ASSERT_TRUE(cert.ok());
  LoginRequest request("ann", "tmp", std::make_shared<const Certificate>(std::move(*cert)));
  EXPECT_FALSE(Utils::SerializeObjectToJsonString(request).has_value());
  // Even a certificate without data stops the writing, so it is the presence of the object that
  // counts and not its content. A login request read from text with a certificate object therefore
  // cannot be written out again.
  request.Certificate = Certificate::WithoutData();
  EXPECT_FALSE(Utils::SerializeObjectToJsonString(request).has_value());
  // With a null pointer the member is left out and the rest of the request is written normally.
  request.Certificate = nullptr;
  EXPECT_EQ(Utils::SerializeObjectToJsonString(request),
            R"({"Username":"ann","MachineName":"tmp"})");
}

// A certificate object from a peer reads as a certificate without data, whatever it claims;
// only the members that would give it a value fail the read.
TEST(ProtocolRecordsTest, ALoginRequestCertificateReadsWithoutData) {
  struct Case {
    const char* certificate;  // the member's JSON value; null for no member
    bool reads;
    bool present;
  };
  // Archived, FriendlyName and PrivateKey fail the read in any letter case, and the last two even
  // when null. Other members are skipped whatever their kind, such as the text given for NotAfter
  // or the unknown Other. A certificate value that is neither an object nor null fails too.
  const Case cases[] = {
      {nullptr, true, false},
      {"null", true, false},
      {"{}", true, true},
      {R"({"RawData":"MIIB","Thumbprint":"AB12","Subject":"CN=x","Issuer":"CN=y","Version":3,)"
       R"("Handle":7,"NotAfter":"x","HasPrivateKey":true,"PublicKey":{"Key":{"KeySize":1}},)"
       R"("Extensions":[{"Critical":true}],"SubjectName":{"Name":"CN=x"},"Other":[1]})",
       true, true},
      {R"({"Archived":false})", false, false},
      {R"({"archived":true})", false, false},
      {R"({"FRIENDLYNAME":"x"})", false, false},
      {R"({"Thumbprint":"AB","FriendlyName":null})", false, false},
      {R"({"PrivateKey":null})", false, false},
      {R"({"privateKey":{}})", false, false},
      {"[]", false, false},
      {"\"cert\"", false, false},
  };
  for (const Case& c : cases) {
    // A null pointer builds a request with no Certificate member at all, which is a different text
    // from the case whose value is JSON null, though both read as no certificate.
    const std::string text =
        c.certificate == nullptr
            ? std::string(R"({"Username":"anne","MachineName":"tmp"})")
            : std::string(R"({"Username":"anne","MachineName":"tmp","Certificate":)") +
                  c.certificate + "}";
    SCOPED_TRACE(text);
    auto read = Utils::DeserializeFromJsonString<LoginRequest>(text);
    // Must hold before the request is used below. Cases meant to fail end at the next line, since
    // they have no value to look at.
    ASSERT_EQ(read.has_value(), c.reads);
    if (!c.reads) continue;
    EXPECT_EQ(read->Username, "anne");
    ASSERT_EQ(read->Certificate != nullptr, c.present);
    // Validate succeeds once a certificate object is present, even one without data, so passing it
    // says nothing about the certificate's content.
    EXPECT_EQ(read->Validate(), c.present);
    if (!c.present) continue;
    const Certificate& got = *read->Certificate;
    // None of the peer's claims get through. For the case that sends Thumbprint "AB12", the
    // thumbprint is still empty, the helper gives no value, and the comparison, the chain check
    // and the time check all refuse it.
    EXPECT_FALSE(got.has_data());
    EXPECT_EQ(got.x509(), nullptr);
    EXPECT_EQ(got.Sha256Thumbprint(), "");
    EXPECT_EQ(Utils::GetSha256ThumbprintFromCertificate(&got), std::nullopt);
    EXPECT_FALSE(Utils::DoesCertificateSha256ThumbprintMatch(&got, std::string(64, 'A')));
    EXPECT_FALSE(VerifyCertificateChain(got, {}).ok());
    EXPECT_FALSE(got.IsTimeValid(0));
  }
}

}  // namespace
}  // namespace vscm
