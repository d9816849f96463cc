/*
 * Turns the text of a JSON Web Key Set into OpenSSL public keys that can check signatures.
 * ParseSet goes through the "keys" array, drops entries not meant for verifying, and passes the
 * rest by type to RsaKey or EcKey. These decode the base64url members into an OSSL_PARAM builder,
 * from which FromData makes the key. A helper that meets a missing or malformed member returns
 * null, and ParseSet then leaves out that entry alone, so one bad key does not spoil the set.
 */
#include "server/identity/json_web_key.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <optional>

#include "foundation/oidc/oidc_token_service.h"

namespace vscm {
namespace {

namespace json = boost::json;

// A member that is present but not a string counts as absent.
std::optional<std::string> Text(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

// An empty text counts as absent too, so callers never get a number or coordinate made from "".
std::optional<std::vector<uint8_t>> Bytes(const json::object& o, std::string_view name) {
  auto text = Text(o, name);
  if (!text || text->empty()) return std::nullopt;
  return OIDCTokenService::Base64UrlDecode(*text);
}

// This and the next three deleters let unique_ptr release the OpenSSL objects on every early
// return below.
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// BN_bin2bn reads the bytes as an unsigned big-endian number, which is the byte order a JWK uses.
BnPtr Bignum(const std::vector<uint8_t>& bytes) {
  return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Builds a public key of `type` ("RSA" or "EC") from the parameters the builder holds.
std::shared_ptr<EVP_PKEY> FromData(const char* type, OSSL_PARAM_BLD* bld) {
  // The builder keeps only pointers to the big numbers and buffers pushed into it, and they are
  // copied here. Callers must therefore keep them alive until this call, as RsaKey and EcKey do
  // with their locals.
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld));
  if (!params) return nullptr;
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return nullptr;
  }
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

std::shared_ptr<EVP_PKEY> RsaKey(const json::object& o) {
  auto n = Bytes(o, "n");
  auto e = Bytes(o, "e");
  if (!n || !e) return nullptr;
  // Keys below 2048 bits are not worth trusting for signatures.
  size_t lead = 0;
  while (lead < n->size() && (*n)[lead] == 0) ++lead;
  // Leading zero bytes do not count towards the size: 257 bytes with one leading zero give 256 * 8
  // = 2048 and pass, while 255 significant bytes give 2040 and are refused.
  if ((n->size() - lead) * 8 < 2048) return nullptr;
  BnPtr bn_n = Bignum(*n), bn_e = Bignum(*e);
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bn_n || !bn_e || !bld ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get())) {
    return nullptr;
  }
  return FromData("RSA", bld.get());
}

// Ties the curve name of a JWK to OpenSSL's group name and to the exact byte length of x and of y.
struct Curve {
  std::string_view crv;
  const char* group;
  size_t coordinate_bytes;
};
// The length is the field size rounded up to whole bytes: 521 bits need 66 bytes, as 65 hold only
// 520.
constexpr Curve kCurves[] = {
    {"P-256", "prime256v1", 32},
    {"P-384", "secp384r1", 48},
    {"P-521", "secp521r1", 66},
};

// `crv_out` is written before the key is built, so it may be set although null is returned.
// ParseSet drops such an entry together with the name.
std::shared_ptr<EVP_PKEY> EcKey(const json::object& o, std::string* crv_out) {
  auto crv = Text(o, "crv");
  auto x = Bytes(o, "x");
  auto y = Bytes(o, "y");
  if (!crv || !x || !y) return nullptr;
  const Curve* curve = nullptr;
  for (const Curve& c : kCurves) {
    if (c.crv == *crv) curve = &c;
  }
  // The lengths must match exactly because x and y are joined without a separator: a shortened x
  // would shift every byte of y in the point.
  if (!curve || x->size() != curve->coordinate_bytes || y->size() != curve->coordinate_bytes) {
    return nullptr;
  }
  // For P-256 the point is 1 + 32 + 32 = 65 bytes.
  std::vector<uint8_t> point{0x04};  // uncompressed point
  point.insert(point.end(), x->begin(), x->end());
  point.insert(point.end(), y->begin(), y->end());
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  // The length 0 makes OpenSSL measure the group name itself.
  if (!bld ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve->group, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size())) {
    return nullptr;
  }
  *crv_out = *crv;
  // EVP_PKEY_fromdata checks that the point lies on the curve.
  return FromData("EC", bld.get());
}

}  // namespace

Result<std::vector<JsonWebKey>> JsonWebKey::ParseSet(std::string_view text) {
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec);
  if (ec || !doc.is_object()) return Status::Error("The key set is not a JSON object.");
  const json::value* keys = doc.as_object().if_contains("keys");
  if (!keys || !keys->is_array()) return Status::Error("The key set has no \"keys\" array.");
  std::vector<JsonWebKey> out;
  for (const json::value& entry : keys->as_array()) {
    if (!entry.is_object()) continue;
    const json::object& o = entry.as_object();
    JsonWebKey key;
    key.kty = Text(o, "kty").value_or("");
    key.kid = Text(o, "kid").value_or("");
    key.alg = Text(o, "alg").value_or("");
    // "use" is optional, so a key without it is taken as a signing key; "enc" is skipped.
    const std::string use = Text(o, "use").value_or("sig");
    if (use != "sig") continue;
    // "key_ops" restricts a key only when it is present as an array: ["verify"] is kept, while
    // ["sign"] and an empty array are dropped.
    if (const json::value* ops = o.if_contains("key_ops"); ops && ops->is_array()) {
      bool verify = false;
      for (const json::value& op : ops->as_array()) {
        verify = verify || (op.is_string() && op.as_string() == "verify");
      }
      if (!verify) continue;
    }
    if (key.kty == "RSA") {
      key.pkey_ = RsaKey(o);
    } else if (key.kty == "EC") {
      key.pkey_ = EcKey(o, &key.crv);
    }
    // A type other than RSA and EC, such as "oct", leaves pkey_ null as a failed build does. This
    // test is what keeps pkey() from being null in a parsed key.
    if (key.pkey_) out.push_back(std::move(key));
  }
  if (out.empty()) return Status::Error("The key set holds no usable signing key.");
  return out;
}

}  // namespace vscm
