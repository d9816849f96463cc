#include "foundation/json/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>

#include <functional>

namespace vscm {

// Collects the parser's events into the reader's token list.
class JsonSaxHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  JsonSaxHandler(JsonReader* r, std::string_view input) : r_(r), input_(input) {}

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) {
    Begin(JsonToken::kBeginObject);
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    End(JsonToken::kEndObject);
    return true;
  }
  bool on_array_begin(boost::system::error_code&) {
    Begin(JsonToken::kBeginArray);
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    End(JsonToken::kEndArray);
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    part_.append(s.data(), s.size());
    has_part_ = true;
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    Text(JsonToken::kKey, s);
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    part_.append(s.data(), s.size());
    has_part_ = true;
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    Text(JsonToken::kString, s);
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
    part_.append(s.data(), s.size());
    has_part_ = true;
    return true;
  }
  bool on_int64(int64_t, boost::json::string_view s, boost::system::error_code&) {
    Text(JsonToken::kNumber, s);
    return true;
  }
  bool on_uint64(uint64_t, boost::json::string_view s, boost::system::error_code&) {
    Text(JsonToken::kNumber, s);
    return true;
  }
  bool on_double(double, boost::json::string_view s, boost::system::error_code&) {
    Text(JsonToken::kNumber, s);
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    r_->tokens_.push_back({b ? JsonToken::kTrue : JsonToken::kFalse, 0, nullptr});
    return true;
  }
  bool on_null(boost::system::error_code&) {
    r_->tokens_.push_back({JsonToken::kNull, 0, nullptr});
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return false; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return false; }

 private:
  void Begin(JsonToken kind) {
    open_.push_back(r_->tokens_.size());
    r_->tokens_.push_back({kind, 0, nullptr});
  }
  void End(JsonToken kind) {
    r_->tokens_[open_.back()].size = static_cast<uint32_t>(r_->tokens_.size());
    open_.pop_back();
    r_->tokens_.push_back({kind, 0, nullptr});
  }
  void Text(JsonToken kind, boost::json::string_view s) {
    const std::less<const char*> before;
    const char* begin = input_.data();
    const char* end = begin + input_.size();
    if (!has_part_ && !before(s.data(), begin) && !before(end, s.data() + s.size())) {
      // Unescaped and whole: the text can stay in the input.
      r_->tokens_.push_back({kind, static_cast<uint32_t>(s.size()), s.data()});
      return;
    }
    part_.append(s.data(), s.size());
    const std::string& kept = r_->arena_.emplace_back(std::move(part_));
    part_.clear();
    has_part_ = false;
    r_->tokens_.push_back({kind, static_cast<uint32_t>(kept.size()), kept.data()});
  }

  JsonReader* r_;
  std::string_view input_;
  std::string part_;
  bool has_part_ = false;
  std::vector<size_t> open_;
};

namespace {

// Token lists are reused per thread: a fresh list for a large text costs more in page faults
// than the parse itself. Readers can nest (a converter reading an inner text), hence a pool.
constexpr size_t kMaxKeptTokens = size_t{1} << 20;  // 16 MiB kept per thread at most

std::vector<std::vector<JsonReader::Token>>& TokenPool() {
  thread_local std::vector<std::vector<JsonReader::Token>> pool;
  return pool;
}

}  // namespace

JsonReader::~JsonReader() {
  if (tokens_.capacity() > kMaxKeptTokens) return;
  tokens_.clear();
  TokenPool().push_back(std::move(tokens_));
}

JsonReader::JsonReader(std::string_view text, bool case_sensitive_names)
    : case_sensitive_(case_sensitive_names) {
  if (auto& pool = TokenPool(); !pool.empty()) {
    tokens_ = std::move(pool.back());
    pool.pop_back();
  }
  if (text.size() > UINT32_MAX) throw JsonError("The JSON text is too large.");
  boost::json::parse_options options;
  options.max_depth = kJsonMaxDepth;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  tokens_.reserve(text.size() / 8 + 4);
  boost::json::basic_parser<JsonSaxHandler> parser(options, this, text);
  boost::system::error_code ec;
  const size_t n = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) throw JsonError("Invalid JSON: " + ec.message());
  if (n != text.size()) throw JsonError("Invalid JSON: text after the value.");
  tokens_.push_back({JsonToken::kEnd, 0, nullptr});
}

bool JsonReader::TryReadNull() {
  if (tokens_[pos_].kind != JsonToken::kNull) return false;
  ++pos_;
  return true;
}

void JsonReader::ReadBeginObject() { Take(JsonToken::kBeginObject, "an object"); }

bool JsonReader::ReadNextMember(std::string_view* name) {
  const Token& t = tokens_[pos_++];
  if (t.kind == JsonToken::kKey) {
    *name = std::string_view(t.data, t.size);
    return true;
  }
  return false;  // the parser guarantees the end of the object here
}

void JsonReader::ReadBeginArray() { Take(JsonToken::kBeginArray, "an array"); }

bool JsonReader::ArrayHasMore() {
  if (tokens_[pos_].kind != JsonToken::kEndArray) return true;
  ++pos_;
  return false;
}

std::string_view JsonReader::ReadString() {
  const Token& t = Take(JsonToken::kString, "a string");
  return std::string_view(t.data, t.size);
}

std::string_view JsonReader::ReadNumber() {
  const Token& t = Take(JsonToken::kNumber, "a number");
  return std::string_view(t.data, t.size);
}

bool JsonReader::ReadBool() {
  const JsonToken k = tokens_[pos_].kind;
  if (k != JsonToken::kTrue && k != JsonToken::kFalse) FailUnexpected("true or false");
  ++pos_;
  return k == JsonToken::kTrue;
}

void JsonReader::SkipValue() {
  const Token& t = tokens_[pos_];
  if (t.kind == JsonToken::kBeginObject || t.kind == JsonToken::kBeginArray) {
    pos_ = t.size + 1;
  } else {
    ++pos_;
  }
}

void JsonReader::Fail(const std::string& what) const { throw JsonError(what); }

void JsonReader::FailUnexpected(const char* expected) const {
  static const char* const kNames[] = {"'{'",    "'}'",    "'['",   "']'",  "a member name",
                                       "a string", "a number", "true", "false", "null",
                                       "the end"};
  throw JsonError(std::string("Expected ") + expected + " but found " +
                  kNames[static_cast<int>(tokens_[pos_].kind)] + ".");
}

}  // namespace vscm
