/*
 * Checks generated DTLS certificates and the fingerprint functions, reading the X.509 structure
 * through OpenSSL directly instead of relying on the class's own account of itself. The tests
 * share one certificate, made on first use; only the uniqueness test generates a second to set
 * against it. The last two tests cover the fingerprint helpers with tables of cases, including
 * names and values that must be refused.
 */
#include "voice_call/media/dtls/certificate.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <regex>

namespace voice_call::dtls {
namespace {

// The static keeps the certificate alive until the process ends, so the reference and the raw
// pointers taken from it stay valid across tests.
const Certificate& shared_certificate() {
  static const auto certificate = [] {
    auto made = Certificate::generate();
    EXPECT_TRUE(made) << made.message();
    return std::move(made).value();
  }();
  return *certificate;
}

TEST(Certificate, IsASelfSignedP256KeyWithTheFingerprintOfItsDerForm) {
  const Certificate& c = shared_certificate();
  X509* x = c.x509();
  ASSERT_NE(x, nullptr);

  EXPECT_EQ(c.fingerprint().algorithm, "sha-256");
  EXPECT_TRUE(std::regex_match(c.fingerprint().value, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")))
      << c.fingerprint().value;
  // The digest of the DER encoding, computed here apart from the code.
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, which is why it is released with
  // OPENSSL_free below.
  const int der_length = i2d_X509(x, &der);
  ASSERT_GT(der_length, 0);
  unsigned char digest[32];
  unsigned int digest_length = 0;
  ASSERT_EQ(EVP_Digest(der, der_length, digest, &digest_length, EVP_sha256(), nullptr), 1);
  OPENSSL_free(der);
  char expected[3 * 32] = {};
  for (unsigned i = 0; i < digest_length; ++i) {
    // Byte i goes to offset 3 * i, and the NUL written after its colon is overwritten by the next
    // byte. The last byte has no colon: its digits take 93 and 94 and its NUL takes 95, which just
    // fills the 96 characters.
    std::snprintf(expected + 3 * i, 4, i + 1 < digest_length ? "%02X:" : "%02X", digest[i]);
  }
  EXPECT_EQ(c.fingerprint().value, expected);

  EVP_PKEY* key = X509_get0_pubkey(x);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char group[32] = {};
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, nullptr), 1);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_verify(x, key), 1);  // signed by its own key
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
  EXPECT_EQ(X509_get_version(x), X509_VERSION_3);
}

TEST(Certificate, IsValidFromADayBackToAYearAhead) {
  X509* x = shared_certificate().x509();
  int days = 0, seconds = 0;
  // From now to notBefore: a day back, give or take the test's own run time.
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notBefore(x)), 1);
  // Days and seconds carry the same sign: a start one day and three seconds ago gives -1 and -3.
  EXPECT_EQ(days, -1) << seconds;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(x)), 1);
  // The difference is cut to whole days, so a 365-day certificate made a second ago reads as 364;
  // 366 leaves room for a leap year.
  EXPECT_GE(days, 364);
  EXPECT_LE(days, 366);
}

TEST(Certificate, EachIsNew) {
  auto other = Certificate::generate();
  ASSERT_TRUE(other) << other.message();
  const Certificate& c = shared_certificate();
  EXPECT_NE((*other)->fingerprint(), c.fingerprint());
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber((*other)->x509()), X509_get0_serialNumber(c.x509())), 0);
  // EVP_PKEY_eq gives 1 only for equal keys; 0 and its negative results both mean there was no
  // match.
  EXPECT_NE(EVP_PKEY_eq((*other)->key(), c.key()), 1);
}

TEST(Certificate, FingerprintsInEveryHashADescriptionMayName) {
  struct Case {
    const char* algorithm;
    std::size_t bytes;  // 0: not a hash we know
    const char* named = "";  // as given back, when not as asked
  };
  // The upper-case row expects the lower-case name back, while "sha256" without its hyphen is
  // refused.
  const Case cases[] = {{"sha-1", 20},   {"sha-224", 28}, {"sha-256", 32}, {"sha-384", 48},
                        {"sha-512", 64}, {"SHA-256", 32, "sha-256"}, {"md5", 0}, {"sha256", 0},
                        {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm);
    const auto fingerprint = fingerprint_of(shared_certificate().x509(), c.algorithm);
    if (c.bytes == 0) {
      EXPECT_FALSE(fingerprint);
      continue;
    }
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(fingerprint->algorithm, *c.named ? c.named : c.algorithm);
    // Two digits a byte and a colon between neighbours: the 20 bytes of sha-1 give 40 + 19 = 59
    // characters.
    EXPECT_EQ(fingerprint->value.size(), 3 * c.bytes - 1);
  }
}

TEST(Certificate, FingerprintsCompareWithoutRegardToCase) {
  const sdp::Fingerprint ours{"sha-256", "AB:CD:01"};
  struct Case {
    sdp::Fingerprint other;
    bool same;
  };
  // Case may differ in the name or the value, but the colons count, and an empty value matches
  // nothing here.
  const Case cases[] = {
      {{"sha-256", "AB:CD:01"}, true},  {{"sha-256", "ab:cd:01"}, true},
      {{"SHA-256", "AB:CD:01"}, true},  {{"sha-1", "AB:CD:01"}, false},
      {{"sha-256", "AB:CD:02"}, false}, {{"sha-256", "ABCD01"}, false},
      {{"sha-256", ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other.algorithm + " " + c.other.value);
    EXPECT_EQ(same_fingerprint(ours, c.other), c.same);
  }
}

}  // namespace
}  // namespace voice_call::dtls
