// The short forms the administration handlers answer with: a plain result of one code, a
// request's optional name as text, and the request of a context as its own type.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "protocol/results/vorlen_result.h"
#include "server/intake/request_context.h"

namespace vscm::admin_internal {

using Answer = std::shared_ptr<VorlenResult>;

inline Answer Code(ResultCode code) { return std::make_shared<VorlenResult>(code); }

inline std::string Name(const std::optional<std::string>& s) { return s.value_or(""); }

// The dispatcher picked the handler by the request's code, so the type is known.
template <class T>
T& As(RequestContext& context) {
  return static_cast<T&>(context.OriginalRequest());
}

}  // namespace vscm::admin_internal
