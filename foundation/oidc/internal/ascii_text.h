// Culture-independent text helpers for protocol texts (URLs, claim values, cache keys): ASCII
// letter case and .NET-style white space trimming.
#pragma once

#include <string>
#include <string_view>

namespace vscm::internal {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
inline bool IsBlankChar(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string AsciiLowerText(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string_view TrimBlanks(std::string_view s);
// Empty or white space only.
bool IsBlankText(std::string_view s);

}  // namespace vscm::internal
