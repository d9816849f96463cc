// A file server whose pull answers a fuzz input scripts, as a hostile or impersonated one may:
// it admits every pull connection on 127.0.0.1 and answers each block request with the next
// scripted answer, then with Failed. The script is read from the parts of an input as
// "<raw size> <PullFileTransferBlockResult JSON>" ("-" for no raw frame after it).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/json_text.h"
#include "foundation/net/tcp_connection_listener.h"
#include "protocol/records/block_transfer_records.h"

namespace vscm::fuzzing {

inline constexpr size_t kMaxAnswers = 8;
inline constexpr size_t kMaxRawBytes = 1 << 16;

// One scripted answer: the result record and, when set, the size of the raw frame after it.
struct Answer {
  PullFileTransferBlockResult result;
  std::optional<size_t> raw;
};

// The file server: it admits every pull connection and answers each block request with the next
// scripted answer; it counts the requests.
class ScriptedFileServer {
 public:
  ScriptedFileServer() : listener_("ScriptedFS", 0) {
    listener_.AuthenticateConnection = [this](TcpConnection& c) {
      c.set_OnReceiveCommand([this](TcpConnection& c, std::unique_ptr<Record> r) {
        if (dynamic_cast<const PullFileTransferBlockRequest*>(r.get()) == nullptr) return;
        Answer next{PullFileTransferBlockResult(ResultCode::Failed), std::nullopt};
        {
          std::lock_guard lock(mu_);
          ++requests_;
          if (!script_.empty()) {
            next = std::move(script_.front());
            script_.pop_front();
          }
        }
        c.SendCommand(next.result);
        if (next.raw) {
          static const std::vector<uint8_t> bytes(kMaxRawBytes + 4, 'q');
          c.SendRawData(bytes.data(), *next.raw);
        }
      });
      return true;
    };
    if (!listener_.Start()) std::abort();
  }

  int port() const { return listener_.LocalPort(); }
  std::string Sha256Thumbprint() const { return listener_.certificate()->Sha256Thumbprint(); }
  void SetScript(std::deque<Answer> script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
    requests_ = 0;
  }
  int requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::deque<Answer> script_;
  int requests_ = 0;
  TcpConnectionListener listener_;  // last: its handlers use the members above
};

// The answers in parts[first...].
inline std::deque<Answer> ReadScript(const std::vector<std::string_view>& parts, size_t first = 1) {
  std::deque<Answer> script;
  for (size_t i = first; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const size_t space = part.find(' ');
    Answer answer{PullFileTransferBlockResult(ResultCode::Failed), std::nullopt};
    if (space != std::string_view::npos && space <= 6) {
      auto read = Utils::DeserializeJson<PullFileTransferBlockResult>(part.substr(space + 1));
      if (read.ok() && read->has_value()) answer.result = std::move(**read);
      if (part.substr(0, space) != "-") {
        answer.raw = std::min<size_t>(
            std::strtoul(std::string(part.substr(0, space)).c_str(), nullptr, 10), kMaxRawBytes);
      }
    }
    script.push_back(std::move(answer));
  }
  return script;
}

}  // namespace vscm::fuzzing
