// TcpConnection: one TCP connection wrapped in TLS, client or server side, over which two
// processes exchange frames: typed command records in a JSON envelope, raw file blocks, the
// first-command authentication and Ping. It reads continuously on the transport's I/O threads,
// hands every whole frame to its owner's handlers, and turns every failure into a terminated,
// faulted state with a reason text that the owner reads before closing it.
//
// Connections are shared: the I/O threads keep one alive while an operation on it is
// outstanding, so owners hold it through std::shared_ptr and call Close() when done.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "foundation/crypto/certificate.h"
#include "foundation/json/record.h"
#include "foundation/json/record_contract.h"
#include "foundation/net/auth.h"
#include "foundation/net/tcp_connection_frame_limits.h"
#include "foundation/text/composite_format.h"
#include "foundation/text/log_manager.h"
#include "foundation/text/text_id.h"
#include "foundation/threading/mutex.h"
#include "foundation/values/result.h"

namespace vscm {

namespace transport_internal {
struct Io;          // the socket, the TLS session and the send queue; internal/connection_io.h
struct OutFrame;    // one queued frame; internal/connection_io.h
struct TlsContext;  // a TLS context shared by the connections of a listener
}  // namespace transport_internal

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  // The envelope of a command frame: the record's type name and its own JSON text.
  struct ObjectWrapper {
    std::optional<std::string> ObjectType;  // "<full name>, <component>"
    std::optional<std::string> ObjectJson;
    // Both members present; an empty string counts as present.
    bool IsValid() const { return ObjectType.has_value() && ObjectJson.has_value(); }
    VSCM_NESTED_RECORD(ObjectWrapper);
  };

  // Decides the first command of a server-side connection (ReceivedAuth() holds it).
  using AuthenticateHandler = std::function<bool(TcpConnection&)>;
  // Every command after authentication except Ping; ownership of the record passes.
  using CommandHandler = std::function<void(TcpConnection&, std::unique_ptr<Record>)>;
  using PingHandler = std::function<void(TcpConnection&)>;
  // The payload of a raw frame; valid during the call only.
  using RawDataHandler = std::function<void(TcpConnection&, std::span<const uint8_t>)>;
  // A raw frame read straight into a buffer of the owner's: the buffer, holding exactly the
  // frame, passes to the handler.
  using RawBufferHandler = std::function<void(TcpConnection&, Bytes)>;
  // The buffer the next raw frame is read into (resized to the frame; empty is fine).
  using RawBufferSource = std::function<Bytes()>;
  // Client side, neither pinned nor required to be trusted: may the server's certificate be
  // used? Without one such a connection fails closed.
  using ServerCertificateAcceptor = std::function<bool(const Certificate&)>;

  // `logger` may be null (the connection then logs nothing); it must outlive the connection.
  static std::shared_ptr<TcpConnection> Create(const LogManager::AotLog* logger,
                                               const TcpConnectionFrameLimits& frame_limits,
                                               const TcpConnectionTimeouts& timeouts);
  // Use Create; the key keeps every connection in a shared_ptr.
  struct CreateKey {
   private:
    CreateKey() = default;
    friend class TcpConnection;
  };
  TcpConnection(CreateKey, const LogManager::AotLog* logger, const TcpConnectionFrameLimits& limits,
                const TcpConnectionTimeouts& timeouts);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Connects to `address` (an IP address or a host name), runs the TLS client handshake and
  // starts reading. Without `client_certificate` a fresh self-signed one is presented. With
  // `must_provide_trusted` the server's chain must reach a trusted root and name the address.
  // False after faulting and closing the connection.
  bool SetUpAsClientSide(std::string_view address, int port,
                         std::shared_ptr<const Certificate> client_certificate,
                         bool must_provide_trusted,
                         std::optional<std::string> expected_sha256_thumbprint,
                         std::optional<std::string> expected_sha1_thumbprint,
                         std::stop_token cancel = {});
  // Takes an accepted socket (a native descriptor, owned from now on) and starts the TLS server
  // handshake in the background.
  bool SetUpAsServerSide(int accepted_socket, std::shared_ptr<const Certificate> certificate);
  // The same with a server TLS context that the listener made once for all its connections.
  bool SetUpAsServerSide(int accepted_socket,
                         std::shared_ptr<const transport_internal::TlsContext> context);

  // Sends never wait on an I/O thread (in a handler): the frame is queued on its connection and
  // written as the peer takes it. Any other thread waits until its frame has gone to the TLS
  // session, for its own connection only. Frames leave whole and in the order they were sent.
  //
  // One command frame; false without effect when not connected, false after faulting for a
  // record that cannot be written or a write error.
  bool SendCommand(const Record* record);
  bool SendCommand(const Record& record) { return SendCommand(&record); }
  // One command frame that never waits, from any thread, as a send on an I/O thread: written at
  // once as far as the socket takes it, the rest queued and written by the connection's I/O
  // thread as the peer reads. For small answers whose thread must not wait for one peer. False
  // as SendCommand.
  bool PostCommand(const Record& record);
  // One raw frame of `count` bytes from `data`; a count of 0 sends the first four bytes of the
  // buffer, which must then hold at least four. Nothing when not connected.
  void SendRawData(const uint8_t* data, size_t count);
  // Whether a command received while a request waits is that request's reply.
  using ReplyMatcher = std::function<bool(const Record&)>;
  // Sends `record` and waits for its reply: the next command from the peer that `is_reply`
  // accepts (any command when it is empty). Every received byte restarts the silence of
  // `timeout`. While it waits, the calling thread reads the connection itself: frames that
  // arrive meanwhile, a Ping among them, reach their handlers on this thread, and commands that
  // are no reply (events, the peer's own requests) go to the command handler that was set when
  // the request began, which is set again afterwards. An error when the send failed (or when
  // called on an I/O thread, from a handler); an empty record when the peer was silent for the
  // whole timeout, ended the stream or the connection faulted.
  Result<std::unique_ptr<Record>> SendRequest(const Record& record,
                                              std::chrono::milliseconds timeout,
                                              ReplyMatcher is_reply = {});
  // The same for a request the caller gives up: it is freed as soon as its frame is made, so
  // that a large request is not held beside its reply while the reply arrives and is read.
  Result<std::unique_ptr<Record>> SendRequest(std::unique_ptr<Record> record,
                                              std::chrono::milliseconds timeout,
                                              ReplyMatcher is_reply = {});

  void Close();
  // Faults a server-side connection whose set-up deadline has passed; true when it did.
  bool ExpireServerSetupIfTimedOut();

  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  bool Faulted() const { return faulted_.load(std::memory_order_acquire); }
  bool Connected() const { return connected_.load(std::memory_order_acquire); }
  std::optional<std::string> FaultReason() const;
  std::string EndPoint() const;
  int State() const;
  int64_t BytesReceived() const { return bytes_received_.load(std::memory_order_relaxed); }
  // Bytes of the frames handed to the TLS session so far, framing included.
  int64_t BytesSent() const { return bytes_sent_.load(std::memory_order_relaxed); }
  bool ServerCertificateValidationFailed() const { return cert_validation_failed_; }
  std::optional<std::string> ServerCertificateValidationMessage() const;
  // Server side: the first command, stored before AuthenticateConnection is asked.
  const Auth* ReceivedAuth() const { return received_auth_.get(); }
  // The peer's certificate once the TLS session is up; null before.
  std::shared_ptr<const Certificate> PeerCertificate() const;

  // Handler slots; any thread may set them, the reading thread calls them.
  void set_AuthenticateConnection(AuthenticateHandler h);
  void set_OnReceiveCommand(CommandHandler h);
  void set_OnPingReceived(PingHandler h);
  void set_OnReceiveRawData(RawDataHandler h);
  // Instead of OnReceiveRawData: each raw frame is read into a buffer from `source` and handed
  // over whole, so the bytes are never copied out of the reader's storage.
  void set_OnReceiveRawBuffer(RawBufferHandler h, RawBufferSource source);
  void set_ServerCertificateAcceptor(ServerCertificateAcceptor h);
  // Server side: the connection still waits for its first command. Set before the set-up.
  void set_RequiresApplicationAuthentication(bool v) { requires_app_auth_ = v; }
  bool RequiresApplicationAuthentication() const { return requires_app_auth_; }
  void set_EndPoint(std::string end_point);

  // Test hooks: the monotonic clock the set-up deadlines use, in nanoseconds.
  static int64_t MonotonicNow();

 private:
  friend struct transport_internal::Io;

  void SetFaulted(std::string reason);
  void SetFaultedAfterCallbackException(std::string_view handler, std::string_view error);
  bool TryMarkServerSetupFailure();
  // Once the TLS session is up: takes the peer's end point and certificate; gives the
  // certificate's SHA-256 thumbprint for the log, or "null".
  std::string RecordSessionPeer();
  void OnServerTlsHandshakeCompleted(bool ok, const std::string& error);
  bool CompleteApplicationAuthentication();
  static int64_t GetTimeoutDeadlineTimestamp(std::chrono::nanoseconds duration, int64_t base);

  // Reading: one read outstanding; frames are handled in arrival order on the I/O thread that
  // completed the read, and whatever the TLS session already holds is read in the same loop.
  void StartReading();
  // `after_wait`: called by the completed wait on the socket, sent out while the socket had
  // `registration` (Io::registration) in the reactor.
  void ReadAvailable(bool after_wait = false, uint64_t registration = 0);
  // One read from the session and its frames: kMore when there may be more to read now.
  enum class ReadStep { kMore, kWantRead, kWantWrite, kStop };
  ReadStep ReadOnce(bool caller);
  // A SendRequest caller takes reading over from the I/O thread, and gives it back.
  void BeginCallerReading();
  void EndCallerReading();
  bool OnRead(size_t n);
  bool HandleFrameEvent(int event);
  bool HandleCommandFrame();
  // Takes `record` as the waiting request's reply when it is one.
  bool TakeAsReply(std::unique_ptr<Record>& record);
  void ContinueServerHandshake();
  // Sends one frame of up to two parts; false after faulting.
  bool WriteFrame(std::span<const uint8_t> first, std::span<const uint8_t> second, bool wait);
  bool SendCommandFrame(const Record* record, bool wait);
  // A frame EncodeCommandFrame made; false after faulting when it could not be made.
  bool SendEncodedCommand(const Result<std::string>& frame, bool wait);
  // SendRequest's course; `send` sends the request's frame.
  Result<std::unique_ptr<Record>> AwaitReply(const std::function<bool()>& send,
                                             std::chrono::milliseconds timeout,
                                             const ReplyMatcher& is_reply);
  bool SendAndWait(std::span<const uint8_t> first, std::span<const uint8_t> second);
  bool SendWithoutWaiting(std::span<const uint8_t> first, std::span<const uint8_t> second);
  // The writer: whoever holds the writer role writes the queued frames in order. kIdle when the
  // role was given up or handed over (`until`, when set, is done), kWait when the socket must
  // first become ready (`want`), kFault after the connection faulted.
  enum class Drive { kIdle, kWait, kFault };
  Drive WriteQueued(const transport_internal::OutFrame* until, int* want);
  void DriveAsync();
  void AwaitSocketForWriter(int want);
  // The stall and idle checks, on the connection's I/O thread (armed by Io::ArmTimerLocked).
  void OnTimer();

  // Client-side certificate decision (called from the TLS handshake).
  bool ValidateServerCertificate(const Certificate* cert,
                                 std::span<const Certificate> intermediates);
  enum class Level { kInfo, kWarn, kError };
  // A catalogue line through the connection's logger (none: nothing is written).
  void Diag(Level level, DiagTextId id, std::initializer_list<FormatArg> args) const;
  void LogError(std::string_view m) const;

  const LogManager::AotLog* logger_;
  const TcpConnectionFrameLimits limits_;
  const TcpConnectionTimeouts timeouts_;
  const int64_t creation_time_;
  std::unique_ptr<transport_internal::Io> io_;

  std::shared_ptr<const Certificate> local_certificate_;
  std::shared_ptr<const Certificate> peer_certificate_ VSCM_GUARDED_BY(state_mu_);

  // Client-side pins.
  std::optional<std::string> expected_sha256_;
  std::optional<std::string> expected_sha1_;
  bool must_provide_trusted_ = false;
  std::string target_host_;
  std::atomic<bool> cert_validation_failed_{false};
  std::optional<std::string> cert_validation_message_ VSCM_GUARDED_BY(state_mu_);

  std::atomic<bool> requires_app_auth_{false};
  std::unique_ptr<Auth> received_auth_;  // written once by the reader before authentication

  mutable std::mutex handlers_mu_;
  AuthenticateHandler authenticate_;
  CommandHandler on_command_;
  PingHandler on_ping_;
  RawDataHandler on_raw_;
  RawBufferHandler on_raw_buffer_;
  RawBufferSource raw_source_;
  ServerCertificateAcceptor acceptor_;

  std::atomic<int64_t> bytes_received_{0};
  std::atomic<int64_t> bytes_sent_{0};

  mutable Mutex state_mu_;
  int state_ = 0;
  int64_t setup_deadline_ = 0;  // monotonic ns, 0 = none
  std::optional<std::string> fault_reason_;
  std::string end_point_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> faulted_{false};

  // SendRequest's reply: one outstanding request per connection. While it waits, every command
  // is offered to it first (the owner's handler gets what is not the reply).
  std::mutex reply_mu_;
  std::condition_variable reply_cv_;
  std::atomic<bool> reply_waiting_{false};
  std::atomic<bool> reply_signalled_{false};
  const ReplyMatcher* reply_matcher_ = nullptr;  // guarded by reply_mu_
  std::unique_ptr<Record> reply_;                // guarded by reply_mu_
};

}  // namespace vscm
