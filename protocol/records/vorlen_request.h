// VorlenRequest: the base of every message that asks a peer to do something, and the six group
// bases the receiver routes by. A request names its kind with GetRequestType (from the one table
// in request_type.h) and checks its own fields with Validate; the central server runs Validate
// on every request it receives and answers a failing one with FailedParameterValidation.
//
// Declaring a request: derive from its group base, put VSCM_REQUEST(Type) in the class, add the
// record's row to VSCM_REQUEST_TYPES, and define its contract (VSCM_DEFINE_CONTRACT) in the
// family's .cpp. Registration in the contract set and the envelope registry follows from the row.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "foundation/json/dictionary.h"
#include "foundation/json/record_contract.h"
#include "protocol/records/request_type.h"

namespace vscm {

class VorlenRequest : public Record {
 public:
  using eRequestType = ::vscm::eRequestType;

  // The code the receiver dispatches on; a constant of the record's type.
  virtual eRequestType GetRequestType() const = 0;
  // True when the record may be processed. An absent member that a rule reads makes the record
  // invalid; nothing is thrown. Only SubmitStashAttachmentRequest changes itself here.
  virtual bool Validate() { return true; }

 protected:
  VorlenRequest() = default;
};

// Inside a request record's class: its contract and its code, taken from its table row. The
// check keeps the row's group column and the record's real base in step.
#define VSCM_REQUEST(Type)                                                                  \
  VSCM_RECORD(Type);                                                                        \
  ::vscm::eRequestType GetRequestType() const override {                                    \
    static_assert(std::is_base_of_v<typename ::vscm::RequestTypeOf<Type>::GroupBase, Type>, \
                  "the request table names another group base for " #Type);                 \
    return ::vscm::RequestTypeOf<Type>::kType;                                              \
  }

// Per repository file UID, the MD5 of its content: the form in which transfer completions report
// what arrived.
using MD5sByUID = Dictionary<uint64_t, UInt128>;

// Processed by the server's administration processor.
class AdminRequest : public VorlenRequest {
 public:
  VSCM_RECORD(AdminRequest);
};

// Processed by the server's user and session processor.
class UserRequest : public VorlenRequest {
 public:
  VSCM_RECORD(UserRequest);
};

// Processed on the named repository's thread.
class RepositoryRequest : public VorlenRequest {
 public:
  RepositoryRequest() = default;
  explicit RepositoryRequest(std::optional<std::string> repositoryName)
      : RepositoryName(std::move(repositoryName)) {}
  bool Validate() override;

  std::optional<std::string> RepositoryName;

  VSCM_RECORD(RepositoryRequest);
};

// Processed by the named branch, on its repository's thread.
class RepositoryBranchRequest : public VorlenRequest {
 public:
  RepositoryBranchRequest() = default;
  RepositoryBranchRequest(std::optional<std::string> repositoryName,
                          std::optional<std::string> branchName)
      : RepositoryName(std::move(repositoryName)), BranchName(std::move(branchName)) {}
  bool Validate() override;

  std::optional<std::string> RepositoryName;
  std::optional<std::string> BranchName;

  VSCM_RECORD(RepositoryBranchRequest);
};

// Processed by the server's stash processor.
class StashRequest : public VorlenRequest {
 public:
  VSCM_RECORD(StashRequest);
};

// Processed by a file server.
class FileServerRequest : public VorlenRequest {
 public:
  VSCM_RECORD(FileServerRequest);
};

}  // namespace vscm
