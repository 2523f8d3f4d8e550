#include "python/content_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::python {
namespace {

// Published SHA-256 values: the empty text, one block, a text whose padding needs a second
// block, and one of many blocks.
TEST(ContentDigest, MatchesSha256) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [text, digest] : cases) {
        EXPECT_EQ(ContentDigest::sha256_hex(text), digest) << text.size() << " bytes";
    }
}

// Texts are framed: moving bytes from one text to the next changes the digest.
TEST(ContentDigest, TextsKeepTheirBounds) {
    const auto of = [](std::initializer_list<const char*> texts) {
        ContentDigest digest;
        for (const char* text : texts) digest.add(text);
        return digest.hex();
    };
    EXPECT_EQ(of({"ab", "c"}), of({"ab", "c"}));
    EXPECT_NE(of({"ab", "c"}), of({"a", "bc"}));
    EXPECT_NE(of({"abc"}), of({"abc", ""}));
}

} // namespace
} // namespace velk::python
