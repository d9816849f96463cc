// Auth: the first command of every connection, saying who connects and with which program
// version; a server-side connection accepts nothing else until its owner accepted one. The two
// file-server variants open a data connection bound to one transfer contract.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json/record.h"
#include "foundation/json/record_contract.h"
#include "foundation/values/version.h"

namespace vscm {

struct Auth : Record {
  std::optional<std::string> User;   // login name of the connecting user
  std::optional<std::string> Token;  // a fixed word of the connecting side
  std::optional<Version> ClientVersion;
  VSCM_RECORD(Auth);
};

// Opens a push data connection for the transfer contract `ContractId`.
struct FileServerAuthPush : Auth {
  uint64_t ContractId = 0;
  VSCM_RECORD(FileServerAuthPush);
};

// Opens a pull data connection for the transfer contract `ContractId`.
struct FileServerAuthPull : Auth {
  uint64_t ContractId = 0;
  VSCM_RECORD(FileServerAuthPull);
};

}  // namespace vscm
