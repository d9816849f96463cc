/*
 * Turns a stored reference into a usable certificate. The contract ties the four persisted fields
 * to their names, and the loader picks the file or the store path by CertificateSource. Either
 * path returns an empty optional on failure and leaves the reason in LoadError, which is how a
 * caller tells a failure from a source of None.
 */
#include "foundation/crypto/certificate_reference.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(CertificateReference, "VorlenSCM.Common.CertificateReference", "Common") {
  c.Member("CertificateSource", &CertificateReference::CertificateSource);
  c.Member("CertificateFileLocation", &CertificateReference::CertificateFileLocation);
  c.Member("CertificateFilePassword", &CertificateReference::CertificateFilePassword);
  c.Member("CertificateStoreThumbprint", &CertificateReference::CertificateStoreThumbprint);
}

std::optional<Certificate> CertificateReference::LoadX509Certificate(
    const CertificateStore* store) {
  // Cleared first, so the text of an earlier failure does not outlast a later success or a source
  // of None.
  LoadError.clear();
  switch (CertificateSource) {
    case Source::File: {
      const std::string location = CertificateFileLocation.value_or("");
      Result<Certificate> cert =
          location.empty() ? Result<Certificate>(Status::Error("No file location is given"))
                           : Certificate::LoadFile(location, CertificateFilePassword.value_or(""));
      if (cert.ok()) return std::move(cert).value();
      LoadError =
          "Failed to load certificate from file '" + location + "'. " + cert.status().message();
      return std::nullopt;
    }
    case Source::Store: {
      const std::string thumbprint = CertificateStoreThumbprint.value_or("");
      // Declared outside the branch below because `store` may point into it; it has to live until
      // the lookup is done.
      std::optional<CertificateStore> own;
      Result<std::optional<Certificate>> found = std::optional<Certificate>();
      if (store == nullptr) {
        auto opened = CertificateStore::OpenCurrentUser();
        if (opened.ok()) {
          own.emplace(std::move(opened).value());
          store = &*own;
        } else {
          found = opened.status();
        }
      }
      // Skipped when opening failed, so that error stays in `found`. A blank thumbprint also comes
      // back as an error from here.
      if (store != nullptr) found = store->FindBySha1Thumbprint(thumbprint);
      if (!found.ok()) {
        LoadError =
            "Exception while trying to load certificate from the store (Thumbprint=" + thumbprint +
            "'). " + found.status().message();
        return std::nullopt;
      }
      if (!found->has_value()) {
        LoadError = "Failed to load certificate from the store (Thumbprint=" + thumbprint + "'";
        return std::nullopt;
      }
      return std::move(**found);
    }
    case Source::None:
      break;
  }
  return std::nullopt;
}

}  // namespace vscm
