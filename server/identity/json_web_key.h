// JsonWebKey: one public signing key of a key set, ready for signature checks (RSA and EC
// P-256/P-384/P-521). Keys meant only for encryption are left out of a parsed set.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values/result.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace vscm {

class JsonWebKey {
 public:
  std::string kid;  // empty when the set names none
  std::string kty;  // "RSA" or "EC"
  std::string alg;  // empty when the set names none
  std::string crv;  // EC only: "P-256", "P-384" or "P-521"

  // The OpenSSL key; never null in a parsed key. Shared because key sets are immutable
  // snapshots handed between threads.
  EVP_PKEY* pkey() const { return pkey_.get(); }

  // The usable signing keys of a JWK Set text ({"keys":[...]}). Keys of another type, for
  // encryption only, or malformed are skipped; a text that is not a key set, or holds no
  // usable key, fails.
  static Result<std::vector<JsonWebKey>> ParseSet(std::string_view text);

 private:
  std::shared_ptr<EVP_PKEY> pkey_;
};

}  // namespace vscm
