#include "foundation/foundation_contracts.h"

#include "foundation/aot_type_registry.h"
#include "foundation/contract_set.h"
#include "foundation/file_stream_block.h"

namespace vscm {

void RegisterFoundationContracts() {
  ContractSet& set = AotJsonContext::Default();
  set.Add<FileStreamBlock>();
  set.Add<FileStreamBlock::Segment>();
  AotTypeRegistry::Add<FileStreamBlock>();
}

}  // namespace vscm
