// The request intake against a real server on loopback, with the real client library where it
// can produce the case and raw connections where only a misbehaving client would.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "foundation/json/contract_set.h"
#include "foundation/json/record_contract.h"
#include "foundation/net/ping.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/records/change_list_history_records.h"
#include "protocol/records/file_server_link_records.h"
#include "protocol/records/server_info_records.h"
#include "protocol/records/upload_records.h"
#include "protocol/records/user_admin_records.h"
#include "tests/server/intake_test_util.h"

namespace vscm {
namespace {

// What a peer may send in the place of a login request: a certificate object, which reads as a
// certificate without data (our own writer never writes a login request with a certificate).
struct PeerLoginRequest : Record {
  // Has no members, so it stands for a certificate object that is present but holds no data.
  struct Nothing {
    VSCM_NESTED_RECORD(Nothing);
  };
  std::optional<std::string> Username;
  std::optional<std::string> MachineName;
  Nothing Certificate;
  VSCM_RECORD(PeerLoginRequest);
};

VSCM_DEFINE_CONTRACT(PeerLoginRequest::Nothing, "VorlenSCM.PeerLoginRequest+Nothing", "VorlenSCM") {
}
// Registered under the name VorlenSCM.LoginRequest, not that of this struct, so the server takes
// what arrives for its own login request type.
VSCM_DEFINE_CONTRACT(PeerLoginRequest, "VorlenSCM.LoginRequest", "VorlenSCM") {
  c.Member("Username", &PeerLoginRequest::Username);
  c.Member("MachineName", &PeerLoginRequest::MachineName);
  c.Member("Certificate", &PeerLoginRequest::Certificate);
}

// Registers the contract on first use and returns the same request afterwards. The static
// initializer runs once even with several callers, and the set is static as well because
// RegisterContext is given its address and the registration outlasts this call.
const PeerLoginRequest& RegisteredPeerLoginRequest() {
  static const PeerLoginRequest request = [] {
    static ContractSet set("PeerLoginRequestContext", false);
    set.Add<PeerLoginRequest>();
    AotJsonMetadata::RegisterContext(&set);
    PeerLoginRequest r;
    r.Username = "bob.b";
    r.MachineName = "elsewhere";
    return r;
  }();
  return request;
}

using testing_util::Ask;
using testing_util::ConnectRaw;
using testing_util::Gate;
using testing_util::PasswordAnswer;
using testing_util::SendAuth;
using testing_util::StartedServer;
using testing_util::TempDir;
using testing_util::WaitClosed;

// A server on a fresh directory with two users: alice is an administrator, bob.b is not. Tests use
// Client for whole sign-ins through the client library, and LoggedIn or ConnectRaw where they must
// control the single messages or watch the connection close.
class RequestIntakeTest : public ::testing::Test {
 protected:
  // Called by each test instead of from SetUp, because hooks and periods in the options have to be
  // in place before the server runs. Users are seeded first, so the server finds them when it
  // opens the storage.
  void Start(VorlenServerOptions options = {}) {
    testing_util::SeedServer(
        dir_.path(), {{"alice", "alice-secret", "Admin"}, {"bob.b", "bob-secret", "Staff"}});
    server_ = std::make_unique<StartedServer>(testing_util::TestServerParams(dir_.path()),
                                              std::move(options));
    ASSERT_EQ(server_->Outcome, VorlenServerStatus::Running);
  }
  // Valid only between Start and a reset of server_.
  VorlenServer& server() { return *server_->Server; }

  // Signs in with the key derived from the password and with the thumbprint of the server's own
  // certificate. The client is returned even when the login was refused, so a caller that cares
  // must pass result and look at it.
  std::unique_ptr<VorlenClient> Client(const std::string& user, const std::string& password,
                                       VorlenClient::AnyResult* result = nullptr) {
    auto client = std::make_unique<VorlenClient>();
    client->Initialize("test", "127.0.0.1:" + std::to_string(server().ListenerPort()));
    auto r = client->Login(user, *Crypto::GenerateVorlenKey(password), false, nullptr, nullptr, {},
                           0, server().certificate()->Sha256Thumbprint(), nullptr);
    if (result) *result = r;
    return client;
  }

  // A raw connection that has answered its password challenge.
  std::shared_ptr<TcpConnection> LoggedIn(const std::string& user, const std::string& password) {
    auto c = ConnectRaw(server());
    auto login = SendAuth(*c, user);
    EXPECT_TRUE(login && login->IsOk() && login->PW);
    // Without a challenge there is nothing to answer. The connection is handed back
    // unauthenticated, with the failure already recorded by the EXPECT above.
    if (!login || !login->PW) return c;
    auto done = Ask<LogInChallengeResponseResult>(*c, PasswordAnswer(*login, user, password));
    EXPECT_TRUE(done && done->IsOk());
    return c;
  }

  // Declared before server_ and therefore destroyed after it, so the storage directory outlives
  // the server that writes to it.
  TempDir dir_;
  std::unique_ptr<StartedServer> server_;
};

TEST_F(RequestIntakeTest, PasswordLoginThenRequestsActAsTheUser) {
  Start();
  VorlenClient::AnyResult login;
  auto client = Client("alice", "alice-secret", &login);
  ASSERT_TRUE(login);
  ASSERT_EQ(login->Code, ResultCode::Ok) << login->ToString();
  // AnyResult can hold different result types; a completed password login ends in the answer to
  // the challenge, which carries the session.
  auto* done = dynamic_cast<const LogInChallengeResponseResult*>(login.get());
  ASSERT_NE(done, nullptr);
  // Length of a GUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(done->SessionId->size(), 36u);
  EXPECT_TRUE(client->IsConnectionOpened());

  auto info = client->GetServerInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Code, ResultCode::Ok);
  EXPECT_EQ(info->Name, "VORLEN");
  {
    // Held for this one read. The server runs in the same process, so the scope ends before the
    // next requests are sent.
    MutexLock lock(server().store().configuration_mutex());
    EXPECT_EQ(info->GUID, server().store().configuration().GUID);
  }
  EXPECT_EQ(info->MachineName, server().MachineIdentity());
  auto first = client->AllocateServerId();
  auto second = client->AllocateServerId();
  ASSERT_TRUE(first && second);
  // A fresh store starts at 1000 and each allocation moves on by one.
  EXPECT_EQ(first->Id, 1000u);
  EXPECT_EQ(second->Id, 1001u);

  // User ids are the hash of the login name, which lets the test look up alice without asking the
  // store.
  const int32_t alice = VorlenStringExtension::VorlenHashCode("alice");
  EXPECT_EQ(server().login().FindLoggedInUser(alice)->RefCount, 1);
  EXPECT_EQ(server().login().FindSession(alice)->SessionId, *done->SessionId);

  // A second login of the user renews the same session.
  VorlenClient::AnyResult again;
  auto other = Client("alice", "alice-secret", &again);
  ASSERT_EQ(again->Code, ResultCode::Ok);
  EXPECT_EQ(*dynamic_cast<const LogInChallengeResponseResult*>(again.get())->SessionId,
            *done->SessionId);
  // Both clients are still alive, so the one session is now used by two connections.
  EXPECT_EQ(server().login().FindLoggedInUser(alice)->RefCount, 2);
}

TEST_F(RequestIntakeTest, LoginRefusalsCloseTheConnection) {
  Start();
  VorlenClient::AnyResult wrong;
  auto client = Client("alice", "not-the-secret", &wrong);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->Code, ResultCode::InvalidCredentials);
  EXPECT_EQ(wrong->Msg, "Disconnect");

  // An unknown user is refused during authentication; the answer arrives, then the close.
  auto c = ConnectRaw(server());
  auto login = SendAuth(*c, "nobody");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->Code, ResultCode::InvalidCredentials);
  EXPECT_TRUE(WaitClosed(*c));
}

// One challenge serves all four answers, so a wrong answer does not use it up. The answers say
// "Disconnect", yet the connection stays open for another try.
TEST_F(RequestIntakeTest, WrongThenRightAnswerOnOneConnection) {
  Start();
  auto c = ConnectRaw(server());
  auto login = SendAuth(*c, "bob.b");
  ASSERT_TRUE(login && login->PW);
  auto wrong = Ask<LogInChallengeResponseResult>(*c, PasswordAnswer(*login, "bob.b", "guess"));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->Code, ResultCode::InvalidCredentials);
  EXPECT_EQ(wrong->Msg, "Disconnect");
  // The login name after the hyphen is compared as stored.
  auto other_case =
      Ask<LogInChallengeResponseResult>(*c, PasswordAnswer(*login, "BOB.B", "bob-secret"));
  ASSERT_TRUE(other_case);
  EXPECT_EQ(other_case->Code, ResultCode::InvalidCredentials);
  auto right = Ask<LogInChallengeResponseResult>(*c, PasswordAnswer(*login, "bob.b", "bob-secret"));
  ASSERT_TRUE(right);
  EXPECT_EQ(right->Code, ResultCode::Ok);
  // Answering again after success is refused; the connection stays authenticated.
  auto late = Ask<LogInChallengeResponseResult>(*c, PasswordAnswer(*login, "bob.b", "bob-secret"));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->Code, ResultCode::InvalidCredentials);
  // Needs an authenticated connection, so its success shows that the refused late answer took
  // nothing away.
  auto info = Ask<GetServerInfoResult>(*c, GetServerInfoRequest());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Code, ResultCode::Ok);
}

TEST_F(RequestIntakeTest, FiveWrongAnswersCloseTheConnection) {
  Start();
  auto c = ConnectRaw(server());
  auto login = SendAuth(*c, "bob.b");
  ASSERT_TRUE(login && login->PW);
  // Every wrong answer up to and including the last permitted one still gets its reply; the close
  // follows the last reply.
  for (int i = 1; i <= LoginService::kMaxWrongAnswers; ++i) {
    SCOPED_TRACE(i);
    auto wrong = Ask<LogInChallengeResponseResult>(*c, PasswordAnswer(*login, "bob.b", "guess"));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->Code, ResultCode::InvalidCredentials);
  }
  EXPECT_TRUE(WaitClosed(*c));
}

TEST_F(RequestIntakeTest, RequestBeforeTheChallengeIsAnsweredDisconnects) {
  Start();
  auto c = ConnectRaw(server());
  // Receives the challenge and leaves it unanswered, so the server knows the name but has no proof
  // of the password.
  ASSERT_TRUE(SendAuth(*c, "alice"));
  auto refused = Ask<VorlenResult>(*c, GetServerInfoRequest());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Code, ResultCode::InvalidCredentials);
  EXPECT_TRUE(WaitClosed(*c));
}

// Checks that answer at the intake and leave the connection open.
TEST_F(RequestIntakeTest, IntakeRefusalsKeepTheConnection) {
  Start();
  auto c = LoggedIn("alice", "alice-secret");
  struct Case {
    const char* Name;
    std::unique_ptr<Record> Request;
    ResultCode Expected;
  };
  // Filled with push_back because a Case owns its request through a unique_ptr and cannot be
  // copied out of an initializer list.
  std::vector<Case> cases;
  // Auth is a record but not a request. It is answered with CryptoError instead of ending the
  // connection.
  cases.push_back({"not a request", std::make_unique<Auth>(), ResultCode::CryptoError});
  // A logout without its text fails the request's own validation, before any handler sees it.
  cases.push_back({"fails validation", std::make_unique<LogOutRequest>(std::nullopt),
                   ResultCode::FailedParameterValidation});
  auto rules = std::make_unique<UpdateServerRulesRequest>();
  rules->RepositoryName = "Game";
  rules->BranchName = "main";
  // Answered as the handlers answer a caller that is not the server itself.
  cases.push_back({"server-only request", std::move(rules), ResultCode::Failed});
  cases.push_back(
      {"server-only event",
       std::make_unique<RaiseEventOnFileServersRequest>("NewRevisionsAvailable", std::nullopt),
       ResultCode::Failed});
  // Built by the server alone: one from a connection would log another user in.
  cases.push_back({"login request from a connection",
                   std::make_unique<PeerLoginRequest>(RegisteredPeerLoginRequest()),
                   ResultCode::Failed});
  cases.push_back({"code without a case",
                   std::make_unique<GetUserInfoRequest>(std::string("alice")), ResultCode::Failed});
  auto branch = std::make_unique<RequestChangeListsRequest>();
  branch->RepositoryName = "Game";
  branch->BranchName = "main";
  cases.push_back({"unknown repository", std::move(branch), ResultCode::InvalidRepository});
  // All cases go over the one connection, so a case that closed it would make the next Ask come
  // back empty.
  for (Case& k : cases) {
    SCOPED_TRACE(k.Name);
    auto answer = Ask<VorlenResult>(*c, *k.Request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Code, k.Expected);
  }
  auto info = Ask<GetServerInfoResult>(*c, GetServerInfoRequest());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Code, ResultCode::Ok);
  // The refused login counted nothing for bob.b, who still signs in from his own machine.
  VorlenClient::AnyResult bob;
  // A separate client signs in while alice's raw connection is still open.
  auto bob_client = Client("bob.b", "bob-secret", &bob);
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->Code, ResultCode::Ok);
  const std::string log = testing_util::ReadFile(testing_util::QuietServerLog());
  // The refused GetUserInfo is also logged, with the user who asked, the name of the request and
  // the result.
  EXPECT_NE(log.find("ProcessAdminRequest FAILED: user='alice', request='GetUserInfo'. "
                     "result='Failed'"),
            std::string::npos);
}

TEST_F(RequestIntakeTest, SecondRequestInFlightDropsTheConnection) {
  Gate gate;
  VorlenServerOptions options;
  // The hook runs before a request is dispatched and holds back AllocateServerId only. The
  // requests of the sign-in pass through, so LoggedIn still works with the gate closed.
  options.BeforeDispatch = [&](RequestContext& c) {
    if (c.OriginalRequest().GetRequestType() == eRequestType::AllocateServerId) gate.WaitHere();
  };
  Start(options);
  auto c = LoggedIn("alice", "alice-secret");
  std::atomic<int> answers{0};
  // Set before the first send, so that no answer could slip past the counter.
  c->set_OnReceiveCommand([&](TcpConnection&, std::unique_ptr<Record>) { ++answers; });
  ASSERT_TRUE(c->SendCommand(AllocateServerIdRequest()));
  // Makes sure the first request is really being worked on; without this the second could arrive
  // too early and the case would not be the one meant.
  ASSERT_TRUE(gate.WaitUntilSomeoneWaits());
  ASSERT_TRUE(c->SendCommand(GetServerInfoRequest()));
  // The close is awaited while the gate is still shut, so the first request cannot have been
  // answered yet.
  EXPECT_TRUE(WaitClosed(*c));
  // Lets the held request finish, so the server can stop at the end of the test.
  gate.Open();
  // The first request's result is not received.
  EXPECT_EQ(answers.load(), 0);
}

TEST_F(RequestIntakeTest, PendingRequestReceivesPings) {
  Gate gate;
  VorlenServerOptions options;
  // A short period, so that three pings take a fraction of a second.
  options.KeepAlivePeriod = std::chrono::milliseconds(100);
  options.BeforeDispatch = [&](RequestContext& c) {
    if (c.OriginalRequest().GetRequestType() == eRequestType::AllocateServerId) gate.WaitHere();
  };
  Start(options);
  auto c = LoggedIn("alice", "alice-secret");
  std::atomic<int> pings{0};
  c->set_OnPingReceived([&](TcpConnection&) { ++pings; });
  // A thread of its own, because the Ask below blocks this one until the gate opens. It opens the
  // gate after three pings or after 20 seconds, so missing pings end in a failed check and not in
  // a hang.
  std::thread opener([&] {
    gate.WaitUntilSomeoneWaits();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pings.load() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    gate.Open();
  });
  auto id = Ask<AllocateServerIdResult>(*c, AllocateServerIdRequest());
  // Comes before the assertions: leaving the test with a joinable thread would terminate the
  // process.
  opener.join();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->Code, ResultCode::Ok);
  EXPECT_GE(pings.load(), 3);
  // Once answered, the request is no longer pinged (one may have been on its way already).
  const int after = pings.load();
  // Three ping periods. A request still being pinged would add about three, against the one
  // allowed below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(pings.load() - after, 1);
}

TEST_F(RequestIntakeTest, RequestsQueuedAtShutdownAreAnsweredFailedOnce) {
  Gate gate;
  VorlenServerOptions options;
  options.BeforeDispatch = [&](RequestContext& c) {
    if (c.OriginalRequest().GetRequestType() == eRequestType::AllocateServerId) gate.WaitHere();
  };
  Start(options);
  // Two connections are needed, since a second request on the same one would drop it. The first
  // keeps the worker at the gate, and the request of the second has to queue.
  auto busy = LoggedIn("alice", "alice-secret");
  auto queued = LoggedIn("bob.b", "bob-secret");
  ASSERT_TRUE(busy->SendCommand(AllocateServerIdRequest()));
  ASSERT_TRUE(gate.WaitUntilSomeoneWaits());
  std::atomic<int> answers{0};
  std::atomic<int> failed{0};
  // Counts answers and Failed answers apart, so that a second answer of any kind would be noticed
  // as well as one with a wrong code.
  queued->set_OnReceiveCommand([&](TcpConnection&, std::unique_ptr<Record> r) {
    ++answers;
    if (auto* v = dynamic_cast<VorlenResult*>(r.get()); v && v->Code == ResultCode::Failed) {
      ++failed;
    }
  });
  ASSERT_TRUE(queued->SendCommand(GetServerInfoRequest()));
  // Bounded wait until the request sits in the queue behind the busy one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Sending only hands the request to the connection; the queue length tells when the server has
  // taken it in. After 20 seconds the loop gives up and the assertion below reports it.
  while (server().QueueLength() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server().QueueLength(), 1u);
  // Does not wait, because the worker still stands at the gate, which opens on the next line. The
  // stop is thus already under way when the worker gets free, and it must not go on to the queued
  // request.
  server().Shutdown(/*wait=*/false);
  gate.Open();
  // The counts are read after the server has stopped, when no further answer can come.
  server_->Stop();
  EXPECT_EQ(answers.load(), 1);
  EXPECT_EQ(failed.load(), 1);
  // A request that arrives after the stop is answered Failed at once.
  auto late = std::make_shared<RequestContext>("alice", std::make_unique<GetServerInfoRequest>());
  server().AddRequest(late);
  ASSERT_TRUE(late->Result());
  EXPECT_EQ(late->Result()->Code, ResultCode::Failed);
}

// Two connections of one user share a count. The first logout takes it from 2 to 1, and the last
// removes the entry.
TEST_F(RequestIntakeTest, LogoutCountsDownAndEndsTheConnection) {
  Start();
  auto first = LoggedIn("alice", "alice-secret");
  auto second = LoggedIn("alice", "alice-secret");
  const int32_t alice = VorlenStringExtension::VorlenHashCode("alice");
  ASSERT_EQ(server().login().FindLoggedInUser(alice)->RefCount, 2);
  auto bye = Ask<VorlenResult>(*first, LogOutRequest(std::string("done")));
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->Code, ResultCode::Ok);
  EXPECT_TRUE(WaitClosed(*first));
  EXPECT_EQ(server().login().FindLoggedInUser(alice)->RefCount, 1);
  ASSERT_TRUE(Ask<VorlenResult>(*second, LogOutRequest(std::string("done"))));
  EXPECT_FALSE(server().login().FindLoggedInUser(alice));
  // The session outlives the last logout, unlike in a forced disconnect, which drops it too.
  EXPECT_TRUE(server().login().FindSession(alice));
}

TEST_F(RequestIntakeTest, ClientCannotCreateATemporaryUser) {
  // -1 means that the hook has not seen the request. A 0 at the end thus proves both that it was
  // dispatched and that the flag was off by then.
  std::atomic<int> temp_user{-1};
  VorlenServerOptions options;
  options.BeforeDispatch = [&](RequestContext& c) {
    if (c.OriginalRequest().GetRequestType() == eRequestType::CreateUser) {
      // The request type was tested on the line before, which makes the static_cast valid.
      temp_user = static_cast<CreateUserRequest&>(c.OriginalRequest()).TempUser ? 1 : 0;
    }
  };
  Start(options);
  auto c = LoggedIn("alice", "alice-secret");
  CreateUserRequest create("eve.e", "eve.e", "Password", "eve-secret", false, std::nullopt, "Admin",
                           std::vector<std::string>{"Admin"});
  create.TempUser = true;
  // Shows that the request is valid with the flag set, so it is not turned away for its form
  // before the flag is looked at.
  ASSERT_TRUE(create.Validate());
  ASSERT_TRUE(Ask<VorlenResult>(*c, create));
  EXPECT_EQ(temp_user.load(), 0);
  EXPECT_NE(testing_util::ReadFile(testing_util::QuietServerLog())
                .find("Client alice tried to create a temporary user. "),
            std::string::npos);
}

// The host's first administrator: made by the server itself, saved, and able to sign in; the
// same request from a client that is no administrator creates nothing.
TEST_F(RequestIntakeTest, ServerMadeAccountRequestCreatesASavedUser) {
  Start();
  // Builds the same request for both senders, so the different outcomes depend on who sends it.
  auto request = [](const std::string& name, const std::string& password) {
    return std::make_unique<CreateUserRequest>(name, name, "Password", password, false,
                                               std::nullopt, "Admin",
                                               std::vector<std::string>{"Admin"});
  };
  auto from_client = LoggedIn("bob.b", "bob-secret");
  // bob.b is Staff, not an administrator, and gets AdminError.
  auto refused = Ask<VorlenResult>(*from_client, *request("eve.e", "eve-secret"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Code, ResultCode::AdminError);

  // The order matters: the second row finds the name taken because the first created it. It also
  // comes with another password, and the login further down shows that the first password still
  // holds.
  struct Case {
    std::string name, password;
    ResultCode code;
  } cases[] = {
      {"admin-0f3a", "q+8/Zx3kLm0=AbCdEfGhIj==", ResultCode::Ok},  // Base64, as a temporary one
      {"admin-0f3a", "another-pw", ResultCode::UserAlreadyExists},
      {"no", "some-password", ResultCode::InvalidParameters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = std::make_shared<RequestContext>("Admin", request(c.name, c.password));
    // Marks the request as the server's own. It has to be set before AddRequest, since another
    // thread may take up the context from then on.
    context->IsInternal = true;
    server().AddRequest(context);
    // The request is worked on by another thread, so the result is read only after this bounded
    // wait.
    ASSERT_TRUE(context->WaitCompleted(std::chrono::seconds(20)));
    EXPECT_EQ(context->Result()->Code, c.code);
  }
  VorlenClient::AnyResult login;
  auto client = Client("admin-0f3a", "q+8/Zx3kLm0=AbCdEfGhIj==", &login);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->Code, ResultCode::Ok) << login->ToString();
  Client("eve.e", "eve-secret", &login);
  EXPECT_TRUE(!login || login->Code != ResultCode::Ok);

  // Saved: a fresh load of the storage has the user and its key.
  server_.reset();
  ServerState state;
  auto base = ServerPaths::BasePathFor(dir_.path().string(), "VORLEN");
  ASSERT_TRUE(base.ok());
  ASSERT_TRUE(state.Open(ServerPaths::ForBase(*base), "VORLEN").ok());
  EXPECT_NE(state.store().user_database().FindUserByName("admin-0f3a"), nullptr);
  // The key is stored apart from the user entry, under the hashed name, and both are needed to
  // sign in after a restart.
  EXPECT_TRUE(state.store().GetUserKey(VorlenStringExtension::VorlenHashCode("admin-0f3a")));
  EXPECT_EQ(state.store().user_database().FindUserByName("eve.e"), nullptr);
}

TEST_F(RequestIntakeTest, DisconnectingAUserClosesItsConnectionsAndDropsItsSession) {
  Start();
  auto first = LoggedIn("alice", "alice-secret");
  auto second = LoggedIn("alice", "alice-secret");
  auto other = LoggedIn("bob.b", "bob-secret");
  const User* alice = server().store().user_database().FindUserByName("alice");
  ASSERT_NE(alice, nullptr);
  // The return value is the number of connections closed: both of alice's and not bob.b's.
  EXPECT_EQ(server().DisconnectUser(*alice), 2);
  EXPECT_TRUE(WaitClosed(*first));
  EXPECT_TRUE(WaitClosed(*second));
  // Session and login entry are both gone, so nothing is left for a later connection to pick up.
  EXPECT_FALSE(server().login().FindSession(alice->Id));
  EXPECT_FALSE(server().login().FindLoggedInUser(alice->Id));
  // The other user's connection still gets its answers.
  auto info = Ask<GetServerInfoResult>(*other, GetServerInfoRequest());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Code, ResultCode::Ok);
}

// GetServerInfo and branch requests are answered at the intake, off the worker: each sees every
// change whose answer came before it (a new repository, its branch), and readers on other
// connections that keep asking all through the changes are always answered.
TEST_F(RequestIntakeTest, ReadsAtTheIntakeKeepUpWithTheAdministration) {
  Start();
  auto admin = Client("alice", "alice-secret");
  auto watcher = Client("alice", "alice-secret");
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, unanswered{0};
  std::vector<std::thread> readers;
  // Ends the readers however the test ends.
  struct Joiner {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Joiner() {
      stop = true;
      for (auto& t : threads) t.join();
    }
  } joiner{stop, readers};
  for (int t = 0; t < 3; ++t) {
    // Each reader signs in with a client of its own and keeps asking until stop is set. Stop and
    // counters are shared by reference, which is why they are atomic.
    readers.emplace_back([&] {
      auto c = Client("bob.b", "bob-secret");
      while (!stop.load()) {
        auto info = c->GetServerInfo();
        // Refused (no such repository yet, no right to it) but always answered.
        auto changes = c->RequestChangeLists("Repo0", "main", 0);
        // These codes or a null result mean that no proper answer came. Any other code, such as a
        // refusal, counts as answered.
        const bool lost = !changes || changes->Code == ResultCode::ConnectionLost ||
                          changes->Code == ResultCode::Timeout ||
                          changes->Code == ResultCode::Exception;
        // Server info must succeed outright, since its answer does not depend on the repositories
        // being created.
        if (info && info->IsOk() && !lost) {
          ++answered;
        } else {
          ++unanswered;
        }
      }
    });
  }
  // Every round adds a repository and eight users while the readers are asking.
  for (int i = 0; i < 5; ++i) {
    const std::string repository = "Repo" + std::to_string(i);
    auto made = admin->CreateRepository(repository);
    ASSERT_TRUE(made && made->IsOk()) << repository << " " << (made ? made->ToString() : "");
    for (int u = 0; u < 8; ++u) {
      // Numbers run from 0 to 39 without a repeat: round 2 with u = 3 gives user19.
      const std::string user = "user" + std::to_string(i * 8 + u);
      auto created = admin->CreateUser(user, user, "Password", user + "-secret", false,
                                       std::nullopt, "Staff", std::vector<std::string>{"Staff"});
      ASSERT_TRUE(created && created->IsOk()) << user;
    }
    // Asked on another connection than the change itself. The repository must be listed on the
    // first try, since the answer to its creation has already arrived; there is no retry.
    auto info = watcher->GetServerInfo();
    ASSERT_TRUE(info && info->IsOk() && info->RepositoryNames);
    EXPECT_NE(std::find(info->RepositoryNames->begin(), info->RepositoryNames->end(), repository),
              info->RepositoryNames->end())
        << repository;
    auto changes = watcher->RequestChangeLists(repository, "main", 0);
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->Code, ResultCode::Ok) << repository;
  }
  stop = true;
  // The readers are joined before the counters are read, so the totals are final.
  for (auto& t : readers) t.join();
  // Empties the vector for the Joiner, which would otherwise join the same threads again; joining
  // a finished std::thread twice throws.
  readers.clear();
  EXPECT_EQ(unanswered.load(), 0);
  // Guards against a pass in which no reader ever got to ask.
  EXPECT_GT(answered.load(), 0);
}

}  // namespace
}  // namespace vscm
