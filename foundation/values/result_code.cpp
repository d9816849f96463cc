/*
 * Turns codes into text and lists them, from constant arrays expanded from the header's table, so
 * a code added there needs no edit here.
 */
#include "foundation/values/result_code.h"

#include <array>

namespace vscm {
namespace {

struct CodeName {
  ResultCode code;
  std::string_view name;
};

constexpr CodeName kCodeNames[] = {
#define VSCM_RESULT_CODE_ROW_(name, value) {ResultCode::name, #name},
    VSCM_RESULT_CODES(VSCM_RESULT_CODE_ROW_)
#undef VSCM_RESULT_CODE_ROW_
};

// Built at compile time because AllResultCodes hands out a span, which needs the codes side by
// side without their names.
constexpr auto kCodes = [] {
  std::array<ResultCode, std::size(kCodeNames)> codes{};
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = kCodeNames[i].code;
  return codes;
}();

}  // namespace

std::optional<std::string_view> ResultCodeName(ResultCode code) {
  for (const CodeName& row : kCodeNames) {
    if (row.code == code) return row.name;
  }
  return std::nullopt;
}

std::string ResultCodeToString(ResultCode code) {
  if (auto name = ResultCodeName(code)) return std::string(*name);
  return std::to_string(static_cast<uint32_t>(code));
}

std::span<const ResultCode> AllResultCodes() { return kCodes; }

}  // namespace vscm
