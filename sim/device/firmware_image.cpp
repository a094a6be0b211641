#include "sim/device/firmware_image.h"

#include "sim/byte_order.h"

#include <cstdio>

namespace kxdev {

uint32_t Crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<uint8_t> GenerateFirmwareImage(size_t length, uint32_t version, uint32_t seed) {
    std::vector<uint8_t> image(length < 4 ? 4 : length, 0);
    const size_t n = image.size();
    if (n >= kFwImageMinLayout) {
        uint32_t x = seed * 2654435761u + 0x9E3779B9u;
        for (size_t i = 12; i < n - 4; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            image[i] = static_cast<uint8_t>(x);
        }
        kxbytes::PutLe32(&image[0], kFwImageMagic);
        kxbytes::PutLe32(&image[4], version);
        kxbytes::PutLe32(&image[8], Crc32(&image[12], n - 16));
    }
    kxbytes::PutLe32(&image[n - 4], static_cast<uint32_t>(n - 4));
    return image;
}

void SetFirmwareImageLengthWord(std::vector<uint8_t>& image, uint32_t value) {
    if (image.size() >= 4) kxbytes::PutLe32(&image[image.size() - 4], value);
}

std::string CheckFirmwareImage(const std::vector<uint8_t>& image) {
    const size_t n = image.size();
    if (n < kFwImageMinLayout) return "image of " + std::to_string(n) + " bytes is shorter than its layout";
    if (kxbytes::GetLe32(&image[n - 4]) != n - 4) return "last word does not give the image length";
    if (kxbytes::GetLe32(&image[0]) != kFwImageMagic) return "bad magic";
    if (kxbytes::GetLe32(&image[8]) != Crc32(&image[12], n - 16)) return "CRC mismatch";
    return {};
}

uint32_t FirmwareImageVersion(const std::vector<uint8_t>& image) {
    return image.size() >= kFwImageMinLayout ? kxbytes::GetLe32(&image[4]) : 0;
}

bool WriteFirmwareImageFile(const std::string& path, const std::vector<uint8_t>& image) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace kxdev
