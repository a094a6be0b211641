// The world of the fuzz targets whose frames run through the MLME's machines: a fresh adapter per input, made
// by the driver's own allocation code on the simulated kernel with its MLME (MlmeInit, the fake bus of
// tests/support, firmware commands recorded and dropped), put into one of three states:
//   - station: idle (infrastructure, not connected; the sync machine may be put to scanning),
//   - connected station: associated with kAp (its MAC-table entry at WLAN index 1, HT capable, block ack in
//     use), the port open on a CCMP link with a pairwise key, group keys 1 and 2, an IGTK, both sides
//     capable of management-frame protection,
//   - access point: the driver's own SoftAP started on channel 6 with kSta associated (WLAN index 2).
// `Pump` runs the MLME queue to completion as the handler does, with every element's bytes past its length
// poisoned for ASan (a handler that reads past the frame it was given is caught, although the queue's slot
// is larger), then lets virtual time run so that the timers and work items the handlers started act too.
// `Finish` halts the MLME, frees the adapter and traps when a pool block is left.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/datapath/recv_fw.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/linkext/ba_table.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_context.h"
#include "fuzz/sanity_fuzz_world.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace_host.h"
#include "tests/mlme/fw_cmd_recorder.h"
#include "tests/support/adapter_stack.h"
#include "tests/support/fake_bus.h"

// The sanitizer's quarantine of freed blocks for these targets: 64 MiB instead of its 256 MiB default. A world
// is made and freed whole for every input (some 3 MiB in a few hundred blocks); with the default quarantine
// each input's blocks came from memory cycled out of the caches long before, which cost more than half of the
// input's time. 64 MiB still holds what the last twenty inputs freed, so a use after free within an input, or
// across a few, still meets poisoned memory. ASAN_OPTIONS in the environment goes over it. (This header is
// included by one source of each target.)
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "quarantine_size_mb=64";
}

namespace kxfuzz {

inline constexpr UCHAR kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
inline constexpr UCHAR kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
inline constexpr UCHAR kSta[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x09};
inline constexpr char kSsid[] = "kxnet";
inline constexpr UCHAR kApWcid = 1;
inline constexpr UCHAR kGroupKeyId = 1;

enum class WorldState : uint8_t { Station = 0, Connected = 1, AccessPoint = 2 };

// The state a selector's two low bits name (3 is a connected station, the deepest of the three).
inline WorldState StateOf(uint8_t bits) {
    switch (bits & 3) {
        case 0:
            return WorldState::Station;
        case 2:
            return WorldState::AccessPoint;
        default:
            return WorldState::Connected;
    }
}

// The frames of an input from `at` on: up to four, each after a length byte (the fourth, or one whose length
// byte asks for more than is left, takes the rest), each handed to `each` in a block of exactly its length.
template <typename Each>
void ForEachFrame(const uint8_t* data, size_t size, size_t at, Each&& each) {
    for (int i = 0; i < 4 && at < size; ++i) {
        size_t len = data[at++];
        if (i == 3 || len > size - at) len = size - at;
        ExactCopy frame(data + at, len);
        at += len;
        each(frame.bytes.get(), len);
    }
}

// Writes a frame's receiver, transmitter and BSSID addresses, as far as the frame holds them.
inline void Readdress(UCHAR* f, size_t len, const UCHAR* to, const UCHAR* from, const UCHAR* bssid) {
    if (len < 16) return;
    std::memcpy(f + 4, to, 6);
    std::memcpy(f + 10, from, 6);
    if (len >= 22) std::memcpy(f + 16, bssid, 6);
}

struct MlmeWorld : kxtest::AdapterStack {
    // Makes the adapter and its MLME and puts it into `state`; false when the driver could not (no input is
    // run then).
    bool Start(WorldState state) {
        static const bool once = [] {
            kxsim::TraceSetKeepLevel(0);
            return true;
        }();
        (void)once;
        if (!StartAdapter(1)) return false;
        KxInitInternalCmdQueues(pAd);
        MacTabPoolInit(pAd);
        if (MlmeInit(pAd) != NDIS_STATUS_SUCCESS) return false;
        kxtest::RecordFwCmds(pAd);
        kxtest::UseFakeBus(pAd);
        pAd->Mlme.HandlerRunning = TRUE;  // Pump runs the handler's work
        NdisAllocateSpinLock(&pAd->pHifCfg->BulkInReadSpinLock);
        // The PS-Poll's transfer context (the fake bus takes no transfer: the context is given back at once).
        psPollContext_ = TX_CONTEXT{};
        psPollContext_.TransferBuffer = psPollBuffer_.get();
        pAd->pHifCfg->pPsPollContext = &psPollContext_;
        pAd->bRadioOn = 1;
        pAd->OpMode = OPMODE_STA;
        pAd->StaCfg.BssType = 1;
        pPort->bActive = TRUE;
        std::memcpy(pPort->CurrentAddress, kOwn, 6);
        pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
        pPort->CommonCfg.BACapability = 0x7034020;
        const UCHAR sup[4] = {0x82, 0x84, 0x8B, 0x96};
        const UCHAR ext[8] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
        std::memcpy(pPort->CommonCfg.SupRate, sup, 4);
        pPort->CommonCfg.SupRateLen = 4;
        std::memcpy(pPort->CommonCfg.ExtRate, ext, 8);
        pPort->CommonCfg.ExtRateLen = 8;
        pAd->HwCfg.ChannelMode = 1;
        pPort->CommonCfg.CountryRegion = 1;
        pPort->CommonCfg.CountryRegionABand = 6;
        BuildChannelList(pAd, pPort);
        Tune(6);
        pPort->PortCfg.PacketFilter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST;
        MlmeSyncInitMacTab(pPort);
        switch (state) {
            case WorldState::Station:
                pPort->PortType = PORT_TYPE_EXT_STA;
                pPort->OpStatusFlags = fOP_STATUS_INFRA_ON;
                std::memcpy(pPort->PortCfg.Ssid, kSsid, sizeof(kSsid) - 1);
                pPort->PortCfg.SsidLen = sizeof(kSsid) - 1;
                break;
            case WorldState::Connected:
                Connect();
                break;
            case WorldState::AccessPoint:
                StartAp();
                break;
        }
        return true;
    }

    // A frame the chip took from the air, in one unit of a bulk-in buffer held in a block of exactly its size
    // (descriptor, frame, the four bytes after the unit), handed to the receive path as the transport does.
    // A protected frame the chip decrypted is given as the chip hands it over (its security header and
    // trailer gone, the Protected bit kept) and comes with the descriptor's first group, which reports the
    // packet number: each such frame of the world takes the next one, so none is a replay. With `reorder` the
    // chip leaves block-ack reordering to the driver (the descriptor's no-reorder bit clear, the TID of a QoS
    // data frame in it).
    void Receive(const UCHAR* frame, size_t length, UCHAR Wcid, bool unicast, bool decrypted, bool reorder = false) {
        const bool withPn = decrypted && length >= 24 && (frame[1] & 0x40) != 0;
        const size_t groups = withPn ? 16 : 0;
        const size_t unit = 16 + groups + length;
        const size_t total = ((unit + 3) & ~size_t{3}) + 4;
        std::unique_ptr<UCHAR[]> buffer(new UCHAR[total]());
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) buffer[at + i] = static_cast<UCHAR>(v >> (8 * i));
        };
        put32(0, static_cast<uint32_t>(unit & 0xFFFF) | (2u << 29) | (withPn ? 1u << 25 : 0u));
        put32(4, (unicast ? 0x2u : 0x8u) | (decrypted ? (uint32_t{kGroupKeyId} << 6) : 0u));
        const bool qosData = length >= 26 && (frame[0] & 0x8C) == 0x88;
        const uint32_t tid = qosData ? frame[24] & 0xFu : 0u;
        put32(8, Wcid | (tid << 8) | (reorder ? 0u : 1u << 31));
        if (withPn) {
            ++pn_;
            for (int i = 0; i < 6; ++i) buffer[16 + i] = static_cast<UCHAR>(pn_ >> (8 * i));
        }
        if (length != 0) std::memcpy(buffer.get() + 16 + groups, frame, length);
        ReceiveBuffer(buffer.get(), total);
    }

    // A bulk-in buffer as the transport hands it to the receive path (with bAccessPoint, to the access
    // point's own); the caller holds it in a block of exactly `length` bytes.
    void ReceiveBuffer(UCHAR* buffer, size_t length, bool bAccessPoint = false) {
        PRX_CONTEXT pRx = &pAd->pHifCfg->RxContext[0];
        pRx->TransferBuffer = buffer;
        pRx->BufferSize = static_cast<ULONG>(length);
        pRx->TransferBufferLength = static_cast<ULONG>(length);
        pRx->ReadPosition = 0;
        pRx->InUse = 0;
        pRx->Index = 0;
        pRx->Readable = 1;
        pRx->pAd = pAd;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        if (bAccessPoint) {
            ApDataRxPacket(pAd, 0, 0);
        } else {
            RecvProcessRxContext(pAd, 0);
        }
        KeLowerIrql(old);
        pRx->TransferBuffer = nullptr;
    }

    // Hands a frame to a machine of port 0 as the MLME's classification would (the access point's own
    // classification is not built: its machines are reached this way).
    void Deliver(ULONG Machine, ULONG MsgType, const UCHAR* frame, size_t length, UCHAR Wcid = 0) {
        if (length > MAX_LEN_OF_MLME_MSG) return;
        MLME_QUEUE* q = &pAd->Mlme.Queue;
        if (!MlmeEnqueue(pAd, pPort, Machine, MsgType, static_cast<ULONG>(length), frame)) return;
        // The element keeps the radio's signal and channel, as the receive path's would.
        MLME_QUEUE_ELEM* e = &q->Entry[(q->Tail + MAX_LEN_OF_MLME_QUEUE - 1) % MAX_LEN_OF_MLME_QUEUE];
        e->Rssi0 = -40;
        e->Channel = pPort->Channel;
        e->Wcid = Wcid;
    }

    // Runs every queued MLME element through its machine (the ones the actions queue too), then 50 ms of
    // virtual time, twice.
    void Pump() {
        for (int round = 0; round < 2; ++round) {
            RunQueue();
            kxsim::RunFor(kxsim::Ms(50));
        }
        RunQueue();
    }

    void Finish() {
        Pump();
        MlmeHalt(pAd, pPort);
        NdisCommonCleanUpMLMEWaitQueue(pAd);
        NdisCommonCleanUpMLMEBulkOutQueue(pAd);
        KxFlushInternalCmdQueue(pAd, &pAd->pHifCfg->CmdQ, &pAd->pHifCfg->CmdQLock);
        KxFlushInternalCmdQueue(pAd, &pAd->pP2pCtrll->CmdQ, &pAd->pP2pCtrll->CmdQLock);
        KxFreeInternalCmdPool(pAd);
        KxFreeMsgCmdPool(pAd);
        NdisFreeSpinLock(&pAd->pHifCfg->BulkInReadSpinLock);
        pAd->pHifCfg->pPsPollContext = nullptr;
        FreeAdapter();
        if (kxsim::PoolOutstanding() != 0) __builtin_trap();  // a block the driver never gave back
        kxtest::FwCmds().clear();
        kxsim::KernelStop();
    }

    // Runs every queued MLME element through its machine (the ones the actions queue too), without time.
    void RunQueue() {
        MLME_QUEUE_ELEM* e = nullptr;
        while (MlmeDequeue(&pAd->Mlme.Queue, &e)) {
            PPORT p = e->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[e->PortNumber] : nullptr;
            const ULONG len = e->MsgLen <= MAX_LEN_OF_MLME_MSG ? e->MsgLen : MAX_LEN_OF_MLME_MSG;
            ASAN_POISON_MEMORY_REGION(e->Msg + len, MAX_LEN_OF_MLME_MSG - len);
            if (p != nullptr && e->Machine == MLME_MACHINE_CNTL) {
                MlmeCntlMachinePerformAction(pAd, &p->CntlMachine, e);
            } else if (p != nullptr) {
                if (STATE_MACHINE* m = MlmeGetStateMachine(p, e->Machine)) MlmeStateMachinePerformAction(pAd, m, e);
            }
            ASAN_UNPOISON_MEMORY_REGION(e->Msg + len, MAX_LEN_OF_MLME_MSG - len);
            e->Occupied = FALSE;
            e->MsgLen = 0;
        }
    }

  private:
    uint64_t pn_ = 0;
    TX_CONTEXT psPollContext_{};
    std::unique_ptr<UCHAR[]> psPollBuffer_{new UCHAR[TX_BUFFER_SIZE]()};

    void Tune(UCHAR ch) {
        pPort->Channel = pPort->CentralChannel = ch;
        pAd->HwCfg.LatchRfRegs.Channel = ch;
    }

    void Connect() {
        pPort->PortType = PORT_TYPE_EXT_STA;
        std::memcpy(pPort->PortCfg.Bssid, kAp, 6);
        std::memcpy(pPort->MlmeAux.Bssid, kAp, 6);
        std::memcpy(pPort->PortCfg.Ssid, kSsid, sizeof(kSsid) - 1);
        pPort->PortCfg.SsidLen = sizeof(kSsid) - 1;
        std::memcpy(pPort->MlmeAux.Ssid, kSsid, sizeof(kSsid) - 1);
        pPort->MlmeAux.SsidLen = sizeof(kSsid) - 1;
        pPort->MlmeAux.Aid = 5 | 0xC000;
        pPort->OpStatusFlags = fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        pPort->CommonCfg.bUseShortSlotTime = TRUE;
        pPort->CommonCfg.MaxTxRate = 11;
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
        pAd->StaCfg.PortSecured = WPA_802_1X_PORT_SECURED;
        pAd->PmfCfg.RSNCapability = 0x80;
        pPort->PortCfg.ApRsnCapability = 0x80;
        static const UCHAR kTk[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                      0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
        for (UCHAR id : {UCHAR{0}, kGroupKeyId, UCHAR{2}}) {
            CIPHER_KEY& k = pPort->SharedKey[id];
            k.CipherAlg = CIPHER_AES;
            k.KeyLen = 16;
            std::memcpy(k.Key, kTk, 16);
            k.Key[0] = static_cast<UCHAR>(k.Key[0] + id);
        }
        pAd->PmfCfg.IGTKKeyIdx = 4;
        std::memcpy(pAd->PmfCfg.IGTK[0], kTk, 16);
        PMAC_TAB_ENTRY ap = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        if (ap == nullptr) __builtin_trap();
        std::memcpy(ap->Addr, kAp, 6);
        ap->ValidAsCLI = 1;
        ap->Sst = SST_ASSOC;
        ap->PortSecured = WPA_802_1X_PORT_SECURED;
        ap->AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
        ap->WepStatus = DOT11_CIPHER_ALGO_CCMP;
        ap->PairwiseKey = pPort->SharedKey[0];
        ap->bHTCapable = TRUE;
        ap->ClientStatusFlags |= fCLIENT_STATUS_WMM_CAPABLE | fCLIENT_STATUS_HT_CAPABLE;
        ap->HtCapability[3] = 0xFF;
        ap->MaxRAmpduFactor = 3;
        ap->BaSizeInUse = 64;
    }

    void StartAp() {
        pAd->OpMode = OPMODE_AP;
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        pPort->SoftAP.bAPStart = TRUE;
        std::memcpy(pPort->PortCfg.Bssid, kOwn, 6);
        std::memcpy(pPort->PortCfg.Ssid, kSsid, sizeof(kSsid) - 1);
        pPort->PortCfg.SsidLen = sizeof(kSsid) - 1;
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
        pPort->CommonCfg.BeaconPeriod = 100;
        pPort->SoftAP.ApCfg.CapabilityInfo = 0x0421;
        pPort->SoftAP.ApCfg.PhyMode = PHY_11BGN_MIXED;
        PMAC_TAB_ENTRY sta = MacTableInsertEntry(pAd, pPort, kSta, TRUE);
        if (sta == nullptr) __builtin_trap();
        sta->WlanIdxRole = ROLE_WLANIDX_CLIENT;
        sta->ValidAsCLI = 1;
        sta->Sst = SST_ASSOC;
        sta->PortSecured = WPA_802_1X_PORT_SECURED;
        sta->bHTCapable = TRUE;
        sta->ClientStatusFlags |= fCLIENT_STATUS_WMM_CAPABLE | fCLIENT_STATUS_HT_CAPABLE;
        sta->HtCapability[3] = 0xFF;
        sta->BaSizeInUse = 64;
    }
};

}  // namespace kxfuzz
