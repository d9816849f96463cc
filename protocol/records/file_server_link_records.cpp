/*
 * Gives a file server's registration and the events raised on it their JSON form, and checks the
 * registration. Event names are not compared with the file_server_events constants here.
 */
#include "protocol/records/file_server_link_records.h"

#include "protocol/records/internal/request_checks.h"

namespace vscm {

// The endpoint must be present, with 1 to 512 characters. Key has no part in the outcome, so a
// request without one passes too.
bool RegisterFSRequest::Validate() { return Validation::IsValidString(Endpoint, 1, 512); }

VSCM_DEFINE_CONTRACT(FileServerEvent, "VorlenSCM.FileServerEvent", "VorlenSCM") {
  c.Member("EventName", &FileServerEvent::EventName);
  c.Member("EventArgument", &FileServerEvent::EventArgument);
}

VSCM_DEFINE_CONTRACT(RaiseEventOnFileServersRequest, "VorlenSCM.RaiseEventOnFileServersRequest",
                     "VorlenSCM") {
  c.Member("EventName", &RaiseEventOnFileServersRequest::EventName, kConstructorParameter);
  c.Member("EventArgument", &RaiseEventOnFileServersRequest::EventArgument, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(RegisterFSRequest, "VorlenSCM.RegisterFSRequest", "VorlenSCM") {
  c.Member("Endpoint", &RegisterFSRequest::Endpoint, kConstructorParameter);
  c.Member("Key", &RegisterFSRequest::Key, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(RegisterFSResult, "VorlenSCM.RegisterFSResult", "VorlenSCM") {
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
