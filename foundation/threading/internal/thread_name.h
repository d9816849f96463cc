// Names the calling thread for debuggers and process listings. Linux keeps 15 characters, so
// longer names are cut.
#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace vscm::internal {

inline void SetCurrentThreadName(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace vscm::internal
