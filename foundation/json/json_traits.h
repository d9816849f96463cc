// JsonTraits<V>: the JSON form of every value kind a record member can have (strings, numbers,
// booleans, enumerations, 128-bit integers, date-times, GUIDs, Base64 bytes, lists, sets, maps,
// nested records, and their nullable forms). Each gives Write, Read and IsDefault; IsDefault
// decides whether a member holding the value is left out.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/crypto/base64.h"
#include "foundation/json/json_reader.h"
#include "foundation/json/json_writer.h"
#include "foundation/values/boxed_optional.h"
#include "foundation/values/date_time.h"
#include "foundation/values/guid.h"

namespace vscm {

using Bytes = std::vector<uint8_t>;

template <class V, class Enable = void>
struct JsonTraits;  // specialised below for every supported kind

namespace json_internal {

// Parses the literal text of a JSON number as an integer of type I: no fraction, no exponent,
// no sign for unsigned kinds, within range.
template <class I>
bool ParseIntegerLiteral(std::string_view text, I* out) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c == '.' || c == 'e' || c == 'E') return false;
  }
  if constexpr (std::is_unsigned_v<I>) {
    if (text[0] == '-') return false;
  }
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool ParseUInt128Literal(std::string_view text, UInt128* out);
bool ParseFloatLiteral(std::string_view text, float* out);

// The integer the parser converted, when it fits I; false for any other number.
template <class I>
bool IntegerValue(const JsonNumber& n, I* out) {
  using L = std::numeric_limits<I>;
  if (n.kind == JsonNumber::kSigned) {
    if constexpr (std::is_unsigned_v<I>) {
      if (n.text[0] == '-' || static_cast<uint64_t>(n.i) > L::max()) return false;
    } else {
      if (n.i < static_cast<int64_t>(L::min()) || n.i > static_cast<int64_t>(L::max())) {
        return false;
      }
    }
    *out = static_cast<I>(n.i);
    return true;
  }
  if (n.kind == JsonNumber::kUnsigned) {
    if constexpr (std::is_unsigned_v<I>) {
      if (n.u > L::max()) return false;
      *out = static_cast<I>(n.u);
      return true;
    }
    return false;
  }
  // A fraction or exponent, or beyond 64 bits: the text decides (and refuses).
  return ParseIntegerLiteral(n.text, out);
}

template <class I>
I ReadInteger(JsonReader& r) {
  I v{};
  const JsonNumber n = r.ReadNumberValue();
  if (!IntegerValue(n, &v)) {
    r.Fail("The JSON number " + std::string(n.text) + " is not an integer of the expected range.");
  }
  return v;
}

template <class T>
concept HasContract = requires {
  T::JsonContract();
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace json_internal

// --- Scalars -----------------------------------------------------------------------------------

template <>
struct JsonTraits<bool> {
  static void Write(JsonWriter& w, bool v) { w.Bool(v); }
  static void Read(JsonReader& r, bool& v) { v = r.ReadBool(); }
  static bool IsDefault(bool v) { return !v; }
};

template <std::integral I>
requires(!std::same_as<I, bool>) struct JsonTraits<I> {
  static void Write(JsonWriter& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.Int(v);
    } else {
      w.UInt(v);
    }
  }
  static void Read(JsonReader& r, I& v) { v = json_internal::ReadInteger<I>(r); }
  static bool IsDefault(I v) { return v == 0; }
};

template <>
struct JsonTraits<UInt128> {
  static void Write(JsonWriter& w, UInt128 v) { w.UInt128Number(v); }
  static void Read(JsonReader& r, UInt128& v) {
    const JsonNumber n = r.ReadNumberValue();
    if (uint64_t small = 0; json_internal::IntegerValue(n, &small)) {
      v = small;
    } else if (!json_internal::ParseUInt128Literal(n.text, &v)) {
      r.Fail("The JSON number " + std::string(n.text) + " is not a 128-bit unsigned integer.");
    }
  }
  static bool IsDefault(UInt128 v) { return v == 0; }
};

template <>
struct JsonTraits<float> {
  static void Write(JsonWriter& w, float v) { w.Float(v); }
  static void Read(JsonReader& r, float& v) {
    const std::string_view text = r.ReadNumber();
    if (!json_internal::ParseFloatLiteral(text, &v)) {
      r.Fail("The JSON number " + std::string(text) + " is not a finite 32-bit value.");
    }
  }
  static bool IsDefault(float v) { return v == 0; }
};

// Enumerations travel as their underlying integers, named or not.
template <class E>
requires std::is_enum_v<E>
struct JsonTraits<E> {
  using U = std::underlying_type_t<E>;
  static void Write(JsonWriter& w, E v) { JsonTraits<U>::Write(w, static_cast<U>(v)); }
  static void Read(JsonReader& r, E& v) { v = static_cast<E>(json_internal::ReadInteger<U>(r)); }
  static bool IsDefault(E v) { return static_cast<U>(v) == 0; }
};

// A string that is never null: always written, even when empty.
template <>
struct JsonTraits<std::string> {
  static void Write(JsonWriter& w, const std::string& v) { w.String(v); }
  static void Read(JsonReader& r, std::string& v) {
    if (r.TryReadNull()) {
      v.clear();
    } else {
      v.assign(r.ReadString());
    }
  }
  static bool IsDefault(const std::string&) { return false; }
};

template <>
struct JsonTraits<DateTime> {
  static void Write(JsonWriter& w, const DateTime& v) {
    // Through the escaping like every string: a local time's offset carries a "+".
    char text[DateTime::kMaxIsoLength];
    w.String(std::string_view(text, v.FormatIso(text)));
  }
  static void Read(JsonReader& r, DateTime& v) {
    const std::string_view text = r.ReadString();
    auto parsed = DateTime::ParseIso(text);
    if (!parsed) r.Fail("The JSON value is not a date-time: " + std::string(text));
    v = *parsed;
  }
  static bool IsDefault(const DateTime& v) { return v.IsZero(); }
};

template <>
struct JsonTraits<DateTimeOffset> {
  static void Write(JsonWriter& w, const DateTimeOffset& v) { w.String(v.ToIsoString()); }
  static void Read(JsonReader& r, DateTimeOffset& v) {
    const std::string_view text = r.ReadString();
    auto parsed = DateTimeOffset::ParseIso(text);
    if (!parsed) r.Fail("The JSON value is not a date-time with offset: " + std::string(text));
    v = *parsed;
  }
  static bool IsDefault(const DateTimeOffset& v) { return v.IsZero(); }
};

template <>
struct JsonTraits<Guid> {
  static void Write(JsonWriter& w, const Guid& v) {
    char text[36];
    v.FormatTo(text);
    w.UnescapedString(std::string_view(text, sizeof text));
  }
  static void Read(JsonReader& r, Guid& v) {
    const std::string_view text = r.ReadString();
    auto parsed = Guid::Parse(text);
    if (!parsed) r.Fail("The JSON value is not a GUID: " + std::string(text));
    v = *parsed;
  }
  static bool IsDefault(const Guid& v) { return v.IsEmpty(); }
};

// Byte arrays are Base64 strings; an empty array is written as "".
template <>
struct JsonTraits<Bytes> {
  static void Write(JsonWriter& w, const Bytes& v) { w.Base64(v); }
  static void Read(JsonReader& r, Bytes& v) {
    if (r.TryReadNull()) {
      v.clear();
      return;
    }
    if (!Utils::DecodeBase64(r.ReadString(), &v)) r.Fail("The JSON value is not Base64.");
  }
  static bool IsDefault(const Bytes&) { return false; }
};

// A platform handle (the certificate record of a login request carries one): it has no JSON
// form, and any attempt to write or read it fails.
struct JsonHandle {
  intptr_t value = 0;
};

template <>
struct JsonTraits<JsonHandle> {
  static void Write(JsonWriter&, const JsonHandle&) {
    throw JsonError("Serialization and deserialization of handles is not supported.");
  }
  static void Read(JsonReader& r, JsonHandle&) {
    r.Fail("Serialization and deserialization of handles is not supported.");
  }
  static bool IsDefault(const JsonHandle& v) { return v.value == 0; }
};

// --- Nullable forms ----------------------------------------------------------------------------

// Null is left out as a member, written as null elsewhere, and read from JSON null.
template <class V>
struct JsonTraits<std::optional<V>> {
  static void Write(JsonWriter& w, const std::optional<V>& v) {
    if (v) {
      JsonTraits<V>::Write(w, *v);
    } else {
      w.Null();
    }
  }
  static void Read(JsonReader& r, std::optional<V>& v) {
    if (r.TryReadNull()) {
      v.reset();
      return;
    }
    if constexpr (std::is_same_v<V, std::string>) {
      // A text replaces the whole value: read in place, without a temporary.
      JsonTraits<V>::Read(r, v ? *v : v.emplace());
      return;
    }
    V value{};
    JsonTraits<V>::Read(r, value);
    v = std::move(value);
  }
  static bool IsDefault(const std::optional<V>& v) { return !v.has_value(); }
};

// The same JSON form as std::optional.
template <class V>
struct JsonTraits<BoxedOptional<V>> {
  static void Write(JsonWriter& w, const BoxedOptional<V>& v) {
    if (v) {
      JsonTraits<V>::Write(w, *v);
    } else {
      w.Null();
    }
  }
  static void Read(JsonReader& r, BoxedOptional<V>& v) {
    if (r.TryReadNull()) {
      v.reset();
      return;
    }
    JsonTraits<V>::Read(r, v.emplace());
  }
  static bool IsDefault(const BoxedOptional<V>& v) { return !v.has_value(); }
};

template <class V>
struct JsonTraits<std::unique_ptr<V>> {
  static void Write(JsonWriter& w, const std::unique_ptr<V>& v) {
    if (v) {
      JsonTraits<V>::Write(w, *v);
    } else {
      w.Null();
    }
  }
  static void Read(JsonReader& r, std::unique_ptr<V>& v) {
    if (r.TryReadNull()) {
      v.reset();
      return;
    }
    auto value = std::make_unique<V>();
    JsonTraits<V>::Read(r, *value);
    v = std::move(value);
  }
  static bool IsDefault(const std::unique_ptr<V>& v) { return v == nullptr; }
};

// --- Collections -------------------------------------------------------------------------------

// Lists and arrays; elements are never left out. An empty list is written as [].
template <class V, class A>
requires(!std::same_as<V, uint8_t>) struct JsonTraits<std::vector<V, A>> {
  static void Write(JsonWriter& w, const std::vector<V, A>& v) {
    w.BeginArray();
    for (const auto& e : v) JsonTraits<V>::Write(w, e);
    w.EndArray();
  }
  static void Read(JsonReader& r, std::vector<V, A>& v) {
    v.clear();
    if (r.TryReadNull()) return;
    v.reserve(r.ArraySizeHint());
    r.ReadBeginArray();
    while (r.ArrayHasMore()) JsonTraits<V>::Read(r, v.emplace_back());
  }
  static bool IsDefault(const std::vector<V, A>&) { return false; }
};

namespace json_internal {

// Sets of numbers: a repeated element counts once.
template <class S>
struct SetTraits {
  using V = typename S::value_type;
  static void Write(JsonWriter& w, const S& v) {
    w.BeginArray();
    for (const auto& e : v) JsonTraits<V>::Write(w, e);
    w.EndArray();
  }
  static void Read(JsonReader& r, S& v) {
    v.clear();
    if (r.TryReadNull()) return;
    r.ReadBeginArray();
    while (r.ArrayHasMore()) {
      V e{};
      JsonTraits<V>::Read(r, e);
      v.insert(std::move(e));
    }
  }
  static bool IsDefault(const S&) { return false; }
};

template <class K>
void WriteMapKey(JsonWriter& w, const K& key) {
  if constexpr (std::is_same_v<K, std::string>) {
    w.Name(key);
  } else {
    // The decimal text needs no escaping: quote it and add the colon in place.
    char buf[32];
    buf[0] = '"';
    char* end = std::to_chars(buf + 1, buf + sizeof buf - 2, key).ptr;
    *end++ = '"';
    *end++ = ':';
    w.EncodedName(std::string_view(buf, static_cast<size_t>(end - buf)));
  }
}

template <class K>
K ReadMapKey(JsonReader& r, std::string_view name) {
  if constexpr (std::is_same_v<K, std::string>) {
    return K(name);
  } else {
    K key{};
    // Only the exact decimal text of an integer of the key's width names an entry.
    if (name.empty() || name[0] == '+' || !ParseIntegerLiteral(name, &key)) {
      r.Fail("The JSON member name '" + std::string(name) + "' is not an integer map key.");
    }
    return key;
  }
}

// Maps with string or integer keys; later entries with the same key replace earlier ones.
template <class M>
struct MapTraits {
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  static void Write(JsonWriter& w, const M& m) {
    w.BeginObject();
    for (const auto& [k, v] : m) {
      WriteMapKey(w, k);
      JsonTraits<V>::Write(w, v);
    }
    w.EndObject();
  }
  static void Read(JsonReader& r, M& m) {
    m.clear();
    if (r.TryReadNull()) return;
    r.ReadBeginObject();
    std::string_view name;
    while (r.ReadNextMember(&name)) {
      K key = ReadMapKey<K>(r, name);
      V value{};
      JsonTraits<V>::Read(r, value);
      m.insert_or_assign(std::move(key), std::move(value));
    }
  }
  static bool IsDefault(const M&) { return false; }
};

}  // namespace json_internal

template <class V, class C, class A>
struct JsonTraits<std::set<V, C, A>> : json_internal::SetTraits<std::set<V, C, A>> {};
template <class V, class H, class E, class A>
struct JsonTraits<std::unordered_set<V, H, E, A>>
    : json_internal::SetTraits<std::unordered_set<V, H, E, A>> {};
template <class K, class V, class C, class A>
struct JsonTraits<std::map<K, V, C, A>> : json_internal::MapTraits<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
struct JsonTraits<std::unordered_map<K, V, H, E, A>>
    : json_internal::MapTraits<std::unordered_map<K, V, H, E, A>> {};

// --- Records -----------------------------------------------------------------------------------

// A record held by value is always present and always written; use std::optional for one that
// may be null. The record's declared type decides its contract, never the held value's.
template <json_internal::HasContract T>
struct JsonTraits<T> {
  static void Write(JsonWriter& w, const T& v) { T::JsonContract().WriteObject(w, v); }
  static void Read(JsonReader& r, T& v) {
    if (r.Peek() == JsonToken::kNull) r.Fail("A record held by value cannot be null.");
    T::JsonContract().ReadObject(r, v);
  }
  static bool IsDefault(const T&) { return false; }
};

}  // namespace vscm
