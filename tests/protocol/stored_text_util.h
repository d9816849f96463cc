// Helpers for golden stored texts: read a text with the type's contract, write it again
// indented, and expect the very same bytes.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "foundation/json_text.h"

namespace vscm::testing_util {

// The value read from `text`; fails the test when the text does not read.
template <class T>
std::optional<T> ReadStored(std::string_view text) {
  auto read = Utils::DeserializeJson<T>(text);
  EXPECT_TRUE(read.ok()) << read.status().message();
  if (!read.ok()) return std::nullopt;
  return std::move(read).value();
}

template <class T>
std::string WriteStored(const T& value, bool indented = true) {
  auto text = Utils::SerializeJson(value, indented);
  EXPECT_TRUE(text.ok()) << text.status().message();
  return text.ok() ? *text : std::string();
}

// Reads `text` and writes it again: byte-identical.
template <class T>
void ExpectStoredRoundTrip(std::string_view text) {
  std::optional<T> value = ReadStored<T>(text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(WriteStored(*value), text);
}

}  // namespace vscm::testing_util
