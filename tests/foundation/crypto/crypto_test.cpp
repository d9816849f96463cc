/*
 * Checks key derivation, string and object encryption, raw deflate, digests and base64, partly
 * against fixed answers and partly by round trips. The fixed answers pin the stored formats, which
 * a round trip alone cannot do, since a writer and reader that change together still agree. The
 * object tests build on the string tests: an object becomes a JSON envelope that names its type,
 * and reading it back needs the same key, the same compression flag and a registered type. The
 * failure tests separate the outcomes a caller can see: no value, an empty text or an error
 * status.
 */
#include "foundation/crypto/crypto.h"

#include <gtest/gtest.h>

#include "foundation/crypto/base64.h"
#include "foundation/crypto/digest.h"
#include "foundation/json/contract_set.h"
#include "foundation/json/json_text.h"

namespace vscm {

// A record with a contract but outside the envelope type registry.
struct UnregisteredRecord : Record {
  std::optional<std::string> Name;
  VSCM_RECORD(UnregisteredRecord);
};
VSCM_DEFINE_CONTRACT(UnregisteredRecord, "VorlenSCM.Tests.UnregisteredRecord", "Tests") {
  c.Member("Name", &UnregisteredRecord::Name);
}

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits at a time, so "0a1b" gives the bytes 0x0A and 0x1B. A leftover odd digit is
// dropped, and a pair that does not start with a hex digit makes std::stoi throw.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The key gets as many bytes as the hex gives, with no length check here. Encryption needs 32
// bytes, so pass 64 digits.
VorlenKey KeyOf(std::string_view hex) {
  VorlenKey key;
  key.DerivedBytes = FromHex(hex);
  return key;
}

// The span only borrows the characters, so the text behind the view must outlive it. The string
// literals used here do.
std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The NIST SP 800-38A CBC-AES256 key.
constexpr char kNistKey[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

TEST(CryptoTest, KeyDerivationKnownAnswers) {
  // PBKDF2-HMAC-SHA-256, 3000 iterations, the installation salt (computed independently).
  struct Case {
    const char* passphrase;
    const char* derived;
  } cases[] = {
      {"", "6a8335afd33e6caa18e39aaf5077f0cb1ed1188cb7b131f550d15e83c0c0eade"},
      {"password", "8ee135a1d4633cd5454d35834614baf5c049e46154ef85e1942e770870dfeb92"},
      {"Lumbar.gravities", "a2814ccec4243154afb737ea10de968dd7ff366e576f61cf5f74471ab69d2091"},
  };
  // The empty passphrase is a real input with a derived key of its own. Only a missing passphrase,
  // checked after the loop, gives no key.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passphrase);
    auto key = Crypto::GenerateVorlenKey(c.passphrase);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(ToHexLower(*key->DerivedBytes), c.derived);
  }
  EXPECT_FALSE(Crypto::GenerateVorlenKey(std::nullopt).has_value());
  VorlenKey random = Crypto::GenerateRandomVorlenKey();
  EXPECT_EQ(random.DerivedBytes->size(), 32u);
  // Two separate calls must differ, which a fixed or reused value would not pass.
  EXPECT_NE(random.DerivedBytes, Crypto::GenerateRandomVorlenKey().DerivedBytes);
}

TEST(CryptoTest, ANewKeyHoldsThirtyTwoZeroBytes) {
  // 32 bytes are 256 bits, which take 43 base64 digits of 6 bits, and one pad character fills the
  // last group of four.
  const std::string zeros = R"({"DerivedBytes":")" + std::string(43, 'A') + R"(="})";
  EXPECT_EQ(VorlenKey().DerivedBytes, Bytes(32, 0));
  EXPECT_EQ(Utils::SerializeJson(VorlenKey()).value(), zeros);
  // A field that is absent from the JSON keeps the default of a new key, while an explicit null
  // clears it. The two cases must stay distinct.
  const auto read = Utils::DeserializeJson<VorlenKey>("{}");
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->DerivedBytes, Bytes(32, 0));
  EXPECT_FALSE(Utils::DeserializeJson<VorlenKey>(R"({"DerivedBytes":null})")
                   .value()
                   ->DerivedBytes.has_value());
}

TEST(CryptoTest, DecryptsAKnownCiphertext) {
  // IV 00..0F followed by `openssl enc -aes-256-cbc` of "Hello, Vorlen" under the NIST key.
  VorlenKey key = KeyOf(kNistKey);
  // The base64 decodes to 32 bytes: a 16-byte IV and one cipher block, because the 13 characters
  // of text plus 3 bytes of padding fill exactly 16.
  auto text = Crypto::DecryptString("AAECAwQFBgcICQoLDA0ODyW6vCduXAjugHfEl0fQyds=", &key);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->value_or("<none>"), "Hello, Vorlen");
}

TEST(CryptoTest, EncryptedStringsRoundTripWithFreshIvs) {
  VorlenKey key = *Crypto::GenerateVorlenKey("pw");
  // The lengths cover no text, less than a block, exactly one block, multi-byte characters and
  // many blocks.
  for (std::string text : {std::string(), std::string("x"), std::string(16, 'a'),
                           std::string("Grüße \xE2\x9C\x93"), std::string(5000, 'z')}) {
    SCOPED_TRACE(text.size());
    auto a = Crypto::EncryptString(text, key);
    auto b = Crypto::EncryptString(text, key);
    ASSERT_TRUE(a.ok() && b.ok());
    // Equal text under an equal key must still give different output, because each call draws a
    // new IV.
    EXPECT_NE(*a, *b);
    // Padding adds 1 to 16 bytes, so a full block gains another one: 0 characters give 16 bytes,
    // 16 give 32 and 5000 give 5008. The IV adds 16 more in front.
    const size_t padded = (text.size() / 16 + 1) * 16;
    EXPECT_EQ(Utils::FromBase64(*a)->size(), 16 + padded);
    EXPECT_EQ(Crypto::DecryptString(*a, &key)->value_or("<none>"), text);
  }
  VorlenKey short_key;
  // A 16-byte key is refused with an error and is not stretched to the 32 bytes that AES-256
  // takes.
  short_key.DerivedBytes = Bytes(16);
  EXPECT_FALSE(Crypto::EncryptString("x", short_key).ok());
}

TEST(CryptoTest, DecryptStringFailureForms) {
  VorlenKey key = *Crypto::GenerateVorlenKey("right");
  VorlenKey other = *Crypto::GenerateVorlenKey("wrong");
  std::string cipher = *Crypto::EncryptString("a secret text", key);

  // A missing key or text that is not base64 counts as no value, with an OK status. Dereferencing
  // the result here relies on that status.
  EXPECT_EQ(*Crypto::DecryptString(cipher, nullptr), std::nullopt);
  EXPECT_EQ(*Crypto::DecryptString("not base64!", &key), std::nullopt);
  // A wrong key shows as bad padding: the empty text (or, rarely, garbage).
  auto wrong = Crypto::DecryptString(cipher, &other);
  ASSERT_TRUE(wrong.ok() && wrong->has_value());
  EXPECT_NE(**wrong, "a secret text");
  // Not a whole number of blocks.
  Bytes truncated = *Utils::FromBase64(cipher);
  // The cipher is 16 bytes of IV and one block of 16, so 31 bytes remain and the block is one
  // short. This gives an empty text, not a missing one.
  truncated.pop_back();
  EXPECT_EQ(*Crypto::DecryptString(Utils::ToBase64(truncated), &key), std::string());
  // 8 bytes are shorter than the IV: an error reaches the caller.
  EXPECT_FALSE(Crypto::DecryptString(Utils::ToBase64(Bytes(8, 1)), &key).ok());
}

TEST(CryptoTest, EncryptedObjectsRoundTripThroughTheRegistry) {
  VorlenKey key = *Crypto::GenerateVorlenKey("object key");
  VorlenKey payload = *Crypto::GenerateVorlenKey("payload");
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    auto bytes = Crypto::EncryptObject(payload, key, compress);
    ASSERT_TRUE(bytes.has_value());
    // The flag is not taken from the data, so the caller has to pass the one used for writing.
    auto back = Crypto::DecryptObjectAs<VorlenKey>(*bytes, &key, compress);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->DerivedBytes, payload.DerivedBytes);
    // The reader's flag must match the writer's.
    EXPECT_EQ(Crypto::DecryptObject(*bytes, &key, !compress), nullptr);
    EXPECT_EQ(Crypto::DecryptObject(*bytes, nullptr, compress), nullptr);
    VorlenKey other = *Crypto::GenerateVorlenKey("other");
    EXPECT_EQ(Crypto::DecryptObject(*bytes, &other, compress), nullptr);
  }
  // One byte less than the 16-byte IV. Unlike DecryptString, the object form reports this as null
  // and has no error status.
  EXPECT_EQ(Crypto::DecryptObject(Bytes(15), &key, false), nullptr);
}

TEST(CryptoTest, EncryptedObjectEnvelopeForm) {
  VorlenKey key = KeyOf(kNistKey);
  VorlenKey payload;
  payload.DerivedBytes = Bytes{1, 2, 3};
  auto bytes = Crypto::EncryptObject(payload, key, false);
  ASSERT_TRUE(bytes.has_value());
  // An uncompressed object has the same layout as an encrypted string, IV first, so DecryptString
  // can reveal the envelope once the bytes are in base64.
  auto plain = Crypto::DecryptString(Utils::ToBase64(*bytes), &key);
  ASSERT_TRUE(plain.ok());
  // ObjectJson is a string that holds JSON, not a nested object, so its quotes and line breaks are
  // escaped. AQID is the base64 of the bytes 1, 2, 3.
  EXPECT_EQ(plain->value_or(""),
            "{\n  \"ObjectType\": \"VorlenSCM.VorlenKey, VorlenSCM\",\n"
            "  \"ObjectJson\": \"{\\n  \\u0022DerivedBytes\\u0022: \\u0022AQID\\u0022\\n}\"\n}");
}

TEST(CryptoTest, UnregisteredRecordTypesDecryptToNone) {
  // Adding the type here lets it be serialized, so EncryptObject succeeds. Reading fails all the
  // same, because the type name in the envelope has to be found in a separate registry.
  AotJsonContext::Default().Add<UnregisteredRecord>();
  UnregisteredRecord record;
  record.Name = "x";
  VorlenKey key = *Crypto::GenerateVorlenKey("k");
  auto bytes = Crypto::EncryptObject(record, key, true);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(Crypto::DecryptObject(*bytes, &key, true), nullptr);
}

TEST(CryptoTest, RawDeflate) {
  // zlib.compressobj(1, DEFLATED, -15) of the same text, computed independently.
  auto packed = Crypto::CompressByteArray(AsBytes("hello hello hello hello"),
                                          Crypto::CompressionLevel::Fastest);
  ASSERT_TRUE(packed.ok());
  EXPECT_EQ(ToHexLower(*packed), "cb48cdc9c957c8402701");

  // 70000 bytes exceed the 65535 that one stored deflate block can hold, so the NoCompression
  // level has to write several blocks.
  Bytes data = Crypto::SecureRandomBytes(70000);
  for (size_t i = 0; i < data.size(); i += 3) data[i] = 'a';  // partly compressible
  for (auto level :
       {Crypto::CompressionLevel::Optimal, Crypto::CompressionLevel::Fastest,
        Crypto::CompressionLevel::NoCompression, Crypto::CompressionLevel::SmallestSize}) {
    SCOPED_TRACE(static_cast<int>(level));
    auto c = Crypto::CompressByteArray(data, level);
    ASSERT_TRUE(c.ok());
    // A raw stream starts with a block header, never a zlib header (0x78 ..).
    EXPECT_NE((*c)[0], 0x78);
    auto d = Crypto::Decompress(*c);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, data);
  }
  // Empty input must also give a stream that Decompress accepts as complete.
  auto empty = Crypto::CompressByteArray({}, Crypto::CompressionLevel::Optimal);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(Crypto::Decompress(*empty)->empty());
}

TEST(CryptoTest, DecompressRefusesDamagedTruncatedAndOversizedInput) {
  Bytes zeros(1 << 20);
  Bytes packed = *Crypto::CompressByteArray(zeros, Crypto::CompressionLevel::SmallestSize);
  // Half a stream has no final block, so it must fail and not return the part that could be
  // unpacked.
  EXPECT_FALSE(Crypto::Decompress(Bytes(packed.begin(), packed.begin() + packed.size() / 2)).ok());
  // The low three bits of 0xFF announce a final block of type 3, which deflate reserves as
  // invalid.
  EXPECT_FALSE(Crypto::Decompress(Bytes{0xFF, 0xFF, 0xFF, 0xFF}).ok());
  // The second argument limits the unpacked size. The data unpacks to 1048576 bytes, so a limit
  // one lower fails and one higher passes.
  EXPECT_FALSE(Crypto::Decompress(packed, zeros.size() - 1).ok());
  EXPECT_TRUE(Crypto::Decompress(packed, zeros.size() + 1).ok());
}

TEST(DigestTest, KnownAnswers) {
  struct Case {
    DigestAlgorithm algorithm;
    const char* hex;
  } cases[] = {
      {DigestAlgorithm::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestAlgorithm::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgorithm::Md5, "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHexLower(ComputeDigest(c.algorithm, std::string_view("abc"))), c.hex);
  }
  EXPECT_EQ(ToHexUpper(Bytes{0xAB, 0x01}), "AB01");
}

TEST(Base64Test, StrictRoundTrip) {
  struct Case {
    const char* text;
    const char* base64;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::ToBase64(AsBytes(c.text)), c.base64);
    auto back = Utils::FromBase64(c.base64);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::string(back->begin(), back->end()), c.text);
  }
  // In order: a missing pad, a line break, too much padding, a space inside, a pad before data and
  // characters outside the alphabet. A lenient decoder would let some of them through.
  for (const char* bad : {"Zg=", "Zg=\n", "Z===", "Zm9v Zm9v", "Zm=v", "****"}) {
    EXPECT_FALSE(Utils::FromBase64(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vscm
