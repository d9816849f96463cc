// What the administration handlers of the server share: their answers and a request's optional
// name as text.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "protocol/results/vorlen_result.h"
#include "server/intake/request_context.h"

namespace vscm::admin {

using Answer = std::shared_ptr<VorlenResult>;

inline Answer Code(ResultCode code) { return std::make_shared<VorlenResult>(code); }
// A refusal from the model or another handler, answered with its code only.
inline Answer Pass(const VorlenResult& r) { return Code(r.Code); }

inline std::string Name(const std::optional<std::string>& s) { return s.value_or(""); }

}  // namespace vscm::admin
