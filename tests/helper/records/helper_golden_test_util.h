// Golden tables of the workspace helper's message records. A case names a record by the helper
// set's name for it, builds one, and gives its compact text and what reading `{}` gives. The
// check finds the record's contract in WorkspaceHelperJsonContext through the registry, writes
// the record, reads the text back and writes it again, and reads `{}`. Written-only
// records (the two views and the load result) instead refuse both texts. Texts of records whose
// constructors make fresh GUIDs or take the clock compare with "<guid>" and "<now>" in place.
#pragma once

#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <functional>
#include <string>
#include <typeindex>

#include "foundation/json/contract_set.h"
#include "helper/records/helper_record_types.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm::helper_golden {

struct GoldenCase {
  std::string name;  // the set's name for the record
  std::string golden;
  std::function<void(const GoldenCase&)> check;
  std::string from_empty = "{}";
  // What the golden text gives when read and written again, where a member set to null is
  // left out and so reads back as its initial value; empty for the golden text itself.
  std::string read_back;

  GoldenCase ReadsBackAs(std::string text) && {
    read_back = std::move(text);
    return std::move(*this);
  }
};

// Fresh GUIDs and clock readings become "<guid>" and "<now>".
inline std::string Normalise(const std::string& text) {
  static const boost::regex guid(
      "\"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\"");
  static const boost::regex now("\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?Z\"");
  return boost::regex_replace(boost::regex_replace(text, guid, "\"<guid>\""), now, "\"<now>\"");
}

inline void ExpectSameText(const std::string& written, const std::string& expected) {
  if (expected.find('<') != std::string::npos) {
    EXPECT_EQ(Normalise(written), expected);
  } else {
    EXPECT_EQ(written, expected);
  }
}

template <class T>
void ExpectInHelperSet(const std::string& name) {
  const JsonContractLookup found = AotJsonMetadata::GetTypeInfo(typeid(T));
  ASSERT_TRUE(found);
  EXPECT_EQ(found.set, &WorkspaceHelperJsonContext::Default());
  const HelperRecordType* type = FindHelperRecordType(name);
  ASSERT_NE(type, nullptr) << name;
  EXPECT_EQ(type->contract().type(), std::type_index(typeid(T)));
}

// A record T made by its parameterless constructor, then changed by `fill` (when given).
template <class T>
GoldenCase Golden(std::string name, std::function<void(T&)> fill, std::string golden,
                  std::string from_empty = "{}") {
  GoldenCase c{std::move(name), std::move(golden), nullptr, std::move(from_empty), {}};
  c.check = [fill](const GoldenCase& self) {
    ExpectInHelperSet<T>(self.name);
    T value;
    if (fill) fill(value);
    const std::string written = testing::WriteJson(value);
    ExpectSameText(written, self.golden);
    ExpectSameText(testing::WriteJson(testing::ReadJson<T>(written)),
                   self.read_back.empty() ? self.golden : self.read_back);
    ExpectSameText(testing::WriteJson(testing::ReadJson<T>("{}")), self.from_empty);
  };
  return c;
}

// A written-only record: its text is as given, and reading any object fails (null reads as
// nothing).
template <class T>
GoldenCase WrittenOnly(std::string name, std::function<T()> make, std::string golden) {
  GoldenCase c{std::move(name), std::move(golden), nullptr, "", {}};
  c.check = [make](const GoldenCase& self) {
    ExpectInHelperSet<T>(self.name);
    ExpectSameText(testing::WriteJson(make()), self.golden);
    testing::ExpectReadFails<T>(self.golden);
    testing::ExpectReadFails<T>("{}");
    auto null = Utils::DeserializeJson<T>("null");
    ASSERT_TRUE(null.ok());
    EXPECT_FALSE(null->has_value());
  };
  return c;
}

inline void ExpectGoldenTable(const std::vector<GoldenCase>& cases) {
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name + " " + c.golden);
    c.check(c);
  }
}

}  // namespace vscm::helper_golden
