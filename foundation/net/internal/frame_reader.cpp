#include "foundation/net/internal/frame_reader.h"

#include <algorithm>
#include <cstring>

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/json_text.h"
#include "foundation/json/json_writer.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/text/byte_words.h"
#include "foundation/text/unicode_text.h"
#include "foundation/values/hex_digit.h"

namespace vscm {

namespace {

// The envelope's members as ObjectWrapper's contract writes them, in order.
constexpr std::string_view kEnvelopeTypeMember = "{\"ObjectType\":";
constexpr std::string_view kEnvelopeJsonMember = ",\"ObjectJson\":";
// A record text up to this size keeps its storage on the reading thread for the next frame.
constexpr size_t kKeptEnvelopeText = 64 * 1024;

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
  // The record's text keeps its storage on this thread from frame to frame, and the escaped
  // type name of the last frame serves the next one of the same type.
  thread_local std::string json;
  thread_local std::string type_name;
  thread_local const TypeInfo* named = nullptr;
  auto release_large = [] {
    if (json.capacity() > kKeptEnvelopeText) std::string().swap(json);
  };
  json.clear();
  if (!Utils::AppendJson(record, &json).ok()) {
    release_large();
    return Status(ResultCode::Failed, "Failed to serialize command '" + type.full_name() + "'");
  }
  // The envelope goes straight after the header, member by member as ObjectWrapper's contract
  // writes it: no wrapper object, no second text to copy in. Quotes in the record's text take
  // six characters each.
  std::string frame;
  frame.reserve(kFrameHeaderSize + json.size() * 2 + type.full_name().size() +
                type.component().size() + 40);
  frame.assign(kFrameHeaderSize, '\0');
  try {
    if (named != &type) {
      named = nullptr;
      type_name.clear();
      JsonWriter::AppendEscaped(type_name, type.ObjectTypeName());
      named = &type;
    }
    frame += kEnvelopeTypeMember;
    frame += type_name;
    frame += kEnvelopeJsonMember;
    JsonWriter::AppendEscaped(frame, json);
    frame += '}';
  } catch (const JsonError&) {
    frame.clear();
  }
  release_large();
  const size_t envelope = frame.size() - std::min(frame.size(), kFrameHeaderSize);
  if (envelope == 0 || envelope > static_cast<size_t>(INT32_MAX)) {
    return Status(ResultCode::Failed,
                  "Failed to serialize command wrapper '" + type.full_name() + "'");
  }
  EncodeFrameHeader(static_cast<int32_t>(envelope), FrameKind::kCommand,
                    reinterpret_cast<uint8_t*>(frame.data()));
  return frame;
}

namespace {

// The bytes that stand for themselves inside the envelope's strings, and what each short
// escape stands for (0: no such escape).
constexpr struct EnvelopeText {
  bool plain[256];
  char unescaped[256];
  constexpr EnvelopeText() : plain(), unescaped() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    const char shorts[][2] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                              {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};
    for (const auto& [e, c] : shorts) unescaped[static_cast<unsigned char>(e)] = c;
  }
} kEnvelopeText;

uint64_t PlainStops(uint64_t w) {
  using namespace byte_words;
  return Below(w, 0x20) | NotAscii(w) | Equal(w, '"') | Equal(w, '\\');
}

// Reads the JSON string at the front of `*in` (its opening quote already taken) into `out` and
// moves past its closing quote. Only what the envelope writer makes is read here: ASCII, short
// escapes and \u escapes outside the surrogates. Anything else gives false, and the envelope is
// then read by the full JSON reader, which decides; so is a string that takes more than
// `longest` bytes of the envelope.
bool ReadPlainString(std::string_view* in, std::string* out, size_t longest) {
  const std::string_view s = in->substr(0, longest);
  // What is read is never longer than its escaped form: room for all of `s` and the word that
  // Transcribe stores ahead, cut to what was read.
  const size_t start = out->size();
  out->resize(start + s.size() + byte_words::kWord);
  char* p = out->data() + start;
  auto escape = [s](size_t i, char*& to) -> size_t {
    if (s[i] != '\\' || i + 1 >= s.size()) return 0;
    const char e = s[i + 1];
    if (e != 'u') {
      const char c = kEnvelopeText.unescaped[static_cast<unsigned char>(e)];
      if (c == 0) return 0;
      *to++ = c;
      return 2;
    }
    if (i + 6 > s.size()) return 0;
    uint32_t unit = 0;
    for (size_t k = 2; k < 6; ++k) {
      const int d = HexDigitValue(s[i + k]);
      if (d < 0) return 0;
      unit = unit << 4 | static_cast<uint32_t>(d);
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) return 0;
    to = Utils::WriteUtf8(to, static_cast<char32_t>(unit));
    return 6;
  };
  const size_t end = byte_words::Transcribe(
      s, p, PlainStops, [](unsigned char c) { return kEnvelopeText.plain[c]; }, escape);
  if (end == s.size() || s[end] != '"') return false;
  out->resize(static_cast<size_t>(p - out->data()));
  in->remove_prefix(end + 1);
  return true;
}

// The envelope exactly as EncodeCommandFrame writes it; false for any other text.
bool ReadWrittenEnvelope(std::string_view in, std::string* type, std::string* json) {
  auto take = [&in](std::string_view literal) {
    if (!in.starts_with(literal)) return false;
    in.remove_prefix(literal.size());
    return true;
  };
  // The room made for the type name is bounded; a longer one is left to the full reader.
  constexpr size_t kLongestTypeName = 1024;
  return take(kEnvelopeTypeMember) && take("\"") && ReadPlainString(&in, type, kLongestTypeName) &&
         take(kEnvelopeJsonMember) && take("\"") && ReadPlainString(&in, json, in.size()) &&
         in == "}";
}

}  // namespace

Result<std::unique_ptr<Record>> DecodeCommandPayload(std::string_view payload,
                                                     ResolvedTypeName* last,
                                                     const std::function<void()>& unwrapped) {
  // Made only when it is the answer: its message would take an allocation on every frame.
  auto bad = [] { return Status(ResultCode::Failed, "Deserialization error"); };
  // The envelope our own writer makes is read without the full JSON reader; the text of the
  // record inside keeps its storage on this thread from frame to frame.
  thread_local std::string type_name;
  thread_local std::string record_json;
  type_name.clear();
  record_json.clear();
  if (!ReadWrittenEnvelope(payload, &type_name, &record_json)) {
    auto read = Utils::DeserializeJson<TcpConnection::ObjectWrapper>(payload);
    if (!read.ok() || !read->has_value() || !(*read)->IsValid()) return bad();
    type_name = std::move(*(*read)->ObjectType);
    record_json = std::move(*(*read)->ObjectJson);
  }
  if (unwrapped) unwrapped();
  const std::string_view name = type_name, json = record_json;
  const TypeInfo* type = nullptr;
  if (last != nullptr && last->type != nullptr && last->name == name) {
    type = last->type;
  } else {
    type = AotTypeRegistry::Resolve(name);
    if (last != nullptr && type != nullptr) *last = {std::string(name), type};
  }
  if (type == nullptr) return bad();
  auto record = Utils::DeserializeJson(json, *type);
  if (!record.ok() || *record == nullptr) return bad();
  if (record_json.capacity() > kKeptEnvelopeText) std::string().swap(record_json);
  return std::move(record).value();
}

std::span<uint8_t> FrameReader::Unfilled() {
  if (!in_payload_) {
    if (capacity_ < kReadWithHeader) Reserve(kReadWithHeader, header_filled_);
    return {storage_.get() + header_filled_, kFrameHeaderSize - header_filled_ + kReadWithHeader};
  }
  if (raw_given_) return {raw_.data() + filled_, length_ - filled_};
  // Storage kept from a larger frame is used up to this frame's end only.
  if (filled_ == capacity_) GrowPayload();
  return {storage_.get() + kFrameHeaderSize + filled_, std::min(capacity_, length_) - filled_};
}

void FrameReader::Reserve(size_t capacity, size_t keep) {
  if (keep == 0) {  // nothing to keep: never copy the last frame's bytes, nor hold both
    storage_.reset();
    capacity_ = 0;
  }
  auto bigger = std::make_unique_for_overwrite<uint8_t[]>(kFrameHeaderSize + capacity);
  if (keep > 0) std::memcpy(bigger.get(), storage_.get(), keep);
  storage_ = std::move(bigger);
  capacity_ = capacity;
}

void FrameReader::GrowPayload() {
  Reserve(std::min(length_, std::max(kInitialPayloadCapacity, capacity_ * 2)),
          filled_ > 0 ? kFrameHeaderSize + filled_ : 0);
}

FrameReader::Event FrameReader::Completed() {
  in_payload_ = false;
  return kind_ == FrameKind::kRawData ? Event::kRawData : Event::kCommand;
}

FrameReader::Event FrameReader::Commit(size_t n) {
  if (fault_ != nullptr) return Event::kFault;
  if (in_payload_) {
    filled_ += n;
    return filled_ < length_ ? Event::kNone : Completed();
  }
  header_filled_ += n;
  if (header_filled_ < kFrameHeaderSize) return Event::kNone;
  const size_t with_header = header_filled_ - kFrameHeaderSize;
  header_filled_ = 0;
  const int32_t length = ReadLittleEndian32(storage_.get());
  const int32_t kind = ReadLittleEndian32(storage_.get() + 4);
  fault_ = CheckFrameHeader(length, kind, awaiting_auth_, limits_);
  if (fault_ != nullptr) return Event::kFault;
  kind_ = static_cast<FrameKind>(kind);
  length_ = static_cast<size_t>(length);
  // A given buffer nobody took is dropped with the frame it held.
  if (raw_given_) TakeRawBuffer();
  // The storage serves again when it holds the first part of this frame; else the first part's
  // storage is made at once (not by doubling), keeping what came with the header.
  const size_t first = std::min(length_, kInitialPayloadCapacity);
  if (capacity_ < first) Reserve(first, kFrameHeaderSize + with_header);
  filled_ = std::min(with_header, length_);
  with_header_ = filled_;
  held_ = with_header - filled_;
  in_payload_ = true;
  return filled_ < length_ ? Event::kNone : Completed();
}

FrameReader::Event FrameReader::CommitHeld() {
  const size_t n = held_;
  if (n == 0) return Event::kNone;
  held_ = 0;
  // The completed frame's payload is done with: the next header moves to the front.
  std::memmove(storage_.get(), storage_.get() + kFrameHeaderSize + length_, n);
  return Commit(n);
}

}  // namespace vscm
