// FileServerAccess: the role of a file server for one repository.
#pragma once

#include <cstdint>

namespace vscm {

enum class FileServerAccess : int32_t { NoAccess = 0, Backup = 1, Secondary = 2, Primary = 3 };

}  // namespace vscm
