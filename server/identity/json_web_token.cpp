/*
 * Takes a compact signed token apart and decides whether its signature, lifetime, audience and
 * issuer are acceptable. Parse only splits and decodes, keeping the signed text next to the
 * decoded header, claims and signature. Validate then picks the algorithm from a fixed table,
 * chooses the keys that fit it, and has Verify check the signature through OpenSSL before it looks
 * at any claim. FirstClaim and NamesUnknownKey read the stored token without checking it, so a
 * claim may be relied on only after Validate has succeeded.
 */
#include "server/identity/json_web_token.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "foundation/oidc/oidc_token_service.h"

namespace vscm {
namespace {

namespace json = boost::json;

// The two RSA kinds use the same type of key and differ in padding; ECDSA needs its signature
// converted before OpenSSL can check it.
enum class SignatureKind { kRsaPkcs1, kRsaPss, kEcdsa };

// `digest` holds the address of the OpenSSL function and not its result, so the table can be
// constexpr; Verify makes the call.
struct Algorithm {
  std::string_view name;
  SignatureKind kind;
  const EVP_MD* (*digest)();
  std::string_view crv;     // EC only
  size_t coordinate_bytes;  // EC only: the size of r and of s in the signature
};

// Only asymmetric signatures: "none" and the HMAC family would let anyone who knows the
// client id (or nothing at all) forge a token.
constexpr Algorithm kAlgorithms[] = {
    {"RS256", SignatureKind::kRsaPkcs1, EVP_sha256, "", 0},
    {"RS384", SignatureKind::kRsaPkcs1, EVP_sha384, "", 0},
    {"RS512", SignatureKind::kRsaPkcs1, EVP_sha512, "", 0},
    {"PS256", SignatureKind::kRsaPss, EVP_sha256, "", 0},
    {"PS384", SignatureKind::kRsaPss, EVP_sha384, "", 0},
    {"PS512", SignatureKind::kRsaPss, EVP_sha512, "", 0},
    {"ES256", SignatureKind::kEcdsa, EVP_sha256, "P-256", 32},
    {"ES384", SignatureKind::kEcdsa, EVP_sha384, "P-384", 48},
    {"ES512", SignatureKind::kEcdsa, EVP_sha512, "P-521", 66},
};

// The string serves as a byte container: a decoded signature may hold any byte, zero included.
std::optional<std::string> Decode(std::string_view part) {
  auto bytes = OIDCTokenService::Base64UrlDecode(part);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Valid JSON that is not an object, such as a number or an array, fails just like broken JSON.
std::optional<json::object> DecodeObject(std::string_view part) {
  auto text = Decode(part);
  if (!text) return std::nullopt;
  boost::system::error_code ec;
  json::value v = json::parse(*text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

// The JWS signature of ECDSA is r || s; OpenSSL verifies the DER form.
std::optional<std::string> EcdsaToDer(std::string_view raw, size_t coordinate_bytes) {
  // For ES256 the signature must be 2 * 32 = 64 bytes. The two reads below rely on this check to
  // stay inside `raw`.
  if (raw.size() != 2 * coordinate_bytes) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), &ECDSA_SIG_free);
  BIGNUM* r = BN_bin2bn(p, static_cast<int>(coordinate_bytes), nullptr);
  BIGNUM* s = BN_bin2bn(p + coordinate_bytes, static_cast<int>(coordinate_bytes), nullptr);
  // Until ECDSA_SIG_set0 takes them over, r and s belong to this function, so this path frees them
  // by hand. BN_free accepts null, which covers the case where only one was made.
  if (!sig || !r || !s) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  ECDSA_SIG_set0(sig.get(), r, s);  // takes r and s
  unsigned char* der = nullptr;
  // With `der` null, OpenSSL allocates the output buffer itself, hence the OPENSSL_free after the
  // copy.
  const int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

bool Verify(const Algorithm& alg, EVP_PKEY* key, std::string_view input,
            std::string_view signature) {
  // Declared outside the branch because `signature` is made to point into it; it has to live until
  // EVP_DigestVerify has run.
  std::string der;
  if (alg.kind == SignatureKind::kEcdsa) {
    auto converted = EcdsaToDer(signature, alg.coordinate_bytes);
    if (!converted) return false;
    der = std::move(*converted);
    signature = der;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Set by EVP_DigestVerifyInit and owned by `ctx`, so it must not be freed here.
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, alg.digest(), nullptr, key) != 1) {
    return false;
  }
  // PKCS#1 v1.5 is OpenSSL's default padding for RSA keys, so only PSS needs setting up, after the
  // init call and before the check. The salt must be as long as the digest, 32 bytes for PS256.
  if (alg.kind == SignatureKind::kRsaPss &&
      (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1)) {
    return false;
  }
  // Only 1 means a match; 0 is a wrong signature and other values are errors, so a plain truth
  // test would accept failures.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                          input.size()) == 1;
}

// The key must match in type and, for EC, in curve. A key that names its own algorithm serves that
// one alone: an RSA key marked "RS256" is refused for a PS256 token, whereas an unmarked one fits
// both.
bool Fits(const Algorithm& alg, const JsonWebKey& key) {
  const bool ec = alg.kind == SignatureKind::kEcdsa;
  if (key.kty != (ec ? "EC" : "RSA")) return false;
  if (ec && key.crv != alg.crv) return false;
  return key.alg.empty() || key.alg == alg.name;
}

// NumericDate claims: a JSON number of seconds since the epoch.
std::optional<double> NumericDate(const json::object& claims, std::string_view name) {
  // Boost.JSON keeps a number as one of three kinds, and each is accepted. A number written as a
  // string, such as "1000", reads as absent.
  const json::value* v = claims.if_contains(name);
  if (!v) return std::nullopt;
  if (v->is_int64()) return static_cast<double>(v->as_int64());
  if (v->is_uint64()) return static_cast<double>(v->as_uint64());
  if (v->is_double()) return v->as_double();
  return std::nullopt;
}

Status Fail(std::string_view name) { return Status::Error(std::string(name)); }

}  // namespace

Result<JsonWebToken> JsonWebToken::Parse(std::string_view compact) {
  const size_t a = compact.find('.');
  // Without a first dot the search must stop here, since npos + 1 wraps to 0 and would start again
  // from the beginning.
  const size_t b = a == std::string_view::npos ? a : compact.find('.', a + 1);
  if (b == std::string_view::npos || compact.find('.', b + 1) != std::string_view::npos) {
    return Fail(kMalformed);
  }
  auto header = DecodeObject(compact.substr(0, a));
  auto claims = DecodeObject(compact.substr(a + 1, b - a - 1));
  auto signature = Decode(compact.substr(b + 1));
  if (!header || !claims || !signature) return Fail(kMalformed);
  JsonWebToken token;
  token.header_ = std::move(*header);
  token.claims_ = std::move(*claims);
  // The signature covers the exact characters received, so they are kept; encoding the parsed JSON
  // again could give other bytes. For "aa.bb.cc" a is 2 and b is 5, which makes this "aa.bb".
  token.signing_input_ = std::string(compact.substr(0, b));
  token.signature_ = std::move(*signature);
  return token;
}

// A missing or non-text "kid" gives false, as nothing is named. With a "kid" and an empty key list
// the answer is true.
bool JsonWebToken::NamesUnknownKey(const std::vector<JsonWebKey>& keys) const {
  const json::value* kid = header_.if_contains("kid");
  if (!kid || !kid->is_string()) return false;
  for (const JsonWebKey& key : keys) {
    if (key.kid == kid->as_string()) return false;
  }
  return true;
}

// Returns the first failure met, in the order signature, lifetime, audience, issuer. An expiry,
// audience or issuer error therefore comes only from a token whose signature has already matched.
Status JsonWebToken::Validate(const JwtValidationParameters& p) const {
  // Signature.
  const json::value* alg_name = header_.if_contains("alg");
  if (!alg_name || !alg_name->is_string()) return Fail(kUnsupportedAlgorithm);
  const Algorithm* alg = nullptr;
  for (const Algorithm& a : kAlgorithms) {
    if (a.name == alg_name->as_string()) alg = &a;
  }
  if (!alg) return Fail(kUnsupportedAlgorithm);
  // No extension is understood, so a token that marks one critical cannot be accepted.
  if (header_.contains("crit")) return Fail(kMalformed);
  std::vector<const JsonWebKey*> candidates;
  const json::value* kid = header_.if_contains("kid");
  if (kid && kid->is_string()) {
    for (const JsonWebKey& key : *p.signing_keys) {
      if (key.kid == kid->as_string() && Fits(*alg, key)) candidates.push_back(&key);
    }
  }
  // Reached without a usable "kid", and also when the key it names does not fit the algorithm.
  // Every fitting key is then tried.
  if (candidates.empty()) {
    for (const JsonWebKey& key : *p.signing_keys) {
      if (Fits(*alg, key)) candidates.push_back(&key);
    }
  }
  if (candidates.empty()) return Fail(kSigningKeyNotFound);
  bool verified = false;
  for (const JsonWebKey* key : candidates) {
    verified = verified || Verify(*alg, key->pkey(), signing_input_, signature_);
  }
  if (!verified) return Fail(kInvalidSignature);

  // Lifetime.
  const auto exp = NumericDate(claims_, "exp");
  if (!exp) return Fail(kMissingExpiration);
  const double now = std::chrono::duration<double>(p.now.time_since_epoch()).count();
  const double skew = static_cast<double>(p.clock_skew.count());
  // The skew widens the window at both ends, limits included. With now 1000 and a skew of 60, nbf
  // 1060 passes and 1061 does not; exp 940 passes and 939 has expired.
  if (auto nbf = NumericDate(claims_, "nbf"); nbf && *nbf > now + skew) return Fail(kNotYetValid);
  if (*exp < now - skew) return Fail(kExpired);

  // Audience: one text or a list of texts.
  bool audience = false;
  if (const json::value* aud = claims_.if_contains("aud")) {
    if (aud->is_string()) {
      audience = aud->as_string() == p.valid_audience;
    } else if (aud->is_array()) {
      for (const json::value& v : aud->as_array()) {
        audience = audience || (v.is_string() && v.as_string() == p.valid_audience);
      }
    }
  }
  // An empty expected audience refuses every token; otherwise an "aud" of "" would match a setting
  // left blank. The issuer check below treats an empty expected issuer the same way.
  if (!audience || p.valid_audience.empty()) return Fail(kInvalidAudience);

  const json::value* iss = claims_.if_contains("iss");
  if (!iss || !iss->is_string() || p.valid_issuer.empty() || iss->as_string() != p.valid_issuer) {
    return Fail(kInvalidIssuer);
  }
  return Status::Ok();
}

std::optional<std::string> JsonWebToken::FirstClaim(std::string_view type) const {
  const json::value* v = claims_.if_contains(type);
  if (v && v->is_array()) {
    // An empty array counts as no claim, and so does an array that starts with null, through the
    // test below. ["a","b"] gives "a".
    if (v->as_array().empty()) return std::nullopt;
    v = &v->as_array().front();
  }
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_string()) return std::string(v->as_string());
  // Numbers, booleans and objects come back as JSON text, so 5 gives "5" and true gives "true".
  return json::serialize(*v);
}

}  // namespace vscm
