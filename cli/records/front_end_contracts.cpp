/*
 * Registers the front end's records and two basic value types, these under explicit names, with
 * the default JSON contract set.
 */
#include "cli/records/front_end_contracts.h"

#include <cstdint>
#include <string>

#include "cli/records/host_command.h"
#include "foundation/json/contract_set.h"
#include "foundation/values/version.h"

namespace vscm {

void RegisterFrontEndContracts() {
  ContractSet& set = VscmJsonContext::Default();
  set.Add<HostCommand>();
  set.Add<Version>();
  set.Add<int32_t>("Int32");
  set.Add<std::string>("String");
}

}  // namespace vscm
