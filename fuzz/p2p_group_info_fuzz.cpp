// libFuzzer target: the joined P2P element of a group owner's beacon or probe response through the Group
// Info parser (P2pParseGroupInfoAttribute) and the Notice of Absence parser (P2pParseNoASubElmt). Input: the
// first byte is the group owner's peer-table index (values from 30 name none), the rest the element buffer,
// held in a block of exactly its length. The port and the control block sit between guard bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/frame/port.h"
#include "driver/p2p/p2p_ie.h"
#include "driver/softap/mac_table.h"

namespace {

struct World {
    std::unique_ptr<ADAPTER> ad = std::make_unique<ADAPTER>();
    std::unique_ptr<PORT> port = std::make_unique<PORT>();
    std::unique_ptr<P2P_CTRL> ctrl = std::make_unique<P2P_CTRL>();
    std::unique_ptr<MAC_TAB_ENTRY> go = std::make_unique<MAC_TAB_ENTRY>();
};

// Zeroed once: the parsers read and write only the control block, the port's P2PCfg and its MAC-table list,
// which every input resets.
World& TheWorld() {
    static World* w = [] {
        World* x = new World();
        std::memset(static_cast<void*>(x->ad.get()), 0, sizeof(ADAPTER));
        std::memset(static_cast<void*>(x->port.get()), 0, sizeof(PORT));
        return x;
    }();
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    World& w = TheWorld();
    ADAPTER* pAd = w.ad.get();
    PORT* pPort = w.port.get();
    std::memset(static_cast<void*>(&pPort->P2PCfg), 0, sizeof(pPort->P2PCfg));
    std::memset(static_cast<void*>(w.ctrl.get()), 0, sizeof(P2P_CTRL));
    pAd->PortList[0] = pPort;
    pAd->pP2pCtrll = w.ctrl.get();
    pPort->P2PCfg.ConnectingIndex = 255;
    // The followed group owner's entry, WCID 1; bit 0 of the last byte marks its absence schedule running.
    std::memset(static_cast<void*>(w.go.get()), 0, sizeof(MAC_TAB_ENTRY));
    w.go->wcid = 1;
    w.go->P2pInfo.bNoAActive = data[size - 1] & 1;
    pPort->MacTab.MacTabList.Head = w.go.get();
    pPort->MacTab.MacTabList.Tail = w.go.get();
    pPort->MacTab.MacTabList.Number = 1;
    const size_t n = size - 1;
    std::unique_ptr<UCHAR[]> buf(new UCHAR[n == 0 ? 1 : n]);
    if (n != 0) std::memcpy(buf.get(), data + 1, n);
    P2pParseGroupInfoAttribute(pAd, pPort, data[0], buf.get(), static_cast<ULONG>(n));
    // The same bytes as the beacon elements of the followed group owner (WCID 1; any other has no entry).
    P2pParseNoASubElmt(pAd, buf.get(), static_cast<ULONG>(n), data[0] & 1);
    if (w.ctrl->ClientNumber > MAX_P2P_GROUP_SIZE) __builtin_trap();
    return 0;
}
