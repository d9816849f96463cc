/*
 * Keeps certificates as plain files in one folder and finds them again by the hash of their
 * content. Add writes PEM text, certificate first and then the key, to a file named after the
 * SHA-1 thumbprint. A lookup lists the candidate files, puts the one with the matching name in
 * front, then loads them one by one until a computed thumbprint agrees. Nothing is cached, so each
 * lookup reads the folder afresh.
 */
#include "foundation/crypto/certificate_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>

#include "foundation/crypto/internal/openssl_util.h"
#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStoreFolder = "Certificates";
// A store is a handful of files; stop reading a folder that is clearly something else.
constexpr size_t kMaxStoreFiles = 10000;

std::string LowerExtension(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

bool IsCertificateFile(const fs::path& p) {
  static constexpr std::string_view kExtensions[] = {".pem", ".crt", ".cer",
                                                     ".der", ".pfx", ".p12"};
  const std::string ext = LowerExtension(p);
  return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

// A PEM file's certificate with the key that follows it, when there is one that fits.
std::optional<Certificate> WithPemKey(Certificate cert, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  internal::BioPtr bio = internal::MemoryBio(text.data(), text.size());
  EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // A file without a key is a normal case here. The errors OpenSSL queued for this thread are
  // dropped so that a later call does not report them.
  ERR_clear_error();
  // A key that belongs to another certificate is ignored and the certificate is returned without
  // one, which keeps Certificate's rule that its key fits.
  if (!key || X509_check_private_key(cert.x509(), key.get()) != 1) {
    ERR_clear_error();
    return cert;
  }
  // `cert` still frees its own handle on return, so the second owner needs a reference of its own;
  // without it the X509 would be freed twice.
  X509_up_ref(cert.x509());
  return Certificate(X509Ptr(cert.x509()), std::move(key));
}

std::optional<Certificate> LoadStoreFile(const fs::path& path) {
  auto cert = Certificate::LoadFile(path, "");
  if (!cert.ok()) return std::nullopt;
  const std::string ext = LowerExtension(path);
  // LoadFile already attaches the key of a PKCS#12 file, and DER has no PEM text to search. The
  // remaining extensions may hold PEM, so they are read a second time for a key.
  if (ext == ".pfx" || ext == ".p12" || ext == ".der") return std::move(cert).value();
  return WithPemKey(std::move(cert).value(), path);
}

}  // namespace

Result<CertificateStore> CertificateStore::OpenCurrentUser() {
  VSCM_ASSIGN_OR_RETURN(std::string data, Utils::GetApplicationDataPath());
  return CertificateStore(fs::path(data) / kStoreFolder);
}

Status CertificateStore::Add(const Certificate& cert) const {
  std::error_code ec;
  fs::create_directories(directory_, ec);
  if (ec) return Status::Error("Could not create the certificate store: " + ec.message());
  fs::permissions(directory_, fs::perms::owner_all, ec);
  // ExportPem ends up in front of the key because WithPemKey and LoadFile both read this one file,
  // each taking its own part.
  std::string text = cert.ExportPem();
  if (cert.has_private_key()) {
    VSCM_ASSIGN_OR_RETURN(std::string key, cert.ExportPrivateKeyPem());
    text += key;
  }
  // The file holds a private key: private mode, and never torn.
  return Utils::internal::WriteFileText(directory_ / (cert.Sha1Thumbprint() + ".pem"), text,
                                        /*safe=*/true, Utils::internal::kProtectedFileMode);
}

Result<std::optional<Certificate>> CertificateStore::FindBySha1Thumbprint(
    std::string_view thumbprint) const {
  const std::string wanted = NormalizeThumbprint(thumbprint);
  if (wanted.empty()) return Status::Error("No thumbprint was given");
  std::error_code ec;
  // A folder that was never created counts as an empty store, not as an error.
  if (!fs::exists(directory_, ec)) return std::optional<Certificate>();
  std::vector<fs::path> files;
  for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
    if (files.size() >= kMaxStoreFiles) break;
    // Kept apart from `ec`, so an entry whose type cannot be read is skipped instead of ending the
    // scan as a failure.
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && IsCertificateFile(it->path())) files.push_back(it->path());
  }
  if (ec) return Status::Error("The certificate store cannot be read: " + ec.message());
  // Directory iteration has no defined order; sorting makes the result repeatable, and the stable
  // partition keeps that order within both groups.
  std::sort(files.begin(), files.end());
  // The file named after the thumbprint is the likely match; try it first.
  std::stable_partition(files.begin(), files.end(),
                        [&](const fs::path& p) { return p.stem().string() == wanted; });
  for (const fs::path& file : files) {
    std::optional<Certificate> cert = LoadStoreFile(file);
    // The content decides, not the name: a file named after the thumbprint but holding another
    // certificate is passed over.
    if (cert && cert->Sha1Thumbprint() == wanted) return cert;
  }
  return std::optional<Certificate>();
}

}  // namespace vscm
