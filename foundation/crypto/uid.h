// UIDs: the 64-bit names of workspace files, repository files and repository links. The high
// half is the string hash of the lower-cased full name, the low half that of its file-name part;
// 0 stands for no name.
#pragma once

#include <cstdint>
#include <string_view>

namespace vscm::Utils {

// Names are lower-cased with the culture-independent rules, so every machine agrees on a UID.
// An empty name gives 0.
uint64_t GenerateUID(std::string_view name);

}  // namespace vscm::Utils
