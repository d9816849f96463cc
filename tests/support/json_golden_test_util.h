// Helpers for golden-text tests of stored and wire records: read a text through the registered
// contract sets, write it again and compare, or expect the whole read to fail with a message.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "foundation/json/json_text.h"

namespace vscm::testing {

// Reads `text` as a T (a test failure when it does not read or is null).
template <class T>
T ReadJson(std::string_view text) {
  auto value = Utils::DeserializeJson<T>(text);
  EXPECT_TRUE(value.ok()) << value.status().message() << "\n" << text;
  if (!value.ok() || !value->has_value()) {
    ADD_FAILURE() << "no value read from:\n" << text;
    return T{};
  }
  return std::move(**value);
}

// Writes `value` compact, or indented as stored files are.
template <class T>
std::string WriteJson(const T& value, bool indented = false) {
  auto text = Utils::SerializeJson(value, indented);
  EXPECT_TRUE(text.ok()) << text.status().message();
  return text.ok() ? *text : std::string();
}

// A golden text reads back and writes again byte for byte; indented when it has line ends.
template <class T>
void ExpectRoundTrip(std::string_view golden) {
  const T value = ReadJson<T>(golden);
  EXPECT_EQ(WriteJson(value, golden.find('\n') != std::string_view::npos), golden);
}

// Reading `text` as a T fails as a whole; the message contains `message` when one is given.
template <class T>
void ExpectReadFails(std::string_view text, std::string_view message = {}) {
  auto value = Utils::DeserializeJson<T>(text);
  ASSERT_FALSE(value.ok()) << "read unexpectedly: " << text;
  EXPECT_NE(value.status().message().find(message), std::string::npos) << value.status().message();
}

}  // namespace vscm::testing
