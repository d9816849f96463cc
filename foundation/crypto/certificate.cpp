/*
 * Holds an OpenSSL certificate with an optional private key, and creates, loads, exports, pins and
 * verifies such certificates. Loading starts in LoadFile, which picks a parser by file extension;
 * the parsers and CreateSelfSigned end in the constructor that takes over both handles. An object
 * without data is legal, so the accessors test the handle first and give an empty value, zero,
 * false or an error. The pin checks compare a digest of the encoded certificate with normalized
 * text, while VerifyCertificateChain relies on trusted roots instead; neither path calls the
 * other.
 */
#include "foundation/crypto/certificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <tuple>

#include "foundation/crypto/digest.h"
#include "foundation/crypto/internal/openssl_util.h"
#include "foundation/values/version.h"

namespace vscm {
namespace {

using internal::BioPtr;
using internal::OpenSslError;

// Certificate files are small; a larger one is not a certificate.
constexpr std::uintmax_t kMaxCertificateFileBytes = 16u << 20;

// SHA-1 pins end with this program version.
constexpr int kSha1PinsRetiredMajor = 0, kSha1PinsRetiredMinor = 9, kSha1PinsRetiredPatch = 0;

// CreateSelfSigned replaces the "%s" itself before the text reaches OpenSSL, so the value is never
// used as a printf format.
struct ExtensionRow {
  int nid;
  const char* value;  // in OpenSSL's configuration syntax; "%s" takes the common name
};

// In the order they are added to the certificate.
constexpr ExtensionRow kSelfSignedExtensions[] = {
    {NID_basic_constraints, "CA:FALSE"},  {NID_key_usage, "digitalSignature,keyEncipherment"},
    {NID_ext_key_usage, "serverAuth"},    {NID_subject_alt_name, "DNS:%s"},
    {NID_subject_key_identifier, "hash"},
};

// Appends one extension at the end of the list. The certificate is passed as both issuer and
// subject because it signs itself, and the "hash" key identifier is computed from its public key,
// so the key must be set before this runs. X509_add_ext stores a copy, which is why `ext` is still
// freed here.
Status AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  internal::X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return Status(ResultCode::CryptoError, OpenSslError("Could not add a certificate extension"));
  }
  return Status::Ok();
}

Status SetRandomSerial(X509* cert) {
  internal::BignumPtr bn(BN_new());
  // 159 random bits keep the serial positive and within the 20 octets a serial may have.
  if (!bn || BN_rand(bn.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) == nullptr) {
    return Status(ResultCode::CryptoError, OpenSslError("Could not make a serial number"));
  }
  return Status::Ok();
}

// RFC 2253 text lists the name's parts from last to first, separated by commas; a name made by
// CreateSelfSigned("SelfSigned") reads "CN=SelfSigned". A failure gives empty text.
std::string NameText(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
  return internal::BioContents(bio.get());
}

// Certificate times are in UTC, so timegm is used; mktime would shift them by the local time zone.
// A missing or unreadable time gives 0, which callers cannot tell from the start of 1970.
std::time_t AsTimeT(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return timegm(&tm);
}

// The digest covers the complete DER encoding, signature included, so a reissued certificate has
// another thumbprint even with the same key. The result is upper-case hex without separators: 40
// digits for SHA-1, 64 for SHA-256. ThumbprintMatches depends on that form.
std::string Thumbprint(X509* cert, DigestAlgorithm algorithm) {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  VSCM_CHECK(n > 0);  // a certificate held by this type always encodes
  std::string hex = ToHexUpper(ComputeDigest(algorithm, {der, static_cast<size_t>(n)}));
  OPENSSL_free(der);
  return hex;
}

// The size is checked before anything is read, so an oversized file is never loaded into memory.
// The limit is 16 MiB, and a file of exactly that size still passes.
Result<std::vector<uint8_t>> ReadSmallFile(const std::filesystem::path& path) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return Status::Error("Could not open '" + path.string() + "': " + ec.message());
  if (size > kMaxCertificateFileBytes) {
    return Status::Error("The file '" + path.string() + "' is too large for a certificate");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error("Could not open '" + path.string() + "'");
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Status::Error("Could not read '" + path.string() + "'");
  return data;
}

bool IsPkcs12Extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".pfx" || ext == ".p12";
}

// `actual` comes from Thumbprint and is already in normal form, so only the expected text is
// normalized. A missing value on either side never matches, and the digit count refuses empty or
// shortened pins before the comparison.
bool ThumbprintMatches(const std::optional<std::string>& actual,
                       std::optional<std::string_view> expected, size_t digits) {
  if (!actual || !expected) return false;
  std::string want = NormalizeThumbprint(*expected);
  return IsThumbprintText(want, digits) && want == *actual;
}

}  // namespace

// Takes ownership of both handles. The certificate is required here, while a null key means that
// only the public part is known.
Certificate::Certificate(X509Ptr cert, EvpPkeyPtr key)
    : cert_(std::move(cert)), key_(std::move(key)) {
  VSCM_CHECK(cert_ != nullptr);
}

Result<Certificate> Certificate::CreateSelfSigned(std::string_view common_name) {
  EvpPkeyPtr key(EVP_RSA_gen(2048));
  X509Ptr cert(X509_new());
  if (!key || !cert) {
    return Status(ResultCode::CryptoError, OpenSslError("Could not generate an RSA key"));
  }
  const std::string cn(common_name);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The chain stops at the first failing step. Using the subject's name as issuer too is what
  // makes the certificate self-signed. It is valid from one day ago until 365 days from now, so a
  // peer whose clock runs a few hours behind does not see it as not yet valid.
  bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(cn.data()),
                                       static_cast<int>(cn.size()), -1, 0) == 1 &&
            X509_set_issuer_name(cert.get(), name) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(cert.get()), 365, 0, nullptr) != nullptr &&
            X509_set_pubkey(cert.get(), key.get()) == 1;
  if (!ok) return Status(ResultCode::CryptoError, OpenSslError("Could not build a certificate"));
  VSCM_RETURN_IF_ERROR(SetRandomSerial(cert.get()));
  // Extensions go in before the signing below, because the signature covers them; adding one later
  // would make it invalid. Only the alternative name row has a "%s": for "SelfSigned" it becomes
  // "DNS:SelfSigned".
  for (const ExtensionRow& row : kSelfSignedExtensions) {
    std::string value = row.value;
    if (auto at = value.find("%s"); at != std::string::npos) value.replace(at, 2, cn);
    VSCM_RETURN_IF_ERROR(AddExtension(cert.get(), row.nid, value));
  }
  // RSA signing defaults to PKCS#1 v1.5 padding.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    return Status(ResultCode::CryptoError, OpenSslError("Could not sign the certificate"));
  }
  return Certificate(std::move(cert), std::move(key));
}

// The extension alone decides, not the content: PKCS#12 data under another name goes to the PEM
// and DER parser and is refused. The password is used only for .pfx and .p12 files.
Result<Certificate> Certificate::LoadFile(const std::filesystem::path& path,
                                          std::string_view password) {
  VSCM_ASSIGN_OR_RETURN(std::vector<uint8_t> data, ReadSmallFile(path));
  if (IsPkcs12Extension(path)) return FromPkcs12(data, password);
  return FromPemOrDer(data);
}

Result<Certificate> Certificate::FromPkcs12(std::span<const uint8_t> der,
                                            std::string_view password) {
  const unsigned char* p = der.data();
  internal::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
  if (!p12) return Status(ResultCode::CryptoError, OpenSslError("Not a PKCS#12 file"));
  const std::string pass(password);
  EVP_PKEY* raw_key = nullptr;
  X509* raw_cert = nullptr;
  STACK_OF(X509)* chain = nullptr;
  // For a null password PKCS12_parse tries both no password and an empty one, so files written
  // either way open, including those ExportPkcs12 makes with an empty password.
  int parsed =
      PKCS12_parse(p12.get(), pass.empty() ? nullptr : pass.c_str(), &raw_key, &raw_cert, &chain);
  // The raw handles get their owners before `parsed` is tested, so every return below frees them.
  // The file's additional certificates are dropped; a caller that needs intermediates for
  // VerifyCertificateChain must get them elsewhere.
  EvpPkeyPtr key(raw_key);
  X509Ptr cert(raw_cert);
  sk_X509_pop_free(chain, X509_free);
  if (parsed != 1) {
    return Status(ResultCode::CryptoError,
                  OpenSslError("Could not read the PKCS#12 file (wrong password or damaged)"));
  }
  if (!cert) return Status(ResultCode::CryptoError, "The PKCS#12 file holds no certificate");
  // A file without a key is accepted. A key that is present must match, otherwise later signing
  // would fail against the public key peers see.
  if (key && X509_check_private_key(cert.get(), key.get()) != 1) {
    return Status(ResultCode::CryptoError,
                  OpenSslError("The PKCS#12 file's key does not belong to its certificate"));
  }
  return Certificate(std::move(cert), std::move(key));
}

// The PEM marker may stand anywhere, so text ahead of the first block does no harm. Only one
// certificate is taken, and a private key in the same data is ignored, so the result never has a
// key.
Result<Certificate> Certificate::FromPemOrDer(std::span<const uint8_t> data) {
  static constexpr std::string_view kPemMarker = "-----BEGIN";
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  X509Ptr cert;
  if (text.find(kPemMarker) != std::string_view::npos) {
    BioPtr bio = internal::MemoryBio(data.data(), data.size());
    if (bio) cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  } else {
    // d2i_X509 moves the pointer it is given, hence the local copy.
    const unsigned char* p = data.data();
    cert.reset(d2i_X509(nullptr, &p, static_cast<long>(data.size())));
  }
  if (!cert) return Status(ResultCode::CryptoError, OpenSslError("Not a PEM or DER certificate"));
  return Certificate(std::move(cert), nullptr);
}

std::shared_ptr<const Certificate> Certificate::WithoutData() {
  return std::shared_ptr<const Certificate>(new Certificate());
}

// The copy shares the same OpenSSL objects instead of duplicating them. Each count is raised
// before the new owner is built, because both owners will release one reference; without that the
// objects would be freed twice.
Certificate Certificate::Clone() const {
  if (!cert_) return Certificate();
  X509_up_ref(cert_.get());
  if (key_) EVP_PKEY_up_ref(key_.get());
  return Certificate(X509Ptr(cert_.get()), EvpPkeyPtr(key_.get()));
}

std::string Certificate::Sha1Thumbprint() const {
  return cert_ ? Thumbprint(cert_.get(), DigestAlgorithm::Sha1) : std::string();
}
std::string Certificate::Sha256Thumbprint() const {
  return cert_ ? Thumbprint(cert_.get(), DigestAlgorithm::Sha256) : std::string();
}

std::string Certificate::Subject() const {
  return cert_ ? NameText(X509_get_subject_name(cert_.get())) : std::string();
}
std::string Certificate::Issuer() const {
  return cert_ ? NameText(X509_get_issuer_name(cert_.get())) : std::string();
}
std::time_t Certificate::NotBefore() const {
  return cert_ ? AsTimeT(X509_get0_notBefore(cert_.get())) : 0;
}
std::time_t Certificate::NotAfter() const {
  return cert_ ? AsTimeT(X509_get0_notAfter(cert_.get())) : 0;
}

// Both ends are inclusive. An unreadable end date counts as 0, so the certificate is then invalid
// for any present-day time.
bool Certificate::IsTimeValid(std::time_t now) const {
  return cert_ && NotBefore() <= now && now <= NotAfter();
}

// The certificate must name server authentication explicitly. One without the extended key usage
// extension gives false, although X.509 itself puts no restriction on such a certificate.
bool Certificate::CanBeUsedForServerAuth() const {
  if (!cert_) return false;
  auto* usages = static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert_.get(), NID_ext_key_usage, nullptr, nullptr));
  if (usages == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) {
    if (OBJ_obj2nid(sk_ASN1_OBJECT_value(usages, i)) == NID_server_auth) found = true;
  }
  EXTENDED_KEY_USAGE_free(usages);
  return found;
}

// Without a key the file holds just the certificate, which FromPkcs12 accepts. The zeros let
// OpenSSL choose its default ciphers and iteration counts.
Result<std::vector<uint8_t>> Certificate::ExportPkcs12(std::string_view password) const {
  if (!cert_) return Status(ResultCode::CryptoError, "The certificate holds no data");
  const std::string pass(password);
  internal::Pkcs12Ptr p12(
      PKCS12_create(pass.c_str(), nullptr, key_.get(), cert_.get(), nullptr, 0, 0, 0, 0, 0));
  if (!p12) return Status(ResultCode::CryptoError, OpenSslError("Could not build PKCS#12"));
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p12.get(), &der);
  if (n <= 0) return Status(ResultCode::CryptoError, OpenSslError("Could not encode PKCS#12"));
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

// Writes the certificate only; the key has to be fetched through ExportPrivateKeyPem.
std::string Certificate::ExportPem() const {
  if (!cert_) return {};
  BioPtr bio(BIO_new(BIO_s_mem()));
  VSCM_CHECK(bio && PEM_write_bio_X509(bio.get(), cert_.get()) == 1);
  return internal::BioContents(bio.get());
}

std::vector<uint8_t> Certificate::ExportDer() const {
  if (!cert_) return {};
  unsigned char* der = nullptr;
  int n = i2d_X509(cert_.get(), &der);
  VSCM_CHECK(n > 0);
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

// The null cipher means the key is written unencrypted, so the caller must protect the returned
// text.
Result<std::string> Certificate::ExportPrivateKeyPem() const {
  if (!key_) return Status(ResultCode::CryptoError, "The certificate has no private key");
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Status(ResultCode::CryptoError, OpenSslError("Could not encode the private key"));
  }
  return internal::BioContents(bio.get());
}

// "ab:0c 1f" becomes "AB0C1F". Other characters are kept on purpose, so that IsThumbprintText can
// refuse the text rather than have a damaged pin look whole.
std::string NormalizeThumbprint(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == ':' || c == '-' || std::isspace(c)) continue;
    out.push_back(static_cast<char>(std::toupper(c)));
  }
  return out;
}

// Lower-case digits pass too, so text must go through NormalizeThumbprint before it is compared
// with a thumbprint.
bool IsThumbprintText(std::string_view normalized, size_t digits) {
  return normalized.size() == digits &&
         std::all_of(normalized.begin(), normalized.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Builds a path from `cert` to the system's default roots or one of `extra_roots`. The
// intermediates only help to complete that path and are not trusted by themselves. Without `host`
// no name is checked, so success then says nothing about which server holds the certificate.
Status VerifyCertificateChain(const Certificate& cert, std::span<const Certificate> intermediates,
                              std::optional<std::string_view> host,
                              std::span<const Certificate> extra_roots) {
  if (!cert.has_data()) return Status(ResultCode::CryptoError, "The certificate holds no data");
  internal::X509StorePtr store(X509_STORE_new());
  internal::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  using StackPtr = std::unique_ptr<STACK_OF(X509), decltype([](STACK_OF(X509) * s) {
                                     sk_X509_free(s);  // borrowed certificates: not freed
                                   })>;
  StackPtr untrusted(sk_X509_new_null());
  if (!store || !ctx || !untrusted || X509_STORE_set_default_paths(store.get()) != 1) {
    return Status(ResultCode::CryptoError, OpenSslError("Could not open the trusted roots"));
  }
  // The store takes its own reference to each root, and these roots are added to the system's, not
  // used in their place.
  for (const Certificate& root : extra_roots) X509_STORE_add_cert(store.get(), root.x509());
  // The stack only borrows the intermediates, so the caller's span must stay alive until
  // verification ends.
  for (const Certificate& c : intermediates) sk_X509_push(untrusted.get(), c.x509());
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert.x509(), untrusted.get()) != 1) {
    return Status(ResultCode::CryptoError, OpenSslError("Could not start chain building"));
  }
  // The context owns these parameters, so they are not freed here. They are set after
  // X509_STORE_CTX_init, which sets up fresh ones.
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  if (host) {
    const std::string h(*host);
    // An IP address is matched against the IP entries, anything else as a DNS name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str()) != 1) {
      // A DNS name such as "example.com" always fails the IP attempt first; clearing the queue
      // keeps that expected failure out of later error texts.
      ERR_clear_error();
      if (X509_VERIFY_PARAM_set1_host(param, h.c_str(), h.size()) != 1) {
        return Status(ResultCode::CryptoError, OpenSslError("Bad host name"));
      }
    }
  }
  if (X509_verify_cert(ctx.get()) != 1) {
    // The reason for a refusal is kept in the context, so it is read from there; the thread's
    // error queue is emptied so that a later call does not report leftovers.
    int err = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return Status(ResultCode::CryptoError, std::string("Certificate chain not trusted: ") +
                                               X509_verify_cert_error_string(err));
  }
  return Status::Ok();
}

namespace Crypto {
// The only DNS name in it is "SelfSigned", so a check against a real host name fails. Thumbprint
// pins do not look at names.
Result<Certificate> GenerateSelfSignedCertificate() {
  return Certificate::CreateSelfSigned("SelfSigned");
}
}  // namespace Crypto

namespace Utils {

// Gives nullopt where Sha256Thumbprint would give empty text, so ThumbprintMatches sees a missing
// certificate as no match.
std::optional<std::string> GetSha256ThumbprintFromCertificate(const Certificate* cert) {
  if (cert == nullptr || !cert->has_data()) return std::nullopt;
  return cert->Sha256Thumbprint();
}

std::optional<std::string> GetSha1ThumbprintFromCertificate(const Certificate* cert) {
  if (cert == nullptr || !cert->has_data()) return std::nullopt;
  return cert->Sha1Thumbprint();
}

bool DoesCertificateSha256ThumbprintMatch(const Certificate* cert,
                                          std::optional<std::string_view> expected) {
  return ThumbprintMatches(GetSha256ThumbprintFromCertificate(cert), expected, 64);
}

// From program version 0.9.0 on the answer is false before either argument is looked at, even for
// a correct pin. Older versions compare 40 digits.
bool DoesCertificateSha1ThumbprintMatch(const Certificate* cert,
                                        std::optional<std::string_view> expected) {
  const bool retired = Version::IsVersionAtLeast(&Version::Current(), kSha1PinsRetiredMajor,
                                                 kSha1PinsRetiredMinor, kSha1PinsRetiredPatch);
  if (retired) return false;
  return ThumbprintMatches(GetSha1ThumbprintFromCertificate(cert), expected, 40);
}

bool CanCertificateBeUsedForServerAuth(const Certificate* cert) {
  return cert != nullptr && cert->CanBeUsedForServerAuth();
}

}  // namespace Utils
}  // namespace vscm
