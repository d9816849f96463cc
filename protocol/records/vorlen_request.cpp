/*
 * Turns the request table into compile-time constants and gives the group bases their contracts
 * and name checks. One expansion of VSCM_REQUEST_TYPES yields the rows of code and name; the name
 * lookup, the list of all codes and the order check read those rows, so a new request needs no
 * second list here.
 */
#include "protocol/records/vorlen_request.h"

#include <array>

#include "protocol/records/internal/request_checks.h"

namespace vscm {
namespace {

struct RequestTypeEntry {
  eRequestType type;
  std::string_view name;
};

// One macro serves all three row kinds: the variadic tail swallows the columns after the code, and
// #code makes the enumerator's spelling the name.
#define VSCM_REQUEST_TYPE_ENTRY_(code, ...) RequestTypeEntry{eRequestType::code, #code},
constexpr std::array kRequestTypes = {VSCM_REQUEST_TYPES(
    VSCM_REQUEST_TYPE_ENTRY_, VSCM_REQUEST_TYPE_ENTRY_, VSCM_REQUEST_TYPE_ENTRY_)};
#undef VSCM_REQUEST_TYPE_ENTRY_

constexpr std::array<eRequestType, kRequestTypes.size()> MakeAllTypes() {
  std::array<eRequestType, kRequestTypes.size()> all{};
  for (size_t i = 0; i < all.size(); ++i) all[i] = kRequestTypes[i].type;
  return all;
}
constexpr auto kAllRequestTypes = MakeAllTypes();

// The table is kept in code order; a row out of place or a repeated value stops the build.
constexpr bool StrictlyAscending() {
  for (size_t i = 1; i < kRequestTypes.size(); ++i) {
    // Comparing neighbours is enough: codes 3, 5, 5 fail at the last pair, since 5 >= 5.
    if (static_cast<uint32_t>(kRequestTypes[i - 1].type) >=
        static_cast<uint32_t>(kRequestTypes[i].type)) {
      return false;
    }
  }
  return true;
}
static_assert(StrictlyAscending(), "request codes must be unique and in code order");
// Adding or removing a table row means changing this count too.
static_assert(kRequestTypes.size() == 82);

}  // namespace

std::optional<std::string_view> RequestTypeName(eRequestType type) {
  for (const RequestTypeEntry& e : kRequestTypes) {
    if (e.type == type) return e.name;
  }
  return std::nullopt;
}

// The span refers to an array with static lifetime, so callers may keep it.
std::span<const eRequestType> AllRequestTypes() { return kAllRequestTypes; }

bool RepositoryRequest::Validate() { return Validation::IsValidRepositoryName(RepositoryName); }

// An override in a derived request replaces this check and must call it to keep both name rules.
bool RepositoryBranchRequest::Validate() {
  return Validation::IsValidRepositoryName(RepositoryName) &&
         Validation::IsValidBranchName(BranchName);
}

// The group bases have no creator: reading one from an envelope that names it fails.
VSCM_DEFINE_CONTRACT(AdminRequest, "VorlenSCM.AdminRequest", "VorlenSCM") {}

VSCM_DEFINE_CONTRACT(UserRequest, "VorlenSCM.UserRequest", "VorlenSCM") {}

VSCM_DEFINE_CONTRACT(RepositoryRequest, "VorlenSCM.RepositoryRequest", "VorlenSCM") {
  c.Member("RepositoryName", &RepositoryRequest::RepositoryName);
}

VSCM_DEFINE_CONTRACT(RepositoryBranchRequest, "VorlenSCM.RepositoryBranchRequest", "VorlenSCM") {
  c.Member("RepositoryName", &RepositoryBranchRequest::RepositoryName);
  c.Member("BranchName", &RepositoryBranchRequest::BranchName);
}

VSCM_DEFINE_CONTRACT(StashRequest, "VorlenSCM.StashRequest", "VorlenSCM") {}

VSCM_DEFINE_CONTRACT(FileServerRequest, "VorlenSCM.FileServerRequest", "VorlenSCM") {}

}  // namespace vscm
