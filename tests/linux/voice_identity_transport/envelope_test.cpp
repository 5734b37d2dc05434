/*
 * Pins the exact bytes of a signed request, step by step. envelope_payload turns the body and its
 * metadata into compact JSON, signed_message puts a domain prefix before it, the identity signs
 * that, and http_body wraps payload and signature in Base64. The later tests compare the signing
 * itself with published vectors and with the openssl program. A change in key order, spacing or
 * prefix changes the signed bytes, so the expectations are literal strings.
 */
#include "voice_identity/envelope.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "transport_fixture.hpp"
#include "voice_identity/base64.hpp"

namespace {

using platform::json;
using namespace transport_test;
using voice_identity::envelope_payload;
using voice_identity::http_body;
using voice_identity::signed_message;

// A decoding failure is recorded with the offending text, and an empty string is returned so that
// the caller's comparison still runs.
std::string decoded(const std::string& b64) {
  auto bytes = voice_identity::base64_decode(b64);
  EXPECT_TRUE(bytes.ok()) << b64;
  return bytes ? std::string(bytes->view()) : std::string();
}

TEST(Envelope, PayloadBytesAreCompactWithKeysInByteOrderAtEveryLevel) {
  struct Case {
    const char* name;
    json body;
    const char* expected;
  };
  // In byte order upper case precedes lower case, so "B" comes before "offer" and "recipient". The
  // raw strings hold \r\n as JSON escapes: parsing turns them into real control characters and
  // serialising must escape them again.
  const Case cases[] = {
      {"empty body", json::object(),
       R"({"body":{},"installation_id":"install-1","nonce":"n-1","route":"/v2/poll","timestamp":1700000000,"version":2})"},
      {"nested body",
       json::parse(R"({"recipient":"b","offer":{"type":"offer","sdp":"v=0\r\n"},"B":[{"z":1,"a":null}]})"),
       R"({"body":{"B":[{"a":null,"z":1}],"offer":{"sdp":"v=0\r\n","type":"offer"},"recipient":"b"},"installation_id":"install-1","nonce":"n-1","route":"/v2/poll","timestamp":1700000000,"version":2})"},
      {"non-ASCII text stays UTF-8",
       json{{"name", "Zoë — \xe6\x97\xa5"}},
       "{\"body\":{\"name\":\"Zo\xc3\xab \xe2\x80\x94 \xe6\x97\xa5\"},\"installation_id\":\"install-1\",\"nonce\":\"n-1\",\"route\":\"/v2/poll\",\"timestamp\":1700000000,\"version\":2}"},
      {"body that is not an object", json::array({3, "x"}),
       R"({"body":[3,"x"],"installation_id":"install-1","nonce":"n-1","route":"/v2/poll","timestamp":1700000000,"version":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(envelope_payload(c.body, "install-1", "n-1", "/v2/poll", 1700000000), c.expected);
  }
}

TEST(Envelope, SignedMessageIsThePrefixAZeroByteAndThePayload) {
  // The prefix has 18 characters, so the zero byte is at index 18 and the payload starts at 19.
  // The size is asserted first because substr(19) throws on a shorter string.
  const std::string payload = envelope_payload(json::object(), "install-1", "n-1", "/v2/poll", 5);
  const std::string message = signed_message(payload);
  ASSERT_EQ(message.size(), 19 + payload.size());
  EXPECT_EQ(message.substr(0, 18), "Quorbit/request/v2");
  EXPECT_EQ(message[18], '\0');
  EXPECT_EQ(message.substr(19), payload);
  EXPECT_EQ(message.substr(19, 10), R"({"body":{})");
  EXPECT_EQ(message.substr(message.size() - 12), R"("version":2})");
}

TEST(Envelope, HttpBodyCarriesPayloadAndSignatureInBase64InThatOrder) {
  const std::string payload = envelope_payload(json::object(), "install-1", "n-1", "/v2/poll", 5);
  voice_identity::Signature signature;
  // Fills the 64 bytes with 255 down to 192, so every byte has its high bit set and a sign error
  // in the encoding would show.
  for (std::size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<unsigned char>(255 - i);

  const std::string body = http_body(payload, signature);
  std::smatch m;
  // regex_match must cover the whole body, which rules out extra members and whitespace. 64 bytes
  // are 21 groups of three plus one byte: 84 characters, then two more and "==", 88 in all.
  ASSERT_TRUE(std::regex_match(
      body, m, std::regex(R"re(\{"payload_b64":"([A-Za-z0-9+/=]+)","signature_b64":"([A-Za-z0-9+/=]{88})"\})re")))
      << body;
  EXPECT_EQ(decoded(m[1]), payload);
  EXPECT_EQ(decoded(m[2]), std::string(signature.begin(), signature.end()));
  EXPECT_EQ(std::string(m[2]).substr(86), "==");
}

TEST(Envelope, TimestampIsWholeSecondsAndAClockBeforeTheEpochFails) {
  using namespace std::chrono;
  // 1999 ms gives 1 because fractions are dropped. Dropping them also turns -1 ms into 0, so a
  // time just before the epoch has to be recognised by its sign before rounding hides it.
  const system_clock::time_point epoch{};
  EXPECT_EQ(*voice_identity::unix_seconds(epoch), 0);
  EXPECT_EQ(*voice_identity::unix_seconds(epoch + 1999ms), 1);
  EXPECT_EQ(*voice_identity::unix_seconds(epoch + seconds(1700000000)), 1700000000);
  auto before = voice_identity::unix_seconds(epoch - 1ms);
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.message(), "System clock is set before 1970");
}

// RFC 8032, section 7.1, TEST 1 (empty message) and TEST 2 (one byte).
TEST(Signature, RfcTestVectorsSignAsPublished) {
  struct Vector {
    const char* name;
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    auto identity = make_identity("install-rfc-8032", hex_bytes(v.secret));
    // The first * opens the unique_ptr; TestIdentity's own -> then leads to the Identity inside.
    const auto& pk = (*identity)->public_key();
    EXPECT_EQ(std::string(pk.begin(), pk.end()), hex_bytes(v.public_key));
    // The vector's message is signed as it stands, without the request prefix, or the published
    // signature could not match.
    const auto signature = (*identity)->sign(hex_bytes(v.message));
    EXPECT_EQ(std::string(signature.begin(), signature.end()), hex_bytes(v.signature));
  }
}

// The same bytes through another implementation: OpenSSL's command line.
TEST(Signature, SignatureOfTheSignedMessageVerifiesUnderOpensslAndATamperedOneDoesNot) {
  auto identity = make_identity();
  const std::string payload =
      envelope_payload(json{{"call_id", "c-1"}}, (*identity)->installation_id(),
                       "0c0ffee0-0000-4000-8000-000000000000", "/v2/hangup", 1700000000);
  const std::string message = signed_message(payload);
  const auto signature = (*identity)->sign(message);
  const auto& key = (*identity)->public_key();
  EXPECT_TRUE(openssl_verifies(key, message, signature));

  std::string tampered = message;
  // Replaces the closing brace of the payload by a space, so the length stays the same and one
  // byte differs.
  tampered.back() = ' ';
  EXPECT_FALSE(openssl_verifies(key, tampered, signature));
  // Without the prefix the signature is worthless: it covers the domain too.
  EXPECT_FALSE(openssl_verifies(key, payload, signature));
}

}  // namespace
