/*
 * Signs a user in to a server over one TCP connection and then turns each public operation into a
 * request record and a typed result. Login has to come first, since it opens the connection and
 * runs the challenge exchange on it. The operations after it hand their request to Run or RunWith,
 * which send it, convert the reply, put a result code in place of a missing connection, an
 * unusable reply or an exception, and log failures. An Operation value chooses these codes per
 * operation, mostly through the helpers Typed, Admin and Logged. Operations therefore answer a
 * non-null result whose code tells how they ended.
 */
#include "protocol/client/vorlen_client.h"

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"
#include "foundation/net/auth.h"
#include "foundation/net/endpoint.h"
#include "foundation/net/machine_name.h"
#include "foundation/text/text.h"
#include "foundation/values/guid.h"
#include "foundation/values/version.h"
#include "protocol/records/vorlen_request.h"

namespace vscm {

namespace {

using Clock = std::chrono::steady_clock;

// Missing, empty and whitespace-only texts count alike. For a login this means that an expected
// thumbprint of "  " is treated as no pin at all, not as a pin that can never match.
bool IsBlankText(const std::optional<std::string>& s) {
  return !s || s->find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// Measured on the steady clock, so setting the system time during a request cannot give a negative
// duration. The cast truncates: 1.9 ms is reported as 1.
int64_t ElapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A missing text becomes a default FormatArg instead of an empty string, so the optional is not
// dereferenced when it holds nothing.
FormatArg Arg(const std::optional<std::string>& s) { return s ? FormatArg(*s) : FormatArg(); }

// Moves ownership only on a match. On a mismatch `r` keeps the record, which lets ConvertResult
// try a second type on the same reply; an empty `r` simply gives null.
template <class T>
std::unique_ptr<T> Downcast(std::unique_ptr<Record>& r) {
  if (dynamic_cast<T*>(r.get()) == nullptr) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(r.release()));
}

// Sessions/<SessionId>.json under the data directory; none unless the id is a GUID text, so
// that a server cannot choose a path.
std::optional<std::filesystem::path> SessionKeyFile(const std::optional<std::string>& session_id) {
  if (!session_id || !IsGuidText(*session_id)) return std::nullopt;
  auto appdata = Utils::GetApplicationDataPath();
  // Without a data directory there is no path, which both callers treat like a session that has no
  // stored key.
  if (!appdata.ok()) return std::nullopt;
  return std::filesystem::path(*appdata) / "Sessions" / (*session_id + ".json");
}

// Keeps a session key for later session refreshes; written once, never replaced. Failures are
// not reported: the login has succeeded either way.
void SaveSessionKey(const LogInChallengeResponseResult& result) {
  if (!result.SessionKey) return;
  auto path = SessionKeyFile(result.SessionId);
  if (!path) return;
  std::error_code ec;
  // The error_code form does not throw: a check that fails reads as "not there", and the save goes
  // on to the write.
  if (std::filesystem::exists(*path, ec)) return;
  // Missing parents are created too. Their mode depends on the process's umask, so the chmod that
  // follows narrows the Sessions directory to its owner. Errors of both steps are ignored here.
  std::filesystem::create_directories(path->parent_path(), ec);
  ::chmod(path->parent_path().c_str(), 0700);
  // AnswerOidcChallenge derives the key for reading the file in the same way. The two must change
  // together, and a changed machine name gives a key that no longer fits files written before.
  auto machine_key = Crypto::GenerateVorlenKey(Utils::GetMachineName());
  if (!machine_key) return;
  // A key: readable by its owner only.
  auto text = Utils::internal::SerializeForFile(Utils::SerializeJson(*result.SessionKey, true),
                                                &*machine_key);
  if (!text.ok()) return;
  (void)Utils::internal::WriteFileText(*path, *text, /*safe=*/false,
                                       Utils::internal::kProtectedFileMode);
}

}  // namespace

// Both results are made once and handed out to many callers as the same object, so their content
// has to stay as constructed here. Operations choose them through NoReply::kSharedFailed and
// NoConnection::kSharedNotLoggedIn.
VorlenClient::VorlenClient()
    : failed_result_(std::make_shared<VorlenResult>(ResultCode::Failed)),
      not_logged_in_result_(std::make_shared<VorlenResult>(ResultCode::UserNotLoggedIn)) {}

// Closes the connection explicitly, for the reason given by Release's order of steps.
VorlenClient::~VorlenClient() { Release(); }

// Only stores the settings and picks the logger; nothing is connected or checked, so a malformed
// endpoint first shows up in Login. It belongs before Login, which reads the endpoint and logs
// through this logger.
bool VorlenClient::Initialize(std::string name, std::string endpoint) {
  name_ = std::move(name);
  endpoint_ = std::move(endpoint);
  logger_ = &LogManager::GetLogger("[client][" + name_ + "]");
  return true;
}

void VorlenClient::Release() {
  // Closed before the pointer is dropped: the connection is shared, so letting go of this
  // reference alone would not have to end it. Calling Release again, or before any login, does
  // nothing further.
  if (connection_ != nullptr) connection_->Close();
  connection_.reset();
  logged_in_ = false;
}

bool VorlenClient::IsConnectionOpened() const {
  // Turns true only after Login has succeeded. While the certificate or the user is still being
  // checked the connection exists, yet this answers false.
  return connection_ != nullptr && !connection_->Terminated() && logged_in_;
}

bool VorlenClient::IsConnectionFaulted() const {
  // A client without a connection is not faulted. RunWith relies on this to tell ConnectionLost
  // from the case where nobody has connected yet.
  return connection_ != nullptr && connection_->Faulted();
}

namespace {
// Takes the logger and the connection as arguments so that the connection's ping handler can call
// it without holding the client.
void LogPing(const LogManager::AotLog* logger, TcpConnection& connection) {
  if (logger == nullptr) return;
  logger->Info(LogManager::AotLog::Format("Keepalive ping received from server on '{0}'.",
                                          {connection.EndPoint()}));
}
}  // namespace

void VorlenClient::OnTcpConnectionPingReceived(TcpConnection& connection) {
  LogPing(logger_, connection);
}

// --- Shared pieces -----------------------------------------------------------------------------

template <class R>
std::shared_ptr<R> VorlenClient::MakeResult(ResultCode code) {
  // The constructor is picked at compile time, in this order: the code alone, the code with an
  // empty second argument, or a default-constructed result whose Code is set afterwards. A new
  // result type has to offer one of the three.
  if constexpr (std::is_constructible_v<R, ResultCode>) {
    return std::make_shared<R>(code);
  } else if constexpr (std::is_constructible_v<R, ResultCode, std::nullopt_t>) {
    return std::make_shared<R>(code, std::nullopt);
  } else {
    auto r = std::make_shared<R>();
    r->Code = code;
    return r;
  }
}

// A reply of type R is passed on whole. Any other VorlenResult gives its code and message fields
// to a new R, so a plain refusal of GetServerInfo reaches the caller as a GetServerInfoResult with
// the server's code and text. An Ok reply of another type thus becomes an Ok R without data of its
// own. A null reply, or a record that is no result, gives null.
template <class R>
std::shared_ptr<R> VorlenClient::ConvertResult(std::unique_ptr<Record> reply) {
  if (auto typed = Downcast<R>(reply)) return typed;
  auto other = Downcast<VorlenResult>(reply);
  if (other == nullptr) return nullptr;
  auto r = MakeResult<R>(other->Code);
  r->Msg = std::move(other->Msg);
  r->MsgKey = std::move(other->MsgKey);
  r->MsgArgs = std::move(other->MsgArgs);
  return r;
}

namespace {

// A request of the server's own (an event, a transfer contract) that arrives on the same
// connection before the answer is never the answer: it goes to the connection's command
// handler. Anything else is the answer, which the caller then checks for its type.
bool IsAnswer(const Record& r) { return dynamic_cast<const VorlenRequest*>(&r) == nullptr; }

}  // namespace

// Needs a connection; RunWith and Authenticate call it only with one in place. A request that
// fails in transport comes back as a plain Failed result, not as null, so an operation's NoReply
// choice applies just to replies that its conversion cannot use.
std::unique_ptr<Record> VorlenClient::Send(const Record& request) {
  auto reply = connection_->SendRequest(request, kRequestTimeout, IsAnswer);
  if (!reply.ok()) return std::make_unique<VorlenResult>(ResultCode::Failed);
  return std::move(reply).value();
}

// The owning form hands the request over to the connection. Run and RunWith forward their argument
// unchanged, so passing a unique_ptr<Record>, as FileOp does, is what selects this overload.
std::unique_ptr<Record> VorlenClient::Send(std::unique_ptr<Record> request) {
  auto reply = connection_->SendRequest(std::move(request), kRequestTimeout, IsAnswer);
  if (!reply.ok()) return std::make_unique<VorlenResult>(ResultCode::Failed);
  return std::move(reply).value();
}

void VorlenClient::LogIt(DiagTextId message, const VorlenResult& result, int64_t elapsed_ms,
                         std::initializer_list<FormatArg> args) const {
  // Successes leave no line. DiagTextId::None silences an operation altogether, either because it
  // writes its own lines, as EditUser does, or because its failures are left to the caller to
  // report.
  if (result.IsOk() || message == DiagTextId::None) return;
  DiagLogExtensions::DiagError(logger_, DiagTextId::VorlenClient_Log_CommandResult,
                               {::vscm::Text::Diag(message, FormatArgs(args.begin(), args.size())),
                                elapsed_ms, result.ToString()});
}

// Writes one line per failed file, in addition to the line LogIt wrote for the operation. Errors
// listed in a result that is Ok are not logged.
void VorlenClient::LogFileOperationErrors(
    const VorlenResult& result,
    const std::optional<std::vector<FileOperationError>>& errors) const {
  if (result.IsOk() || !errors) return;
  for (const FileOperationError& e : *errors) {
    DiagLogExtensions::DiagError(logger_, DiagTextId::VorlenClient_Log_Message,
                                 {FormatArg(e.ErrorCode), Arg(e.File)});
  }
}

// RunWith with the usual conversion. For R = VorlenResult the reply is kept as it is, so a more
// derived result stays behind the AnyResult; for other types ConvertResult also accepts a plain
// result and rewraps its code and message.
template <class R, class Request>
auto VorlenClient::Run(const Operation& op, Request&& request,
                       std::initializer_list<FormatArg> args, int64_t* elapsed_ms) {
  constexpr bool kAny = std::is_same_v<R, VorlenResult>;
  using Ptr = std::conditional_t<kAny, AnyResult, std::shared_ptr<R>>;
  return RunWith<R>(op, std::forward<Request>(request), args, elapsed_ms,
                    [](std::unique_ptr<Record> reply) -> Ptr {
                      if constexpr (kAny) {
                        return Downcast<VorlenResult>(reply);
                      } else {
                        return ConvertResult<R>(std::move(reply));
                      }
                    });
}

// The one path by which operations reach the connection. `convert` turns the raw reply into the
// result type and answers null for a reply it cannot use; `op` then decides the code. Every return
// is non-null, so callers may dereference the result without a check.
template <class R, class Request, class Convert>
auto VorlenClient::RunWith(const Operation& op, Request&& request,
                           std::initializer_list<FormatArg> args, int64_t* elapsed_ms,
                           Convert convert) {
  constexpr bool kAny = std::is_same_v<R, VorlenResult>;
  using Ptr = std::conditional_t<kAny, AnyResult, std::shared_ptr<R>>;
  // Tested before the clock starts. On this path nothing is logged and `elapsed_ms` is not
  // written, so a caller that passes it has to initialize it.
  if (IsConnectionFaulted()) return Ptr(MakeResult<R>(ResultCode::ConnectionLost));
  const auto start = Clock::now();
  // Shared by the catch below and by operations that do not test for a connection, so both cases
  // give the same code for one operation.
  auto error_result = [&]() -> Ptr {
    return MakeResult<R>(op.on_error == OnError::kFailed ? ResultCode::Failed
                                                         : ResultCode::Exception);
  };
  Ptr result;
  try {
    // Looks only at whether a connection exists, not at logged_in_; a request sent before the
    // login is complete is left for the server to judge.
    if (connection_ == nullptr && op.no_connection != NoConnection::kNotTested) {
      if constexpr (kAny) {
        // The shared object is a plain VorlenResult, so only operations that answer any result can
        // return it. A typed operation gets a new R with the same code from the line after this
        // block.
        if (op.no_connection == NoConnection::kSharedNotLoggedIn) result = not_logged_in_result_;
      }
      if (result == nullptr) result = MakeResult<R>(ResultCode::UserNotLoggedIn);
    } else if (connection_ == nullptr) {
      // The code depends on the operation: with the defaults, Typed gives Failed and Admin gives
      // Exception when nobody has connected.
      result = error_result();  // an operation that does not test for it fails on the way
    } else {
      // Forwarding keeps the request's value category, so an owned request moves into the
      // connection while a caller's own request object is only read.
      result = convert(Send(std::forward<Request>(request)));
      if (result == nullptr) {
        if constexpr (kAny) {
          // As with the not-logged-in result, only an untyped operation can hand out the shared
          // Failed object.
          if (op.no_reply == NoReply::kSharedFailed) result = failed_result_;
        }
        if (result == nullptr) {
          // Reached for a reply that was null or of no usable type. kTimeout answers Timeout; the
          // other choices answer Failed, including kSharedFailed on a typed operation.
          result = MakeResult<R>(op.no_reply == NoReply::kTimeout ? ResultCode::Timeout
                                                                  : ResultCode::Failed);
        }
      }
    }
  } catch (const std::exception&) {
    // An exception from sending or converting ends here as a code. An operation's caller therefore
    // has to look at the result instead of catching.
    result = error_result();
  }
  // Covers sending, waiting and converting, and is taken on the failure paths too, so the log
  // shows how long a failed request took.
  const int64_t ms = ElapsedMs(start);
  if (elapsed_ms != nullptr) *elapsed_ms = ms;
  LogIt(op.log, *result, ms, args);
  return result;
}

// --- Login -------------------------------------------------------------------------------------

VorlenClient::AnyResult VorlenClient::Login(const std::string& user_name, const VorlenKey& key,
                                            bool server_must_be_trusted,
                                            std::shared_ptr<const Certificate> client_certificate,
                                            OIDCTokenAcquireHandler token_handler,
                                            std::stop_token cancel, int oidc_timeout_ms,
                                            std::optional<std::string> expected_sha256_thumbprint,
                                            AcceptCertificateCallback accept_certificate) {
  // A client logs in once; an earlier connection is not left reading in the background.
  Release();
  user_name_ = user_name;
  const auto start = Clock::now();
  DiagLogExtensions::DiagInfo(logger_, DiagTextId::VorlenClient_Log_AttemptingToConnectTo,
                              {endpoint_});
  // Filled in by LoginUnchecked once the endpoint is resolved; it stays empty when the attempt
  // ends before that.
  std::string label;
  AnyResult result;
  // Logs the cause and reduces it to the Exception code. The lambda captures `label` by reference,
  // so it sees the address that LoginUnchecked stored in the meantime.
  auto exception = [&](std::string_view what) {
    if (logger_ != nullptr) {
      logger_->Error(
          LogManager::AotLog::Format("Exception while connecting to {0}\n{1}", {label, what}));
    }
    return std::make_shared<VorlenResult>(ResultCode::Exception);
  };
  // A login can end in four ways: with a result of its own, with an error status, with a
  // system_error, or with another exception. The system_error handler has to stand first because
  // that type derives from std::exception, whose handler would otherwise take it and answer
  // Exception instead of ConnectionRefused.
  try {
    Result<AnyResult> outcome = LoginUnchecked(
        LoginArgs{user_name, key, server_must_be_trusted, std::move(client_certificate),
                  token_handler, cancel, oidc_timeout_ms, std::move(expected_sha256_thumbprint),
                  accept_certificate},
        &label);
    result = outcome.ok() ? std::move(outcome).value() : exception(outcome.status().message());
  } catch (const std::system_error&) {
    result = std::make_shared<VorlenResult>(ResultCode::ConnectionRefused);
  } catch (const std::exception& e) {
    result = exception(e.what());
  }
  LogIt(DiagTextId::VorlenClient_Log_Command_Login, *result, ElapsedMs(start), {user_name});
  // Any failure, a refused key included, drops the cached host addresses, so that a stale one is
  // not used for the next attempt. logged_in_ is still false from the Release at the start.
  if (!result->IsOk()) {
    Utils::InvalidateHostnameIPCache();
    return result;
  }
  // Set last, so IsConnectionOpened does not report a connection whose user the server has not yet
  // accepted.
  logged_in_ = true;
  return result;
}

// Resolves the endpoint, connects, and hands over to Authenticate. Outcomes with a code of their
// own come back as results; an error status is left to Login, which logs it and answers Exception.
Result<VorlenClient::AnyResult> VorlenClient::LoginUnchecked(LoginArgs args,
                                                             std::string* connect_label) {
  const AcceptCertificateCallback& accept = args.accept;
  // A reference into `args`, so the thumbprint learned on the first connection becomes the pin for
  // the second.
  std::optional<std::string>& expected_thumbprint = args.expected_thumbprint;
  std::string address;
  int port = -1;
  const Status resolved = Utils::ResolveEndpointToIPAddress(endpoint_, &address, &port);
  if (!resolved.ok()) {
    // Keeps the resolver's own code, so the caller can tell a bad endpoint from a refused
    // connection. Msg stays unset when the resolver gave no text.
    auto r = std::make_shared<VorlenResult>(resolved.code());
    if (!resolved.message().empty()) r->Msg = resolved.message();
    return AnyResult(r);
  }
  *connect_label = "ssl:" + address + ":" + std::to_string(port);

  // Trust on first use: fetch the certificate on a connection of its own (nothing is sent on
  // it), show its thumbprint to the caller, and pin it for the real connection.
  bool first_use = IsBlankText(expected_thumbprint) && accept != nullptr;
  // Runs once or twice. With a pin, or without an accept callback, first_use is false and the
  // first successful connection leaves the loop. Without a pin but with a callback, the first pass
  // only reads the certificate; once it is accepted, first_use turns false, the thumbprint is
  // stored, and the second pass connects with `pinned` true and breaks.
  for (;;) {
    auto connection = TcpConnection::Create(logger_, TcpConnectionFrameLimits::ServerClient,
                                            TcpConnectionTimeouts::Default);
    // Stored before the set-up, so an attempt that fails leaves its connection in the member,
    // where IsConnectionFaulted can still ask it. The next Login or Release clears it.
    connection_ = connection;
    // The reading thread calls it; the logger lives as long as the process, the client may not.
    connection->set_OnPingReceived([log = logger_](TcpConnection& c) { LogPing(log, c); });
    // Only the pass that fetches the certificate takes whatever the server presents. The acceptor
    // belongs to that one connection object, so it does not carry over to the real one.
    if (first_use)
      connection->set_ServerCertificateAcceptor([](const Certificate&) { return true; });
    // A blank thumbprint must not be passed on as a pin, so it is replaced by nullopt in the call
    // below.
    const bool pinned = !first_use && !IsBlankText(expected_thumbprint);
    // The client certificate is withheld on the first pass: the server has not been accepted yet,
    // and that connection is closed without a request.
    if (!connection->SetUpAsClientSide(address, port, first_use ? nullptr : args.client_certificate,
                                       args.server_must_be_trusted,
                                       pinned ? expected_thumbprint : std::nullopt, std::nullopt,
                                       args.cancel)) {
      // Asked before the general cases, because here the connection can say what did not match,
      // and that text goes to the caller along with the code.
      if (auto mismatch = connection->ServerCertificateValidationMessage()) {
        return AnyResult(
            std::make_shared<VorlenResult>(ResultCode::InvalidServerCertificate, *mismatch));
      }
      // Neither pinned, trusted nor accepted: the connection refused the server's certificate.
      if (!pinned && !args.server_must_be_trusted && !first_use &&
          connection->ServerCertificateValidationFailed()) {
        return AnyResult(std::make_shared<VorlenResult>(ResultCode::InvalidServerCertificate));
      }
      // The user can act only on the cause: which endpoint, and refused, timed out or broken.
      return AnyResult(std::make_shared<VorlenResult>(
          ResultCode::Failed, "Cannot connect to " + endpoint_ + ": " +
                                  connection->FaultReason().value_or("no answer")));
    }
    // The real connection is up at this point and stays in connection_ for Authenticate.
    if (!first_use) break;
    std::optional<std::string> thumbprint =
        Utils::GetSha256ThumbprintFromCertificate(connection->PeerCertificate().get());
    // Closed before the callback is asked, so no connection is left open while it decides, however
    // long that takes.
    connection->Close();
    connection_.reset();
    // A blank thumbprint has to end the login here: stored as the expected one, it would count as
    // no pin on the second pass. A refusal gives the same code, and in both cases connection_ is
    // already empty.
    if (IsBlankText(thumbprint) || !accept(*thumbprint)) {
      return AnyResult(std::make_shared<VorlenResult>(ResultCode::InvalidServerCertificate));
    }
    first_use = false;
    expected_thumbprint = std::move(thumbprint);
  }
  return Authenticate(args);
}

// Two exchanges on the connection that LoginUnchecked opened: Auth is answered by a challenge, and
// the response to it by the final result. A reply that is no result gives the shared Failed
// object; an encryption or decryption error goes up as a status.
Result<VorlenClient::AnyResult> VorlenClient::Authenticate(const LoginArgs& args) {
  const std::string& user_name = args.user_name;
  const VorlenKey& key = args.key;
  Auth auth;
  auth.User = user_name;
  auth.Token = "Token";  // a fixed word; the server does not read it
  auth.ClientVersion = Version::Current();
  std::shared_ptr<LoginResult> login = ConvertResult<LoginResult>(Send(auth));
  if (login == nullptr) return failed_result_;
  // A refusal at this stage is returned with the server's own code and message, and no response is
  // sent.
  if (!login->IsOk()) return AnyResult(login);

  std::optional<LogInChallengeResponseRequest> response;
  // The password challenge takes precedence if the server offers both kinds. If it offers neither,
  // or a password challenge without its text, `response` stays empty and the login ends as Failed.
  if (login->PW) {
    // A wrong key normally decrypts to the empty text: the response is still sent and the
    // server refuses it.
    std::optional<std::string> text;
    if (login->PW->Challenge) {
      VSCM_ASSIGN_OR_RETURN(text, Crypto::DecryptString(*login->PW->Challenge, &key));
    }
    if (text) {
      // The user name is bound into the answer: a challenge that decrypts to "abc" for user "ann"
      // is sent back as the encryption of "abc-ann". An empty text still gives "-ann".
      VSCM_ASSIGN_OR_RETURN(std::string encrypted,
                            Crypto::EncryptString(*text + "-" + user_name, key));
      // The second argument carries the session refresh response, which exists only for an OIDC
      // login.
      response.emplace(std::move(encrypted), std::nullopt);
    }
  } else if (login->OIDC) {
    VSCM_ASSIGN_OR_RETURN(auto answer, AnswerOidcChallenge(*login->OIDC, args));
    // The variant holds either a response still to be sent or a finished result, for instance a
    // cancelled sign-in, which ends the login without another exchange.
    if (auto* ended = std::get_if<AnyResult>(&answer)) return *ended;
    response = std::move(std::get<LogInChallengeResponseRequest>(answer));
  }
  if (!response) return failed_result_;

  auto done = ConvertResult<LogInChallengeResponseResult>(Send(*response));
  if (done == nullptr) return failed_result_;
  // Only an accepted login stores its session key, so a refused one cannot occupy the file that
  // SaveSessionKey writes just once.
  if (done->IsOk()) SaveSessionKey(*done);
  return AnyResult(done);
}

namespace {

// Carries a message key and its arguments instead of finished text, so the wording is left to
// whoever shows the result.
std::shared_ptr<VorlenResult> KeyedResult(ResultCode code, std::string key,
                                          std::vector<std::string> args = {}) {
  auto r = std::make_shared<VorlenResult>(code);
  r->MsgKey = std::move(key);
  r->MsgArgs = VorlenResult::ToMsgArgs(std::move(args));
  return r;
}

// Cancels `source` after `timeout` unless destroyed first.
class CancelAfter {
 public:
  // The thread holds a reference to `source`, so the source has to outlive this object. Destroying
  // the object requests the stop, which wakes the wait at once, and then joins; after that no late
  // cancel can arrive.
  CancelAfter(CancellationSource& source, std::chrono::milliseconds timeout)
      : timer_([&source, timeout](std::stop_token stop) {
          // The mutex and the condition variable are local because nobody notifies them; they
          // exist only to give the timed wait something that a stop request can interrupt.
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          // The predicate is constantly false, so a spurious wakeup goes back to waiting and only
          // the timeout or the stop ends the wait.
          cv.wait_for(lock, stop, timeout, [] { return false; });
          // The wait's return value would be false either way, so the stop token is what tells
          // "destroyed first" from "time is up".
          if (!stop.stop_requested()) source.Cancel();
        }) {}

 private:
  std::jthread timer_;  // stopped and joined by its destructor
};

}  // namespace

// Answers the request to send to the server, or a finished result that ends the login. It first
// tries to prove an earlier session with the stored key, then always asks the token handler for a
// token. A status comes back only when encrypting or decrypting the refresh texts fails.
Result<std::variant<LogInChallengeResponseRequest, VorlenClient::AnyResult>>
VorlenClient::AnswerOidcChallenge(const LoginResult::OIDCChallenge& challenge,
                                  const LoginArgs& args) {
  using Answer = std::variant<LogInChallengeResponseRequest, AnyResult>;
  if (args.token_handler == nullptr) {
    return Answer(
        AnyResult(KeyedResult(ResultCode::NotImplemented, "OIDC_TokenHandlerNotConfigured")));
  }
  // A stored session key proves the session without a new sign-in at the identity provider.
  std::optional<std::string> refresh_response;
  // Each step in this block is optional. With no usable session id, no file, no readable key or no
  // refresh challenge, refresh_response stays empty and the login goes on with the token alone.
  if (auto file = SessionKeyFile(challenge.SessionId)) {
    std::error_code ec;
    auto machine_key = Crypto::GenerateVorlenKey(Utils::GetMachineName());
    if (machine_key && std::filesystem::exists(*file, ec)) {
      auto session_key = Utils::LoadAndDeserializeFromFile<VorlenKey>(
          *file, &*machine_key, /*fallback=*/false, DamagedFilePolicy::kKeep);
      if (session_key && challenge.SessionRefreshChallenge) {
        VSCM_ASSIGN_OR_RETURN(
            std::optional<std::string> text,
            Crypto::DecryptString(*challenge.SessionRefreshChallenge, &*session_key));
        // An empty text is what a key that does not fit normally decrypts to. Unlike the password
        // branch in Authenticate, nothing is built from it: the refresh response is left out and
        // the token has to suffice.
        if (text && !text->empty()) {
          // The same "text-user" form as the password answer, encrypted with the session key
          // instead of the user's key.
          VSCM_ASSIGN_OR_RETURN(refresh_response,
                                Crypto::EncryptString(*text + "-" + args.user_name, *session_key));
        }
      }
    }
  }

  // The caller's stop and the timeout both cancel the one token the handler sees.
  CancellationSource source;
  std::optional<OIDCTokenResult> token;
  std::optional<std::string> failure;
  {
    // If the caller had already requested the stop, the callback runs right here and the handler
    // starts with a cancelled token. This object and the timer live in the inner block, so both
    // are gone before the source is examined below and its state can no longer change.
    std::stop_callback forward(args.cancel, [&source] { source.Cancel(); });
    std::optional<CancelAfter> timeout;
    // Zero or a negative value means no time limit; then only the caller's own stop can cancel the
    // handler. With 5000 the token is cancelled after five seconds.
    if (args.oidc_timeout_ms > 0) {
      timeout.emplace(source, std::chrono::milliseconds(args.oidc_timeout_ms));
    }
    OIDCTokenAcquireContext context;
    // Lets the handler know that the answer will also carry proof from a stored session key.
    context.SessionRefreshResponsePrepared = refresh_response.has_value();
    // The handler may report failure by status or by exception; both end in `failure`, so exactly
    // one of `token` and `failure` is set after a std::exception or a normal return.
    try {
      Result<OIDCTokenResult> acquired = args.token_handler(challenge, context, source.Token());
      if (acquired.ok()) {
        token = std::move(acquired).value();
      } else {
        failure = acquired.status().message();
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  // Tested first, because a cancelled handler usually also reports an error, and the caller should
  // learn of the cancel or timeout instead. A token that arrived just as the cancel struck is
  // dropped as well.
  if (source.IsCancellationRequested()) {
    return Answer(AnyResult(KeyedResult(ResultCode::Timeout, "OIDC_LoginCancelledOrTimedOut")));
  }
  if (failure) {
    return Answer(AnyResult(
        KeyedResult(ResultCode::Failed, "OIDC_LoginFailedWithReason", {std::move(*failure)})));
  }
  if (!token || !token->HasSucceeded()) {
    std::string message = "Failed to acquire SSO token.";
    // The handler's own error text replaces the general one, unless it is blank, which would leave
    // the user without any explanation.
    if (token && !IsBlankText(token->Error)) message = *token->Error;
    return Answer(AnyResult(
        std::make_shared<VorlenResult>(ResultCode::InvalidCredentials, std::move(message))));
  }
  // The refresh response goes along whenever one was built; otherwise that argument is empty and
  // the ID token stands alone.
  return Answer(LogInChallengeResponseRequest(token->IdToken, std::move(refresh_response)));
}

// --- Operations --------------------------------------------------------------------------------

namespace {
using Op = VorlenClient::Operation;
using NoReply = VorlenClient::NoReply;
using NoConnection = VorlenClient::NoConnection;
using OnError = VorlenClient::OnError;
using D = DiagTextId;

// The defaults answer Timeout for an unusable reply and do not test for a connection, so without
// one the operation ends with the on_error code, here Failed.
constexpr Op Typed(D log, NoReply no_reply = NoReply::kTimeout,
                   NoConnection no_connection = NoConnection::kNotTested,
                   OnError on_error = OnError::kFailed) {
  return Op{log, no_reply, no_connection, on_error};
}
// Administration requests whose answer is any result: no reply is the shared Failed result.
constexpr Op Admin(D log, NoConnection no_connection = NoConnection::kNotTested) {
  // With the default NoConnection a client that has not connected gets Exception. CreateRepository
  // and DeleteBranch pass kSharedNotLoggedIn to answer UserNotLoggedIn instead.
  return Op{log, NoReply::kSharedFailed, no_connection, OnError::kException};
}
// Repository and stash requests of a logged-in client.
constexpr Op Logged(D log, OnError on_error = OnError::kFailed) {
  // Without a connection a new UserNotLoggedIn result is made. Only the connection is tested, not
  // whether its login was accepted.
  return Op{log, NoReply::kTimeout, NoConnection::kNewNotLoggedIn, on_error};
}
}  // namespace

std::shared_ptr<GetOpenIdConnectConfigurationResult> VorlenClient::GetOpenIdConnectConfiguration() {
  return Run<GetOpenIdConnectConfigurationResult>(
      Typed(D::VorlenClient_Log_Command_GetOpenIdConnectConfiguration),
      GetOpenIdConnectConfigurationRequest(), {});
}

VorlenClient::AnyResult VorlenClient::UpdateOpenIdConnectConfiguration(
    std::optional<OIDCConfiguration> configuration) {
  // RunWith tests this too, but the parameter check below would come before it. Testing here makes
  // a lost connection win over InvalidParameters.
  if (IsConnectionFaulted()) return std::make_shared<VorlenResult>(ResultCode::ConnectionLost);
  // Rejected locally: without a configuration nothing is sent and nothing is logged.
  if (!configuration) return std::make_shared<VorlenResult>(ResultCode::InvalidParameters);
  return Run<VorlenResult>(Typed(D::VorlenClient_Log_Command_UpdateOpenIdConnectConfiguration),
                           UpdateOpenIdConnectConfigurationRequest(std::move(configuration)), {});
}

// An unusable reply gives Failed here, where Typed's default would give Timeout.
std::shared_ptr<GetServerInfoResult> VorlenClient::GetServerInfo() {
  return Run<GetServerInfoResult>(
      Typed(D::VorlenClient_Log_Command_GetServerInfo, NoReply::kFailed), GetServerInfoRequest(),
      {});
}

std::shared_ptr<GetRepositoryInfoResult> VorlenClient::GetRepositoryInfo(Text repositoryName) {
  // Taken in a statement of its own because the request below moves the name out. The arguments of
  // one call are evaluated in no fixed order, so reading the name inside that call could find it
  // already moved. The other operations follow the same pattern.
  const FormatArg repo = Arg(repositoryName);
  return Run<GetRepositoryInfoResult>(Typed(D::VorlenClient_Log_Command_GetRepositoryInfo),
                                      GetRepositoryInfoRequest(std::move(repositoryName)), {repo});
}

std::shared_ptr<GetRepositoryBranchInfoResult> VorlenClient::GetRepositoryBranchInfo(
    Text repositoryName, Text branchName) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  return Run<GetRepositoryBranchInfoResult>(
      Typed(D::VorlenClient_Log_Command_GetRepositoryBranchInfo),
      GetRepositoryBranchInfoRequest(std::move(repositoryName), std::move(branchName)),
      {repo, branch});
}

VorlenClient::AnyResult VorlenClient::CreateUserGroup(Text userGroupName) {
  const FormatArg group = Arg(userGroupName);
  return Run<VorlenResult>(Admin(D::VorlenClient_Log_Command_CreateUserGroup),
                           CreateUserGroupRequest(std::move(userGroupName)), {group});
}

std::shared_ptr<GetUserDatabaseResult> VorlenClient::GetUserDatabase() {
  return Run<GetUserDatabaseResult>(Typed(D::VorlenClient_Log_Command_GetUserDatabase),
                                    GetUserDatabaseRequest(), {});
}

// Only the user and group names become log arguments; the password and the certificate thumbprint
// go into the request alone and should stay out of that list.
VorlenClient::AnyResult VorlenClient::CreateUser(Text userName, Text loginName, Text authMethod,
                                                 Text password, bool requiresCertificate,
                                                 Text certificateThumbprint, Text groupName,
                                                 std::optional<std::vector<std::string>> groups) {
  const FormatArg user = Arg(userName), group = Arg(groupName);
  return Run<VorlenResult>(
      Admin(D::VorlenClient_Log_Command_CreateUser),
      CreateUserRequest(std::move(userName), std::move(loginName), std::move(authMethod),
                        std::move(password), requiresCertificate, std::move(certificateThumbprint),
                        std::move(groupName), std::move(groups)),
      {user, group});
}

// A failure leaves no log line, so the caller has only the result's code to go by.
std::shared_ptr<AllocateServerIdResult> VorlenClient::AllocateServerId() {
  return Run<AllocateServerIdResult>(
      Typed(D::None, NoReply::kTimeout, NoConnection::kNewNotLoggedIn), AllocateServerIdRequest(),
      {});
}

// Writes its own log lines, for success as well as failure, and therefore runs with
// DiagTextId::None so that LogIt does not add a second one. Several bools stand side by side in
// the request's arguments, so a swapped pair would still compile.
VorlenClient::AnyResult VorlenClient::EditUser(
    Text userName, bool updateLoginName, Text loginName, bool updateAuthMethod, Text authMethod,
    bool updatePassword, Text password, bool updateRequireCertificate,
    bool updateCertificateThumbprint, bool requireCertificate, Text certificateThumbprint) {
  // Returns before the logging below. RunWith would give the same code, but without setting `ms`,
  // and a line with 0 ms would follow.
  if (IsConnectionFaulted()) return std::make_shared<VorlenResult>(ResultCode::ConnectionLost);
  // A copy that outlives the move into the request; a missing name is logged as an empty one.
  const std::string user = userName.value_or("");
  int64_t ms = 0;
  AnyResult result = Run<VorlenResult>(
      Admin(D::None),
      EditUserRequest(std::move(userName), updateLoginName, std::move(loginName), updateAuthMethod,
                      std::move(authMethod), updatePassword, std::move(password),
                      updateRequireCertificate, updateCertificateThumbprint, requireCertificate,
                      std::move(certificateThumbprint)),
      {}, &ms);
  if (logger_ != nullptr) {
    if (result->IsOk()) {
      logger_->Info(LogManager::AotLog::Format("EditUser {0} ({1} ms)", {user, ms}));
    } else {
      logger_->Error(LogManager::AotLog::Format("EditUser failed for {0} ({1} ms): {2}",
                                                {user, ms, FormatArg(result->Code)}));
    }
  }
  return result;
}

VorlenClient::AnyResult VorlenClient::DeleteUser(Text userName) {
  const FormatArg user = Arg(userName);
  return Run<VorlenResult>(Admin(D::VorlenClient_Log_Command_DeleteUser),
                           DeleteUserRequest(std::move(userName)), {user});
}

// `remove` travels in the request but not in the log arguments, so a failed removal and a failed
// assignment give the same kind of line.
VorlenClient::AnyResult VorlenClient::AssignUserToGroup(Text userName, Text groupName,
                                                        bool remove) {
  const FormatArg user = Arg(userName), group = Arg(groupName);
  return Run<VorlenResult>(
      Admin(D::VorlenClient_Log_Command_AssignUserToGroup),
      AssignUserToGroupRequest(std::move(userName), std::move(groupName), remove), {user, group});
}

// Only the endpoint is logged; the key is passed to the request and nowhere else.
std::shared_ptr<RegisterFSResult> VorlenClient::RegisterFS(Text endpoint,
                                                           std::optional<VorlenKey> key) {
  const FormatArg at = Arg(endpoint);
  return Run<RegisterFSResult>(Typed(D::VorlenClient_Log_Command_RegisterFS),
                               RegisterFSRequest(std::move(endpoint), std::move(key)), {at});
}

// Answers Failed for an unusable reply and UserNotLoggedIn without a connection. GetFSDatabase
// uses the same combination.
std::shared_ptr<GetServerBackupDataResult> VorlenClient::GetServerBackupData() {
  return Run<GetServerBackupDataResult>(Typed(D::VorlenClient_Log_Command_GetServerBackupData,
                                              NoReply::kFailed, NoConnection::kNewNotLoggedIn),
                                        GetServerBackupDataRequest(), {});
}

// The not-logged-in and the no-reply result are the shared objects here, whereas an exception
// gives a new result with the code Exception.
VorlenClient::AnyResult VorlenClient::CreateRepository(Text repositoryName) {
  const FormatArg repo = Arg(repositoryName);
  return Run<VorlenResult>(
      Admin(D::VorlenClient_Log_Command_CreateRepository, NoConnection::kSharedNotLoggedIn),
      CreateRepositoryRequest(std::move(repositoryName)), {repo});
}

VorlenClient::AnyResult VorlenClient::DeleteBranch(Text repositoryName, Text branchName) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  return Run<VorlenResult>(
      Admin(D::VorlenClient_Log_Command_DeleteBranch, NoConnection::kSharedNotLoggedIn),
      DeleteRepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
      {repo, branch});
}

std::shared_ptr<GetFSDatabaseResult> VorlenClient::GetFSDatabase() {
  return Run<GetFSDatabaseResult>(Typed(D::VorlenClient_Log_Command_GetFSDatabase, NoReply::kFailed,
                                        NoConnection::kNewNotLoggedIn),
                                  GetFSDatabaseRequest(), {});
}

std::shared_ptr<FileOpResult> VorlenClient::FileOp(Text repositoryName, Text branchName,
                                                   FileOperationList fileOperations) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  // The operations go with the request once it is written: a mark of many files does not
  // hold them beside the answer that lists them again.
  auto result = Run<FileOpResult>(
      Logged(D::VorlenClient_Log_Command_FileOp),
      std::unique_ptr<Record>(std::make_unique<FileOpRequest>(
          std::move(repositoryName), std::move(branchName), std::move(fileOperations.FileOps))),
      {repo, branch});
  // The result may be dereferenced at once because Run does not answer null. This adds the single
  // files to the operation's line, which shows only the overall result.
  LogFileOperationErrors(*result, result->Errors);
  return result;
}

// Runs silently: a failure shows only in the returned code, and an exception is told apart as
// Exception instead of Failed.
VorlenClient::AnyResult VorlenClient::EditStash(Text guid, Text description,
                                                std::optional<std::vector<int32_t>> owners,
                                                std::optional<std::vector<int32_t>> viewers) {
  return Run<VorlenResult>(Logged(D::None, OnError::kException),
                           EditStashRequest(std::move(guid), std::move(description),
                                            std::move(owners), std::move(viewers)),
                           {});
}

VorlenClient::AnyResult VorlenClient::DeleteChangeListAttachment(Text repositoryName,
                                                                 Text branchName, uint64_t clid,
                                                                 Text key) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  return Run<VorlenResult>(
      Logged(D::VorlenClient_Log_Command_DeleteChangeListAttachmentCL),
      DeleteChangeListAttachmentRequest(std::move(repositoryName), std::move(branchName), clid,
                                        std::move(key)),
      {repo, branch, clid});
}

VorlenClient::AnyResult VorlenClient::DeleteStashAttachment(Text stashGUID, Text key) {
  const FormatArg stash = Arg(stashGUID);
  return Run<VorlenResult>(Logged(D::VorlenClient_Log_Command_DeleteStashAttachment),
                           DeleteStashAttachmentRequest(std::move(stashGUID), std::move(key)),
                           {stash});
}

VorlenClient::AnyResult VorlenClient::DeleteFileOp(Text repositoryName, Text branchName,
                                                   std::optional<std::vector<uint64_t>> opIds) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  return Run<VorlenResult>(
      Logged(D::VorlenClient_Log_Command_DeleteFileOp),
      DeleteFileOpRequest(std::move(repositoryName), std::move(branchName), std::move(opIds)),
      {repo, branch});
}

VorlenClient::AnyResult VorlenClient::DeleteStash(Text stashGUID) {
  const FormatArg stash = Arg(stashGUID);
  return Run<VorlenResult>(Logged(D::VorlenClient_Log_Command_DeleteStash),
                           DeleteStashRequest(std::move(stashGUID)), {stash});
}

VorlenClient::AnyResult VorlenClient::FileTransferContractCompletion(
    Text repositoryName, Text branchName, uint64_t contractId, Text stashId, ResultCode resultCode,
    std::optional<MD5sByUID> md5s) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  // Spelled out because none of the helpers gives this mix: the shared Failed object for an
  // unusable reply, a new UserNotLoggedIn without a connection, and Failed after an exception.
  // StashFileTransferContractCompletion uses the same values.
  return Run<VorlenResult>(
      Op{D::VorlenClient_Log_Command_FileTransferContractCompletion, NoReply::kSharedFailed,
         NoConnection::kNewNotLoggedIn, OnError::kFailed},
      FileTransferContractCompletionRequest(std::move(repositoryName), std::move(branchName),
                                            contractId, std::move(stashId), resultCode,
                                            std::move(md5s)),
      {repo, branch, contractId});
}

std::shared_ptr<RequestPullFilesResult> VorlenClient::RequestPullFiles(
    Text repositoryName, Text branchName, Text fileServerName,
    std::optional<RevisionsByUID> filesAndRevisions) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  // Counted before the move below empties the container. A missing list is logged as 0 but still
  // sent as missing, so the server can tell it from an empty one.
  const size_t files = filesAndRevisions ? filesAndRevisions->size() : 0;
  return Run<RequestPullFilesResult>(
      Logged(D::VorlenClient_Log_Command_RequestPullFilesFiles, OnError::kException),
      RequestPullFilesRequest(std::move(repositoryName), std::move(branchName),
                              std::move(fileServerName), std::move(filesAndRevisions)),
      {repo, branch, files});
}

// Unlike RequestPullFiles it logs nothing, though it gives the same codes for a missing
// connection, an unusable reply and an exception.
std::shared_ptr<RequestPullFilesResult> VorlenClient::RequestPullStashFiles(
    Text stashId, Text stashRevisionId, std::optional<std::vector<uint64_t>> wuids) {
  return Run<RequestPullFilesResult>(
      Logged(D::None, OnError::kException),
      RequestPullStashFilesRequest(std::move(stashId), std::move(stashRevisionId),
                                   std::move(wuids)),
      {});
}

std::shared_ptr<SubmitFileOpsResult> VorlenClient::SubmitFileOperations(
    Text workspace, Text repositoryName, Text branchName, Text description,
    std::optional<std::vector<FileOperationSubmitInfo>> fileOperationsIDs) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  // Read before the list moves into the request; only the number reaches the log, while
  // LogFileOperationErrors names the files that failed.
  const size_t ops = fileOperationsIDs ? fileOperationsIDs->size() : 0;
  auto result = Run<SubmitFileOpsResult>(
      Logged(D::VorlenClient_Log_Command_SubmitFileOperationsOps, OnError::kException),
      SubmitFileOperationsRequest(std::move(workspace), std::move(repositoryName),
                                  std::move(branchName), std::move(description),
                                  std::move(fileOperationsIDs)),
      {repo, branch, ops});
  LogFileOperationErrors(*result, result->Errors);
  return result;
}

// Changes the caller's `stash` on success, so the caller must not treat it as input only.
std::shared_ptr<SubmitFileOpsResult> VorlenClient::SubmitStash(StashChangeList& stash,
                                                               bool replaceExistingStash) {
  auto result = Run<SubmitFileOpsResult>(Logged(D::None, OnError::kException),
                                         SubmitStashRequest(stash, replaceExistingStash), {});
  LogFileOperationErrors(*result, result->Errors);
  // Zero means that the server assigned no id, and the stash keeps the one it had. An AssignedId
  // of 42 replaces it, so later requests can refer to the stored stash. On failure the id is left
  // alone.
  if (result->IsOk() && result->AssignedId != 0) stash.Id = result->AssignedId;
  return result;
}

std::shared_ptr<QuerySubmitProgressResult> VorlenClient::QuerySubmissionProgress(
    Text repositoryName, Text branchName, uint64_t contractId) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  return Run<QuerySubmitProgressResult>(
      Logged(D::VorlenClient_Log_Command_QuerySubmissionProgressContractId, OnError::kException),
      QuerySubmitProgressRequest(std::move(repositoryName), std::move(branchName), contractId),
      {repo, branch, contractId});
}

// The contract id alone identifies the submission, so there is no repository or branch to send or
// to log.
std::shared_ptr<QuerySubmitProgressResult> VorlenClient::QueryStashSubmissionProgress(
    uint64_t contractId) {
  return Run<QuerySubmitProgressResult>(
      Logged(D::VorlenClient_Log_Command_QueryStashSubmissionProgressContractId,
             OnError::kException),
      QuerySubmitStashProgressRequest(contractId), {contractId});
}

std::shared_ptr<RequestChangeListsResult> VorlenClient::RequestChangeLists(Text repositoryName,
                                                                           Text branchName,
                                                                           uint64_t startCLID) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  return Run<RequestChangeListsResult>(
      Logged(D::VorlenClient_Log_Command_RequestChangeListsCL),
      RequestChangeListsRequest(std::move(repositoryName), std::move(branchName), startCLID),
      {repo, branch, startCLID});
}

// The request stays the caller's: it is forwarded as a const reference, which selects the Send
// overload that does not take ownership. Failures are not logged.
std::shared_ptr<RefreshWorkspaceResult> VorlenClient::RefreshWorkspace(
    const RefreshWorkspaceRequest& request) {
  return Run<RefreshWorkspaceResult>(Logged(D::None), request, {});
}

std::shared_ptr<RequestChangeListAttachmentsResult> VorlenClient::RequestChangeListAttachments(
    Text repositoryName, Text branchName, std::optional<std::vector<uint64_t>> clids) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  const size_t count = clids ? clids->size() : 0;
  return Run<RequestChangeListAttachmentsResult>(
      Logged(D::VorlenClient_Log_Command_RequestChangeListAttachmentsCLs),
      RequestChangeListAttachmentsRequest(std::move(repositoryName), std::move(branchName),
                                          std::move(clids)),
      {repo, branch, count});
}

// Sends only the description of the attachment. `size` is announced to the server, while the
// content itself does not pass through this call. SubmitStashAttachment works the same way.
std::shared_ptr<SubmitChangeListAttachmentResult> VorlenClient::SubmitChangeListAttachment(
    Text repositoryName, Text branchName, uint64_t clid, Text key, Text originalFilename,
    int64_t size) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  return Run<SubmitChangeListAttachmentResult>(
      Logged(D::VorlenClient_Log_Command_SubmitChangeListAttachmentCL),
      SubmitChangeListAttachmentRequest(std::move(repositoryName), std::move(branchName), clid,
                                        std::move(key), std::move(originalFilename), size),
      {repo, branch, clid});
}

// Answers the same result type as RequestPullFiles and the two stash pull requests, so a caller
// can handle all four answers with the same code.
std::shared_ptr<RequestPullFilesResult> VorlenClient::RequestPullChangeListAttachment(
    Text repositoryName, Text branchName, uint64_t clid, Text key) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  return Run<RequestPullFilesResult>(
      Logged(D::VorlenClient_Log_Command_RequestPullChangeListAttachmentCL),
      RequestPullChangeListAttachmentRequest(std::move(repositoryName), std::move(branchName), clid,
                                             std::move(key)),
      {repo, branch, clid});
}

std::shared_ptr<RequestStashAttachmentsResult> VorlenClient::RequestStashAttachments(
    Text stashGUID) {
  const FormatArg stash = Arg(stashGUID);
  return Run<RequestStashAttachmentsResult>(
      Logged(D::VorlenClient_Log_Command_RequestStashAttachments),
      RequestStashAttachmentsRequest(std::move(stashGUID)), {stash});
}

std::shared_ptr<SubmitStashAttachmentResult> VorlenClient::SubmitStashAttachment(
    Text stashGUID, Text key, Text originalFilename, int64_t size) {
  const FormatArg stash = Arg(stashGUID);
  return Run<SubmitStashAttachmentResult>(
      Logged(D::VorlenClient_Log_Command_SubmitStashAttachment),
      SubmitStashAttachmentRequest(std::move(stashGUID), std::move(key),
                                   std::move(originalFilename), size),
      {stash});
}

std::shared_ptr<RequestPullFilesResult> VorlenClient::RequestPullStashAttachment(Text stashGUID,
                                                                                 Text key) {
  const FormatArg stash = Arg(stashGUID);
  return Run<RequestPullFilesResult>(
      Logged(D::VorlenClient_Log_Command_RequestPullStashAttachment),
      RequestPullStashAttachmentRequest(std::move(stashGUID), std::move(key)), {stash});
}

// Uses a conversion of its own instead of ConvertResult, which would turn a plain Ok reply into an
// Ok result with default fields that could pass for a real answer. Here such a reply gives
// Timeout.
std::shared_ptr<QueryFileOpsChangedResult> VorlenClient::QueryFileOpsChanged(Text repositoryName,
                                                                             Text branchName,
                                                                             uint64_t timeStamp) {
  using R = QueryFileOpsChangedResult;
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  // A failure keeps only its code; an Ok reply of another type counts as no answer.
  auto convert = [](std::unique_ptr<Record> reply) -> std::shared_ptr<R> {
    auto any = Downcast<VorlenResult>(reply);
    if (any == nullptr) return nullptr;
    // Applies to a failed reply of type R as well: a new result is built from its code, and its
    // message and other fields are dropped.
    if (!any->IsOk()) return std::make_shared<R>(any->Code);
    // Downcast works on a unique_ptr<Record>, so the reply goes back to the base pointer before
    // the second, narrower attempt.
    std::unique_ptr<Record> record = std::move(any);
    if (auto typed = Downcast<R>(record)) return typed;
    return std::make_shared<R>(ResultCode::Timeout);
  };
  return RunWith<R>(
      Logged(D::VorlenClient_Log_Command_QueryFileOpsChanged),
      QueryFileOpsChangedRequest(std::move(repositoryName), std::move(branchName), timeStamp),
      {repo, branch}, nullptr, convert);
}

std::shared_ptr<RequestFileOpsResult> VorlenClient::RequestFileOps(
    Text repositoryName, Text branchName, std::optional<std::vector<uint64_t>> knownIds) {
  const FormatArg repo = Arg(repositoryName), branch = Arg(branchName);
  return Run<RequestFileOpsResult>(
      Logged(D::VorlenClient_Log_Command_RequestFileOps),
      RequestFileOpsRequest(std::move(repositoryName), std::move(branchName), std::move(knownIds)),
      {repo, branch});
}

// Uses the ordinary conversion, unlike QueryFileOpsChanged: a plain Ok reply comes back as an Ok
// QueryStashChangedResult that carries no data from the server.
std::shared_ptr<QueryStashChangedResult> VorlenClient::QueryStashChanged(uint64_t timeStamp) {
  return Run<QueryStashChangedResult>(Logged(D::VorlenClient_Log_Command_QueryStashChanged),
                                      QueryStashChangedRequest(timeStamp), {});
}

std::shared_ptr<QueryStashResult> VorlenClient::QueryStash(
    std::optional<std::vector<std::string>> stashGUIDs) {
  return Run<QueryStashResult>(Logged(D::VorlenClient_Log_Command_QueryStash),
                               QueryStashRequest(std::move(stashGUIDs)), {});
}

VorlenClient::AnyResult VorlenClient::StashFileTransferContractCompletion(
    uint64_t contractId, Text stashId, ResultCode resultCode, std::optional<MD5sByUID> md5s) {
  return Run<VorlenResult>(
      Op{D::VorlenClient_Log_Command_StashFileTransferContractCompletion, NoReply::kSharedFailed,
         NoConnection::kNewNotLoggedIn, OnError::kFailed},
      StashFileTransferContractCompletionRequest(contractId, std::move(stashId), resultCode,
                                                 std::move(md5s)),
      {contractId});
}

VorlenClient::AnyResult VorlenClient::UploadRepositoryMap(
    std::optional<RepositoryMap> repositoryMap, bool overwrite) {
  // The name is read before the map moves into the request. A missing map gives an empty log
  // argument and is still sent; it is not rejected locally as a missing OIDC configuration is.
  const FormatArg name = repositoryMap ? Arg(repositoryMap->Name) : FormatArg();
  return Run<VorlenResult>(Logged(D::VorlenClient_Log_Command_UploadRepositoryMap),
                           UploadRepositoryMapRequest(std::move(repositoryMap), overwrite), {name});
}

}  // namespace vscm
