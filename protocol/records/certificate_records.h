// The JSON shape of the certificate a LoginRequest may carry, and of the parts its members
// reach. No certificate is ever written (its native handle has no JSON form) and almost none of
// it is read: a certificate read from JSON holds no data, so nothing a peer sends can stand in
// for the certificate of its TLS session. Reading fails on the members that would give such a
// certificate a value (Archived, FriendlyName, PrivateKey); every other member is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/contract_set.h"
#include "foundation/json/record_contract.h"

namespace vscm {

struct CertificateObjectIdentifierRecord {
  std::optional<std::string> FriendlyName;
  std::optional<std::string> Value;
  VSCM_NESTED_RECORD(CertificateObjectIdentifierRecord);
};

// Cannot be created on reading.
struct CertificateEncodedDataRecord {
  std::optional<CertificateObjectIdentifierRecord> Oid;
  Bytes RawData;
  VSCM_NESTED_RECORD(CertificateEncodedDataRecord);
};

// Cannot be created on reading.
struct CertificateExtensionRecord {
  bool Critical = false;
  std::optional<CertificateObjectIdentifierRecord> Oid;
  Bytes RawData;
  VSCM_NESTED_RECORD(CertificateExtensionRecord);
};

// The certificate's extensions; a collection of this kind cannot be filled on reading.
struct CertificateExtensionCollection {
  std::vector<CertificateExtensionRecord> Extensions;
};

template <>
struct JsonTraits<CertificateExtensionCollection> {
  static void Write(JsonWriter& w, const CertificateExtensionCollection& v) {
    JsonTraits<std::vector<CertificateExtensionRecord>>::Write(w, v.Extensions);
  }
  static void Read(JsonReader& r, CertificateExtensionCollection&) {
    r.Fail("The collection of certificate extensions cannot be read.");
  }
  static bool IsDefault(const CertificateExtensionCollection&) { return false; }
};

// Cannot be created on reading.
struct CertificateDistinguishedNameRecord {
  std::optional<CertificateObjectIdentifierRecord> Oid;
  Bytes RawData;
  VSCM_NESTED_RECORD(CertificateDistinguishedNameRecord);
};

// Read through its constructor (minSize, maxSize, skipSize).
struct CertificateKeySizeRangeRecord {
  int32_t MaxSize = 0;
  int32_t MinSize = 0;
  int32_t SkipSize = 0;
  VSCM_NESTED_RECORD(CertificateKeySizeRangeRecord);
};

using CertificateKeySizeRanges = std::vector<CertificateKeySizeRangeRecord>;

// Cannot be created on reading.
struct CertificateAsymmetricKeyRecord {
  int32_t KeySize = 0;
  VSCM_NESTED_RECORD(CertificateAsymmetricKeyRecord);
};

// Cannot be created on reading.
struct CertificatePublicKeyRecord {
  VSCM_NESTED_RECORD(CertificatePublicKeyRecord);
};

// The certificate itself, created on reading by its parameterless constructor with no data.
struct CertificateRecord {
  // The three members that reading may not set: a certificate without data cannot take them.
  bool Archived = false;
  std::optional<std::string> FriendlyName;
  std::optional<CertificateAsymmetricKeyRecord> PrivateKey;
  VSCM_NESTED_RECORD(CertificateRecord);
};

// Adds the certificate record and its parts to `set` (the shared set).
void RegisterCertificateRecordContracts(ContractSet& set);

}  // namespace vscm
