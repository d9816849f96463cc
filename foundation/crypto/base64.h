// Standard Base64 (RFC 4648 alphabet, with padding) for byte arrays in JSON, encrypted strings
// and keys. Decoding is strict: no white space, no line breaks, whole groups of four.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vscm::Utils {

void AppendBase64(std::span<const uint8_t> bytes, std::string* out);
std::string ToBase64(std::span<const uint8_t> bytes);
// False (and `out` unspecified) for text outside the alphabet or of a wrong length.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out);
std::optional<std::vector<uint8_t>> FromBase64(std::string_view text);

}  // namespace vscm::Utils
