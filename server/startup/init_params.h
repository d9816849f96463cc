// The start-up parameters of the central server, filled by its host before Initialize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vscm {

struct VorlenServerInitParams {
  // Name of the server: its folder under ServerLocation, and the name of a new configuration.
  std::string ServerName = "VORLEN";
  // Parent folder of the server storage.
  std::string ServerLocation = "./Servers/";
  // Location handed to the in-process file server.
  std::string DefaultFileServerLocation = "./FS-DEFAULT/";
  // An encrypted CertificateReference (under the machine name's key) naming the listener's
  // certificate; none for a self-signed one.
  std::optional<std::vector<uint8_t>> ServerCertificate;
  // TCP port of the listener (0 lets the system choose; tests use it).
  int32_t ServerPort = 8666;
  // TCP port of the in-process file server.
  int32_t DefaultFileServerPort = 8667;
  // The most operations one recorded changelist holds (a move partner may add one); a larger
  // submission is recorded as several changelists.
  size_t MaxOperationsPerChangeList = 1000000;
};

}  // namespace vscm
