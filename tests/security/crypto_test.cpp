// Known answers for the cryptography backend. Each system's backend must give
// these exact digests, keys, PEM texts and signatures, so that a file signed
// on one system verifies on the other.
#include "security/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace holm::security {
namespace {

std::vector<uint8_t> bytesOfHex(std::string_view hex) {
    std::vector<uint8_t> bytes(hex.size() / 2);
    EXPECT_TRUE(fromHex(hex, bytes)) << hex;
    return bytes;
}

std::vector<uint8_t> bytesOfText(std::string_view text) {
    return {text.begin(), text.end()};
}

// RFC 8032, section 7.1, tests 1 and 2: the private key as the PKCS #8 PEM
// OpenSSL writes for it, the public key and the signature of the message.
struct Ed25519Vector {
    const char* privatePem;
    const char* publicPem;
    const char* publicHex;
    const char* messageHex;
    const char* signatureHex;
};

const Ed25519Vector kVectors[] = {
    {"-----BEGIN PRIVATE KEY-----\n"
     "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
     "-----END PRIVATE KEY-----\n",
     "-----BEGIN PUBLIC KEY-----\n"
     "MCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
     "-----END PUBLIC KEY-----\n",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46b"
     "d25bf5f0595bbe24655141438e7a100b"},
    {"-----BEGIN PRIVATE KEY-----\n"
     "MC4CAQAwBQYDK2VwBCIEIEzNCJso/5banbbDRuwRTg9bijGfNaumJNqM9u1PuKb7\n"
     "-----END PRIVATE KEY-----\n",
     "-----BEGIN PUBLIC KEY-----\n"
     "MCowBQYDK2VwAyEAPUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=\n"
     "-----END PUBLIC KEY-----\n",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8c"
     "387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(CryptoKnownAnswers, Sha256MatchesTheStandardVectorsWholeAndInPieces) {
    EXPECT_EQ(toHex(sha256({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(toHex(sha256(bytesOfText("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto twoBlocks = bytesOfText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    EXPECT_EQ(toHex(sha256(twoBlocks)),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    Sha256 pieces;
    const std::span<const uint8_t> all(twoBlocks);
    pieces.update(all.first(3));
    pieces.update(all.subspan(3, 0));
    pieces.update(all.subspan(3));
    const auto digest = pieces.finish();
    ASSERT_TRUE(digest);
    EXPECT_EQ(toHex(*digest), toHex(sha256(twoBlocks)));
    EXPECT_FALSE(pieces.finish()) << "a finished digest is not taken twice";
}

TEST(CryptoKnownAnswers, Ed25519KeysAndSignaturesMatchRfc8032) {
    for (const auto& vector : kVectors) {
        SCOPED_TRACE(vector.publicHex);
        const auto key = PrivateKey::fromPem(vector.privatePem);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->toPem(), vector.privatePem);
        const PublicKey publicKey = key->publicKey();
        EXPECT_EQ(toHex(publicKey.raw()), vector.publicHex);
        EXPECT_EQ(publicKey.toPem(), vector.publicPem);

        const auto message = bytesOfHex(vector.messageHex);
        const SignatureBytes signature = key->sign(message);
        EXPECT_EQ(toHex(signature), vector.signatureHex);

        const auto fromPem = PublicKey::fromPem(vector.publicPem);
        ASSERT_TRUE(fromPem);
        EXPECT_EQ(*fromPem, publicKey);
        EXPECT_TRUE(fromPem->verify(message, signature));
    }
}

TEST(CryptoKnownAnswers, AlteredMessagesSignaturesAndKeysDoNotVerify) {
    const auto& vector = kVectors[1];
    const auto key = PublicKey::fromPem(vector.publicPem);
    ASSERT_TRUE(key);
    const auto message = bytesOfHex(vector.messageHex);
    SignatureBytes signature{};
    ASSERT_TRUE(fromHex(vector.signatureHex, signature));

    EXPECT_FALSE(key->verify(bytesOfText("s"), signature));
    EXPECT_FALSE(key->verify({}, signature));
    for (const size_t at : {size_t{0}, size_t{31}, size_t{32}, size_t{63}}) {
        SignatureBytes altered = signature;
        altered[at] ^= 0x01;
        EXPECT_FALSE(key->verify(message, altered)) << "byte " << at;
    }
    const auto otherKey = PublicKey::fromPem(kVectors[0].publicPem);
    ASSERT_TRUE(otherKey);
    EXPECT_FALSE(otherKey->verify(message, signature));
}

TEST(CryptoKnownAnswers, PemReadingTakesOnlyEd25519KeysOfTheRightKind) {
    // Text around the block is skipped, as in a key file with a comment.
    const std::string withComment =
        std::string("a comment\n") + kVectors[0].publicPem + "trailer\n";
    EXPECT_TRUE(PublicKey::fromPem(withComment));
    std::string crlf;
    for (const char c : std::string(kVectors[0].publicPem)) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    EXPECT_TRUE(PublicKey::fromPem(crlf));

    const std::vector<std::string> refused = {
        "",
        kVectors[0].privatePem,  // a private key is not a public key
        "-----BEGIN PUBLIC "
        "KEY-----\nMCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n",
        "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUR\n"
        "-----END PUBLIC KEY-----\n",  // a key cut short
        "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7h*vPapiMlrwIaaPcHURo=\n"
        "-----END PUBLIC KEY-----\n",  // not base64
        // An X25519 key: the same length, another algorithm.
        "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VuAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
        "-----END PUBLIC KEY-----\n",
    };
    for (const auto& pem : refused) {
        EXPECT_FALSE(PublicKey::fromPem(pem)) << pem;
    }
    EXPECT_FALSE(PrivateKey::fromPem(kVectors[0].publicPem));
    EXPECT_FALSE(PrivateKey::fromPem("-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n"));
}

TEST(CryptoKnownAnswers, GeneratedKeysSignAndVerifyAcrossPemRoundTrips) {
    const auto key = PrivateKey::generate();
    ASSERT_TRUE(key);
    const auto again = PrivateKey::fromPem(key->toPem());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKey(), key->publicKey());
    const auto message = bytesOfText("a signed record");
    const auto signature = key->sign(message);
    EXPECT_EQ(again->sign(message), signature) << "Ed25519 signatures are deterministic";
    const auto publicKey = PublicKey::fromPem(key->publicKey().toPem());
    ASSERT_TRUE(publicKey);
    EXPECT_TRUE(publicKey->verify(message, signature));
    EXPECT_NE(PrivateKey::generate()->publicKey(), key->publicKey());
}

}  // namespace
}  // namespace holm::security
