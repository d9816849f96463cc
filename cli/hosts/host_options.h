// The options of host-server and host-file-server, checked in their fixed order before anything
// starts. A refusal is one line for standard error; the command then ends with exit code 2.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/args/parsed_args.h"
#include "foundation/crypto/certificate.h"
#include "foundation/crypto/certificate_reference.h"

namespace vscm {

struct HostServerSettings {
  std::string name = "VORLEN";
  uint16_t server_port = 8666;
  uint16_t default_fs_port = 8667;
  std::string server_location;      // absolute storage root of the server
  std::string default_fs_location;  // absolute storage root of the default file server
};

struct HostFileServerSettings {
  std::string server;  // the central server's "host:port"
  std::string name;    // the file server's name and login name
  std::string password;
  uint16_t port = 8669;
  std::string path;  // absolute storage root
  // Forced on when no server thumbprint is given: something must check the server.
  bool require_trusted_server_certificate = false;
  std::optional<std::string> server_thumbprint;
  // The client certificate: loaded by the parse when one is configured, else the node's own
  // (LoadOrCreateHostFileServerCertificate).
  std::shared_ptr<const Certificate> certificate;
  std::optional<CertificateReference> certificate_reference;
  // No certificate was configured: the node uses its own self-signed one.
  bool certificate_generated = false;
};

// Integers 1 to 65535 (blanks and a leading sign allowed).
std::optional<uint16_t> ParsePortOption(std::string_view text);

// `data_path` ends in "/". False with `*error` set on the first failing check.
bool ParseHostServerOptions(const ParsedArgs& parsed, const std::string& data_path,
                            HostServerSettings* settings, std::string* error);
// Also loads a configured client certificate.
bool ParseHostFileServerOptions(const ParsedArgs& parsed, const std::string& data_path,
                                HostFileServerSettings* settings, std::string* error);
// Without a configured certificate: the node's own self-signed one, kept in its folder under
// `path` ("ServerCertificate.pfx" under a secret kept beside it) and made only when missing,
// unreadable or expired. False with `*error` set when none can be had.
bool LoadOrCreateHostFileServerCertificate(HostFileServerSettings* settings, std::string* error);

}  // namespace vscm
