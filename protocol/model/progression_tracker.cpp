/*
 * Binds the JSON member names Current and Total to the two progress fields.
 */
#include "protocol/model/progression_tracker.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(ProgressionTracker, "VorlenSCM.ProgressionTracker", "VorlenSCM") {
  c.Member("Current", &ProgressionTracker::Current);
  c.Member("Total", &ProgressionTracker::Total);
}

}  // namespace vscm
