/*
 * Checks the administration uploads and defines the contracts of all requests that carry a stored
 * record or its JSON text. The hand-overs to branches add no check of their own to what
 * RepositoryBranchRequest does, and their contracts inherit its contract. The administration
 * requests test that their record is present before looking into it.
 */
#include "protocol/records/upload_records.h"

#include "protocol/records/internal/request_checks.h"

namespace vscm {
namespace {

// Blank, or a valid text of at most `max` characters.
bool IsBlankOrValid(const std::optional<std::string>& text, size_t max) {
  return request_checks::IsBlank(text) || Validation::IsValidString(text, 0, max);
}

}  // namespace

bool UpdateFSInfoRequest::Validate() {
  if (!FSInfo || !Validation::IsValidUsername(FSInfo->Name)) return false;
  // One bad endpoint refuses the whole request, for example "a:1" with 3 characters; an empty list
  // passes.
  for (const std::string& endpoint : FSInfo->Endpoints) {
    if (!Validation::IsValidString(endpoint, 4, 256)) return false;
  }
  return true;
}

bool UpdateOpenIdConnectConfigurationRequest::Validate() {
  // A skew of 0 is accepted. The presence test must stay first, as the rest reads the
  // configuration.
  if (!Configuration || Configuration->ClockSkewSeconds < 0) return false;
  const OIDCConfiguration& c = *Configuration;
  // The list holds pointers into the request's own configuration, so no text is copied. Its
  // elements must share one type, and a text setting added later is checked only if it joins one
  // of the two loops.
  for (const auto* text : {&c.Authority, &c.Scopes, &c.AuthorizeEndpoint, &c.TokenEndpoint,
                           &c.RedirectUri, &c.Issuer}) {
    if (!IsBlankOrValid(*text, 2048)) return false;
  }
  for (const auto* text : {&c.ClientId, &c.Audience, &c.UserNameClaim}) {
    if (!IsBlankOrValid(*text, 256)) return false;
  }
  return true;
}

bool UploadRepositoryMapRequest::Validate() {
  // Whether a map of that name is already stored plays no part here; Overwrite carries that choice
  // onward.
  return RepositoryMap.has_value() && RepositoryMap->IsValid();
}

VSCM_DEFINE_CONTRACT(UpdateUserDatabaseRequest, "VorlenSCM.UpdateUserDatabaseRequest",
                     "VorlenSCM") {
  c.Member("UserDatabaseJson", &UpdateUserDatabaseRequest::UserDatabaseJson, kConstructorParameter);
  // The constructor that takes the JSON text leaves the repository and branch of the base at their
  // defaults.
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(UpdateFileServerDatabaseRequest, "VorlenSCM.UpdateFileServerDatabaseRequest",
                     "VorlenSCM") {
  c.Member("FSDatabaseJson", &UpdateFileServerDatabaseRequest::FSDatabaseJson,
           kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(UpdateServerRulesRequest, "VorlenSCM.UpdateServerRulesRequest", "VorlenSCM") {
  c.Member("NewRules", &UpdateServerRulesRequest::NewRules, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(UpdateFSInfoRequest, "VorlenSCM.UpdateFSInfoRequest", "VorlenSCM") {
  c.Member("FSInfo", &UpdateFSInfoRequest::FSInfo, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(UpdateOpenIdConnectConfigurationRequest,
                     "VorlenSCM.UpdateOpenIdConnectConfigurationRequest", "VorlenSCM") {
  c.Member("Configuration", &UpdateOpenIdConnectConfigurationRequest::Configuration,
           kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(UploadRepositoryMapRequest, "VorlenSCM.UploadRepositoryMapRequest",
                     "VorlenSCM") {
  c.Member("RepositoryMap", &UploadRepositoryMapRequest::RepositoryMap);
  c.Member("Overwrite", &UploadRepositoryMapRequest::Overwrite);
}

}  // namespace vscm
