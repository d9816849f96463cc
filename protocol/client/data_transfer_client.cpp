#include "protocol/client/data_transfer_client.h"

#include <algorithm>
#include <map>
#include <thread>
#include <unordered_map>

#include "foundation/files/file_stream_combiner.h"
#include "foundation/files/file_stream_splitter.h"
#include "foundation/files/file_utils.h"
#include "foundation/net/tcp_connection_frame_limits.h"

namespace vscm {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> g_stall_timeout_ms{DataTransferClient::kStallTimeout.count()};

// A data connection faults a send the file server does not take within the stall timeout.
TcpConnectionTimeouts DataConnectionTimeouts() {
  TcpConnectionTimeouts timeouts = TcpConnectionTimeouts::Default;
  timeouts.Stall = DataTransferClient::StallTimeout();
  return timeouts;
}

bool EndsPush(ResultCode status) {
  return status != ResultCode::Ok && status != ResultCode::FileTransferContinue;
}

// The block of a pull answer and its bytes, each piece named `name(i)` for the i-th file of the
// session (`next`, moved on past each file's last piece); none when it names more than `count`
// files.
std::optional<FileStreamBlock> NameBlock(const PullFileTransferBlockResult& answer, Bytes raw,
                                         size_t count, size_t& next,
                                         const std::function<std::string(size_t)>& name) {
  FileStreamBlock block;
  block.BlockId = answer.BlockId;
  block.LastBlock = answer.EndSession;
  block.DataUsed = static_cast<int64_t>(raw.size());
  block.Data = std::move(raw);
  for (auto s : answer.Segments.value_or(FileStreamSegments())) {
    if (next >= count) return std::nullopt;
    s.F = name(next);
    s.FWR = s.F;
    if (s.I == s.C) ++next;
    block.Segments->push_back(std::move(s));
  }
  return block;
}

}  // namespace

void DataTransferClient::SetStallTimeoutForTesting(std::chrono::milliseconds timeout) {
  g_stall_timeout_ms = timeout.count() > 0 ? timeout.count() : kStallTimeout.count();
}

std::chrono::milliseconds DataTransferClient::StallTimeout() {
  return std::chrono::milliseconds(g_stall_timeout_ms.load());
}

DataTransferClient::DataTransferClient(const std::string& host, int port,
                                       std::shared_ptr<const Certificate> certificate,
                                       const Auth& auth,
                                       std::optional<std::string> file_server_sha256)
    : DataTransferClient(host, port, std::move(certificate), auth, std::move(file_server_sha256),
                         std::nullopt) {}

DataTransferClient::DataTransferClient(const std::string& host, int port,
                                       std::shared_ptr<const Certificate> certificate,
                                       const Auth& auth,
                                       std::optional<std::string> file_server_sha256,
                                       std::optional<std::string> file_server_sha1)
    : DataTransferClient(host, port, std::move(certificate), auth, std::move(file_server_sha256),
                         std::move(file_server_sha1), ConnectOptions()) {}

DataTransferClient::DataTransferClient(const std::string& host, int port,
                                       std::shared_ptr<const Certificate> certificate,
                                       const Auth& auth,
                                       std::optional<std::string> file_server_sha256,
                                       std::optional<std::string> file_server_sha1,
                                       const ConnectOptions& options)
    : connection_(TcpConnection::Create(options.logger, TcpConnectionFrameLimits::FileServerClient,
                                        DataConnectionTimeouts())) {
  connection_->set_OnReceiveCommand([inbox = inbox_](TcpConnection&, std::unique_ptr<Record> r) {
    MutexLock lock(inbox->mu);
    inbox->commands.push_back(std::move(r));
    inbox->cv.notify_all();
  });
  connection_->set_OnReceiveRawBuffer(
      [inbox = inbox_](TcpConnection&, Bytes frame) {
        MutexLock lock(inbox->mu);
        inbox->raws.push_back(std::move(frame));
        inbox->cv.notify_all();
      },
      // Each frame is read straight into a buffer a written block gave back, so a long pull
      // reuses memory already mapped and never copies a block.
      [inbox = inbox_] {
        MutexLock lock(inbox->mu);
        if (inbox->spare.empty()) return Bytes();
        Bytes buffer = std::move(inbox->spare.back());
        inbox->spare.pop_back();
        return buffer;
      });
  // The contract names the file server's certificate; without it the caller has already
  // decided whom it talks to.
  if (!file_server_sha256 && !file_server_sha1) {
    connection_->set_ServerCertificateAcceptor([](const Certificate&) { return true; });
  }
  connected_ = connection_->SetUpAsClientSide(host, port, std::move(certificate), false,
                                              file_server_sha256, file_server_sha1) &&
               (!options.admit || options.admit(*connection_)) && connection_->SendCommand(auth);
}

DataTransferClient::~DataTransferClient() { connection_->Close(); }

std::unique_ptr<Record> DataTransferClient::NextRecord() {
  return NextRecordWithin(kAnswerTimeout);
}

std::optional<Bytes> DataTransferClient::NextRaw() { return NextRawWithin(kAnswerTimeout); }

bool DataTransferClient::WaitQueued(Inbox& inbox, MutexLock<Mutex>& lock,
                                    std::chrono::milliseconds timeout,
                                    const std::function<bool()>& ready,
                                    const std::function<bool()>& stop) {
  // In short slices, so that a connection that went away ends the wait at once.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  constexpr auto kSlice = std::chrono::milliseconds(100);
  for (;;) {
    if (ready()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || connection_->Terminated()) return false;
    if (stop && stop()) return false;
    inbox.cv.wait_for(lock.native(),
                      std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now));
  }
}

std::unique_ptr<Record> DataTransferClient::NextRecordWithin(std::chrono::milliseconds timeout,
                                                             const std::function<bool()>& stop) {
  Inbox& inbox = *inbox_;
  MutexLock lock(inbox.mu);
  if (!WaitQueued(
          inbox, lock, timeout, [&]() VSCM_REQUIRES(inbox.mu) { return !inbox.commands.empty(); },
          stop))
    return nullptr;
  auto r = std::move(inbox.commands.front());
  inbox.commands.pop_front();
  return r;
}

std::optional<Bytes> DataTransferClient::NextRawWithin(std::chrono::milliseconds timeout,
                                                       const std::function<bool()>& stop) {
  Inbox& inbox = *inbox_;
  MutexLock lock(inbox.mu);
  if (!WaitQueued(
          inbox, lock, timeout, [&]() VSCM_REQUIRES(inbox.mu) { return !inbox.raws.empty(); },
          stop))
    return std::nullopt;
  Bytes b = std::move(inbox.raws.front());
  inbox.raws.pop_front();
  return b;
}

void DataTransferClient::DropQueued() {
  Inbox& inbox = *inbox_;
  MutexLock lock(inbox.mu);
  inbox.commands.clear();
  for (Bytes& b : inbox.raws) inbox.spare.push_back(std::move(b));
  inbox.raws.clear();
}

void DataTransferClient::SendBlock(uint64_t id, int64_t block_id, const Bytes& data,
                                   FileStreamSegments segments, bool completion) {
  const Bytes filler(4, 0);
  const Bytes& raw = data.empty() ? filler : data;
  SendBlock(id, block_id, raw.data(), raw.size(), std::move(segments), completion);
}

void DataTransferClient::SendBlock(uint64_t id, int64_t block_id, const uint8_t* data, size_t size,
                                   FileStreamSegments segments, bool completion) {
  connection_->SendRawData(data, size);
  connection_->SendCommand(
      PushFileTransferBlockRequest(id, block_id, std::move(segments), completion, false));
}

void DataTransferClient::SendCancelBlock(uint64_t id) {
  if (!connection_->SendCommand(PushFileTransferBlockRequest(id, 0, std::nullopt, false, true))) {
    return;
  }
  // Closing at once can reset the connection before the file server read the cancel (its
  // answers still arriving make our close a reset), and it would then keep the contract until
  // it expires; its answer, or a short bound, says the cancel got there.
  const auto deadline = Clock::now() + kCancelAnswerWait;
  while (!connection_->Terminated()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    std::unique_ptr<Record> r = NextRecordWithin(left);
    const auto* answer = dynamic_cast<const PushFileTransferBlockResponse*>(r.get());
    if (answer != nullptr && answer->Code == ResultCode::FileTransferCanceled) return;
  }
}

void DataTransferClient::AbsorbPushAnswers(PushWindow& window, std::chrono::milliseconds slice) {
  std::deque<std::unique_ptr<Record>> answers;
  {
    Inbox& inbox = *inbox_;
    MutexLock lock(inbox.mu);
    if (slice.count() > 0) {
      inbox.cv.wait_for(lock.native(), slice,
                        [&]() VSCM_REQUIRES(inbox.mu) { return !inbox.commands.empty(); });
    }
    answers.swap(inbox.commands);
  }
  for (const auto& r : answers) {
    if (EndsPush(window.status)) break;
    const auto* answer = dynamic_cast<const PushFileTransferBlockResponse*>(r.get());
    if (answer == nullptr) {
      window.status = ResultCode::Failed;  // a file server that answers a push with anything else
      break;
    }
    window.status = answer->Code;
    window.receive_limit = std::max(window.receive_limit, answer->CanReceivedUpToBlockId);
  }
  if (!EndsPush(window.status) && connection_->Terminated()) {
    window.status = ResultCode::ConnectionToFileServerFailed;
  }
}

ResultCode DataTransferClient::SendPushBlock(uint64_t id, const FileStreamBlock& block,
                                             FileStreamSegments segments) {
  const auto started = Clock::now();
  // Straight from the splitter's buffer, which holds a whole block, so the four filler bytes
  // that stand for an empty block's data are there too.
  connection_->SendRawData(block.Data->data(), static_cast<size_t>(block.DataUsed));
  const bool sent = !connection_->Terminated() &&
                    connection_->SendCommand(PushFileTransferBlockRequest(
                        id, block.BlockId, std::move(segments), block.LastBlock, false));
  if (sent) return ResultCode::Ok;
  // The connection faults a send the file server leaves untaken for the stall timeout.
  return Clock::now() - started >= StallTimeout() ? ResultCode::Timeout
                                                  : ResultCode::ConnectionToFileServerFailed;
}

ResultCode DataTransferClient::Push(const FileServerPushContractRequest& contract,
                                    const std::filesystem::path& source,
                                    const PushControl& control) {
  const auto cancelled = [&] { return control.cancelled && control.cancelled(); };
  // Names as the contract gives them ("/a.txt", or an attachment key "a.txt"), by the source
  // name the splitter reads. Every one is checked before the first byte is read.
  std::vector<std::string> names;
  std::map<std::string, const FTFile*> by_source;
  static const std::vector<std::optional<FTFile>> kNone;
  for (const auto& f : contract.FilesToTransfer ? *contract.FilesToTransfer : kNone) {
    if (!f || !f->Filename || f->Filename->empty()) return ResultCode::FileTransferError;
    std::string name = control.source_name ? control.source_name(*f) : std::string();
    if (name.empty()) name = *f->Filename;
    std::string relative = name.starts_with("/") ? name.substr(1) : name;
    if (!Utils::JoinPathUnderRoot(source, relative).ok()) return ResultCode::FileTransferError;
    if (control.may_send && !control.may_send(*f)) return ResultCode::FileTransferError;
    names.push_back(std::move(relative));
    by_source[names.back()] = &*f;
  }
  if (names.empty()) return ResultCode::FileTransferError;

  connection_->SendCommand(InitiatePushRequest(contract.Id));
  // A file server that refuses the contract closes the connection: no need to wait then.
  std::unique_ptr<Record> first;
  const auto init_deadline =
      Clock::now() + std::min<std::chrono::milliseconds>(kInitiateTimeout, StallTimeout());
  while (!first && !connection_->Terminated() && Clock::now() < init_deadline) {
    first = NextRecordWithin(std::chrono::milliseconds(50));
  }
  const auto* init = dynamic_cast<const InitiatePushResult*>(first.get());
  if (init == nullptr) return ResultCode::ConnectionToFileServerFailed;
  if (init->Code != ResultCode::Ok) return init->Code;
  PushWindow window;
  window.receive_limit = init->CanReceivedUpToBlockId;
  const auto cancel = [&] {
    SendCancelBlock(contract.Id);
    return ResultCode::FileTransferCanceled;
  };

  FileStreamSplitter splitter;
  // The splitter reads ahead at most as many blocks as the file server takes at once.
  splitter.InitializeAndGo(
      source, names, init->DesiredBlockSize,
      static_cast<int>(std::clamp<int64_t>(init->CanReceivedUpToBlockId, 1,
                                           FileStreamSplitter::kMaxQueuedBlocksLimit)),
      control.logger);
  const auto slice = std::min<std::chrono::milliseconds>(std::chrono::seconds(1), StallTimeout());
  FileStreamBlock block;
  int queued_blocks = 0;
  int64_t queued_bytes = 0, waited = 0, files_sent = 0;
  while (splitter.FetchNextAvailableBlock(block, queued_blocks, queued_bytes, waited)) {
    if (cancelled()) return cancel();
    AbsorbPushAnswers(window, std::chrono::milliseconds(0));
    const auto deadline = Clock::now() + StallTimeout();
    while (!EndsPush(window.status) && block.BlockId >= window.receive_limit) {
      AbsorbPushAnswers(window, slice);
      if (EndsPush(window.status)) break;
      if (cancelled()) return cancel();
      if (Clock::now() >= deadline) return ResultCode::Timeout;
    }
    if (EndsPush(window.status)) return window.status;
    FileStreamSegments segments = *block.Segments;
    for (auto& s : segments) {
      auto it = by_source.find(s.F.value_or(""));
      if (it == by_source.end()) return ResultCode::Failed;
      s.F = *it->second->Filename;
      s.R = it->second->Revision;
      if (s.I == s.C) ++files_sent;
    }
    const std::string last = segments.empty() ? std::string() : segments.back().F.value_or("");
    if (ResultCode sent = SendPushBlock(contract.Id, block, std::move(segments));
        sent != ResultCode::Ok) {
      return sent;
    }
    if (control.on_block) control.on_block(files_sent, last);
    splitter.ReturnBuffer(std::move(*block.Data));
  }
  if (splitter.Result() != ResultCode::Ok || splitter.State() == FileTransferState::Failed) {
    // A file that could not be read: the file server drops the contract rather than wait.
    SendCancelBlock(contract.Id);
    return splitter.Result() != ResultCode::Ok ? splitter.Result() : ResultCode::Failed;
  }
  const auto deadline = Clock::now() + StallTimeout();
  while (window.status == ResultCode::FileTransferContinue) {
    AbsorbPushAnswers(window, slice);
    if (window.status != ResultCode::FileTransferContinue) break;
    if (cancelled()) return cancel();
    if (Clock::now() >= deadline) return ResultCode::Timeout;
  }
  return window.status;
}

ResultCode DataTransferClient::Pull(uint64_t id,
                                    const std::vector<std::filesystem::path>& targets) {
  if (targets.empty()) return ResultCode::Failed;
  // The files are written by a combiner below the folder all targets share, under temporary
  // names renamed into place once whole, while the next blocks arrive.
  std::filesystem::path root = targets.front().parent_path();
  for (const auto& t : targets) {
    while (!root.empty() && t.lexically_relative(root).native().starts_with("..")) {
      root = root.parent_path();
    }
  }
  FileStreamCombiner combiner;
  combiner.Initialize(root, false, nullptr);
  combiner.SetOnBufferReleased([inbox = inbox_](Bytes b) {
    MutexLock lock(inbox->mu);
    inbox->spare.push_back(std::move(b));
  });
  size_t index = 0;
  connection_->SendCommand(PullFileTransferBlockRequest(id, false));
  for (;;) {
    auto r = Next<PullFileTransferBlockResult>();
    if (!r) return ResultCode::Timeout;
    if (r->Code != ResultCode::Ok) return r->Code;
    // The next block is asked for while this one's bytes are on their way, so the file server
    // sends them back to back; the answer says whether there is a next one.
    if (!r->EndSession) connection_->SendCommand(PullFileTransferBlockRequest(id, false));
    auto raw = NextRaw();
    if (!raw) return ResultCode::Timeout;
    auto block = NameBlock(*r, std::move(*raw), targets.size(), index, [&](size_t i) {
      return targets[i].lexically_relative(root).generic_string();
    });
    if (!block) return ResultCode::Failed;
    combiner.AddBlock(std::move(*block));
    if (combiner.State() == FileTransferState::Failed) break;
    if (r->EndSession) break;
  }
  combiner.Finish();
  if (combiner.Result() != ResultCode::Ok) return combiner.Result();
  return index == targets.size() ? ResultCode::Ok : ResultCode::Failed;
}

ResultCode DataTransferClient::PullSession(uint64_t id, const PullOptions& options,
                                           PullFailure* failure) {
  const auto fail = [&](ResultCode code, PullEnd end, std::string text) {
    if (failure) {
      failure->end = end;
      failure->text = std::move(text);
    }
    return code;
  };
  if (options.names.empty()) {
    return fail(ResultCode::InvalidParameters, PullEnd::kBadName, "No file to pull.");
  }
  std::unordered_map<std::string, size_t> index_of;
  for (size_t i = 0; i < options.names.size(); ++i) {
    if (!Utils::JoinPathUnderRoot(options.root, options.names[i]).ok()) {
      return fail(ResultCode::FileTransferError, PullEnd::kBadName,
                  "The name '" + options.names[i] + "' does not stay under the target folder.");
    }
    index_of[options.names[i]] = i;
  }
  // Files are reported on the calling thread, as the combiner's threads finish them.
  std::mutex finished_mu;
  std::vector<size_t> finished;
  FileStreamCombiner combiner;
  combiner.SetOnFileCompleted([&](const std::string& name) {
    std::lock_guard lock(finished_mu);
    if (auto it = index_of.find(name); it != index_of.end()) finished.push_back(it->second);
  });
  combiner.SetOnBufferReleased([inbox = inbox_](Bytes b) {
    MutexLock lock(inbox->mu);
    inbox->spare.push_back(std::move(b));
  });
  combiner.Initialize(options.root, false, options.logger, options.flush);
  const auto deliver = [&] {
    std::vector<size_t> done;
    {
      std::lock_guard lock(finished_mu);
      done.swap(finished);
    }
    if (options.on_file_finished) {
      for (size_t i : done) options.on_file_finished(i);
    }
  };

  // A stop for one wait: true once the cancel has stood for kCancelAnswerWait in it.
  const auto cancel_grace = [&options]() -> std::function<bool()> {
    if (!options.cancelled) return {};
    return [&options, since = std::optional<std::chrono::steady_clock::time_point>()]() mutable {
      if (!options.cancelled()) return false;
      const auto now = std::chrono::steady_clock::now();
      if (!since) since = now;
      return now - *since >= kCancelAnswerWait;
    };
  };
  const auto started = Clock::now();
  const auto is_cancelled = [&options] { return options.cancelled && options.cancelled(); };
  ResultCode result = ResultCode::Ok;
  PullEnd end = PullEnd::kComplete;
  std::string text;
  const auto stop = [&](ResultCode code, PullEnd at, std::string why) {
    result = code;
    end = at;
    text = std::move(why);
  };
  size_t next = 0;
  // The request on its way, if any, and whether it carried Terminate.
  std::optional<bool> asked;
  const auto ask = [&](bool terminate) {
    if (connection_->SendCommand(PullFileTransferBlockRequest(id, terminate))) {
      asked = terminate;
      return true;
    }
    stop(ResultCode::ConnectionToFileServerFailed, PullEnd::kConnectionLost,
         "The connection to the file server is lost.");
    return false;
  };
  for (;;) {
    if (combiner.State() == FileTransferState::Failed) break;
    if (!asked) {
      // A late answer to an earlier request is never taken for this one's.
      DropQueued();
      if (!ask(is_cancelled())) break;
    }
    const bool terminate = *asked;
    asked.reset();
    // A cancel during a wait does not sit out a stalled file server's timeout: the answer
    // gets a short grace, so that a file server that answers still hears the Terminate.
    auto r = Next<PullFileTransferBlockResult>(options.answer_timeout, cancel_grace());
    if (!r && is_cancelled()) {
      stop(ResultCode::FileTransferCanceled, PullEnd::kCancelled, "The pull was cancelled.");
      break;
    }
    if (!r) {
      stop(options.no_answer, PullEnd::kNoAnswer,
           "The file server did not answer the block request.");
      break;
    }
    if (terminate && r->Code != ResultCode::Ok) {
      // The answer to Terminate ends the session with its code; one that says to wait does
      // not keep a cancelled session asking.
      stop(
          r->Code == ResultCode::FileTransferWaitForFS ? ResultCode::FileTransferCanceled : r->Code,
          PullEnd::kCancelled, "The pull was cancelled.");
      break;
    }
    if (r->Code == ResultCode::FileTransferWaitForFS) {
      if (options.on_wait_for_fs) options.on_wait_for_fs(r->WaitForFSProgress);
      if (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started) >
          options.wait_for_fs_limit) {
        stop(ResultCode::Timeout, PullEnd::kWaitedTooLong,
             "The file server is still receiving the files itself.");
        break;
      }
      // A cancel cuts the pause short; the next request carries it.
      const auto resume = Clock::now() + options.wait_for_fs_pause;
      for (auto left = resume - Clock::now(); left.count() > 0 && !is_cancelled();
           left = resume - Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
      }
      continue;
    }
    if (r->Code != ResultCode::Ok) {
      stop(r->Code, PullEnd::kRefused,
           r->Code == ResultCode::InvalidPullSessionId
               ? "The file server no longer holds this download session; the files that arrived "
                 "are kept. Run the command again to fetch the rest."
               : "The file server refused the block request.");
      if (failure) failure->answer = r->ToString();
      break;
    }
    // The next block is asked for while this one's bytes are on their way, so the file server
    // reads, encrypts and sends it while this block is received and written, instead of
    // waiting for a request after each block.
    if (!r->EndSession && !ask(is_cancelled())) break;
    auto raw = NextRawWithin(options.raw_timeout, cancel_grace());
    if (!raw && is_cancelled()) {
      stop(ResultCode::FileTransferCanceled, PullEnd::kCancelled, "The pull was cancelled.");
      break;
    }
    if (!raw) {
      stop(ResultCode::FileTransferError, PullEnd::kNoRawBlock,
           "The file server did not send the block it announced.");
      break;
    }
    // Our own name for each file; the file server's name for it is never a path here.
    auto block = NameBlock(*r, std::move(*raw), options.names.size(), next,
                           [&](size_t i) { return options.names[i]; });
    if (!block) {
      stop(ResultCode::FileTransferError, PullEnd::kTooManyFiles,
           "The file server sent more files than were asked for.");
      break;
    }
    combiner.AddBlock(std::move(*block));
    deliver();
    if (r->EndSession) break;
  }
  combiner.Finish(/*cancel=*/result != ResultCode::Ok);
  deliver();
  // The combiner's own failure; a cancel of ours keeps the code that caused it.
  if (result == ResultCode::Ok && combiner.Result() != ResultCode::Ok) {
    return fail(combiner.Result(), PullEnd::kCombinerFailed, combiner.ErrorText());
  }
  if (result == ResultCode::Ok && next != options.names.size()) {
    return fail(ResultCode::FileTransferError, PullEnd::kEndedEarly,
                "The file server ended the session before every file was sent.");
  }
  return result == ResultCode::Ok ? ResultCode::Ok : fail(result, end, text);
}

}  // namespace vscm
