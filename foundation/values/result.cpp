/*
 * Prints a failed VSCM_CHECK's condition and place to stderr, then aborts the process.
 */
#include "foundation/values/result.h"

#include <cstdio>

namespace vscm::internal {

void CheckFailed(const char* cond, const char* file, int line) {
  std::fprintf(stderr, "vscm: check failed: %s at %s:%d\n", cond, file, line);
  std::abort();
}

}  // namespace vscm::internal
