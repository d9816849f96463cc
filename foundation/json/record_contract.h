// RecordContract<T>: a record's JSON contract, declared once as a member table from which both
// the writer and the reader work. Rows list the members in JSON order: the record's own first,
// then (Inherit) its base's. A member equal to its kind's default is left out unless it is
// marked kNeverIgnore; names match on reading without regard to case unless the reader is
// case-sensitive; unknown members are skipped whole; later duplicates win.
//
// Declaring a record:
//
//   // version.h
//   struct Version : Record {
//     std::optional<std::string> ReleaseName;
//     int32_t Major = 0;
//     VSCM_RECORD(Version);
//   };
//   // version.cpp
//   VSCM_DEFINE_CONTRACT(Version, "VorlenSCM.Version", "VorlenSCM") {
//     c.Member("ReleaseName", &Version::ReleaseName);
//     c.Member("Major", &Version::Major, kNeverIgnore);
//   }
//
// A row can name a member converter (c.Member<UInt128JsonConverter>("MD5", &X::MD5)): any type
// with static Write, Read and IsDefault for the member's value type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/json/type_info.h"

namespace vscm {

enum MemberFlags : uint32_t {
  kNoFlags = 0,
  // Written even when equal to the default.
  kNeverIgnore = 1,
  // Bound to a constructor parameter: a member absent from the input reads as its kind's
  // default rather than the value the parameterless constructor gives it.
  kConstructorParameter = 2,
};

// One row of a member table.
template <class T>
class MemberBase {
 public:
  MemberBase(std::string_view name, uint32_t flags, bool settable)
      : name_(name), encoded_(JsonWriter::EncodeName(name)), flags_(flags), settable_(settable) {}
  virtual ~MemberBase() = default;

  const std::string& name() const { return name_; }
  const std::string& encoded_name() const { return encoded_; }
  uint32_t flags() const { return flags_; }
  // A member without a setter is written but its JSON value is skipped on reading.
  bool settable() const { return settable_; }

  virtual bool IsDefault(const T& obj) const = 0;
  virtual void Write(JsonWriter& w, const T& obj) const = 0;
  // Writes the member, name and value, unless it is left out as its kind's default: the
  // writer's one call per row.
  virtual void WriteMember(JsonWriter& w, const T& obj) const = 0;
  virtual void Read(JsonReader& r, T& obj) const = 0;
  virtual void Reset(T& obj) const = 0;

 private:
  std::string name_;
  std::string encoded_;
  uint32_t flags_;
  bool settable_;
};

namespace json_internal {

template <class T, class V, class Conv>
class FieldMember final : public MemberBase<T> {
 public:
  FieldMember(std::string_view name, V T::*field, uint32_t flags)
      : MemberBase<T>(name, flags, true), field_(field) {}
  bool IsDefault(const T& obj) const override { return Conv::IsDefault(obj.*field_); }
  void Write(JsonWriter& w, const T& obj) const override { Conv::Write(w, obj.*field_); }
  void WriteMember(JsonWriter& w, const T& obj) const override {
    if (!(this->flags() & kNeverIgnore) && Conv::IsDefault(obj.*field_)) return;
    w.EncodedName(this->encoded_name());
    Conv::Write(w, obj.*field_);
  }
  void Read(JsonReader& r, T& obj) const override { Conv::Read(r, obj.*field_); }
  void Reset(T& obj) const override { obj.*field_ = V{}; }

 private:
  V T::*field_;
};

template <class T, class V>
class GetterMember final : public MemberBase<T> {
 public:
  GetterMember(std::string_view name, V (*get)(const T&), uint32_t flags)
      : MemberBase<T>(name, flags, false), get_(get) {}
  bool IsDefault(const T& obj) const override { return JsonTraits<V>::IsDefault(get_(obj)); }
  void Write(JsonWriter& w, const T& obj) const override { JsonTraits<V>::Write(w, get_(obj)); }
  void WriteMember(JsonWriter& w, const T& obj) const override {
    const V v = get_(obj);
    if (!(this->flags() & kNeverIgnore) && JsonTraits<V>::IsDefault(v)) return;
    w.EncodedName(this->encoded_name());
    JsonTraits<V>::Write(w, v);
  }
  void Read(JsonReader& r, T&) const override { r.SkipValue(); }
  void Reset(T&) const override {}

 private:
  V (*get_)(const T&);
};

// A base record's row, used from a derived record's table.
template <class T, class B>
class InheritedMember final : public MemberBase<T> {
 public:
  explicit InheritedMember(const MemberBase<B>* base)
      : MemberBase<T>(base->name(), base->flags(), base->settable()), base_(base) {}
  bool IsDefault(const T& obj) const override { return base_->IsDefault(obj); }
  void Write(JsonWriter& w, const T& obj) const override { base_->Write(w, obj); }
  void WriteMember(JsonWriter& w, const T& obj) const override { base_->WriteMember(w, obj); }
  void Read(JsonReader& r, T& obj) const override { base_->Read(r, obj); }
  void Reset(T& obj) const override { base_->Reset(obj); }

 private:
  const MemberBase<B>* base_;  // owned by the base's contract, which lives as long as the process
};

bool NameMatches(std::string_view a, std::string_view b, bool case_sensitive);
// Exact equality, inline for the short names of member tables.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
std::string LastNamePart(std::string_view full_name);

}  // namespace json_internal

template <class T>
class RecordContract final : public TypeInfo {
 public:
  RecordContract(std::string full_name, std::string component)
      : TypeInfo(typeid(T), json_internal::LastNamePart(full_name), full_name, component) {}

  // Builds a contract and fills its table; VSCM_DEFINE_CONTRACT calls it once.
  static std::unique_ptr<RecordContract> Make(std::string full_name, std::string component,
                                              void (*define)(RecordContract&)) {
    auto c = std::make_unique<RecordContract>(std::move(full_name), std::move(component));
    define(*c);
    return c;
  }

  // A public field or settable property of T or of one of its bases.
  template <class Conv = void, class V, class C>
  RecordContract& Member(std::string_view name, V C::*field, uint32_t flags = kNoFlags) {
    static_assert(std::is_base_of_v<C, T>);
    using Converter = std::conditional_t<std::is_void_v<Conv>, JsonTraits<V>, Conv>;
    members_.push_back(std::make_unique<json_internal::FieldMember<T, V, Converter>>(
        name, static_cast<V T::*>(field), flags));
    has_constructor_parameters_ |= (flags & kConstructorParameter) != 0;
    return *this;
  }
  // A property without a setter: written from the getter, skipped on reading.
  template <class V>
  RecordContract& Getter(std::string_view name, V (*get)(const T&), uint32_t flags = kNoFlags) {
    members_.push_back(std::make_unique<json_internal::GetterMember<T, V>>(name, get, flags));
    return *this;
  }
  // Appends the rows of base record B, which come after the record's own.
  template <class B>
  RecordContract& Inherit() {
    static_assert(std::is_base_of_v<B, T>);
    for (const auto& m : B::JsonContract().members()) {
      members_.push_back(std::make_unique<json_internal::InheritedMember<T, B>>(m.get()));
      has_constructor_parameters_ |= (m->flags() & kConstructorParameter) != 0;
    }
    return *this;
  }
  // The record has no creator (an abstract group base): reading an object fails.
  RecordContract& Abstract() {
    abstract_ = true;
    return *this;
  }
  // The record's constructor takes a parameter that binds to no member: reading fails.
  RecordContract& Unreadable() {
    unreadable_ = true;
    return *this;
  }
  // Runs after a read, for constructors that derive members from their parameters.
  RecordContract& AfterRead(void (*hook)(T&)) {
    after_read_ = hook;
    return *this;
  }
  // The same, told which members the text carried: for a constructor that derives a member
  // which the text, when it carries that member, assigns afterwards.
  class MembersRead {
   public:
    bool Has(std::string_view name) const {
      for (size_t i = 0; i < seen_.size(); ++i) {
        if (seen_[i] && (*members_)[i]->name() == name) return true;
      }
      return false;
    }

   private:
    friend class RecordContract;
    const std::vector<std::unique_ptr<MemberBase<T>>>* members_ = nullptr;
    std::vector<bool> seen_;
  };
  RecordContract& AfterRead(void (*hook)(T&, const MembersRead&)) {
    after_read_seen_ = hook;
    return *this;
  }

  const std::vector<std::unique_ptr<MemberBase<T>>>& members() const { return members_; }

  void WriteObject(JsonWriter& w, const T& obj) const {
    w.BeginObject();
    for (const auto& m : members_) m->WriteMember(w, obj);
    w.EndObject();
  }

  void ReadObject(JsonReader& r, T& obj) const {
    CheckReadable(r);
    r.ReadBeginObject();
    if (has_constructor_parameters_) {
      for (const auto& m : members_) {
        if (m->flags() & kConstructorParameter) m->Reset(obj);
      }
    }
    const bool exact = r.case_sensitive_names();
    MembersRead seen;
    if (after_read_seen_ != nullptr) {
      seen.members_ = &members_;
      seen.seen_.assign(members_.size(), false);
    }
    size_t next = 0;  // members usually arrive in table order
    std::string_view name;
    while (r.ReadNextMember(&name)) {
      const MemberBase<T>* m = Find(name, next, exact);
      if (m == nullptr || !m->settable()) {
        r.SkipValue();
        continue;
      }
      m->Read(r, obj);
      if (!seen.seen_.empty()) seen.seen_[next - 1] = true;
    }
    if (after_read_ != nullptr) after_read_(obj);
    if (after_read_seen_ != nullptr) after_read_seen_(obj, seen);
  }

  void WriteValue(JsonWriter& w, const void* value) const override {
    WriteObject(w, *static_cast<const T*>(value));
  }
  void ReadValue(JsonReader& r, void* value) const override {
    ReadObject(r, *static_cast<T*>(value));
  }
  std::unique_ptr<Record> ReadRecord(JsonReader& r) const override {
    if constexpr (std::is_base_of_v<Record, T>) {
      if (r.TryReadNull()) return nullptr;
      if constexpr (std::is_abstract_v<T>) {
        CheckReadable(r);
        return nullptr;
      } else {
        auto obj = std::make_unique<T>();
        ReadObject(r, *obj);
        return obj;
      }
    } else {
      return TypeInfo::ReadRecord(r);
    }
  }

 private:
  void CheckReadable(JsonReader& r) const {
    if (abstract_ || std::is_abstract_v<T>) {
      r.Fail("Deserialization of interface or abstract types is not supported. Type '" +
             full_name() + "'.");
    }
    if (unreadable_) {
      r.Fail("The record " + full_name() +
             " has a constructor parameter that binds to no member and cannot be read.");
    }
  }

  const MemberBase<T>* Find(std::string_view name, size_t& next, bool exact) const {
    const size_t n = members_.size();
    // Members written by this system arrive in table order with the table's spelling; members
    // left out as defaults are passed over.
    for (size_t i = next; i < n; ++i) {
      if (json_internal::SameName(members_[i]->name(), name)) {
        next = i + 1;
        return members_[i].get();
      }
    }
    for (size_t k = 0; k < n; ++k) {
      const size_t i = (next + k) % n;
      if (json_internal::NameMatches(members_[i]->name(), name, exact)) {
        next = i + 1;
        return members_[i].get();
      }
    }
    return nullptr;
  }

  std::vector<std::unique_ptr<MemberBase<T>>> members_;
  bool has_constructor_parameters_ = false;
  bool abstract_ = false;
  bool unreadable_ = false;
  void (*after_read_)(T&) = nullptr;
  void (*after_read_seen_)(T&, const MembersRead&) = nullptr;
};

}  // namespace vscm

// Inside a record's declaration: declares its contract (and, for a Record, the virtual lookup
// that lets a record held through a base be written with all its members).
#define VSCM_RECORD(Type)                                          \
  static const ::vscm::RecordContract<Type>& JsonContract();       \
  static void DefineJsonContract(::vscm::RecordContract<Type>& c); \
  const ::vscm::TypeInfo& GetTypeInfo() const override { return JsonContract(); }

// The same for a nested record that does not derive from Record.
#define VSCM_NESTED_RECORD(Type)                             \
  static const ::vscm::RecordContract<Type>& JsonContract(); \
  static void DefineJsonContract(::vscm::RecordContract<Type>& c)

// In one .cpp file: the record's full type name, its component, then the table body using `c`.
#define VSCM_DEFINE_CONTRACT(Type, FullName, Component)                                     \
  const ::vscm::RecordContract<Type>& Type::JsonContract() {                                \
    static const std::unique_ptr<::vscm::RecordContract<Type>> contract =                   \
        ::vscm::RecordContract<Type>::Make(FullName, Component, &Type::DefineJsonContract); \
    return *contract;                                                                       \
  }                                                                                         \
  void Type::DefineJsonContract([[maybe_unused]] ::vscm::RecordContract<Type>& c)
