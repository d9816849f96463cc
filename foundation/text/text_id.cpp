/*
 * Maps message ids to their member names, and user names back to ids. Both name arrays expand the
 * same .def tables as the header's enums, so an id's numeric value is its index; ToString and
 * ParseUserTextId work from these arrays.
 */
#include "foundation/text/text_id.h"

#include <unordered_map>

namespace vscm {
namespace {

constexpr std::string_view kDiagNames[] = {
    "None",
#define VSCM_DIAG_TEXT(key, text) #key,
#include "resources/localization/diag_text.def"
#undef VSCM_DIAG_TEXT
};

constexpr std::string_view kUserNames[] = {
    "None",
#define VSCM_USER_TEXT(key, text) #key,
#define VSCM_USER_NO_TEXT(key) #key,
#include "resources/localization/user_text.en.def"
#undef VSCM_USER_TEXT
#undef VSCM_USER_NO_TEXT
};

// The name lookups check ids against these counts before indexing, so an array of another length
// would break their bounds.
static_assert(std::size(kDiagNames) == kDiagTextIdCount);
static_assert(std::size(kUserNames) == kUserTextIdCount);

}  // namespace

std::optional<std::string_view> DiagTextIdName(DiagTextId id) {
  const auto i = static_cast<uint32_t>(id);
  if (i >= kDiagTextIdCount) return std::nullopt;
  return kDiagNames[i];
}

std::optional<std::string_view> UserTextIdName(UserTextId id) {
  const auto i = static_cast<uint32_t>(id);
  if (i >= kUserTextIdCount) return std::nullopt;
  return kUserNames[i];
}

std::string ToString(DiagTextId id) {
  if (auto name = DiagTextIdName(id)) return std::string(*name);
  return std::to_string(static_cast<uint32_t>(id));
}

std::string ToString(UserTextId id) {
  if (auto name = UserTextIdName(id)) return std::string(*name);
  return std::to_string(static_cast<uint32_t>(id));
}

std::optional<UserTextId> ParseUserTextId(std::string_view name) {
  // Built once, on the first call. The keys view string literals, so they stay valid for the whole
  // run; "None" is found too and gives UserTextId::None.
  static const std::unordered_map<std::string_view, UserTextId> index = [] {
    std::unordered_map<std::string_view, UserTextId> map;
    for (uint32_t i = 0; i < kUserTextIdCount; ++i) map.emplace(kUserNames[i], UserTextId(i));
    return map;
  }();
  auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace vscm
