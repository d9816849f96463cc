/*
 * Declares the serialized names and members for the records about server identity, program
 * version, identity-provider configuration and id allocation. Requests here have empty bodies
 * because they carry no data of their own, while each result lists its fields and then takes over
 * the rows of VorlenResult, which bring the result code.
 */
#include "protocol/records/server_info_records.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(GetServerInfoRequest, "VorlenSCM.GetServerInfoRequest", "VorlenSCM") {}

VSCM_DEFINE_CONTRACT(GetServerInfoResult, "VorlenSCM.GetServerInfoResult", "VorlenSCM") {
  // A result built from a code alone leaves all six of these optionals unset, which is the answer
  // an unknown caller gets.
  c.Member("Name", &GetServerInfoResult::Name);
  c.Member("GUID", &GetServerInfoResult::GUID);
  c.Member("MachineName", &GetServerInfoResult::MachineName);
  c.Member("Version", &GetServerInfoResult::Version);
  c.Member("RepositoryNames", &GetServerInfoResult::RepositoryNames);
  c.Member("RepositoryMaps", &GetServerInfoResult::RepositoryMaps);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(GetLatestSoftwareVersionResult, "VorlenSCM.GetLatestSoftwareVersionResult",
                     "VorlenSCM") {
  c.Member("LatestVersion", &GetLatestSoftwareVersionResult::LatestVersion);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(GetOpenIdConnectConfigurationRequest,
                     "VorlenSCM.GetOpenIdConnectConfigurationRequest", "VorlenSCM") {}

// Read through the constructor (code, configuration): both start from their defaults, which
// the parameterless form gives as well, so the inherited rows serve unchanged.
VSCM_DEFINE_CONTRACT(GetOpenIdConnectConfigurationResult,
                     "VorlenSCM.GetOpenIdConnectConfigurationResult", "VorlenSCM") {
  c.Member("Configuration", &GetOpenIdConnectConfigurationResult::Configuration,
           kConstructorParameter);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(AllocateServerIdRequest, "VorlenSCM.AllocateServerIdRequest", "VorlenSCM") {}

VSCM_DEFINE_CONTRACT(AllocateServerIdResult, "VorlenSCM.AllocateServerIdResult", "VorlenSCM") {
  // Id is a plain integer, so a result built from a code alone holds 0, below the 1000 where
  // allocated ids start; look at Code before using it.
  c.Member("Id", &AllocateServerIdResult::Id);
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
