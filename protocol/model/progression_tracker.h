// ProgressionTracker: the progress of one workspace request, Current out of Total.
#pragma once

#include "foundation/json/record_contract.h"

namespace vscm {

class ProgressionTracker : public Record {
 public:
  float Current = 0;
  float Total = 1.0f;

  VSCM_RECORD(ProgressionTracker);
};

}  // namespace vscm
