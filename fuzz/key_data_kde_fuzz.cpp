// libFuzzer target: the opened key data of a WPA2 message 3 through WpaReadGroupKeyKdes. Input: the key
// data. Every key it reports must lie wholly inside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/security/eapol_key.h"

namespace {

bool Inside(const UCHAR* p, size_t n, const uint8_t* data, size_t size) {
    return p >= data && n <= size && static_cast<size_t>(p - data) <= size - n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // An exact-size copy, so that a read past the end is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(copy.get(), data, size);
    EAPOL_GROUP_KEYS k;
    if (!WpaReadGroupKeyKdes(copy.get(), static_cast<ULONG>(size), &k)) return 0;
    if (k.pGtk != nullptr &&
        (k.GtkLen < 16 || k.GtkLen > 32 || k.GtkIndex > 3 || !Inside(k.pGtk, k.GtkLen, copy.get(), size)))
        __builtin_trap();
    if (k.pIgtk != nullptr && ((k.IgtkIndex != 4 && k.IgtkIndex != 5) || !Inside(k.pIgtk, 16, copy.get(), size) ||
                               !Inside(k.pIpn, 6, copy.get(), size)))
        __builtin_trap();
    return 0;
}
