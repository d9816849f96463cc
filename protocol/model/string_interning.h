// String interning for the names that repeat in every changelist of a branch. A SharedString is
// a handle to one immutable text that a pool owns for the life of the process, so copies cost a
// pointer and equal names read anywhere in the process share one instance. The member converters
// here read the changelist names (GenericStringReferenceConverter, one pool per name kind) and
// the operation verb (OpStringConverter, a fixed table of the seven verbs).
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "foundation/json/json_reader.h"
#include "foundation/json/json_writer.h"

namespace vscm {

// An immutable text or none. Comparisons compare values; instance() tells whether two handles
// share one text.
class SharedString {
 public:
  SharedString() = default;  // none

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // The text; none reads as the empty text.
  std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  const std::string& operator*() const;
  const std::string* operator->() const { return &**this; }
  // The pooled instance, or null for none.
  const std::string* instance() const { return text_; }
  std::optional<std::string> ToOptional() const {
    return text_ ? std::optional<std::string>(*text_) : std::nullopt;
  }

  friend bool operator==(const SharedString& a, const SharedString& b) {
    if (a.text_ == b.text_) return true;
    return a.text_ && b.text_ && *a.text_ == *b.text_;
  }
  // None never equals a text.
  friend bool operator==(const SharedString& a, std::string_view b) {
    return a.text_ && *a.text_ == b;
  }

 private:
  friend class StringPool;
  explicit SharedString(const std::string* text) : text_(text) {}

  const std::string* text_ = nullptr;  // owned by a StringPool that is never destroyed
};

// A set of immutable texts that only grows. Safe to use from any thread: one lock guards the
// whole look-up-and-insert step.
class StringPool {
 public:
  StringPool() = default;
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;

  // The pool's instance of `text`, added when absent.
  SharedString Intern(std::string_view text);
  // The pool's instance, or none when `text` was never added.
  SharedString Find(std::string_view text) const;
  size_t size() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  mutable std::mutex mu_;
  // Node-based, so the address of every text stays put while the set grows.
  std::unordered_set<std::string, Hash, std::equal_to<>> texts_;
};

namespace internal {
inline void WriteSharedString(JsonWriter& w, const SharedString& v) {
  if (v) {
    w.String(*v);
  } else {
    w.Null();
  }
}
}  // namespace internal

// Member converter for one kind of interned name (the kind is the deriving class, so each kind
// has its own pool and lock). Reads a JSON string into the kind's shared instance and JSON null
// into none; any other token fails.
template <class Kind>
struct GenericStringReferenceConverter {
  static StringPool& Pool() {
    static StringPool pool;
    return pool;
  }
  // The kind's instance of `text`, for names that code sets rather than reads.
  static SharedString Intern(std::string_view text) { return Pool().Intern(text); }

  static void Write(JsonWriter& w, const SharedString& v) { internal::WriteSharedString(w, v); }
  static void Read(JsonReader& r, SharedString& v) {
    if (r.TryReadNull()) {
      v = SharedString();
      return;
    }
    if (r.Peek() != JsonToken::kString) r.Fail("Expected string value");
    v = Pool().Intern(r.ReadString());
  }
  static bool IsDefault(const SharedString& v) { return !v; }
};

// The four name kinds of a changelist: `R`, `B`, `U` and `W`.
struct RepositoryStrings : GenericStringReferenceConverter<RepositoryStrings> {};
struct BranchStrings : GenericStringReferenceConverter<BranchStrings> {};
struct UserStrings : GenericStringReferenceConverter<UserStrings> {};
struct WorkspaceStrings : GenericStringReferenceConverter<WorkspaceStrings> {};

// Member converter for a changelist operation's verb: reads only the seven verbs, exactly as
// spelt, each into its one shared instance.
struct OpStringConverter {
  static constexpr std::array<std::string_view, 7> kVerbs = {"add",  "delete", "edit",  "move",
                                                             "lock", "unlock", "revert"};
  // The shared instance of a verb; none for any other text.
  static SharedString Verb(std::string_view text);
  // The verb's shared instance, or for another text an interned instance of it, so code that
  // copies a verb from elsewhere can always store it (only reading refuses unknown verbs).
  static SharedString Intern(std::string_view text);

  static void Write(JsonWriter& w, const SharedString& v) { internal::WriteSharedString(w, v); }
  static void Read(JsonReader& r, SharedString& v);
  static bool IsDefault(const SharedString& v) { return !v; }
};

}  // namespace vscm
