// VorlenClient against the scripted server on loopback TLS: login, certificate trust, the waits
// and the request operations.
#include "protocol/client/vorlen_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crypto/certificate.h"
#include "foundation/crypto/crypto.h"
#include "foundation/files/application_data_path.h"
#include "foundation/net/endpoint.h"
#include "foundation/oidc/oidc_token_service.h"
#include "foundation/text/log_manager.h"
#include "protocol/model/file_operation.h"
#include "protocol/records/file_server_link_records.h"
#include "tests/foundation/net/tcp_connection_test_util.h"
#include "tests/protocol/client/scripted_server_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

using testing::ScriptedServer;

// The process's log goes to one file so that tests can read their client's lines.
const std::filesystem::path& LogFile() {
  // Both statics are set up on the first call only, so the log is configured once per process and
  // later calls just return the path. The file lies in a temporary directory shared by all tests
  // that run in this process.
  static testing_util::TempDir dir;
  static const std::filesystem::path file = [] {
    auto path = dir / "logs" / "VSCM.log";
    (void)LogManager::Configure(path.string(), false);
    return path;
  }();
  return file;
}

// The lines of one client's logger at one level.
std::vector<std::string> LogLines(const std::string& client, const std::string& level) {
  std::vector<std::string> lines;
  // Reads the whole file anew on each call, so the result is a snapshot. Lines logged after the
  // call need another call.
  std::istringstream in(testing_util::ReadFile(LogFile()));
  const std::string tag = " [client][" + client + "]: ";
  // Pads by hand: "INFO" gets one space and becomes " INFO", while "ERROR" needs none. The min
  // keeps the unsigned subtraction from wrapping for a level name longer than five characters.
  for (std::string line; std::getline(in, line);) {
    // The level is right-aligned in the first five characters.
    const std::string padded = std::string(5 - std::min<size_t>(5, level.size()), ' ') + level;
    if (line.starts_with(padded + " ") && line.find(tag) != std::string::npos) {
      // Cuts everything up to and including the tag, so callers can match the start of the message
      // without knowing what the logger writes before it.
      lines.push_back(line.substr(line.find(tag) + tag.size()));
    }
  }
  return lines;
}

// The key is made once, so the one registered with the server through AddUser and the one the
// client logs in with are the same.
const VorlenKey& UserKey() {
  static const VorlenKey key = *Crypto::GenerateVorlenKey("correct horse");
  return key;
}

// A second self-signed certificate whose thumbprint differs from that of TestCertificate(), for a
// server that shows something other than what was pinned.
std::shared_ptr<const Certificate> OtherCertificate() {
  static const std::shared_ptr<const Certificate> cert =
      std::make_shared<const Certificate>(Certificate::CreateSelfSigned("Other").value());
  return cert;
}

// Gives each test its own server and client. Members are destroyed in reverse order, so client_
// goes before server_ and its connection ends while the server object still exists.
class VorlenClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called for its side effect: the log must be configured before the client writes its first
    // line, or LogLines would miss it.
    LogFile();
    // The test's name doubles as the client's name and so as its log tag. As all tests share one
    // log file, this is what lets LogLines(name_) pick out the lines of this test alone.
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    server_ = std::make_unique<ScriptedServer>(vscm::testing::TestCertificate());
    server_->AddUser("alice", UserKey());
    ASSERT_TRUE(server_->Start());
    client_.Initialize(name_, server_->endpoint());
  }

  // Logs in as alice with the server's thumbprint pinned.
  VorlenClient::AnyResult LogIn(const VorlenKey& key = UserKey()) {
    // The certificate, the token handler and the accept callback are all null, so trust rests on
    // the pinned thumbprint and an identity-provider challenge could not be answered.
    return client_.Login("alice", key, false, nullptr, nullptr, {},
                         VorlenClient::kDefaultOidcTimeoutMs,
                         vscm::testing::TestCertificate()->Sha256Thumbprint(), nullptr);
  }

  std::string name_;
  std::unique_ptr<ScriptedServer> server_;
  VorlenClient client_;
};

TEST_F(VorlenClientTest, PasswordLoginSucceeds) {
  EXPECT_FALSE(client_.IsConnectionFaulted());
  auto result = LogIn();
  ASSERT_EQ(result->Code, ResultCode::Ok);
  // A password login takes two exchanges, Auth and then the challenge response. Success returns
  // the answer to the second one, whereas a refused Auth yields a LoginResult.
  EXPECT_NE(dynamic_cast<const LogInChallengeResponseResult*>(result.get()), nullptr);
  EXPECT_TRUE(client_.LoggedIn());
  EXPECT_TRUE(client_.IsConnectionOpened());
  EXPECT_EQ(client_.UserName(), "alice");
  EXPECT_TRUE(LogLines(name_, "ERROR").empty());
  client_.Release();
  EXPECT_FALSE(client_.IsConnectionOpened());
  EXPECT_EQ(client_.Connection(), nullptr);
}

TEST_F(VorlenClientTest, WrongPasswordIsRefusedWithOneErrorLine) {
  auto result = LogIn(*Crypto::GenerateVorlenKey("wrong"));
  EXPECT_EQ(result->Code, ResultCode::InvalidCredentials);
  EXPECT_EQ(result->Msg, "Disconnect");
  EXPECT_FALSE(client_.IsConnectionOpened());
  auto errors = LogLines(name_, "ERROR");
  // A refusal by the server is an ordinary result, so it gives just the Login line. Compare the
  // challenge that is too short, where an exception adds a line of its own.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Login alice. (")) << errors[0];
  // The elapsed time varies from run to run, so only the text before and after the number is
  // compared.
  EXPECT_TRUE(errors[0].ends_with("ms) InvalidCredentials: Disconnect")) << errors[0];
}

TEST_F(VorlenClientTest, RefusedAuthPassesTheServersCode) {
  server_->set_auth_reply(std::make_unique<VorlenResult>(ResultCode::IncompatibleVersion, "old"));
  auto result = LogIn();
  EXPECT_EQ(result->Code, ResultCode::IncompatibleVersion);
  EXPECT_EQ(result->Msg, "old");
  // The server sent a plain VorlenResult. The client still returns the type that belongs to the
  // Auth request, with the code and message carried over.
  EXPECT_NE(dynamic_cast<const LoginResult*>(result.get()), nullptr);
}

TEST_F(VorlenClientTest, ChallengeTooShortIsAnExceptionWithItsOwnLine) {
  auto login = std::make_unique<LoginResult>(ResultCode::Ok);
  // Setting PW makes this a password challenge; the identity-provider tests set OIDC instead.
  login->PW.emplace();
  login->PW->Challenge = "AAAA";  // three bytes: shorter than an IV
  server_->set_auth_reply(std::move(login));
  auto result = LogIn();
  EXPECT_EQ(result->Code, ResultCode::Exception);
  auto errors = LogLines(name_, "ERROR");
  // The exception is logged first with the endpoint, then the usual Login line follows, so the
  // order of the two matters here.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("Exception while connecting to ssl:127.0.0.1:")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("Login alice. (")) << errors[1];
}

TEST_F(VorlenClientTest, ChallengeThatIsNoBase64GivesTheSharedFailure) {
  auto login = std::make_unique<LoginResult>(ResultCode::Ok);
  login->PW.emplace();
  // The space and the exclamation mark lie outside the Base64 alphabet, so decoding itself fails.
  // "AAAA" in the test above decodes well and fails only later, on its length.
  login->PW->Challenge = "not base64!";
  server_->set_auth_reply(std::move(login));
  auto result = LogIn();
  // Compares the pointers, not the contents: the login must hand back the same object that
  // FailedResult() gives.
  EXPECT_EQ(result, client_.FailedResult());
  EXPECT_FALSE(client_.LoggedIn());
}

TEST_F(VorlenClientTest, TrustOnFirstUsePinsTheAcceptedThumbprint) {
  std::vector<std::string> shown;
  auto result =
      client_.Login("alice", UserKey(), false, nullptr, nullptr, {},
                    VorlenClient::kDefaultOidcTimeoutMs, std::nullopt, [&](const std::string& t) {
                      // Without a pin the callback is asked about the thumbprint the server
                      // showed. Returning true lets the same Login call go on to authenticate, so
                      // the caller need not log in again.
                      shown.push_back(t);
                      return true;
                    });
  ASSERT_EQ(result->Code, ResultCode::Ok);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], vscm::testing::TestCertificate()->Sha256Thumbprint());
  EXPECT_EQ(server_->auth_count(), 1);  // the first connection only fetched the certificate
}

TEST_F(VorlenClientTest, RefusedFirstUseSendsNoAuth) {
  auto result = client_.Login("alice", UserKey(), false, nullptr, nullptr, {},
                              VorlenClient::kDefaultOidcTimeoutMs, "",
                              [](const std::string&) { return false; });
  EXPECT_EQ(result->Code, ResultCode::InvalidServerCertificate);
  EXPECT_FALSE(result->Msg.has_value());
  // The zero count shows that the refusal ends the login before any Auth request is sent, so the
  // user name and key are not used on a server that was not accepted.
  EXPECT_EQ(server_->auth_count(), 0);
}

TEST_F(VorlenClientTest, ChangedCertificateIsRefused) {
  ScriptedServer changed(OtherCertificate());
  // The user and key are valid on this server too, which leaves the certificate as the only reason
  // for the login to fail.
  changed.AddUser("alice", UserKey());
  ASSERT_TRUE(changed.Start());
  VorlenClient client;
  client.Initialize(name_, changed.endpoint());
  // Pinned to the certificate seen earlier; the server now shows another one.
  auto result = client.Login("alice", UserKey(), false, nullptr, nullptr, {},
                             VorlenClient::kDefaultOidcTimeoutMs,
                             vscm::testing::TestCertificate()->Sha256Thumbprint(), nullptr);
  EXPECT_EQ(result->Code, ResultCode::InvalidServerCertificate);
  // A mismatch carries a message, unlike a refusal by the callback, which leaves Msg unset. The
  // assert guards the dereference below.
  ASSERT_TRUE(result->Msg.has_value());
  EXPECT_NE(result->Msg->find("thumbprint mismatch"), std::string::npos) << *result->Msg;
  EXPECT_EQ(changed.auth_count(), 0);
}

TEST_F(VorlenClientTest, NoPinNoTrustNoCallbackFailsClosed) {
  // No trusted certificate, no pin and no callback: nothing can vouch for the server, and the
  // login must refuse rather than go on.
  auto result = client_.Login("alice", UserKey(), false, nullptr, nullptr, {},
                              VorlenClient::kDefaultOidcTimeoutMs, std::nullopt, nullptr);
  EXPECT_EQ(result->Code, ResultCode::InvalidServerCertificate);
  EXPECT_EQ(server_->auth_count(), 0);
}

TEST_F(VorlenClientTest, UnresolvableEndpointsFailWithTheResolversCode) {
  // A usable endpoint has the form host:port. "no-port" has no colon and "a:b:c" has one too many.
  for (const char* endpoint : {"", "no-port", "a:b:c"}) {
    SCOPED_TRACE(endpoint);
    VorlenClient client;
    client.Initialize(name_, endpoint);
    auto result = client.Login("alice", UserKey(), false, nullptr, nullptr, {},
                               VorlenClient::kDefaultOidcTimeoutMs, std::nullopt, nullptr);
    EXPECT_EQ(result->Code, ResultCode::CannotResolveHost);
    EXPECT_FALSE(result->Msg.has_value());
    // The failure comes before a connection object is made, so there is nothing to release.
    EXPECT_EQ(client.Connection(), nullptr);
  }
}

TEST_F(VorlenClientTest, SilentServerTimesOutThenTheConnectionIsLost) {
  ASSERT_EQ(LogIn()->Code, ResultCode::Ok);
  // A script that returns null sends no reply and no Ping, so the request below waits until the
  // silence timeout.
  server_->set_script([](const Record&, const ScriptedServer::Pinger&) { return nullptr; });
  auto first = client_.GetUserDatabase();
  EXPECT_EQ(first->Code, ResultCode::Timeout);
  EXPECT_TRUE(client_.IsConnectionFaulted());
  // The timeout has marked the connection as faulted, so this and the next request fail at once
  // with another code instead of waiting again.
  EXPECT_EQ(client_.CreateUserGroup("Artists")->Code, ResultCode::ConnectionLost);
  EXPECT_EQ(client_.DeleteStash("x")->Code, ResultCode::ConnectionLost);
  EXPECT_EQ(server_->received().size(), 1u);  // nothing sent once the connection is lost
}

// A request or event of the server's own that arrives before the answer (a registered file
// server's link is used at once) reaches the connection's handler, and the answer still counts.
TEST_F(VorlenClientTest, TheServersOwnRequestBeforeTheAnswerIsNotTakenForIt) {
  ASSERT_EQ(LogIn()->Code, ResultCode::Ok);
  // The prelude runs for each request, and its record goes out ahead of the script's answer. Two
  // requests therefore give two events.
  server_->set_prelude([](const Record&) -> std::unique_ptr<Record> {
    auto event = std::make_unique<FileServerEvent>();
    event->EventName = "NewRevisionsAvailable";
    return event;
  });
  server_->set_script([](const Record&, const ScriptedServer::Pinger&) {
    auto info = std::make_unique<GetServerInfoResult>(ResultCode::Ok);
    info->Name = "VORLEN";
    return info;
  });
  // Guards events, because the handler may append from a thread other than the one that runs the
  // test body.
  std::mutex mu;
  std::vector<std::string> events;
  client_.Connection()->set_OnReceiveCommand([&](TcpConnection&, std::unique_ptr<Record> r) {
    std::lock_guard lock(mu);
    if (auto* e = dynamic_cast<FileServerEvent*>(r.get())) events.push_back(e->EventName.value());
  });
  // The second round shows that the first event left no answer behind in the queue: each call
  // still gets its own reply.
  for (int i = 0; i < 2; ++i) {
    auto result = client_.GetServerInfo();
    EXPECT_EQ(result->Code, ResultCode::Ok);
    EXPECT_EQ(result->Name, "VORLEN");
  }
  EXPECT_FALSE(client_.IsConnectionFaulted());
  std::lock_guard lock(mu);
  EXPECT_EQ(events, (std::vector<std::string>{"NewRevisionsAvailable", "NewRevisionsAvailable"}));
}

TEST_F(VorlenClientTest, PingsKeepALongRequestAlive) {
  ASSERT_EQ(LogIn()->Code, ResultCode::Ok);
  // Twelve seconds of work, longer than the silence timeout, with a Ping every second.
  server_->set_script([](const Record&, const ScriptedServer::Pinger& ping) {
    for (int i = 0; i < 12; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ping();
    }
    return std::make_unique<GetServerInfoResult>(ResultCode::Ok);
  });
  auto result = client_.GetServerInfo();
  EXPECT_EQ(result->Code, ResultCode::Ok);
  EXPECT_FALSE(client_.IsConnectionFaulted());
  auto infos = LogLines(name_, "INFO");
  // The INFO lines also hold other messages of this client, so only those that begin as ping lines
  // are counted.
  const auto pings = std::count_if(infos.begin(), infos.end(), [](const std::string& l) {
    return l.starts_with("Keepalive ping received from server on '");
  });
  // Twelve pings are sent; asking for ten leaves room for two that are not logged by the time the
  // file is read.
  EXPECT_GE(pings, 10);
}

TEST_F(VorlenClientTest, AnotherResultTypeIsConvertedWithItsCodeAndMessage) {
  ASSERT_EQ(LogIn()->Code, ResultCode::Ok);
  server_->set_script([](const Record&, const ScriptedServer::Pinger&) {
    return std::make_unique<VorlenResult>(ResultCode::InvalidRepository, "no such repository");
  });
  auto result = client_.GetRepositoryInfo("Assets");
  EXPECT_EQ(result->Code, ResultCode::InvalidRepository);
  EXPECT_EQ(result->Msg, "no such repository");
  // Only the code and message survive the conversion. The fields special to the expected type stay
  // unset, so callers must check the code before they use them.
  EXPECT_FALSE(result->BranchNames.has_value());
  auto errors = LogLines(name_, "ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("GetRepositoryInfo Assets. (")) << errors[0];
  EXPECT_TRUE(errors[0].ends_with("ms) InvalidRepository: no such repository")) << errors[0];
}

TEST_F(VorlenClientTest, FailedFileOpLogsEachError) {
  ASSERT_EQ(LogIn()->Code, ResultCode::Ok);
  server_->set_script([](const Record&, const ScriptedServer::Pinger&) {
    auto r = std::make_unique<FileOpResult>(ResultCode::InvalidFileOperation);
    // Two entries give three error lines: one summary for the whole request and one for each file.
    r->Errors = std::vector<FileOperationError>{{"a.txt", ResultCode::FileLockedByOtherUser},
                                                {"b.txt", ResultCode::FileDoesNotExist}};
    return r;
  });
  auto result = client_.FileOp("Game", "main", FileOperationList());
  EXPECT_EQ(result->Code, ResultCode::InvalidFileOperation);
  auto errors = LogLines(name_, "ERROR");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_TRUE(errors[0].starts_with("FileOp Game main. ("));
  // The line puts the code before the path, the reverse of the order in the error entry.
  EXPECT_EQ(errors[1], "FileLockedByOtherUser - a.txt");
  EXPECT_EQ(errors[2], "FileDoesNotExist - b.txt");
}

TEST_F(VorlenClientTest, QueryFileOpsChangedKeepsOnlyTheCodeAndTreatsAPlainOkAsTimeout) {
  ASSERT_EQ(LogIn()->Code, ResultCode::Ok);
  // The script captures this by reference, so assigning a new value changes the next answer
  // without installing another script.
  ResultCode reply_code = ResultCode::Ok;
  server_->set_script([&](const Record&, const ScriptedServer::Pinger&) {
    return std::make_unique<VorlenResult>(reply_code, "dropped");
  });
  auto plain_ok = client_.QueryFileOpsChanged("Game", "main", 5);
  // An Ok in the plain base type says nothing about changes, so it is reported like a wait that
  // ended without news.
  EXPECT_EQ(plain_ok->Code, ResultCode::Timeout);
  reply_code = ResultCode::InvalidBranch;
  auto refused = client_.QueryFileOpsChanged("Game", "main", 5);
  EXPECT_EQ(refused->Code, ResultCode::InvalidBranch);
  // The server sent the text "dropped" along with the code. This request passes on the code alone.
  EXPECT_FALSE(refused->Msg.has_value());
}

TEST_F(VorlenClientTest, SubmitStashTakesTheAssignedId) {
  ASSERT_EQ(LogIn()->Code, ResultCode::Ok);
  // Captured by reference by the script below, so each submission returns the value it holds at
  // that time.
  uint64_t assigned = 0;
  server_->set_script([&](const Record&, const ScriptedServer::Pinger&) {
    auto r = std::make_unique<SubmitFileOpsResult>(ResultCode::Ok);
    r->AssignedId = assigned;
    return r;
  });
  StashChangeList stash;
  stash.Id = 3;
  // The stash is passed by reference and updated in place. With an assigned id of 0 it keeps its
  // 3; after the second call, with 41, it becomes 41.
  client_.SubmitStash(stash, false);
  EXPECT_EQ(stash.Id, 3u);  // 0 leaves the record as it was
  assigned = 41;
  client_.SubmitStash(stash, false);
  EXPECT_EQ(stash.Id, 41u);
}

TEST_F(VorlenClientTest, AbsentOpenIdConfigurationIsRefusedWithoutContactingTheServer) {
  ASSERT_EQ(LogIn()->Code, ResultCode::Ok);
  EXPECT_EQ(client_.UpdateOpenIdConnectConfiguration(std::nullopt)->Code,
            ResultCode::InvalidParameters);
  // The list leaves out the login exchange, so being empty means that the client turned the call
  // down by itself.
  EXPECT_TRUE(server_->received().empty());
  EXPECT_TRUE(LogLines(name_, "ERROR").empty());
}

TEST_F(VorlenClientTest, EditUserWritesItsOwnLines) {
  ASSERT_EQ(LogIn()->Code, ResultCode::Ok);
  ResultCode reply_code = ResultCode::Ok;
  server_->set_script([&](const Record&, const ScriptedServer::Pinger&) {
    return std::make_unique<VorlenResult>(reply_code);
  });
  // Both edits use the same arguments, so the difference in the log comes from the server's reply
  // alone.
  auto edit = [&] {
    return client_.EditUser("bob", false, std::nullopt, false, std::nullopt, true, "new-pass",
                            false, false, false, std::nullopt);
  };
  EXPECT_EQ(edit()->Code, ResultCode::Ok);
  reply_code = ResultCode::InvalidUser;
  EXPECT_EQ(edit()->Code, ResultCode::InvalidUser);
  auto infos = LogLines(name_, "INFO");
  auto errors = LogLines(name_, "ERROR");
  ASSERT_FALSE(infos.empty());
  // The log is read after both edits, but the failed one writes at ERROR level, so the last INFO
  // line still belongs to the successful edit.
  EXPECT_TRUE(infos.back().starts_with("EditUser bob (")) << infos.back();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("EditUser failed for bob (")) << errors[0];
  // This request formats its own line, with the colon right after the parenthesis. The shared
  // format used by the other requests is "ms) Code: Msg".
  EXPECT_TRUE(errors[0].ends_with(" ms): InvalidUser")) << errors[0];
  // The password never reaches the log.
  EXPECT_EQ(testing_util::ReadFile(LogFile()).find("new-pass"), std::string::npos);
}

}  // namespace
}  // namespace vscm

namespace vscm {
namespace {

// Logins answered with an identity-provider challenge.
class VorlenClientSsoTest : public VorlenClientTest {
 protected:
  void SetUp() override {
    // The base must run first, because Challenge() below needs server_.
    VorlenClientTest::SetUp();
    std::string error;
    // Sends the session files into this test's own directory, so that they can be inspected and no
    // earlier session is found there.
    ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride(appdata_.path().string(), &error));
    Challenge();
  }
  // The server's next Auth answer: an identity-provider challenge.
  void Challenge(std::optional<std::string> session_id = std::nullopt,
                 std::optional<std::string> refresh_challenge = std::nullopt) {
    auto login = std::make_unique<LoginResult>(ResultCode::Ok);
    login->OIDC.emplace();
    login->OIDC->Authority = "https://id.example.org";
    login->OIDC->SessionId = std::move(session_id);
    login->OIDC->SessionRefreshChallenge = std::move(refresh_challenge);
    server_->set_auth_reply(std::move(login));
  }
  // Each call uses a new client that is gone on return, so a later login cannot draw on anything
  // held in an earlier client object.
  VorlenClient::AnyResult Sso(OIDCTokenAcquireHandler handler, int timeout_ms = 300000) {
    VorlenClient client;
    client.Initialize(name_, server_->endpoint());
    return client.Login("alice", UserKey(), false, nullptr, std::move(handler), {}, timeout_ms,
                        vscm::testing::TestCertificate()->Sha256Thumbprint(), nullptr);
  }
  static OIDCTokenResult Token(std::string id_token) {
    OIDCTokenResult t;
    // Success has to be set as well as the token, because a result left at its defaults counts as
    // a failed sign-in.
    t.Success = true;
    t.IdToken = std::move(id_token);
    return t;
  }

  testing_util::TempDir appdata_;
};

// The client and the sign-in client share one handler type: a handler made for the token
// service is what the login takes, and both headers live in one program.
static_assert(
    std::is_same_v<decltype(&VorlenClient::Login),
                   VorlenClient::AnyResult (VorlenClient::*)(
                       const std::string&, const VorlenKey&, bool,
                       std::shared_ptr<const Certificate>, OIDCTokenAcquireHandler, std::stop_token,
                       int, std::optional<std::string>, VorlenClient::AcceptCertificateCallback)>);
// The handler returns a Result around the token result, so it can fail in two ways: with a Status,
// or with an OIDCTokenResult that reports no success. The login treats them differently, as the
// test below shows.
static_assert(std::is_same_v<OIDCTokenAcquireHandler::result_type, Result<OIDCTokenResult>>);

TEST_F(VorlenClientSsoTest, HandlerFailuresBecomeKeyedResults) {
  // All six logins in this test are answered with the one challenge set in SetUp.
  auto none = Sso(nullptr);
  EXPECT_EQ(none->Code, ResultCode::NotImplemented);
  EXPECT_EQ(none->MsgKey, "OIDC_TokenHandlerNotConfigured");

  auto slow = Sso(
      [](const OIDCChallenge&, const OIDCTokenAcquireContext&, const CancellationToken& stop) {
        // With the 200 ms limit the token is cancelled after about 20 rounds of 10 ms. The bound
        // of 500 rounds ends the handler after about five seconds even if no cancellation arrives.
        for (int i = 0; i < 500 && !stop.IsCancellationRequested(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Result<OIDCTokenResult>(Token("late"));
      },
      200);
  // The handler did return a token in the end, but after the limit. The login must drop it and
  // report the timeout.
  EXPECT_EQ(slow->Code, ResultCode::Timeout);
  EXPECT_EQ(slow->MsgKey, "OIDC_LoginCancelledOrTimedOut");

  auto thrown = Sso([](const OIDCChallenge&, const OIDCTokenAcquireContext&,
                       const CancellationToken&) -> Result<OIDCTokenResult> {
    // An exception must not escape from Login. Its text becomes the argument of the keyed message,
    // just like the text of the Status returned in the next case.
    throw std::runtime_error("browser did not start");
  });
  EXPECT_EQ(thrown->Code, ResultCode::Failed);
  EXPECT_EQ(thrown->MsgKey, "OIDC_LoginFailedWithReason");
  EXPECT_EQ(thrown->MsgArgs, MsgArgList{"browser did not start"});

  auto unreachable = Sso([](const OIDCChallenge&, const OIDCTokenAcquireContext&,
                            const CancellationToken&) -> Result<OIDCTokenResult> {
    return Status(ResultCode::Failed, "no route to the identity provider");
  });
  EXPECT_EQ(unreachable->Code, ResultCode::Failed);
  EXPECT_EQ(unreachable->MsgKey, "OIDC_LoginFailedWithReason");
  EXPECT_EQ(unreachable->MsgArgs, MsgArgList{"no route to the identity provider"});

  auto nothing =
      Sso([](const OIDCChallenge&, const OIDCTokenAcquireContext&, const CancellationToken&) {
        // Neither Success nor Error is set, so the login supplies its own message. When Error is
        // set, as in the last case, that text is passed on unchanged.
        return Result<OIDCTokenResult>(OIDCTokenResult());
      });
  EXPECT_EQ(nothing->Code, ResultCode::InvalidCredentials);
  EXPECT_EQ(nothing->Msg, "Failed to acquire SSO token.");

  auto denied =
      Sso([](const OIDCChallenge&, const OIDCTokenAcquireContext&, const CancellationToken&) {
        OIDCTokenResult t;
        t.Error = "access denied";
        return Result<OIDCTokenResult>(t);
      });
  EXPECT_EQ(denied->Code, ResultCode::InvalidCredentials);
  EXPECT_EQ(denied->Msg, "access denied");
}

TEST_F(VorlenClientSsoTest, SessionKeyIsKeptOnceAndAnswersTheRefreshChallenge) {
  const std::string session = "0b6f6d3e-6c1e-4a39-9b8e-1d2c3b4a5f60";
  const VorlenKey session_key = Crypto::GenerateRandomVorlenKey();
  std::vector<std::optional<std::string>> responses, refreshes;
  // Records what the client sends and returns the same session id and key on both logins.
  server_->set_challenge_script([&](const LogInChallengeResponseRequest& r) {
    responses.push_back(r.Response);
    refreshes.push_back(r.SessionRefreshResponse);
    auto done = std::make_unique<LogInChallengeResponseResult>(ResultCode::Ok);
    done->SessionId = session;
    done->SessionKey = session_key;
    return done;
  });
  std::vector<bool> prepared;
  auto handler = [&](const OIDCChallenge& c, const OIDCTokenAcquireContext& ctx,
                     const CancellationToken&) {
    EXPECT_EQ(c.Authority, "https://id.example.org");
    // Tells the handler whether a refresh answer was ready before it was called: false on the
    // first login, where no session was named, and true on the second.
    prepared.push_back(ctx.SessionRefreshResponsePrepared);
    return Result<OIDCTokenResult>(Token("id-token-1"));
  };
  ASSERT_EQ(Sso(handler)->Code, ResultCode::Ok);
  const auto file = appdata_ / ("Sessions/" + session + ".json");
  ASSERT_TRUE(std::filesystem::exists(file));
  // The mask limits the comparison to the permission bits. The file holds a session key, so only
  // its owner may read or write it, and the directory is likewise open to the owner alone.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const std::string stored = testing_util::ReadFile(file);

  // The next login names that session; the stored key answers its refresh challenge.
  Challenge(session, Crypto::EncryptString("refresh-text", session_key).value());
  ASSERT_EQ(Sso(handler)->Code, ResultCode::Ok);
  // Both lists grow together in the script, so this check also covers the indexing of refreshes
  // below.
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[1], "id-token-1");
  EXPECT_EQ(prepared, (std::vector<bool>{false, true}));
  EXPECT_FALSE(refreshes[0].has_value());
  ASSERT_TRUE(refreshes[1].has_value());
  // The outer result tells whether decryption worked and the value inside it is dereferenced a
  // second time, hence the two stars below.
  auto text = Crypto::DecryptString(*refreshes[1], &session_key);
  ASSERT_TRUE(text.ok());
  // The client decrypts "refresh-text" with the stored key, appends a dash and the user name, and
  // encrypts the result with the same key.
  EXPECT_EQ(**text, "refresh-text-alice");
  EXPECT_EQ(testing_util::ReadFile(file), stored);  // not rewritten
}

TEST_F(VorlenClientSsoTest, ASessionIdThatIsNoGuidNeverBecomesAFile) {
  server_->set_challenge_script([](const LogInChallengeResponseRequest&) {
    auto done = std::make_unique<LogInChallengeResponseResult>(ResultCode::Ok);
    // Used unchecked as a file name under Sessions, this would climb two levels and end up outside
    // the application data directory.
    done->SessionId = "../../escape";
    done->SessionKey = Crypto::GenerateRandomVorlenKey();
    return done;
  });
  // The login itself must still succeed: an unusable session id only means that nothing is kept
  // for the next time.
  ASSERT_EQ(Sso([](const OIDCChallenge&, const OIDCTokenAcquireContext&, const CancellationToken&) {
              return Result<OIDCTokenResult>(Token("t"));
            })->Code,
            ResultCode::Ok);
  // Checks for the directory rather than a file, which shows that the id is rejected before
  // anything is created.
  EXPECT_FALSE(std::filesystem::exists(appdata_ / "Sessions"));
}

}  // namespace
}  // namespace vscm
