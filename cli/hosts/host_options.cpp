/*
 * Turns parsed command line options into the settings of the two host commands. Both parsers
 * follow one pattern: put in the default, let an option that was given replace it, and stop at the
 * first bad value with a message in *error. Settings may therefore be partly filled after a
 * failure and should not be used. For a file server, LoadOrCreateHostFileServerCertificate comes
 * after a successful parse, because it relies on the path, name and certificate set there.
 */
#include "cli/hosts/host_options.h"

#include <filesystem>

#include "fileserver/storage/file_server_storage.h"
#include "server/startup/stored_server_certificate.h"

namespace vscm {

namespace {

using ArgText::Trim;

// The trimmed value of an option given with a value that is not blank.
std::optional<std::string> Trimmed(const ParsedArgs& parsed, std::string_view key) {
  auto value = parsed.GetNonBlank(key);
  if (!value.has_value()) return std::nullopt;
  return std::string(Trim(*value));
}

// A relative path is resolved against the current directory, then "." and ".." are folded in the
// text without looking at the disk: "data/../fs" given in /srv becomes "/srv/fs". On an error *out
// keeps its value.
bool MakeAbsolute(const std::string& path, std::string_view option, std::string* out,
                  std::string* error) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) {
    *error = "Invalid option value: " + std::string(option) + " (" + ec.message() + ")";
    return false;
  }
  *out = absolute.lexically_normal().string();
  return true;
}

// An option that is missing or blank counts as success and leaves *out alone, so the caller must
// have stored the default already. That default skips MakeAbsolute and has to be absolute as it
// stands.
bool ApplyPath(const ParsedArgs& parsed, std::string_view option, std::string* out,
               std::string* error) {
  auto value = Trimmed(parsed, option);
  return !value.has_value() || MakeAbsolute(*value, option, out, error);
}

// As with ApplyPath, a missing option keeps the default, here the member initializer of the
// settings struct. *out is written only after the range check.
bool ApplyPort(const ParsedArgs& parsed, std::string_view option, uint16_t* out,
               std::string* error) {
  auto value = Trimmed(parsed, option);
  if (!value.has_value()) return true;
  auto port = ParsePortOption(*value);
  if (!port.has_value()) {
    *error =
        "Invalid option value: " + std::string(option) + " must be an integer between 1 and 65535";
    return false;
  }
  *out = *port;
  return true;
}

// The name becomes a folder under the storage root: no separators, no "." or "..", and no final
// dot or blank, which some file systems drop.
bool CheckFolderName(const std::string& name, std::string_view option, std::string* error) {
  // The name must not be empty, since back() has no meaning then. Both callers pass a value from
  // Trimmed, which is never blank.
  const bool usable = name != "." && name != ".." && !name.ends_with('.') &&
                      !ArgText::IsBlankChar(static_cast<unsigned char>(name.back())) &&
                      name.find_first_of("/\\") == std::string::npos;
  if (!usable) {
    *error = "Invalid option value: " + std::string(option) + " (not usable as a folder name)";
  }
  return usable;
}

}  // namespace

// Works by hand on the trimmed text, so trailing characters are refused: "+8080" gives 8080, while
// "80a", "+ 80", "-5" and "0" give nothing.
std::optional<uint16_t> ParsePortOption(std::string_view text) {
  std::string_view t = Trim(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // At most ten digits keep the sum below far inside 64 bits, as the largest is 9999999999.
  // Leading zeros count towards the ten, so "0000000080" is still 80.
  if (t.empty() || t.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (negative || value < 1 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool ParseHostServerOptions(const ParsedArgs& parsed, const std::string& data_path,
                            HostServerSettings* settings, std::string* error) {
  settings->server_location = data_path + "Servers";
  settings->default_fs_location = data_path + "FileServers";
  if (auto name = Trimmed(parsed, "servername")) {
    if (!CheckFolderName(*name, "servername", error)) return false;
    settings->name = *name;
  }
  // The && chain stops at the first failure, so *error holds the message of the earliest bad
  // option and later ones are not looked at.
  return ApplyPath(parsed, "serverlocation", &settings->server_location, error) &&
         ApplyPath(parsed, "defaultfslocation", &settings->default_fs_location, error) &&
         ApplyPort(parsed, "serverport", &settings->server_port, error) &&
         ApplyPort(parsed, "defaultfsport", &settings->default_fs_port, error);
}

bool ParseHostFileServerOptions(const ParsedArgs& parsed, const std::string& data_path,
                                HostFileServerSettings* settings, std::string* error) {
  const auto server = Trimmed(parsed, "server");
  if (!server.has_value()) {
    *error = "Missing required option: server";
    return false;
  }
  settings->server = *server;
  const auto name = Trimmed(parsed, "fsname");
  if (!name.has_value()) {
    *error = "Missing required option: fsname";
    return false;
  }
  if (!CheckFolderName(*name, "fsname", error)) return false;
  settings->name = *name;
  const auto password = parsed.GetNonBlank("fspass");  // used as given
  if (!password.has_value()) {
    *error = "Missing required option: fspass";
    return false;
  }
  settings->password = *password;
  if (!ApplyPort(parsed, "port", &settings->port, error)) return false;
  settings->path = data_path + "FileServers";
  if (!ApplyPath(parsed, "path", &settings->path, error)) return false;
  // false is the value used when the option is missing; a refusal here means it was given but
  // could not be read as a boolean.
  if (!parsed.TryGetBool("trustedservercert", false,
                         &settings->require_trusted_server_certificate)) {
    *error = "Invalid boolean value for: trustedservercert (expected true/false or 1/0)";
    return false;
  }
  settings->server_thumbprint = Trimmed(parsed, "servercertthumbprint");
  // This overrides even an explicit choice: trustedservercert:false without a thumbprint still
  // ends up as true. With a thumbprint the user's value stands.
  if (!settings->server_thumbprint.has_value()) {
    settings->require_trusted_server_certificate = true;  // never connect unchecked
  }

  const auto store = Trimmed(parsed, "certthumbprint");
  const auto pfx = Trimmed(parsed, "certpfx");
  const auto pfx_password = parsed.GetNonBlank("certpfxpwd");
  // Either half of the PFX pair conflicts with a store thumbprint. Being tested first,
  // certthumbprint with only certpfxpwd is reported as a conflict, not as an incomplete pair.
  if (store.has_value() && (pfx.has_value() || pfx_password.has_value())) {
    *error = "Invalid options: use either certthumbprint or certpfx/certpfxpwd (not both)";
    return false;
  }
  // The two differ only when exactly one was given. Past this point a PFX path implies its
  // password, which the dereference of pfx_password below depends on.
  if (pfx.has_value() != pfx_password.has_value()) {
    *error = "Invalid options: certpfx and certpfxpwd must be provided together";
    return false;
  }
  if (store.has_value() || pfx.has_value()) {
    CertificateReference reference;
    if (store.has_value()) {
      reference.CertificateSource = CertificateReference::Source::Store;
      reference.CertificateStoreThumbprint = *store;
    } else {
      reference.CertificateSource = CertificateReference::Source::File;
      reference.CertificateFileLocation = *pfx;
      reference.CertificateFilePassword = *pfx_password;
    }
    std::optional<Certificate> loaded = reference.LoadX509Certificate();
    if (!loaded.has_value() && !reference.LoadError.empty()) {
      *error = (store.has_value() ? "Failed to load certificate from store thumbprint: "
                                  : "Failed to load certificate from pfx: ") +
               reference.LoadError;
      return false;
    }
    if (loaded.has_value())
      settings->certificate = std::make_shared<const Certificate>(std::move(*loaded));
    // Moved only now, because the error branch above still reads LoadError from it.
    settings->certificate_reference = std::move(reference);
  }
  // Recorded during the parse, while a null certificate still tells the cases apart;
  // LoadOrCreateHostFileServerCertificate fills the pointer later.
  settings->certificate_generated = settings->certificate == nullptr;
  return true;
}

bool LoadOrCreateHostFileServerCertificate(HostFileServerSettings* settings, std::string* error) {
  // A certificate loaded by the parse takes precedence, and a repeated call returns here without
  // touching the disk.
  if (settings->certificate != nullptr) return true;
  // Kept in the node's own folder, so that peers that pinned it still know it after a restart.
  const std::string folder = FileServerStorage::BasePathFor(settings->path, settings->name);
  Result<Certificate> own = StoredServerCertificate::LoadOrCreateIn(
      folder, /*create_secret=*/true, LogManager::GetLogger("[FS][" + settings->name + "]"));
  if (!own.ok()) {
    *error = "Failed to generate a self-signed certificate: " + own.status().message();
    return false;
  }
  settings->certificate = std::make_shared<const Certificate>(std::move(*own));
  return true;
}

}  // namespace vscm
