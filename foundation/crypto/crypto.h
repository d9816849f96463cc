// Crypto: the system's symmetric cryptography. Keys derived from pass phrases (VorlenKey),
// AES-256-CBC encrypted strings and records with the IV in front, raw DEFLATE, and secure
// random bytes. Every operation is stateless and thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/json/record_contract.h"
#include "foundation/values/result.h"

namespace vscm {

// A derived key: 32 bytes used as an AES-256 key. Absent bytes only in a record read from text.
struct VorlenKey : Record {
  // A new key holds 32 zero bytes, the size of every key made here.
  std::optional<std::vector<uint8_t>> DerivedBytes = std::vector<uint8_t>(32);
  VSCM_RECORD(VorlenKey);
};

namespace Crypto {

// Key derivation: PBKDF2-HMAC-SHA-256. Every process of an installation must use the same salt
// (changing it makes every stored key and encrypted file unreadable), and the login exchange
// depends on both ends deriving the same key.
inline constexpr std::string_view kKeyDerivationSalt = "Q!r@t$M%k^p&w*z(y)B7fhlnv";
inline constexpr int kKeyDerivationIterations = 3000;
inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kIvBytes = 16;
// Inflating stops with an error beyond this size, so damaged or hostile input cannot exhaust
// memory; every record the system encrypts is far smaller.
inline constexpr size_t kMaxInflatedBytes = 256u << 20;

// The envelope inside an encrypted record: its type name and its indented JSON.
struct EncryptionObject {
  std::optional<std::string> ObjectType;
  std::optional<std::string> ObjectJson;
  bool IsValid() const { return ObjectType.has_value() && ObjectJson.has_value(); }
  VSCM_NESTED_RECORD(EncryptionObject);
};

// Part of the shared contract vocabulary; nothing creates or reads one.
struct PPKObjectWrapper {
  std::optional<std::string> K;
  std::optional<std::vector<uint8_t>> D;
  VSCM_NESTED_RECORD(PPKObjectWrapper);
};

enum class CompressionLevel {
  Optimal,        // zlib's default level
  Fastest,        // level 1
  NoCompression,  // level 0
  SmallestSize,   // level 9
};

// `count` bytes from OpenSSL's cryptographically secure generator.
std::vector<uint8_t> SecureRandomBytes(size_t count);
// A fresh 16-byte IV.
std::vector<uint8_t> GenerateIV();

// The key derived from `passphrase`'s UTF-8 bytes; none for no pass phrase.
std::optional<VorlenKey> GenerateVorlenKey(std::optional<std::string_view> passphrase);
// A random key of the same form as a password key (derived from the Base64 of 16 random bytes).
VorlenKey GenerateRandomVorlenKey();

// Base64 of a fresh IV followed by the AES-256-CBC (PKCS#7) ciphertext of `text`. Fails for a
// key that is not 32 bytes.
Result<std::string> EncryptString(std::string_view text, const VorlenKey& key);
// The decrypted text; none for no key or text that is not Base64; the empty text when the
// decryption fails (wrong key, damaged data). A decoded text shorter than an IV is an error.
// A wrong key shows only through the padding, so a small share of wrong keys gives garbage.
Result<std::optional<std::string>> DecryptString(std::string_view text, const VorlenKey* key);

// A fresh IV followed by the ciphertext of the record's envelope (optionally raw-deflated);
// none on any failure, such as a record without a registered contract.
std::optional<std::vector<uint8_t>> EncryptObject(const Record& record, const VorlenKey& key,
                                                  bool compress);
// The record, of the type its envelope names (resolved through AotTypeRegistry); null on any
// failure. `decompress` must match the writer's `compress`.
std::unique_ptr<Record> DecryptObject(std::span<const uint8_t> bytes, const VorlenKey* key,
                                      bool decompress);
// DecryptObject, and null unless the record is a T.
template <class T>
std::unique_ptr<T> DecryptObjectAs(std::span<const uint8_t> bytes, const VorlenKey* key,
                                   bool decompress) {
  std::unique_ptr<Record> r = DecryptObject(bytes, key, decompress);
  if (dynamic_cast<T*>(r.get()) == nullptr) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(r.release()));
}

// Raw DEFLATE (no zlib or gzip wrapper, 15-bit window) and its inverse.
Result<std::vector<uint8_t>> CompressByteArray(std::span<const uint8_t> bytes,
                                               CompressionLevel level);
Result<std::vector<uint8_t>> Decompress(std::span<const uint8_t> bytes,
                                        size_t max_output = kMaxInflatedBytes);

// Starts OpenSSL for the whole process. It registers its clean-up at exit when first used, and
// a first use on a worker thread would have that clean-up run before the objects that outlive
// main (the workspace helper, a thread still making a key) are done with it; started here, at
// the process's start, it is cleaned up last.
void StartForProcess();

}  // namespace Crypto
}  // namespace vscm
