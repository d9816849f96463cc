#include "foundation/net/internal/frame_reader.h"

#include <algorithm>
#include <cstring>

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/json_text.h"
#include "foundation/net/tcp_connection.h"

namespace vscm {

namespace {

int32_t ReadLittleEndian32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

void WriteLittleEndian32(int32_t v, uint8_t* p) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

}  // namespace

const char* CheckFrameHeader(int32_t length, int32_t kind, bool awaiting_auth,
                             const TcpConnectionFrameLimits& limits) {
  if (length < 1) return "Invalid command size";
  if (kind != static_cast<int32_t>(FrameKind::kCommand) &&
      kind != static_cast<int32_t>(FrameKind::kRawData)) {
    return "Invalid command type";
  }
  const bool raw = kind == static_cast<int32_t>(FrameKind::kRawData);
  if (awaiting_auth) {
    return raw || length > limits.AuthFrame ? "Auth error" : nullptr;
  }
  if (raw) {
    if (limits.RawData == 0) return "Raw data frames are disabled";
    if (length > limits.RawData) return "Raw data frame exceeds configured size limit";
    return nullptr;
  }
  if (length > limits.Command) return "Command frame exceeds configured size limit";
  return nullptr;
}

void EncodeFrameHeader(int32_t length, FrameKind kind, uint8_t out[kFrameHeaderSize]) {
  WriteLittleEndian32(length, out);
  WriteLittleEndian32(static_cast<int32_t>(kind), out + 4);
}

Result<std::string> EncodeCommandFrame(const Record& record) {
  const TypeInfo& type = record.GetTypeInfo();
  auto json = Utils::SerializeJson(record);
  if (!json.ok()) {
    return Status(ResultCode::Failed, "Failed to serialize command '" + type.full_name() + "'");
  }
  TcpConnection::ObjectWrapper wrapper;
  wrapper.ObjectType = type.ObjectTypeName();
  wrapper.ObjectJson = std::move(json).value();
  auto envelope = Utils::SerializeJson(wrapper);
  if (!envelope.ok() || envelope->size() > static_cast<size_t>(INT32_MAX)) {
    return Status(ResultCode::Failed,
                  "Failed to serialize command wrapper '" + type.full_name() + "'");
  }
  std::string frame(kFrameHeaderSize, '\0');
  EncodeFrameHeader(static_cast<int32_t>(envelope->size()), FrameKind::kCommand,
                    reinterpret_cast<uint8_t*>(frame.data()));
  frame += *envelope;
  return frame;
}

Result<std::unique_ptr<Record>> DecodeCommandPayload(std::string_view payload,
                                                     ResolvedTypeName* last) {
  const Status bad(ResultCode::Failed, "Deserialization error");
  auto wrapper = Utils::DeserializeJson<TcpConnection::ObjectWrapper>(payload);
  if (!wrapper.ok() || !wrapper->has_value() || !(*wrapper)->IsValid()) return bad;
  const std::string& name = *(*wrapper)->ObjectType;
  const TypeInfo* type = nullptr;
  if (last != nullptr && last->type != nullptr && last->name == name) {
    type = last->type;
  } else {
    type = AotTypeRegistry::Resolve(name);
    if (last != nullptr && type != nullptr) *last = {name, type};
  }
  if (type == nullptr) return bad;
  auto record = Utils::DeserializeJson(*(*wrapper)->ObjectJson, *type);
  if (!record.ok() || *record == nullptr) return bad;
  return std::move(record).value();
}

std::span<uint8_t> FrameReader::Unfilled() {
  if (!in_payload_) return {header_ + header_filled_, kFrameHeaderSize - header_filled_};
  if (raw_given_) return {raw_.data() + filled_, length_ - filled_};
  // Storage kept from a larger frame is used up to this frame's end only.
  if (filled_ == capacity_) GrowPayload();
  return {payload_.get() + filled_, std::min(capacity_, length_) - filled_};
}

void FrameReader::GrowPayload() {
  const size_t next = std::min(length_, std::max(kInitialPayloadCapacity, capacity_ * 2));
  if (filled_ == 0) {  // nothing to keep: never copy the last frame's bytes
    payload_.reset();
    capacity_ = 0;
  }
  auto bigger = std::make_unique_for_overwrite<uint8_t[]>(next);
  if (filled_ > 0) std::memcpy(bigger.get(), payload_.get(), filled_);
  payload_ = std::move(bigger);
  capacity_ = next;
}

FrameReader::Event FrameReader::Commit(size_t n) {
  if (fault_ != nullptr) return Event::kFault;
  if (!in_payload_) {
    header_filled_ += n;
    if (header_filled_ < kFrameHeaderSize) return Event::kNone;
    header_filled_ = 0;
    const int32_t length = ReadLittleEndian32(header_);
    const int32_t kind = ReadLittleEndian32(header_ + 4);
    fault_ = CheckFrameHeader(length, kind, awaiting_auth_, limits_);
    if (fault_ != nullptr) return Event::kFault;
    kind_ = static_cast<FrameKind>(kind);
    length_ = static_cast<size_t>(length);
    filled_ = 0;
    // A given buffer nobody took is dropped with the frame it held.
    if (raw_given_) TakeRawBuffer();
    // The last frame's storage serves again when it holds the first part of this one.
    if (capacity_ < std::min(length_, kInitialPayloadCapacity)) {
      payload_.reset();
      capacity_ = 0;
    }
    in_payload_ = true;
    return Event::kNone;
  }
  filled_ += n;
  if (filled_ < length_) return Event::kNone;
  in_payload_ = false;
  return kind_ == FrameKind::kRawData ? Event::kRawData : Event::kCommand;
}

}  // namespace vscm
