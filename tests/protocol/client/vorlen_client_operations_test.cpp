// Every request operation of VorlenClient, one table: the request it sends, the result type it
// returns, what it answers when the reply is no result, and what it answers without a connection.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "foundation/crypto/crypto.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/model/file_operation.h"
#include "tests/foundation/net/tcp_connection_test_util.h"
#include "tests/protocol/client/scripted_server_test_util.h"

namespace vscm {
namespace {

using testing::ScriptedServer;
using Call = std::function<VorlenClient::AnyResult(VorlenClient&)>;

// Which of the client's shared result objects an answer must be, compared by pointer: kFailed
// stands for FailedResult(), kNotLoggedIn for NotLoggedInResult(). kNo means the answer must not
// be the shared object the test compares it with.
enum class Shared { kNo, kFailed, kNotLoggedIn };

// One row serves three tests, which run the same call against a fitting reply, a reply of the
// wrong type, and a client that never logged in.
struct OperationCase {
  const char* name;
  // Takes the client as an argument so that the same row runs on the fixture's logged-in client
  // and on the offline one.
  Call call;
  // Without the "VorlenSCM." prefix, which the test adds. It also serves as the message of the
  // scripted reply.
  const char* request;        // the request's type name
  // Looked up as a substring, so it need not be a whole field. Requests without arguments use
  // "{}".
  const char* json_fragment;  // a piece of the request's JSON that shows the arguments
  // The result type (VorlenResult: the reply is taken as it is) and how to make one.
  struct Kind {
    // Compared with the dynamic type of the returned object, so a base or derived class of the
    // expected type does not pass.
    std::type_index type;
    std::function<std::unique_ptr<VorlenResult>()> make;
  } result;
  // Timeout or Failed, depending on the operation. Timeout here is the code the client chooses for
  // an unusable answer; the server does reply.
  ResultCode no_reply;  // the reply is no result
  // kFailed appears only in rows whose result is a plain VorlenResult. An operation with its own
  // result type, such as GetServerInfo, also answers Failed but in an object of that type.
  Shared no_reply_shared;
  // Failed, Exception or UserNotLoggedIn. Exception belongs to the five operations that create,
  // edit, delete or assign users and groups.
  ResultCode no_connection;  // never logged in
  // UserNotLoggedIn alone does not imply the shared object: only CreateRepository and DeleteBranch
  // return it, the other rows with that code return an object of their own.
  Shared no_connection_shared;
};

// Takes the expected type and the factory for the reply from one template argument, so a row
// cannot expect one type and have the server send another. R must derive from VorlenResult and be
// default constructible.
template <class R>
OperationCase::Kind Type() {
  return {std::type_index(typeid(R)), [] { return std::make_unique<R>(); }};
}

// Built on the first call and kept for the whole run. The tests get a reference, so a pointer to a
// row stays valid after the loop step that took it.
const std::vector<OperationCase>& Cases() {
  using C = VorlenClient&;
  // These short names fill the last four columns of a row, in field order: `T, kNo, F, kNo` reads
  // as Timeout in an object of its own when the reply is no result, and Failed in an object of its
  // own without a connection.
  constexpr auto T = ResultCode::Timeout;
  constexpr auto F = ResultCode::Failed;
  constexpr auto E = ResultCode::Exception;
  constexpr auto U = ResultCode::UserNotLoggedIn;
  constexpr auto kNo = Shared::kNo;
  static const std::vector<OperationCase> cases = {
      {"GetOpenIdConnectConfiguration", [](C c) { return c.GetOpenIdConnectConfiguration(); },
       "GetOpenIdConnectConfigurationRequest", "{}", Type<GetOpenIdConnectConfigurationResult>(), T,
       kNo, F, kNo},
      {"UpdateOpenIdConnectConfiguration",
       [](C c) {
         OIDCConfiguration config;
         config.Authority = "https://id.example.org";
         return c.UpdateOpenIdConnectConfiguration(config);
       },
       "UpdateOpenIdConnectConfigurationRequest", "https://id.example.org", Type<VorlenResult>(), T,
       kNo, F, kNo},
      {"GetServerInfo", [](C c) { return c.GetServerInfo(); }, "GetServerInfoRequest", "{}",
       Type<GetServerInfoResult>(), F, kNo, F, kNo},
      {"GetRepositoryInfo", [](C c) { return c.GetRepositoryInfo("Assets"); },
       "GetRepositoryInfoRequest", "\"RepositoryName\":\"Assets\"", Type<GetRepositoryInfoResult>(),
       T, kNo, F, kNo},
      {"GetRepositoryBranchInfo", [](C c) { return c.GetRepositoryBranchInfo("Assets", "main"); },
       "GetRepositoryBranchInfoRequest", "\"BranchName\":\"main\"",
       Type<GetRepositoryBranchInfoResult>(), T, kNo, F, kNo},
      {"CreateUserGroup", [](C c) { return c.CreateUserGroup("Artists"); },
       "CreateUserGroupRequest", "\"UserGroupName\":\"Artists\"", Type<VorlenResult>(), F,
       Shared::kFailed, E, kNo},
      {"GetUserDatabase", [](C c) { return c.GetUserDatabase(); }, "GetUserDatabaseRequest", "{}",
       Type<GetUserDatabaseResult>(), T, kNo, F, kNo},
      {"CreateUser",
       [](C c) {
         // The fragment looks for the single group, Artists; the list that holds Coders is passed
         // but not checked.
         return c.CreateUser("bob", "bob@example.org", "Password", "pw-1234", false, std::nullopt,
                             "Artists", std::vector<std::string>{"Coders"});
       },
       "CreateUserRequest", "\"UserGroupName\":\"Artists\"", Type<VorlenResult>(), F,
       Shared::kFailed, E, kNo},
      {"AllocateServerId", [](C c) { return c.AllocateServerId(); }, "AllocateServerIdRequest",
       "{}", Type<AllocateServerIdResult>(), T, kNo, U, kNo},
      {"EditUser",
       [](C c) {
         // Only the flag in front of the new login name is true. The fragment shows that robert,
         // not bob, ends up in LoginName.
         return c.EditUser("bob", true, "robert", false, std::nullopt, false, std::nullopt, false,
                           false, false, std::nullopt);
       },
       "EditUserRequest", "\"LoginName\":\"robert\"", Type<VorlenResult>(), F, Shared::kFailed, E,
       kNo},
      {"DeleteUser", [](C c) { return c.DeleteUser("bob"); }, "DeleteUserRequest",
       "\"UserName\":\"bob\"", Type<VorlenResult>(), F, Shared::kFailed, E, kNo},
      {"AssignUserToGroup", [](C c) { return c.AssignUserToGroup("bob", "Artists", true); },
       "AssignUserToGroupRequest", "\"Remove\":true", Type<VorlenResult>(), F, Shared::kFailed, E,
       kNo},
      {"RegisterFS", [](C c) { return c.RegisterFS("fs1:8669", VorlenKey()); }, "RegisterFSRequest",
       "\"Endpoint\":\"fs1:8669\"", Type<RegisterFSResult>(), T, kNo, F, kNo},
      {"GetServerBackupData", [](C c) { return c.GetServerBackupData(); },
       "GetServerBackupDataRequest", "{}", Type<GetServerBackupDataResult>(), F, kNo, U, kNo},
      {"CreateRepository", [](C c) { return c.CreateRepository("Game"); },
       "CreateRepositoryRequest", "\"RepositoryName\":\"Game\"", Type<VorlenResult>(), F,
       Shared::kFailed, U, Shared::kNotLoggedIn},
      {"DeleteBranch", [](C c) { return c.DeleteBranch("Game", "old"); },
       "DeleteRepositoryBranchRequest", "\"BranchName\":\"old\"", Type<VorlenResult>(), F,
       Shared::kFailed, U, Shared::kNotLoggedIn},
      {"GetFSDatabase", [](C c) { return c.GetFSDatabase(); }, "GetFSDatabaseRequest", "{}",
       Type<GetFSDatabaseResult>(), F, kNo, U, kNo},
      {"FileOp",
       [](C c) {
         // The fragment is the bare path without a field name, so it matches wherever the entry
         // sits in the JSON.
         FileOperationList ops;
         ops.FileOps->emplace_back();
         ops.FileOps->back().F = "Assets/tree.png";
         return c.FileOp("Game", "main", ops);
       },
       "FileOpRequest", "Assets/tree.png", Type<FileOpResult>(), T, kNo, U, kNo},
      {"RequestPullFiles",
       [](C c) {
         // The map gives the request one entry, 11 with the value 3; the fragment checks the file
         // server name beside it.
         RevisionsByUID files;
         files[11] = 3;
         return c.RequestPullFiles("Game", "main", "FS-DEFAULT", files);
       },
       "RequestPullFilesRequest", "\"FileServerName\":\"FS-DEFAULT\"",
       Type<RequestPullFilesResult>(), T, kNo, U, kNo},
      {"RequestPullStashFiles",
       [](C c) { return c.RequestPullStashFiles("s-1", "r-1", std::vector<uint64_t>{5}); },
       "RequestPullStashFilesRequest", "\"StashRevisionId\":\"r-1\"",
       Type<RequestPullFilesResult>(), T, kNo, U, kNo},
      {"SubmitFileOperations",
       [](C c) {
         // One default-made entry keeps the list from being empty; what the row checks is the
         // description.
         return c.SubmitFileOperations("ws", "Game", "main", "Fix the tree",
                                       std::vector<FileOperationSubmitInfo>(1));
       },
       "SubmitFileOperationsRequest", "\"Description\":\"Fix the tree\"",
       Type<SubmitFileOpsResult>(), T, kNo, U, kNo},
      {"SubmitStash",
       [](C c) {
         // The fragment checks the second argument: `true` must arrive as ReplaceExistingStash.
         StashChangeList stash;
         stash.Description = "half done";
         return c.SubmitStash(stash, true);
       },
       "SubmitStashRequest", "\"ReplaceExistingStash\":true", Type<SubmitFileOpsResult>(), T, kNo,
       U, kNo},
      {"EditStash",
       [](C c) { return c.EditStash("guid-1", "new text", std::nullopt, std::nullopt); },
       "EditStashRequest", "\"Description\":\"new text\"", Type<VorlenResult>(), T, kNo, U, kNo},
      {"QuerySubmissionProgress", [](C c) { return c.QuerySubmissionProgress("Game", "main", 31); },
       "QuerySubmitProgressRequest", "\"ContractId\":31", Type<QuerySubmitProgressResult>(), T, kNo,
       U, kNo},
      {"QueryStashSubmissionProgress", [](C c) { return c.QueryStashSubmissionProgress(32); },
       "QuerySubmitStashProgressRequest", "\"ContractId\":32", Type<QuerySubmitProgressResult>(), T,
       kNo, U, kNo},
      {"RequestChangeLists", [](C c) { return c.RequestChangeLists("Game", "main", 12); },
       "RequestChangeListsRequest", "\"StartCLID\":12", Type<RequestChangeListsResult>(), T, kNo, U,
       kNo},
      {"RefreshWorkspace",
       [](C c) {
         // The caller passes the request record itself here, where the other rows pass arguments
         // or data to put in one. The 99 shows that the caller's field is kept.
         RefreshWorkspaceRequest request;
         request.StashTimeStamp = 99;
         return c.RefreshWorkspace(request);
       },
       "RefreshWorkspaceRequest", "\"StashTimeStamp\":99", Type<RefreshWorkspaceResult>(), T, kNo,
       U, kNo},
      {"RequestChangeListAttachments",
       [](C c) { return c.RequestChangeListAttachments("Game", "main", std::vector<uint64_t>{4}); },
       "RequestChangeListAttachmentsRequest", "\"CLIDs\":[4]",
       Type<RequestChangeListAttachmentsResult>(), T, kNo, U, kNo},
      {"SubmitChangeListAttachment",
       [](C c) { return c.SubmitChangeListAttachment("Game", "main", 4, "", "Notes.TXT", 10); },
       "SubmitChangeListAttachmentRequest", "\"Key\":\"notes.txt\"",
       Type<SubmitChangeListAttachmentResult>(), T, kNo, U, kNo},
      {"RequestPullChangeListAttachment",
       [](C c) { return c.RequestPullChangeListAttachment("Game", "main", 4, "notes.txt"); },
       "RequestPullChangeListAttachmentRequest", "\"CLID\":4", Type<RequestPullFilesResult>(), T,
       kNo, U, kNo},
      {"DeleteChangeListAttachment",
       [](C c) { return c.DeleteChangeListAttachment("Game", "main", 42, "notes.txt"); },
       "DeleteChangeListAttachmentRequest", "\"CLID\":42", Type<VorlenResult>(), T, kNo, U, kNo},
      {"RequestStashAttachments", [](C c) { return c.RequestStashAttachments("guid-1"); },
       "RequestStashAttachmentsRequest", "\"StashGUID\":\"guid-1\"",
       Type<RequestStashAttachmentsResult>(), T, kNo, U, kNo},
      {"SubmitStashAttachment",
       [](C c) { return c.SubmitStashAttachment("guid-1", "a.txt", "a.txt", 3); },
       "SubmitStashAttachmentRequest", "\"Size\":3", Type<SubmitStashAttachmentResult>(), T, kNo, U,
       kNo},
      {"RequestPullStashAttachment",
       [](C c) { return c.RequestPullStashAttachment("guid-1", "a.txt"); },
       "RequestPullStashAttachmentRequest", "\"Key\":\"a.txt\"", Type<RequestPullFilesResult>(), T,
       kNo, U, kNo},
      {"DeleteStashAttachment", [](C c) { return c.DeleteStashAttachment("guid-1", "notes.txt"); },
       "DeleteStashAttachmentRequest", "\"Key\":\"notes.txt\"", Type<VorlenResult>(), T, kNo, U,
       kNo},
      {"QueryFileOpsChanged", [](C c) { return c.QueryFileOpsChanged("Game", "main", 1234); },
       "QueryFileOpsChangedRequest", "\"TimeStamp\":1234", Type<QueryFileOpsChangedResult>(), T,
       kNo, U, kNo},
      {"RequestFileOps",
       [](C c) { return c.RequestFileOps("Game", "main", std::vector<uint64_t>{8}); },
       "RequestFileOpsRequest", "\"KnownIds\":[8]", Type<RequestFileOpsResult>(), T, kNo, U, kNo},
      {"DeleteFileOp",
       [](C c) {
         // Two ids, so that the fragment [7,9] shows both arriving in the order given.
         return c.DeleteFileOp("Game", "main", std::vector<uint64_t>{7, 9});
       },
       "DeleteFileOpRequest", "[7,9]", Type<VorlenResult>(), T, kNo, U, kNo},
      {"QueryStashChanged", [](C c) { return c.QueryStashChanged(555); },
       "QueryStashChangedRequest", "\"TimeStamp\":555", Type<QueryStashChangedResult>(), T, kNo, U,
       kNo},
      {"QueryStash", [](C c) { return c.QueryStash(std::vector<std::string>{"guid-2"}); },
       "QueryStashRequest", "\"guid-2\"", Type<QueryStashResult>(), T, kNo, U, kNo},
      {"DeleteStash", [](C c) { return c.DeleteStash("guid-1"); }, "DeleteStashRequest",
       "\"StashGUID\":\"guid-1\"", Type<VorlenResult>(), T, kNo, U, kNo},
      {"FileTransferContractCompletion",
       [](C c) {
         // This row and the stash one after it mix the two kinds of answer: the shared
         // FailedResult() when the reply is no result, but an object other than
         // NotLoggedInResult() when there is no connection.
         return c.FileTransferContractCompletion("Game", "main", 77, std::nullopt, ResultCode::Ok,
                                                 std::nullopt);
       },
       "FileTransferContractCompletionRequest", "\"ContractId\":77", Type<VorlenResult>(), F,
       Shared::kFailed, U, kNo},
      {"StashFileTransferContractCompletion",
       [](C c) {
         return c.StashFileTransferContractCompletion(78, "s-1", ResultCode::Ok, std::nullopt);
       },
       "StashFileTransferContractCompletionRequest", "\"ContractId\":78", Type<VorlenResult>(), F,
       Shared::kFailed, U, kNo},
      {"UploadRepositoryMap",
       [](C c) { return c.UploadRepositoryMap(RepositoryMap("Game-main"), true); },
       "UploadRepositoryMapRequest", "\"Overwrite\":true", Type<VorlenResult>(), T, kNo, U, kNo},
  };
  return cases;
}

// Logs in once per test, and the whole table then runs over that session.
class VorlenClientOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ScriptedServer>(vscm::testing::TestCertificate());
    // Must come before Login: the server checks the challenge response against the key stored for
    // the user and refuses a name it does not know.
    server_->AddUser("alice", key_);
    ASSERT_TRUE(server_->Start());
    // The listener asks for port 0, so the endpoint is read after Start, when the real port is
    // settled.
    client_.Initialize("operations", server_->endpoint());
    // No script is needed yet. ScriptedServer answers Auth and the challenge response itself and
    // leaves both out of received(), so the login does not disturb the counts below.
    ASSERT_EQ(
        client_
            .Login("alice", key_, false, nullptr, nullptr, {}, VorlenClient::kDefaultOidcTimeoutMs,
                   vscm::testing::TestCertificate()->Sha256Thumbprint(), nullptr)
            ->Code,
        ResultCode::Ok);
  }

  // Server and client share this key: the server encrypts the challenge with it and decrypts the
  // response with it.
  VorlenKey key_ = *Crypto::GenerateVorlenKey("pw");
  std::unique_ptr<ScriptedServer> server_;
  // Declared after server_ and so destroyed before it: the client goes away while its server is
  // still running.
  VorlenClient client_;
};

// Counts rows, not the client's methods: a new operation needs a row in Cases() and this number
// raised by hand.
TEST(VorlenClientOperationsTableTest, CoversEveryOperation) { EXPECT_EQ(Cases().size(), 44u); }

TEST_F(VorlenClientOperationsTest, EachOperationSendsItsRequestAndReturnsItsResult) {
  // The server answers every request with a result of the type the operation expects, with
  // the request's name as its message so that the test sees the reply came through.
  const OperationCase* current = nullptr;
  // Runs on ScriptedServer's worker thread, not on the test's, and finds the row being tested
  // through `current`.
  server_->set_script([&](const Record&, const ScriptedServer::Pinger&) -> std::unique_ptr<Record> {
    std::unique_ptr<VorlenResult> reply = current->result.make();
    // Only the message is set, so the Ok expected below is the code a default-made result carries.
    reply->Msg = current->request;
    return reply;
  });
  for (const OperationCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Set before the call, because the script reads it while the call waits. The call comes back
    // with the reply, so the worker is done with the row before the next step changes it.
    current = &c;
    // received() keeps growing over the table, so the test compares its growth: exactly one
    // request for each call, with no retry and no extra query.
    const size_t before = server_->received().size();
    VorlenClient::AnyResult result = c.call(client_);
    auto received = server_->received();
    // Fatal on purpose: back() on an empty list would be undefined.
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_EQ(received.back().type, std::string("VorlenSCM.") + c.request);
    // Shows that the arguments landed in the right field. For SubmitChangeListAttachment it also
    // shows a derived value: the name Notes.TXT has to arrive as the key notes.txt.
    EXPECT_NE(received.back().json.find(c.json_fragment), std::string::npos)
        << received.back().json;
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::type_index(typeid(*result)), c.result.type);
    EXPECT_EQ(result->Code, ResultCode::Ok);
    // Tells the server's reply from a result the client made up itself, which could also carry Ok
    // and the right type.
    EXPECT_EQ(result->Msg, c.request);
  }
}

TEST_F(VorlenClientOperationsTest, AReplyThatIsNoResultGivesTheNoReplyValue) {
  server_->set_script([](const Record&, const ScriptedServer::Pinger&) {
    // A record the connection can carry but not a VorlenResult, so the client gets an answer it
    // cannot return to its caller.
    return std::make_unique<FileOperationList>();
  });
  for (const OperationCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    VorlenClient::AnyResult result = c.call(client_);
    EXPECT_EQ(result->Code, c.no_reply);
    // Checks both directions: CreateUser must return the shared object, while GetServerInfo, with
    // the same code, must not.
    EXPECT_EQ(result == client_.FailedResult(), c.no_reply_shared == Shared::kFailed);
    // A caller of an operation with its own result type must get that type even on failure. For
    // plain VorlenResult rows, code and identity are all that is checked.
    if (c.result.type != typeid(VorlenResult)) {
      EXPECT_EQ(std::type_index(typeid(*result)), c.result.type);
    }
  }
  // Checked after the whole table: a reply of the wrong type is that operation's failure and must
  // not mark the connection, which all the rows share, as broken.
  EXPECT_FALSE(client_.IsConnectionFaulted());
}

// Login is never called and no server is started, so each answer has to come from the client
// alone.
TEST(VorlenClientWithoutConnectionTest, EachOperationAnswersWithoutSending) {
  VorlenClient client;
  client.Initialize("offline", "127.0.0.1:1");
  // Never having connected does not count as a fault.
  EXPECT_FALSE(client.IsConnectionFaulted());
  for (const OperationCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    VorlenClient::AnyResult result = c.call(client);
    EXPECT_EQ(result->Code, c.no_connection);
    // Separates the rows that share a code: CreateRepository must return the shared object,
    // GetFSDatabase an object of its own, both with UserNotLoggedIn.
    EXPECT_EQ(result == client.NotLoggedInResult(), c.no_connection_shared == Shared::kNotLoggedIn);
    if (c.result.type != typeid(VorlenResult)) {
      EXPECT_EQ(std::type_index(typeid(*result)), c.result.type);
    }
  }
}

}  // namespace
}  // namespace vscm
