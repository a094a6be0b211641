/*
 * Builds, seals and checks firmware images that share one byte layout. The generator writes
 * header, section table and body, then calls the sealing step, which fills in the CRCs that the
 * checker recomputes. Sealing has to come last, because a later change to a covered byte makes the
 * check fail. The functions share no mutable state.
 */
#include "sim/device/firmware_image.h"

#include "sim/byte_order.h"

#include <array>
#include <cstdio>

namespace kxdev {

namespace {

// Offset of section entry i.
constexpr size_t EntryAt(uint32_t i) { return kFwImageHeader + i * kFwSectionEntry; }

}  // namespace

namespace {
// The reflected polynomial's remainder of each byte value, and of each byte value followed by 1 to 7 zero
// bytes: eight bytes per step instead of one (the tables of the usual slicing-by-8 method).
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr CrcTables kCrcTables = [] {
    CrcTables t{};
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t crc = v;
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        t[0][v] = crc;
    }
    for (uint32_t v = 0; v < 256; ++v) {
        // Needs the finished first table: one more zero byte shifts the previous remainder right
        // by eight and folds the byte that fell out back in.
        for (size_t k = 1; k < 8; ++k) t[k][v] = (t[k - 1][v] >> 8) ^ t[0][t[k - 1][v] & 0xFFu];
    }
    return t;
}();
}  // namespace

uint32_t Crc32(const uint8_t* data, size_t length) {
    const CrcTables& t = kCrcTables;
    uint32_t crc = 0xFFFFFFFFu;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint32_t lo = crc ^ (uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 | uint32_t{data[i + 2]} << 16 |
                                   uint32_t{data[i + 3]} << 24);
        // The first byte still has seven bytes after it in the block, hence table 7, and the last
        // has none, hence table 0. The running CRC touches only the first four bytes.
        crc = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
              t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    // Takes the up to seven bytes left over; empty input skips both loops and yields 0.
    for (; i < length; ++i) crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFFu];
    return ~crc;
}

std::vector<uint8_t> GenerateFirmwareImage(size_t length, uint32_t version, uint32_t seed) {
    std::vector<uint8_t> image(length < 4 ? 4 : length, 0);
    const size_t n = image.size();
    if (n >= kFwImageMinLayout) {
        // Three sections when the body leaves each at least a byte, at offsets 4 KiB apart beyond the one
        // before (as code, data and a table would lie); a body larger than the code memory goes as one.
        uint32_t count = n >= EntryAt(3) + 3 + 4 ? 3 : 1;
        // Rounding section starts up to 4 KiB can push the last section past the code memory, so a
        // three-section body over 0x7D000 bytes goes back to one section at offset 0.
        if (n - 4 - EntryAt(count) > kFwCodeMemory - 3 * 0x1000) count = 1;
        const size_t body = n - 4 - EntryAt(count);
        kxbytes::PutLe32(&image[0], kFwImageMagic);
        kxbytes::PutLe32(&image[4], version);
        kxbytes::PutLe32(&image[12], count);
        uint32_t offset = 0;
        size_t left = body;
        for (uint32_t i = 0; i < count; ++i) {
            // The last section takes the remainder: an image of 100 bytes has a body of 44, split
            // 14, 14 and 16 at offsets 0, 0x1000 and 0x2000.
            const size_t len = i + 1 == count ? left : body / count;
            kxbytes::PutLe32(&image[EntryAt(i)], offset);
            kxbytes::PutLe32(&image[EntryAt(i) + 4], static_cast<uint32_t>(len));
            offset += static_cast<uint32_t>((len + 0xFFF) & ~size_t{0xFFF});
            left -= len;
        }
        // Xorshift state; the added constant keeps it nonzero for seed 0, since a zero state would
        // produce only zeros.
        uint32_t x = seed * 2654435761u + 0x9E3779B9u;
        for (size_t i = EntryAt(count); i < n - 4; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            image[i] = static_cast<uint8_t>(x);
        }
    }
    kxbytes::PutLe32(&image[n - 4], static_cast<uint32_t>(n - 4));
    SealFirmwareImage(image);
    return image;
}

void SetFirmwareImageLengthWord(std::vector<uint8_t>& image, uint32_t value) {
    if (image.size() >= 4) kxbytes::PutLe32(&image[image.size() - 4], value);
}

void SealFirmwareImage(std::vector<uint8_t>& image) {
    const size_t n = image.size();
    if (n < kFwImageMinLayout) return;
    const uint32_t count = kxbytes::GetLe32(&image[12]);
    // When the count or the table does not fit the image, the section CRCs stay as they are and
    // only the image CRC is renewed. The size test also keeps the subtraction in the loop from
    // wrapping.
    if (count != 0 && count <= kFwMaxSections && EntryAt(count) + 4 <= n) {
        size_t at = EntryAt(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t len = kxbytes::GetLe32(&image[EntryAt(i) + 4]);
            if (len > n - 4 - at) break;
            kxbytes::PutLe32(&image[EntryAt(i) + 8], Crc32(&image[at], len));
            at += len;
        }
    }
    // Comes after the section CRCs because it covers the table that holds them. Magic, version and
    // the length word lie outside it, so changing those needs no resealing.
    kxbytes::PutLe32(&image[8], Crc32(&image[12], n - 16));
}

std::string CheckFirmwareImage(const std::vector<uint8_t>& image) {
    const size_t n = image.size();
    if (n < kFwImageMinLayout) return "image of " + std::to_string(n) + " bytes is shorter than its layout";
    if (n > kFwImageMaxLength) return "image of " + std::to_string(n) + " bytes is larger than the chip's memory";
    if (kxbytes::GetLe32(&image[n - 4]) != n - 4) return "last word does not give the image length";
    if (kxbytes::GetLe32(&image[0]) != kFwImageMagic) return "bad magic";
    if (kxbytes::GetLe32(&image[8]) != Crc32(&image[12], n - 16)) return "CRC mismatch";
    const uint32_t count = kxbytes::GetLe32(&image[12]);
    if (count == 0 || count > kFwMaxSections) return "section count " + std::to_string(count);
    if (EntryAt(count) + 4 >= n) return "section table longer than the image";
    size_t at = EntryAt(count);
    uint64_t nextFree = 0;  // the sections lie in order, none over the one before it
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = kxbytes::GetLe32(&image[EntryAt(i)]);
        const uint32_t len = kxbytes::GetLe32(&image[EntryAt(i) + 4]);
        const std::string which = "section " + std::to_string(i) + ": ";
        if (len == 0) return which + "empty";
        if (len > n - 4 - at) return which + "runs past the image";
        if (offset < nextFree) return which + "overlaps the section before it";
        // Summed in 64 bits, because an offset near 0xFFFFFFFF plus the length would wrap in 32
        // bits and pass.
        if (uint64_t{offset} + len > kFwCodeMemory) return which + "lies outside the code memory";
        if (kxbytes::GetLe32(&image[EntryAt(i) + 8]) != Crc32(&image[at], len)) return which + "CRC mismatch";
        nextFree = uint64_t{offset} + len;
        at += len;
    }
    if (at != n - 4) return "sections end " + std::to_string(n - 4 - at) + " bytes before the length word";
    return {};
}

uint32_t FirmwareImageVersion(const std::vector<uint8_t>& image) {
    return image.size() >= kFwImageMinLayout ? kxbytes::GetLe32(&image[4]) : 0;
}

bool WriteFirmwareImageFile(const std::string& path, const std::vector<uint8_t>& image) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    // The file is closed even after a short write, and buffered bytes may fail to go out only at
    // the close, so both results count.
    return std::fclose(f) == 0 && ok;
}

}  // namespace kxdev
