// libFuzzer target: a beacon or probe response of a Wi-Fi Direct peer through the joining of its P2P
// elements (P2pConcatP2pIE), then the joined result and the raw input through the attribute parser
// (P2pParseSubElmt) and the manageability parser. Input: the frame from its header, held in a block of
// exactly its length; the joined result is copied the same way. Outputs sit between guard bytes, which must
// stay untouched, and the lengths they report must fit them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/p2p/p2p_ie.h"

namespace {

constexpr uint8_t kGuard = 0xA5;

// An output buffer of n bytes with 16 guard bytes after it.
template <size_t N>
struct Guarded {
    UCHAR b[N + 16];
    Guarded() { std::memset(b, kGuard, sizeof(b)); }
    bool Intact() const {
        for (size_t i = N; i < N + 16; ++i)
            if (b[i] != kGuard) return false;
        return true;
    }
};

void ParseAll(const UCHAR* p, size_t n, UCHAR takeName) {
    USHORT dpid = 0, devMethods = 0, wscMethods = 0;
    UCHAR grpCap = 0, devCap = 0, nameLen = 0, ssidLen = 0, numSec = 0, listen = 0, op = 0, intent = 0, status = 0,
          invite = 0;
    Guarded<32> name, ssid, secTypes;
    Guarded<6> devAddr, ifAddr, bssid;
    Guarded<8> priType;
    Guarded<P2P_MAX_CHANNEL_LIST_LEN> channels;
    P2pParseSubElmt(nullptr, p, static_cast<ULONG>(n), takeName, &dpid, &grpCap, &devCap, name.b, &nameLen, devAddr.b,
                    ifAddr.b, bssid.b, &ssidLen, ssid.b, &devMethods, &wscMethods, priType.b, &numSec, secTypes.b,
                    &listen, &op, channels.b, &intent, &status, &invite);
    if (!name.Intact() || !ssid.Intact() || !secTypes.Intact() || !devAddr.Intact() || !ifAddr.Intact() ||
        !bssid.Intact() || !priType.Intact() || !channels.Intact())
        __builtin_trap();
    if (nameLen > 32 || ssidLen > 32 || numSec > 4) __builtin_trap();
    UCHAR usage = 0, other = 0, total = 0, manageability = 0, minor = 0;
    P2pParseManageabilityIE(nullptr, nullptr, p, static_cast<ULONG>(n), &usage, &other, &total, &manageability, &minor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::unique_ptr<UCHAR[]> frame(new UCHAR[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(frame.get(), data, size);
    const UCHAR takeName = size != 0 ? data[0] & 1 : 0;
    ParseAll(frame.get(), size, takeName);

    Guarded<P2P_CONCAT_BUF_LEN> out;
    UCHAR addr[6], ssid[32], ssidLen = 0;
    ULONG spare = 1, outLen = 0;
    const BOOLEAN found = P2pConcatP2pIE(nullptr, nullptr, frame.get(), static_cast<ULONG>(size), addr, ssid, &ssidLen,
                                         &spare, &outLen, out.b);
    if (!out.Intact() || outLen > P2P_CONCAT_BUF_LEN || ssidLen > 32 || spare != 0) __builtin_trap();
    if (!found) {
        if (outLen != 0) __builtin_trap();
        return 0;
    }
    // One joined element whose length matches the P2P bytes it holds; the rest are whole WSC elements.
    std::unique_ptr<UCHAR[]> joined(new UCHAR[outLen]);
    std::memcpy(joined.get(), out.b, outLen);
    ULONG pos = 0;
    int joinedSeen = 0;
    while (pos < outLen) {
        if (pos + 2 > outLen || joined[pos] != IE_P2P_VENDOR) __builtin_trap();
        const bool isJoined = pos + 7 <= outLen && std::memcmp(joined.get() + pos + 3, P2P_OUI, 4) == 0;
        const ULONG elemSize = isJoined ? 3u + (joined[pos + 1] | (joined[pos + 2] << 8)) : 2u + joined[pos + 1];
        if (pos + elemSize > outLen) __builtin_trap();
        if (isJoined) ++joinedSeen;
        pos += elemSize;
    }
    if (joinedSeen != 1) __builtin_trap();
    ParseAll(joined.get(), outLen, takeName);
    return 0;
}
