// The records that tie file servers to the central server outside the block transfers: a file
// server's registration on its callback connection, the events the server raises on every
// registered file server, and the server's own request that raises one. The two first commands
// of a data-plane connection (FileServerAuthPush, FileServerAuthPull) live with Auth.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/crypto/crypto.h"
#include "foundation/net/auth.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

// The names a FileServerEvent carries; a file server logs and ignores any other.
namespace file_server_events {
inline constexpr std::string_view kNewRevisionsAvailable = "NewRevisionsAvailable";
inline constexpr std::string_view kRepositoryCreated = "RepositoryCreated";
inline constexpr std::string_view kUserDatabaseChanged = "UDBChanged";
inline constexpr std::string_view kFileServerDatabaseChanged = "FSDBChanged";
inline constexpr std::string_view kRulesChanged = "RulesChanged";
}  // namespace file_server_events

// The central server tells a file server that part of its state changed; no answer follows.
class FileServerEvent : public FileServerRequest {
 public:
  std::optional<std::string> EventName;
  std::optional<std::string> EventArgument;  // never set by the server

  VSCM_REQUEST(FileServerEvent);
};

// The server's own request, queued to itself, that sends one FileServerEvent to every
// registered file server. A connection's copy is refused by the server.
class RaiseEventOnFileServersRequest : public AdminRequest {
 public:
  RaiseEventOnFileServersRequest() = default;
  RaiseEventOnFileServersRequest(std::optional<std::string> eventName,
                                 std::optional<std::string> eventArgument)
      : EventName(std::move(eventName)), EventArgument(std::move(eventArgument)) {}

  std::optional<std::string> EventName;
  std::optional<std::string> EventArgument;

  VSCM_REQUEST(RaiseEventOnFileServersRequest);
};

// A file server announces itself on its callback connection, with the key the server hands
// back in every push contract for it.
class RegisterFSRequest : public UserRequest {
 public:
  RegisterFSRequest() = default;
  RegisterFSRequest(std::optional<std::string> endpoint, std::optional<VorlenKey> key)
      : Endpoint(std::move(endpoint)), Key(std::move(key)) {}
  bool Validate() override;

  std::optional<std::string> Endpoint;  // as configured; the server does not use it
  std::optional<VorlenKey> Key;

  VSCM_REQUEST(RegisterFSRequest);
};

class RegisterFSResult : public VorlenResult {
 public:
  RegisterFSResult() = default;
  explicit RegisterFSResult(ResultCode code) : VorlenResult(code) {}

  VSCM_RECORD(RegisterFSResult);
};

}  // namespace vscm
