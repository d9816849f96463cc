/*
 * Turns a JSON text into a flat token list in one pass, which JsonReader then walks with a single
 * index. The constructor takes a used list from the thread's pool, sizes it, and runs Boost.JSON's
 * parser with JsonSaxHandler writing straight into that list. Begin tokens are completed when
 * their end arrives, so a whole value can be skipped in one step. Texts without escapes stay as
 * views into the input, which must therefore outlive the reader; the others live in its arena. The
 * destructor hands the list back for the next reader.
 */
#include "foundation/json/json_reader.h"

#include <atomic>
#include <boost/json/basic_parser_impl.hpp>
#include <functional>

namespace vscm {

// Collects the parser's events into the reader's token list.
class JsonSaxHandler {
 public:
  // The parser requires these four limits; the largest size_t leaves the text's own length as the
  // bound.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  JsonSaxHandler(JsonReader* r, std::string_view input)
      : r_(r), input_(input), buf_(r->tokens_.data()), cap_(r->tokens_.size()) {}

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
  bool on_array_end(std::size_t n, boost::system::error_code&) {
    // Must come before End, which pops the index of the begin token.
    buf_[open_.back()].count = n;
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
  bool on_int64(int64_t v, boost::json::string_view s, boost::system::error_code&) {
    Integer(JsonNumber::kSigned, static_cast<uint64_t>(v), s);
    return true;
  }
  bool on_uint64(uint64_t v, boost::json::string_view s, boost::system::error_code&) {
    Integer(JsonNumber::kUnsigned, v, s);
    return true;
  }
  // The converted double is dropped and the kind stays kOther: integers beyond 64 bits arrive here
  // too, and only their text keeps every digit.
  bool on_double(double, boost::json::string_view s, boost::system::error_code&) {
    Text(JsonToken::kNumber, s);
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    Push({b ? JsonToken::kTrue : JsonToken::kFalse, 0, 0, nullptr});
    return true;
  }
  bool on_null(boost::system::error_code&) {
    Push({JsonToken::kNull, 0, 0, nullptr});
    return true;
  }
  // Part of the handler interface; with allow_comments off the parser rejects a comment before
  // calling either.
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return false; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return false; }

  // The list is kept at its full size between readers (n_ counts the tokens of this text), so
  // a push is a store and a compare; it doubles when a text has more tokens than estimated.
  void Push(const JsonReader::Token& t) {
    if (n_ == cap_) [[unlikely]]
      Grow();
    buf_[n_++] = t;
  }

 private:
  // Resizing can move the list, so the cached pointer and size are taken again. The added 64 lets
  // it grow from an empty list too.
  [[gnu::noinline]] void Grow() {
    r_->tokens_.resize(cap_ * 2 + 64);
    buf_ = r_->tokens_.data();
    cap_ = r_->tokens_.size();
  }
  void Begin(JsonToken kind) {
    // An index, not a pointer, because Grow may move the tokens while the container is open.
    open_.push_back(n_);
    Push({kind, 0, 0, nullptr});
  }
  void End(JsonToken kind) {
    buf_[open_.back()].size = static_cast<uint32_t>(n_);
    open_.pop_back();
    Push({kind, 0, 0, nullptr});
  }
  // Adds two tokens: the literal text with its kind, then a slot holding the 64-bit value. A
  // signed -1 is stored as its bit pattern and read back through JsonNumber's `i`. Code that steps
  // over a number must step over the slot as well.
  void Integer(JsonNumber::Kind kind, uint64_t value, boost::json::string_view s) {
    Text(JsonToken::kNumber, s);
    buf_[n_ - 1].number = kind;
    JsonReader::Token slot{JsonToken::kEnd, 0, 0, nullptr};
    slot.count = value;
    Push(slot);
  }
  void Text(JsonToken kind, boost::json::string_view s) {
    // std::less orders unrelated pointers, which the built-in < does not guarantee; `s` may point
    // into the parser's own buffer instead of the input.
    const std::less<const char*> before;
    const char* begin = input_.data();
    const char* end = begin + input_.size();
    if (!has_part_ && !before(s.data(), begin) && !before(end, s.data() + s.size())) {
      // Unescaped and whole: the text can stay in the input.
      Push({kind, 0, static_cast<uint32_t>(s.size()), s.data()});
      return;
    }
    part_.append(s.data(), s.size());
    // A deque leaves its existing strings in place when it grows, so the data pointers in earlier
    // tokens stay valid, even for short strings stored inside the object.
    const std::string& kept = r_->arena_.emplace_back(std::move(part_));
    part_.clear();
    has_part_ = false;
    Push({kind, 0, static_cast<uint32_t>(kept.size()), kept.data()});
  }

  JsonReader* r_;
  std::string_view input_;
  JsonReader::Token* buf_;  // r_->tokens_.data()
  size_t cap_;              // r_->tokens_.size()
  size_t n_ = 0;
  std::string part_;
  bool has_part_ = false;
  std::vector<size_t> open_;
};

namespace {

// Token lists are reused per thread: a fresh list for a large text costs more in page faults
// than the parse itself. Readers can nest (a converter reading an inner text), hence a pool.
constexpr size_t kMaxKeptTokens = size_t{1} << 22;  // 64 MiB kept per thread at most
std::atomic<size_t> kept_tokens_per_thread{kMaxKeptTokens};

std::vector<std::vector<JsonReader::Token>>& TokenPool() {
  thread_local std::vector<std::vector<JsonReader::Token>> pool;
  return pool;
}

}  // namespace

void JsonReader::SetKeptTokensPerThread(size_t tokens) {
  // Relaxed order is enough: the bound is a lone number that guards no other data.
  kept_tokens_per_thread.store(tokens, std::memory_order_relaxed);
}

JsonReader::~JsonReader() {
  // The size compared is the list's full length, not the tokens the last text used.
  if (tokens_.size() > kept_tokens_per_thread.load(std::memory_order_relaxed)) return;
  TokenPool().push_back(std::move(tokens_));
}

JsonReader::JsonReader(std::string_view text, bool case_sensitive_names)
    : case_sensitive_(case_sensitive_names) {
  if (auto& pool = TokenPool(); !pool.empty()) {
    tokens_ = std::move(pool.back());
    pool.pop_back();
  }
  // Token lengths are 32-bit, so a string in a longer text might not fit.
  if (text.size() > UINT32_MAX) throw JsonError("The JSON text is too large.");
  boost::json::parse_options options;
  options.max_depth = kJsonMaxDepth;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  // Compact texts hold about one token in six bytes, indented ones one in twelve.
  if (const size_t estimate = text.size() / 12 + 16; tokens_.size() < estimate) {
    // A text of 1,200 bytes gets at least 116 tokens; if it needs more, the first Grow makes that
    // 296. A larger list from the pool keeps its size.
    tokens_.resize(estimate);
  }
  // Built only after the resize, because the handler caches the list's pointer and size.
  boost::json::basic_parser<JsonSaxHandler> parser(options, this, text);
  boost::system::error_code ec;
  // The first argument says no more input follows, so a text that breaks off is an error, not a
  // pause.
  const size_t n = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) throw JsonError("Invalid JSON: " + ec.message());
  if (n != text.size()) throw JsonError("Invalid JSON: text after the value.");
  // The closing token lets Peek and the Read methods look at the position after the value without
  // a bounds check.
  parser.handler().Push({JsonToken::kEnd, 0, 0, nullptr});
}

bool JsonReader::ReadBool() {
  const JsonToken k = tokens_[pos_].kind;
  // Throws before the position moves.
  if (k != JsonToken::kTrue && k != JsonToken::kFalse) FailUnexpected("true or false");
  ++pos_;
  return k == JsonToken::kTrue;
}

// Expects to stand on a value, not on a member name. For [1,2] the list holds the begin token at
// 0, two tokens for each number at 1 to 4, and the end token at 5; the begin token's size is 5, so
// the position becomes 6.
void JsonReader::SkipValue() {
  const Token& t = tokens_[pos_];
  if (t.kind == JsonToken::kBeginObject || t.kind == JsonToken::kBeginArray) {
    pos_ = t.size + 1;
  } else {
    pos_ += t.kind == JsonToken::kNumber && t.number != JsonNumber::kOther ? 2 : 1;
  }
}

void JsonReader::Fail(const std::string& what) const { throw JsonError(what); }

void JsonReader::FailUnexpected(const char* expected) const {
  // Indexed by JsonToken, so the order must follow the enumeration.
  static const char* const kNames[] = {"'{'",           "'}'",      "'['",      "']'",
                                       "a member name", "a string", "a number", "true",
                                       "false",         "null",     "the end"};
  throw JsonError(std::string("Expected ") + expected + " but found " +
                  kNames[static_cast<int>(tokens_[pos_].kind)] + ".");
}

}  // namespace vscm
