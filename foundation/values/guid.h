// Guid: a 128-bit identifier with its 36-character text form (8-4-4-4-12 lower-case hex digits).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vscm {

struct Guid {
  std::array<uint8_t, 16> bytes{};  // in the order of the text's digits

  static Guid NewGuid();  // random (version 4)
  // Accepts exactly the 36-character form, digits of either case.
  static std::optional<Guid> Parse(std::string_view text);
  std::string ToString() const;
  // Writes the 36 characters of the text form at out.
  void FormatTo(char* out) const;
  bool IsEmpty() const;

  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;
};

// True when text has the 36-character GUID form; names built from GUIDs are checked with it.
bool IsGuidText(std::string_view text);

}  // namespace vscm
