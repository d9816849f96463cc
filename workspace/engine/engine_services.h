// The ways back into the engine that its areas are given in their services structs (the
// stashes, the submission, the sync, the attachments, the undo, the merge-resolution apply and
// the compare and merge programs), named once so that every area spells them alike.
#pragma once

#include <functional>
#include <memory>

#include "protocol/results/vorlen_result.h"

namespace vscm {

class Request;
class VorlenClient;

// Runs another kind's handler in place on the worker and answers its result.
using InPlaceRun = std::function<std::shared_ptr<const VorlenResult>(Request&)>;
// The worker's connection to the server; null before the first login attempt.
using WorkerClient = std::function<VorlenClient*()>;
// Raises one of the engine's notifications (its visible state, its workspace changelists).
using EngineNotification = std::function<void()>;

}  // namespace vscm
