// RegisterFrontEndContracts: the front end's own contract set, VscmJsonContext: the editor
// host's command envelope, the version record its "version" command answers, and the two plain
// values those use.
#pragma once

namespace vscm {

// Safe to call more than once.
void RegisterFrontEndContracts();

}  // namespace vscm
