#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk::python {

// SHA-256 of a sequence of texts, each framed by its length, so that ("ab", "c") and
// ("a", "bc") differ. A library is named after the digest of what built it: a name that two
// different builds could share would let the loader hand one's code out as the other's, so the
// digest has to hold against texts made to collide, not only by chance.
class ContentDigest {
public:
    ContentDigest();

    void add(std::string_view text);
    // Lower-case hexadecimal, 64 digits. Ends the digest: nothing may be added afterwards.
    std::string hex();

    // The plain SHA-256 of one text, unframed.
    static std::string sha256_hex(std::string_view text);

private:
    void append(std::string_view bytes);
    void compress(const unsigned char* block);

    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

} // namespace velk::python
