/*
 * Defines the JSON contracts of the commands that open a connection; both file-server variants
 * list ContractId first, then take in Auth's members through Inherit.
 */
#include "foundation/net/auth.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(Auth, "VorlenSCM.Auth", "VorlenSCM") {
  c.Member("User", &Auth::User);
  c.Member("Token", &Auth::Token);
  c.Member("ClientVersion", &Auth::ClientVersion);
}

VSCM_DEFINE_CONTRACT(FileServerAuthPush, "VorlenSCM.FileServerAuthPush", "VorlenSCM") {
  c.Member("ContractId", &FileServerAuthPush::ContractId);
  c.Inherit<Auth>();
}

VSCM_DEFINE_CONTRACT(FileServerAuthPull, "VorlenSCM.FileServerAuthPull", "VorlenSCM") {
  c.Member("ContractId", &FileServerAuthPull::ContractId);
  c.Inherit<Auth>();
}

}  // namespace vscm
