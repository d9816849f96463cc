// The BIOs through which a connection's TLS session reads and writes: each belongs to an owner
// object whose own functions do the reading, writing and control, and finds it as its data.
#pragma once

#include <openssl/bio.h>

namespace vscm::transport_internal {

using BioReadFn = int (*)(BIO*, char*, int);
using BioWriteFn = int (*)(BIO*, const char*, int);
using BioCtrlFn = long (*)(BIO*, int, long, void*);

// A method of its own index, made once per kind of owner (keep it in a function-local static);
// null when OpenSSL refuses it. `read` or `write` may be null for a one-way BIO.
inline BIO_METHOD* MakeOwnedBioMethod(const char* name, BioReadFn read, BioWriteFn write,
                                      BioCtrlFn ctrl) {
  BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, name);
  if (m == nullptr) return nullptr;
  BIO_meth_set_create(m, [](BIO* b) {
    BIO_set_init(b, 1);
    return 1;
  });
  if (read != nullptr) BIO_meth_set_read(m, read);
  if (write != nullptr) BIO_meth_set_write(m, write);
  BIO_meth_set_ctrl(m, ctrl);
  return m;
}

// A BIO of `method` carrying `owner`; null when it cannot be made.
inline BIO* NewOwnedBio(BIO_METHOD* method, void* owner) {
  BIO* bio = method == nullptr ? nullptr : BIO_new(method);
  if (bio != nullptr) BIO_set_data(bio, owner);
  return bio;
}

}  // namespace vscm::transport_internal
