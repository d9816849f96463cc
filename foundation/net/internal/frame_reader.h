// FrameReader: the receive half of the wire format, free of any socket. It alternates between
// the 8-byte header and the payload the header announces, checks every header before the
// announced size is allocated, and hands back whole frames. A header is read together with what
// follows it, so a small frame takes one read; bytes of the next frames that came with it are
// held and handed back before the next read. TcpConnection feeds it from the TLS stream; the
// fuzz target feeds it arbitrary bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "foundation/json/json_traits.h"
#include "foundation/json/record.h"
#include "foundation/net/tcp_connection_frame_limits.h"
#include "foundation/values/result.h"

namespace vscm {

enum class FrameKind : int32_t { kCommand = 0, kRawData = 1 };

inline constexpr size_t kFrameHeaderSize = 8;

// The fault text of a header, or null when the frame may be read. The checks run in a fixed
// order and the first failure wins.
const char* CheckFrameHeader(int32_t length, int32_t kind, bool awaiting_auth,
                             const TcpConnectionFrameLimits& limits);

// Writes the little-endian header of a frame.
void EncodeFrameHeader(int32_t length, FrameKind kind, uint8_t out[kFrameHeaderSize]);

// The whole command frame of `record` (header and envelope); the error's message is the fault
// text of a record or envelope that cannot be written.
Result<std::string> EncodeCommandFrame(const Record& record);

// The last type name a connection resolved: a peer sends the same few types over and over, and
// the registry only ever grows, so a repeated name needs no registry lookup (nor its lock).
struct ResolvedTypeName {
  std::string name;
  const TypeInfo* type = nullptr;
};

// A command frame's payload turned back into its record: the envelope is read, its type name
// resolved in AotTypeRegistry (through `last`, when given) and its ObjectJson read as that
// type. Any failure gives an error. `unwrapped`, when given, is called once the envelope is
// read and before the record is: `payload` is not looked at after it, so the call may free it.
Result<std::unique_ptr<Record>> DecodeCommandPayload(std::string_view payload,
                                                     ResolvedTypeName* last = nullptr,
                                                     const std::function<void()>& unwrapped = {});

class FrameReader {
 public:
  enum class Event { kNone, kCommand, kRawData, kFault };

  explicit FrameReader(const TcpConnectionFrameLimits& limits) : limits_(limits) {}

  // While true the header checks apply the authentication-phase rule.
  void set_awaiting_auth(bool awaiting) { awaiting_auth_ = awaiting; }
  bool awaiting_auth() const { return awaiting_auth_; }

  // Where the next bytes go: the unfilled part of the current buffer, never empty. Not to be
  // called while HoldsNextBytes().
  std::span<uint8_t> Unfilled();
  // Accounts for `n` bytes written into Unfilled(). When it completes a frame, the frame's
  // payload is available through payload() until the next call; a fault leaves the reader
  // stopped with fault() set.
  Event Commit(size_t n);
  // After a completed frame: bytes of the next frames came with it. CommitHeld takes them as if
  // they had just been read (and may complete the next frame); call it until this is false.
  bool HoldsNextBytes() const { return held_ > 0 && fault_ == nullptr; }
  Event CommitHeld();

  std::span<const uint8_t> payload() const {
    return raw_given_ ? std::span<const uint8_t>(raw_.data(), length_)
                      : std::span<const uint8_t>(PayloadStart(), length_);
  }

  // The payload of a raw frame is next and none of it was read yet but what came with its
  // header: a buffer given now with GiveRawBuffer takes the frame in place of the reader's own
  // storage.
  bool AwaitsRawPayload() const {
    return in_payload_ && kind_ == FrameKind::kRawData && filled_ == with_header_ && !raw_given_;
  }
  // The buffer the current raw frame is read into, sized to the frame at once (a raw frame
  // only comes after authentication, and its limit bounds the size).
  void GiveRawBuffer(Bytes buffer) {
    raw_ = std::move(buffer);
    raw_.resize(length_);
    if (filled_ > 0) std::memcpy(raw_.data(), PayloadStart(), filled_);
    raw_given_ = true;
  }
  // After a raw frame read into a given buffer: the buffer, holding the frame, passes to the
  // caller.
  bool HoldsGivenRawBuffer() const { return raw_given_ && !in_payload_; }
  Bytes TakeRawBuffer() {
    raw_given_ = false;
    return std::move(raw_);
  }
  std::string_view payload_text() const {
    return {reinterpret_cast<const char*>(PayloadStart()), length_};
  }
  const char* fault() const { return fault_; }

  // Part of a frame has arrived and the rest has not.
  bool InFrame() const { return in_payload_ || header_filled_ > 0 || held_ > 0; }
  // Between frames the payload storage stays for the next frame; an idle connection gives back
  // what is larger than a small command needs.
  bool HoldsLargeBuffer() const {
    return !in_payload_ && (capacity_ > kKeptPayloadCapacity || raw_.capacity() > 0);
  }
  void ReleaseBuffer() {
    if (InFrame()) return;
    storage_.reset();
    capacity_ = 0;
    raw_ = Bytes();
    raw_given_ = false;
  }

 private:
  // Payload storage starts at this much and doubles as bytes arrive, so a header alone never
  // commits the announced size.
  static constexpr size_t kInitialPayloadCapacity = 64 * 1024;
  static constexpr size_t kKeptPayloadCapacity = 4 * 1024;
  // What a header's read may take beyond the header.
  static constexpr size_t kReadWithHeader = kKeptPayloadCapacity;

  const uint8_t* PayloadStart() const { return storage_.get() + kFrameHeaderSize; }
  // Payload storage of `capacity`, keeping the first `keep` bytes of the storage.
  void Reserve(size_t capacity, size_t keep);
  void GrowPayload();
  Event Completed();

  const TcpConnectionFrameLimits limits_;
  bool awaiting_auth_ = false;
  bool in_payload_ = false;
  size_t header_filled_ = 0;
  // The header, then the payload: kFrameHeaderSize + capacity_ bytes.
  std::unique_ptr<uint8_t[]> storage_;
  size_t capacity_ = 0;
  size_t length_ = 0;
  size_t filled_ = 0;
  size_t with_header_ = 0;  // payload bytes that came in the header's read
  size_t held_ = 0;         // bytes of the next frames, after the completed frame's payload
  Bytes raw_;               // a given buffer the current raw frame is read into
  bool raw_given_ = false;  // raw_ takes the current (or just completed) raw frame
  FrameKind kind_ = FrameKind::kCommand;
  const char* fault_ = nullptr;
};

}  // namespace vscm
