/*
 * Computes SHA-256 over bytes that arrive piece by piece. append() gathers them in a 64-byte
 * buffer and has compress() mix each full block into state_. add() sends a length and then the
 * text through append(), and hex() sends the closing padding the same way before it prints the
 * state. Since that padding alters the state, hex() gives the digest only on its first call.
 */
#include "python/content_digest.h"

#include <bit>

namespace velk::python {

namespace {

constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

constexpr std::array<std::uint32_t, 8> initial_state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                                        0xa54ff53a, 0x510e527f, 0x9b05688c,
                                                        0x1f83d9ab, 0x5be0cd19};

} // namespace

ContentDigest::ContentDigest() : state_(initial_state) {}

void ContentDigest::add(std::string_view text) {
    std::uint64_t size = text.size();
    unsigned char frame[8];
    // The length goes in as eight bytes, lowest first: "ab" is fed as 02, seven zero bytes, then
    // 61 62. An empty text still adds eight bytes, so it changes the digest.
    for (unsigned char& byte : frame) {
        byte = static_cast<unsigned char>(size & 0xff);
        size >>= 8;
    }
    append(std::string_view(reinterpret_cast<const char*>(frame), sizeof frame));
    append(text);
}

void ContentDigest::append(std::string_view bytes) {
    length_ += bytes.size();
    for (const char c : bytes) {
        buffer_[buffered_++] = static_cast<unsigned char>(c);
        // Emptying the buffer as soon as it is full keeps buffered_ below 64 between calls, so the
        // next write stays in range.
        if (buffered_ == buffer_.size()) {
            compress(buffer_.data());
            buffered_ = 0;
        }
    }
}

void ContentDigest::compress(const unsigned char* block) {
    std::array<std::uint32_t, 64> w;
    for (int i = 0; i < 16; ++i) {
        // SHA-256 reads words highest byte first. Widening before the shift matters: a byte of
        // 0x80 or more would otherwise be shifted into the sign bit of an int.
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 =
            std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 =
            std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<std::uint32_t, 8> v = state_;
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = std::rotr(v[4], 6) ^ std::rotr(v[4], 11) ^ std::rotr(v[4], 25);
        const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const std::uint32_t t1 = v[7] + s1 + choice + round_constants[i] + w[i];
        const std::uint32_t s0 = std::rotr(v[0], 2) ^ std::rotr(v[0], 13) ^ std::rotr(v[0], 22);
        const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        // The right side is built in full from the old values before v is replaced. Sums wrap
        // modulo 2^32, as the algorithm requires.
        v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i) state_[i] += v[i];
}

std::string ContentDigest::hex() {
    // Taken before the padding, which append() counts into length_ as well.
    const std::uint64_t bits = length_ * 8;
    const unsigned char marker = 0x80;
    append(std::string_view(reinterpret_cast<const char*>(&marker), 1));
    // Zeros fill the block up to byte 56, leaving eight for the length. After 3 bytes of text, the
    // marker and 52 zeros do it; after 60, the marker and 3 zeros complete that block and 56 more
    // start another.
    const char zero = 0;
    while (buffered_ != 56) append(std::string_view(&zero, 1));
    unsigned char size[8];
    for (int i = 0; i < 8; ++i) size[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    // These eight bytes fill the buffer to 64, which triggers the last compress(); only then is
    // state_ final.
    append(std::string_view(reinterpret_cast<const char*>(size), sizeof size));

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint32_t word : state_) {
        for (int shift = 28; shift >= 0; shift -= 4) text += digits[(word >> shift) & 0xf];
    }
    return text;
}

std::string ContentDigest::sha256_hex(std::string_view text) {
    ContentDigest digest;
    digest.append(text);
    return digest.hex();
}

} // namespace velk::python
