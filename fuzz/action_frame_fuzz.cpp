// libFuzzer target: action frames and BlockAckReq control frames through the receive path and the handlers
// they reach (the action machine's block-ack negotiation, DELBA, the HT and VHT action frames, spectrum
// management and public actions, the SA Query machine, the receive path's BlockAckReq handling), on a fresh
// adapter (mlme_fuzz_world.h). The first input byte chooses: bits 0-1 the world (0 an idle station, 1 and 3
// a station connected to kAp, 2 a SoftAP with kSta associated), bit 2 a group-addressed reception, bit 3 a
// frame the chip decrypted, bits 4-5 the WLAN index the descriptor names (the peer's, 0, 255, 1), bit 6 the
// frame's addresses rewritten to the link's (receiver, transmitter, BSSID), bit 7 block-ack reordering left
// to the driver (QoS data frames of a session the inputs' ADDBA opened reach it). The rest is
// up to four frames, each after a length byte (the last takes what is left), each received and handled in
// turn; on the SoftAP, whose classification of received management frames is not built, an action frame is
// also handed to the machine the station's classification names.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/mlme_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t sel = data[0];
    const kxfuzz::WorldState state = kxfuzz::StateOf(sel);
    const bool ap = state == kxfuzz::WorldState::AccessPoint;
    kxfuzz::MlmeWorld w;
    if (!w.Start(state)) __builtin_trap();
    const UCHAR* peer = ap ? kxfuzz::kSta : kxfuzz::kAp;
    const UCHAR bssid[6] = {peer[0], peer[1], peer[2], peer[3], peer[4], peer[5]};
    PMAC_TAB_ENTRY entry = MacTableLookup(w.pAd, w.pPort, peer);
    const UCHAR peerWcid = entry != nullptr ? entry->wcid : kxfuzz::kApWcid;
    static const UCHAR kWcidChoice[4] = {0, 0, 255, 1};
    const UCHAR wcid = ((sel >> 4) & 3) == 0 ? peerWcid : kWcidChoice[(sel >> 4) & 3];

    kxfuzz::ForEachFrame(data, size, 1, [&](UCHAR* f, size_t len) {
        if ((sel & 0x40) != 0)
            kxfuzz::Readdress(f, len, w.pPort->CurrentAddress, peer, ap ? w.pPort->CurrentAddress : bssid);
        w.Receive(f, len, wcid, (sel & 0x04) == 0, (sel & 0x08) != 0, (sel & 0x80) != 0);
        ULONG machine = 0, msgType = 0;
        if (ap && len >= 24 && (f[0] & 0xFC) == 0xD0 &&
            MlmeMsgTypeSubst(w.pAd, w.pPort, f, static_cast<ULONG>(len), &machine, &msgType)) {
            w.Deliver(machine, msgType, f, len, wcid);
        }
        w.Pump();
    });
    w.Finish();
    return 0;
}
