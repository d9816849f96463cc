/*
 * Derives keys, encrypts text and records, and packs bytes with raw DEFLATE. A record is
 * serialised to JSON, wrapped with its type name in an envelope that is serialised again,
 * optionally compressed, and then encrypted; decryption undoes these steps in reverse order.
 * Strings skip the envelope and travel as Base64. Both forms share the layout of a 16-byte IV
 * followed by the ciphertext, and both check the key through KeyBytes before it reaches OpenSSL.
 */
#include "foundation/crypto/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "foundation/crypto/base64.h"
#include "foundation/crypto/internal/openssl_util.h"
#include "foundation/json/aot_type_registry.h"
#include "foundation/json/json_text.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(VorlenKey, "VorlenSCM.VorlenKey", "VorlenSCM") {
  c.Member("DerivedBytes", &VorlenKey::DerivedBytes);
}

namespace Crypto {

VSCM_DEFINE_CONTRACT(EncryptionObject, "VorlenSCM.Crypto.EncryptionObject", "VorlenSCM") {
  c.Member("ObjectType", &EncryptionObject::ObjectType);
  c.Member("ObjectJson", &EncryptionObject::ObjectJson);
}

VSCM_DEFINE_CONTRACT(PPKObjectWrapper, "VorlenSCM.Crypto.PPKObjectWrapper", "VorlenSCM") {
  c.Member("K", &PPKObjectWrapper::K);
  c.Member("D", &PPKObjectWrapper::D);
}

namespace {

using Bytes = std::vector<uint8_t>;

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Returns null unless the key has exactly 32 bytes. OpenSSL takes the key as a bare pointer and
// reads 32 bytes for AES-256, so a shorter one would be read past its end. The result points into
// `key` and is valid only as long as that is.
const Bytes* KeyBytes(const VorlenKey* key) {
  if (key == nullptr || !key->DerivedBytes || key->DerivedBytes->size() != kKeyBytes) {
    return nullptr;
  }
  return &*key->DerivedBytes;
}

// IV followed by the AES-256-CBC ciphertext of `plain`.
Result<Bytes> AesEncrypt(std::span<const uint8_t> plain, const Bytes& key) {
  // OpenSSL takes lengths as int; the margin of 32 keeps the padded length, and the sum `n +
  // tail`, within that range.
  if (plain.size() > static_cast<size_t>(INT_MAX) - 32) {
    return Status(ResultCode::CryptoError, "The data is too large to encrypt");
  }
  Bytes out = GenerateIV();
  internal::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // Padding adds 1 to 16 bytes, so one extra block is enough. For 20 bytes of text the buffer is
  // 16 + 20 + 16 = 52; the update writes 16 bytes, the final call 16 more, and the result is cut
  // to 48. Resizing keeps the IV at the front and must come before pointers into the buffer are
  // handed out.
  out.resize(kIvBytes + plain.size() + 16);
  int n = 0, tail = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kIvBytes, &n, plain.data(),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kIvBytes + n, &tail) != 1) {
    return Status(ResultCode::CryptoError, internal::OpenSslError("Encryption failed"));
  }
  out.resize(kIvBytes + static_cast<size_t>(n + tail));
  return out;
}

// The plain bytes of IV + ciphertext; none when the decryption fails (bad padding, a
// ciphertext that is not whole blocks). `data` holds at least an IV.
std::optional<Bytes> AesDecrypt(std::span<const uint8_t> data, const Bytes& key) {
  // Callers must have checked the size: subspan with an offset beyond the end is undefined. An IV
  // with nothing after it fails in the final call, since padded ciphertext has at least one block.
  std::span<const uint8_t> cipher = data.subspan(kIvBytes);
  if (cipher.size() > static_cast<size_t>(INT_MAX) - 32) return std::nullopt;
  internal::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // DecryptUpdate may need up to one block more than its input, hence the 16 spare bytes.
  Bytes out(cipher.size() + 16);
  int n = 0, tail = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), data.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &n, cipher.data(),
                        static_cast<int>(cipher.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
    // Failure is an expected outcome, for instance with a wrong key, so the thread's OpenSSL error
    // queue is emptied rather than left for an unrelated call to find.
    ERR_clear_error();
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

int ZlibLevel(CompressionLevel level) {
  switch (level) {
    case CompressionLevel::Optimal:
      return Z_DEFAULT_COMPRESSION;
    case CompressionLevel::Fastest:
      return 1;
    case CompressionLevel::NoCompression:
      return 0;
    case CompressionLevel::SmallestSize:
      return 9;
  }
  return Z_DEFAULT_COMPRESSION;
}

// IsValid comes first because both fields are dereferenced below. The type name is data from the
// decrypted text, so a record is built only for a name the registry resolves.
std::unique_ptr<Record> DecodeEnvelope(std::string_view text) {
  auto envelope = Utils::DeserializeFromJsonString<EncryptionObject>(text);
  if (!envelope || !envelope->IsValid()) return nullptr;
  const TypeInfo* type = AotTypeRegistry::Resolve(*envelope->ObjectType);
  if (type == nullptr) return nullptr;
  return Utils::DeserializeFromJsonString(*type, *envelope->ObjectJson);
}

}  // namespace

std::vector<uint8_t> SecureRandomBytes(size_t count) {
  Bytes out(count);
  // Without a working random generator no key or IV can be made safely: stop.
  VSCM_CHECK(count <= static_cast<size_t>(INT_MAX) &&
             RAND_bytes(out.data(), static_cast<int>(count)) == 1);
  return out;
}

std::vector<uint8_t> GenerateIV() { return SecureRandomBytes(kIvBytes); }

// An absent pass phrase gives no key, while a present but empty one still derives a key. The
// result depends only on the phrase and the constants: changing the iteration count or the hash
// alters every derived key just as changing the salt does.
std::optional<VorlenKey> GenerateVorlenKey(std::optional<std::string_view> passphrase) {
  if (!passphrase) return std::nullopt;
  Bytes derived(kKeyBytes);
  VSCM_CHECK(PKCS5_PBKDF2_HMAC(passphrase->data(), static_cast<int>(passphrase->size()),
                               reinterpret_cast<const unsigned char*>(kKeyDerivationSalt.data()),
                               static_cast<int>(kKeyDerivationSalt.size()),
                               kKeyDerivationIterations, EVP_sha256(),
                               static_cast<int>(derived.size()), derived.data()) == 1);
  VorlenKey key;
  key.DerivedBytes = std::move(derived);
  return key;
}

// The dereference is sound because a pass phrase is always supplied, and the temporary Base64
// string lives until the whole expression is done.
VorlenKey GenerateRandomVorlenKey() { return *GenerateVorlenKey(Utils::ToBase64(GenerateIV())); }

Result<std::string> EncryptString(std::string_view text, const VorlenKey& key) {
  const Bytes* k = KeyBytes(&key);
  if (k == nullptr) return Status(ResultCode::CryptoError, "A 32-byte key is required");
  VSCM_ASSIGN_OR_RETURN(Bytes data, AesEncrypt(AsBytes(text), *k));
  return Utils::ToBase64(data);
}

Result<std::optional<std::string>> DecryptString(std::string_view text, const VorlenKey* key) {
  if (key == nullptr) return std::optional<std::string>();
  std::optional<Bytes> data = Utils::FromBase64(text);
  if (!data) return std::optional<std::string>();
  // Tested before the key's size, so text that is too short is reported as an error even when the
  // key is unusable. From here on, a bad key or failed decryption gives the empty text instead.
  if (data->size() < kIvBytes) {
    return Status(ResultCode::CryptoError, "The encrypted text is shorter than its IV");
  }
  const Bytes* k = KeyBytes(key);
  if (k == nullptr) return std::optional<std::string>(std::string());
  std::optional<Bytes> plain = AesDecrypt(*data, *k);
  if (!plain) return std::optional<std::string>(std::string());
  return std::optional<std::string>(std::string(plain->begin(), plain->end()));
}

std::optional<std::vector<uint8_t>> EncryptObject(const Record& record, const VorlenKey& key,
                                                  bool compress) {
  const Bytes* k = KeyBytes(&key);
  if (k == nullptr) return std::nullopt;
  auto json = Utils::SerializeJson(record, /*indented=*/true);
  if (!json.ok()) return std::nullopt;
  EncryptionObject envelope;
  envelope.ObjectType = record.GetTypeInfo().ObjectTypeName();
  envelope.ObjectJson = std::move(json).value();
  // The record's JSON becomes a string value inside the envelope, so it is escaped and the reader
  // has to parse twice.
  auto text = Utils::SerializeJson(envelope, /*indented=*/true);
  if (!text.ok()) return std::nullopt;
  Bytes plain(text->begin(), text->end());
  // Compression has to precede encryption, because ciphertext looks random and does not shrink.
  if (compress) {
    auto packed = CompressByteArray(plain, CompressionLevel::Fastest);
    if (!packed.ok()) return std::nullopt;
    plain = std::move(packed).value();
  }
  auto data = AesEncrypt(plain, *k);
  if (!data.ok()) return std::nullopt;
  return std::move(data).value();
}

std::unique_ptr<Record> DecryptObject(std::span<const uint8_t> bytes, const VorlenKey* key,
                                      bool decompress) {
  const Bytes* k = KeyBytes(key);
  // The length test also meets AesDecrypt's precondition that an IV is present.
  if (k == nullptr || bytes.size() < kIvBytes) return nullptr;
  std::optional<Bytes> plain = AesDecrypt(bytes, *k);
  if (!plain) return nullptr;
  // Nothing in the data says whether it was compressed. With a wrong flag, the inflating or the
  // envelope parsing is what has to fail.
  if (decompress) {
    auto inflated = Decompress(*plain);
    if (!inflated.ok()) return nullptr;
    plain = std::move(inflated).value();
  }
  return DecodeEnvelope(
      std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
}

Result<std::vector<uint8_t>> CompressByteArray(std::span<const uint8_t> bytes,
                                               CompressionLevel level) {
  z_stream zs{};
  // A negative window size selects raw DEFLATE without the zlib header and checksum.
  if (deflateInit2(&zs, ZlibLevel(level), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Status(ResultCode::Failed, "Could not start compression");
  }
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
  // the stream.
  Bytes out(deflateBound(&zs, static_cast<uLong>(bytes.size())));
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  // An input above UINT_MAX was cut short by the cast to avail_in, so it is not compressed at all.
  // The error code is set here rather than returned, so that deflateEnd still releases the stream.
  int rc = bytes.size() > UINT_MAX ? Z_BUF_ERROR : deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return Status(ResultCode::Failed, "Compression failed");
  return out;
}

Result<std::vector<uint8_t>> Decompress(std::span<const uint8_t> bytes, size_t max_output) {
  if (bytes.size() > UINT_MAX) return Status(ResultCode::Failed, "The data is too large");
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) {
    return Status(ResultCode::Failed, "Could not start decompression");
  }
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  Bytes out;
  int rc = Z_OK;
  // Z_OK means progress without reaching the end. A truncated input eventually makes a round
  // without progress, which yields Z_BUF_ERROR and then the error for damaged data.
  while (rc == Z_OK) {
    if (out.size() >= max_output) break;
    // Grows by four times the input, held between 4 KiB and 1 MiB: 100 input bytes give steps of
    // 4096, and 1 MiB of input gives 1 MiB steps rather than 4 MiB.
    const size_t chunk = std::min<size_t>(std::max<size_t>(bytes.size() * 4, 4096), 1u << 20);
    const size_t have = out.size();
    out.resize(std::min(have + chunk, max_output));
    // Set anew each round because the resize may have moved the buffer; next_in simply carries on.
    zs.next_out = out.data() + have;
    zs.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&zs, Z_NO_FLUSH);
    // Drops the unused tail, so `out.size()` is the true output length for the limit test and the
    // next round's offset.
    out.resize(zs.total_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended inside the stream
  }
  inflateEnd(&zs);
  // Only a complete stream is returned; partial output is discarded with an error.
  if (rc == Z_STREAM_END) return out;
  if (rc == Z_OK && out.size() >= max_output) {
    return Status(ResultCode::Failed, "The inflated data exceeds its size limit");
  }
  return Status(ResultCode::Failed, "The compressed data is damaged or incomplete");
}

// Calling this again does nothing more, as OpenSSL performs each initialisation step once.
void StartForProcess() {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

}  // namespace Crypto
}  // namespace vscm
