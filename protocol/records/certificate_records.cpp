/*
 * Maps the certificate record types to JSON by listing, for each, its JSON member names and where
 * each value comes from. A member bound with Member uses a real field of the record, while one
 * bound with Getter takes its value from Nothing, which makes an empty one on the spot. Two policy
 * types replace the usual handling where a certificate member must be refused.
 * RegisterCertificateRecordContracts then adds the types to the contract set it is given, together
 * with the two collection types they refer to.
 */
#include "protocol/records/certificate_records.h"

#include "foundation/values/date_time.h"

namespace vscm {
namespace {

constexpr char kComponent[] = "VorlenSCM";

// A member that a certificate read from JSON cannot hold: it has no data to give, and takes
// none.
struct NoCertificateData {
  template <class V>
  static void Write(JsonWriter&, const V&) {
    throw JsonError("The certificate holds no data.");
  }
  template <class V>
  static void Read(JsonReader& r, V&) {
    // Fails before looking at the value, so even a default such as "Archived": false is refused.
    r.Fail("The certificate holds no data.");
  }
  template <class V>
  static bool IsDefault(const V&) {
    // Answering false even for an empty value means that a writer which leaves out defaults still
    // reaches Write and throws, instead of dropping the member silently.
    return false;
  }
};

// The private key is never taken from JSON, not even as null.
struct RefusedPrivateKey {
  template <class V>
  static void Write(JsonWriter& w, const V& v) {
    // Writing is passed on to the value type's own traits, as is the default test below, so this
    // policy differs from ordinary handling in Read alone.
    JsonTraits<V>::Write(w, v);
  }
  template <class V>
  static void Read(JsonReader& r, V&) {
    r.Fail("Setting the private key of a certificate from JSON is not supported.");
  }
  template <class V>
  static bool IsDefault(const V& v) {
    return JsonTraits<V>::IsDefault(v);
  }
};

// The value of a member that is written only: these records hold none of it.
template <class T, class V>
V Nothing(const T&) {
  // V{} value-initializes: an optional comes out absent, a bool false and an int32_t 0. The record
  // argument is ignored; it is there so that the function can be passed to Getter as one taking
  // the record.
  return V{};
}

using Oid = std::optional<CertificateObjectIdentifierRecord>;
using Text = std::optional<std::string>;

}  // namespace

VSCM_DEFINE_CONTRACT(CertificateObjectIdentifierRecord, "VorlenSCM.Certificates.ObjectIdentifier",
                     kComponent) {
  c.Member("FriendlyName", &CertificateObjectIdentifierRecord::FriendlyName);
  c.Member("Value", &CertificateObjectIdentifierRecord::Value);
}

VSCM_DEFINE_CONTRACT(CertificateEncodedDataRecord, "VorlenSCM.Certificates.EncodedData",
                     kComponent) {
  c.Member("Oid", &CertificateEncodedDataRecord::Oid);
  c.Member("RawData", &CertificateEncodedDataRecord::RawData);
  // The fields above stay bound although reading cannot create this record, because an instance
  // built in code can still be written.
  c.Abstract();
}

VSCM_DEFINE_CONTRACT(CertificateExtensionRecord, "VorlenSCM.Certificates.CertificateExtension",
                     kComponent) {
  c.Member("Critical", &CertificateExtensionRecord::Critical);
  c.Member("Oid", &CertificateExtensionRecord::Oid);
  c.Member("RawData", &CertificateExtensionRecord::RawData);
  c.Abstract();
}

VSCM_DEFINE_CONTRACT(CertificateDistinguishedNameRecord, "VorlenSCM.Certificates.DistinguishedName",
                     kComponent) {
  using R = CertificateDistinguishedNameRecord;
  // Name has no field behind it and comes out absent, whatever Oid and RawData hold.
  c.Getter("Name", &Nothing<R, Text>);
  c.Member("Oid", &R::Oid);
  c.Member("RawData", &R::RawData);
  c.Abstract();
}

VSCM_DEFINE_CONTRACT(CertificateKeySizeRangeRecord, "VorlenSCM.Certificates.KeySizeRange",
                     kComponent) {
  // The three members are listed with the maximum first, while the constructor takes the minimum
  // first, so this order must not be taken for the argument order.
  c.Member("MaxSize", &CertificateKeySizeRangeRecord::MaxSize, kConstructorParameter);
  c.Member("MinSize", &CertificateKeySizeRangeRecord::MinSize, kConstructorParameter);
  c.Member("SkipSize", &CertificateKeySizeRangeRecord::SkipSize, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(CertificateAsymmetricKeyRecord, "VorlenSCM.Certificates.AsymmetricKey",
                     kComponent) {
  using R = CertificateAsymmetricKeyRecord;
  c.Getter("KeyExchangeAlgorithm", &Nothing<R, Text>);
  // KeySize is the one value this record stores; the three getters around it give absent
  // optionals.
  c.Member("KeySize", &R::KeySize);
  c.Getter("LegalKeySizes", &Nothing<R, std::optional<CertificateKeySizeRanges>>);
  c.Getter("SignatureAlgorithm", &Nothing<R, Text>);
  c.Abstract();
}

VSCM_DEFINE_CONTRACT(CertificatePublicKeyRecord, "VorlenSCM.Certificates.PublicKey", kComponent) {
  using R = CertificatePublicKeyRecord;
  // The record has no fields at all, so each of its members goes through Nothing.
  c.Getter("EncodedKeyValue", &Nothing<R, std::optional<CertificateEncodedDataRecord>>);
  c.Getter("EncodedParameters", &Nothing<R, std::optional<CertificateEncodedDataRecord>>);
  c.Getter("Key", &Nothing<R, std::optional<CertificateAsymmetricKeyRecord>>);
  c.Getter("Oid", &Nothing<R, Oid>);
  c.Abstract();
}

VSCM_DEFINE_CONTRACT(CertificateRecord, "VorlenSCM.Certificates.Certificate", kComponent) {
  using R = CertificateRecord;
  using Name = std::optional<CertificateDistinguishedNameRecord>;
  // Archived and FriendlyName share the policy that throws on writing and fails on reading.
  // Binding them as plain members would let JSON set them.
  c.Member<NoCertificateData>("Archived", &R::Archived);
  c.Getter("Extensions", &Nothing<R, std::optional<CertificateExtensionCollection>>);
  c.Member<NoCertificateData>("FriendlyName", &R::FriendlyName);
  // Gives false even when PrivateKey is set, since the getter does not look at the record.
  c.Getter("HasPrivateKey", &Nothing<R, bool>);
  c.Getter("IssuerName", &Nothing<R, Name>);
  c.Getter("NotAfter", &Nothing<R, DateTime>);
  c.Getter("NotBefore", &Nothing<R, DateTime>);
  c.Member<RefusedPrivateKey>("PrivateKey", &R::PrivateKey);
  c.Getter("PublicKey", &Nothing<R, std::optional<CertificatePublicKeyRecord>>);
  c.Getter("RawData", &Nothing<R, Bytes>);
  c.Getter("RawDataMemory", &Nothing<R, Bytes>);
  c.Getter("SerialNumber", &Nothing<R, Text>);
  c.Getter("SignatureAlgorithm", &Nothing<R, Oid>);
  c.Getter("SubjectName", &Nothing<R, Name>);
  c.Getter("Thumbprint", &Nothing<R, Text>);
  c.Getter("Version", &Nothing<R, int32_t>);
  // The base kind's members.
  c.Getter("Handle", &Nothing<R, JsonHandle>);
  c.Getter("Issuer", &Nothing<R, Text>);
  c.Getter("SerialNumberBytes", &Nothing<R, Bytes>);
  c.Getter("Subject", &Nothing<R, Text>);
}

void RegisterCertificateRecordContracts(ContractSet& set) {
  set.Add<CertificateRecord>();
  set.Add<CertificateExtensionRecord>();
  set.Add<CertificateDistinguishedNameRecord>();
  set.Add<CertificatePublicKeyRecord>();
  set.Add<CertificateObjectIdentifierRecord>();
  set.Add<CertificateEncodedDataRecord>();
  set.Add<CertificateAsymmetricKeyRecord>();
  set.Add<CertificateKeySizeRangeRecord>();
  // These two are a wrapper struct and a vector alias, with no contract defined above to name
  // them, so their names are passed here.
  set.Add<CertificateExtensionCollection>("CertificateExtensionCollection");
  set.Add<CertificateKeySizeRanges>("KeySizeRangeArray");
}

}  // namespace vscm
