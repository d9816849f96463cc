// Tables of wire-record cases. Golden cases: a record, its compact text, and what reading `{}`
// gives; each resolves the record's name in the envelope registry, writes the record, reads the
// golden text back and writes it again, and reads `{}` through the same contract. Validate
// cases: a request and whether its Validate accepts it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/json_text.h"
#include "protocol/records/vorlen_request.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm::record_tables {

// Compact text of a value (a record through the contract of its own type).
template <class T>
std::string Json(const T& value) {
  return testing::WriteJson(value);
}

template <class T>
T Read(std::string_view text) {
  return testing::ReadJson<T>(text);
}

template <class T>
bool Reads(std::string_view text) {
  return Utils::DeserializeFromJsonString<T>(text).has_value();
}

struct GoldenCase {
  std::string label;  // the record's type name in the envelope registry
  std::function<std::unique_ptr<Record>()> make;
  std::string golden;
  std::string from_empty = "{}";
};

template <class T>
std::function<std::unique_ptr<Record>()> Make(std::function<void(T&)> fill = nullptr) {
  return [fill] {
    auto r = std::make_unique<T>();
    if (fill) fill(*r);
    return r;
  };
}

template <class T>
std::function<std::unique_ptr<Record>()> Value(T value) {
  return [value = std::move(value)] { return std::make_unique<T>(value); };
}

inline void ExpectGolden(const GoldenCase& c) {
  SCOPED_TRACE(c.label + " " + c.golden);
  const TypeInfo* type = AotTypeRegistry::Resolve("VorlenSCM." + c.label + ", VorlenSCM");
  ASSERT_NE(type, nullptr);
  const std::unique_ptr<Record> record = c.make();
  EXPECT_EQ(&record->GetTypeInfo(), type);
  EXPECT_EQ(Json(*record), c.golden);

  auto back = Utils::DeserializeJson(c.golden, *type);
  ASSERT_TRUE(back.ok()) << back.status().message();
  ASSERT_NE(*back, nullptr);
  EXPECT_EQ(Json(**back), c.golden);

  auto fresh = Utils::DeserializeJson("{}", *type);
  ASSERT_TRUE(fresh.ok()) << fresh.status().message();
  EXPECT_EQ(Json(**fresh), c.from_empty);
}

struct ValidateCase {
  const char* label;
  std::function<std::unique_ptr<VorlenRequest>()> make;
  bool valid;
};

// A request made by its constructor from `args`.
template <class T, class... Args>
std::function<std::unique_ptr<VorlenRequest>()> Req(Args... args) {
  return [=] { return std::make_unique<T>(args...); };
}

// A request made by its parameterless constructor, then changed by `fill`.
template <class T>
std::function<std::unique_ptr<VorlenRequest>()> Edit(std::function<void(T&)> fill) {
  return [fill] {
    auto r = std::make_unique<T>();
    fill(*r);
    return r;
  };
}

inline void ExpectValidate(const ValidateCase& c) {
  SCOPED_TRACE(c.label);
  EXPECT_EQ(c.make()->Validate(), c.valid);
}

}  // namespace vscm::record_tables
