// A station adapter joined to an access point, with its MLME, its indicate buffers and a bulk-in context:
// tests put bulk-in buffers packed by the emulated chip's own packer (sim/device/rx_units.h) into the
// context and read the effects: frames indicated to NDIS, MLME messages, internal commands, counters.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/datapath/recv.h"
#include "driver/datapath/recv_fw.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/bulk_in.h"
#include "platform/ndis/nbl_host.h"
#include "sim/device/rx_units.h"
#include "tests/mlme/mlme_fixture.h"
#include "tests/support/mlme_queue_probe.h"

namespace kxtest {

using Bytes = std::vector<uint8_t>;
using Addr = std::array<uint8_t, 6>;

inline const Addr kSta = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const Addr kAp = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
inline const Addr kOtherAp = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x77};
inline const Addr kSa = {0x02, 0x5A, 0x5A, 0x5A, 0x5A, 0x03};
inline const Addr kBcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kApWcid = 1;

inline void Put(Bytes& b, const Addr& a) { b.insert(b.end(), a.begin(), a.end()); }

// A 24-byte header (frame control bytes, three addresses, sequence and fragment numbers).
inline Bytes Hdr(uint8_t fc0, uint8_t fc1, const Addr& a1, const Addr& a2, const Addr& a3, uint16_t seq,
                 uint8_t frag = 0) {
    Bytes b = {fc0, fc1, 0, 0};
    Put(b, a1);
    Put(b, a2);
    Put(b, a3);
    b.push_back(static_cast<uint8_t>((seq << 4) | (frag & 0xF)));
    b.push_back(static_cast<uint8_t>(seq >> 4));
    return b;
}

// A downlink data frame from the AP (From DS): LLC/SNAP with the EtherType, then `payload` bytes of `fill`.
inline Bytes Downlink(const Addr& da, uint16_t seq, uint16_t etherType, size_t payload, uint8_t fill = 0x5C,
                      bool qos = false, uint8_t tid = 0, uint8_t fc1Extra = 0) {
    Bytes f = Hdr(qos ? 0x88 : 0x08, static_cast<uint8_t>(0x02 | fc1Extra), da, kAp, kSa, seq);
    if (qos) f.insert(f.end(), {tid, 0});
    f.insert(f.end(),
             {0xAA, 0xAA, 0x03, 0, 0, 0, static_cast<uint8_t>(etherType >> 8), static_cast<uint8_t>(etherType)});
    f.insert(f.end(), payload, fill);
    return f;
}

// What the chip's descriptor says about a frame for the station from its AP.
inline kxdev::RxUnitInfo FromAp(bool unicast = true) {
    kxdev::RxUnitInfo u;
    u.unicastToMe = unicast;
    u.broadcast = !unicast;
    u.wlanIndex = kApWcid;
    u.bssIndex = 0;
    u.noReorder = true;
    return u;
}

class RecvFixture : public MlmeFixture {
  protected:
    void SetUp() override {
        MlmeFixture::SetUp();
        kxsim::NbHostReset();
        ASSERT_EQ(Ndis6CommonInitIndicateBuffers(pAd), NDIS_STATUS_SUCCESS);
        pAd->MiniportState = 2;
        NdisAllocateSpinLock(&pAd->pHifCfg->BulkInReadSpinLock);
        pAd->bRadioOn = 1;
        pAd->StaCfg.BssType = 1;
        pPort->bActive = TRUE;
        for (int i = 0; i < 6; ++i) {
            pPort->CurrentAddress[i] = kSta[i];
            pPort->PortCfg.Bssid[i] = kAp[i];
        }
        pPort->OpStatusFlags = fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        pPort->PortCfg.PacketFilter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST;
        // An open link: the frames these tests build come in the clear (a cipher link takes only protected data).
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
        MlmeSyncInitMacTab(pPort);
        PMAC_TAB_ENTRY ap = MacTableInsertEntry(pAd, pPort, kAp.data(), TRUE);
        ASSERT_NE(ap, nullptr);
        ASSERT_EQ(ap->wcid, kApWcid);
        ap->WlanIdxRole = ROLE_WLANIDX_AP;
        context_ = &pAd->pHifCfg->RxContext[3];
        context_->Index = 3;
    }
    void TearDown() override {
        if (pAd != nullptr) {
            ReturnAll();
            Ndis6CommonFreeIndicateBuffers(pAd);
            NdisFreeSpinLock(&pAd->pHifCfg->BulkInReadSpinLock);
            context_->TransferBuffer = nullptr;
        }
        MlmeFixture::TearDown();
    }
    // Gives every NBL NDIS holds back to the driver.
    void ReturnAll() {
        for (auto* n : kxsim::NdisHostTakeHeldNbls()) {
            n->Next = nullptr;
            N6ReturnNetBufferLists(pAd, n, 0);
        }
    }
    // Hands one bulk-in buffer to the receive path through the transport's hand-off (at DISPATCH_LEVEL).
    void Receive(const Bytes& buffer) {
        buffer_ = buffer;
        buffer_.resize(RX_BUFFER_SIZE, 0xEE);  // bytes beyond the read are never looked at
        context_->TransferBuffer = buffer_.data();
        context_->BufferSize = RX_BUFFER_SIZE;
        context_->TransferBufferLength = static_cast<ULONG>(buffer.size());
        context_->ReadPosition = 0;
        context_->InUse = 0;
        context_->Readable = 1;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        N6UsbRecvPacket(pAd, 0, context_->Index);
        KeLowerIrql(old);
    }
    // One frame in one buffer.
    void ReceiveFrame(const kxdev::RxUnitInfo& info, const Bytes& frame) {
        Bytes b;
        kxdev::AppendRxUnit(b, info, frame);
        Receive(b);
    }
    // Every frame indicated so far, in order.
    static std::vector<Bytes> Indicated() {
        std::vector<Bytes> out;
        for (const auto& ind : kxsim::NdisHostReceiveIndications())
            for (const auto& f : ind.frames) out.push_back(f);
        return out;
    }
    // The MLME messages queued so far: their frames, in order.
    std::vector<Bytes> MlmeFrames() const {
        std::vector<Bytes> out;
        const MLME_QUEUE& q = pAd->Mlme.Queue;
        for (ULONG i = 0, at = q.Head; i < q.Num; ++i, at = (at + 1) % MAX_LEN_OF_MLME_QUEUE)
            out.emplace_back(q.Entry[at].Msg, q.Entry[at].Msg + q.Entry[at].MsgLen);
        return out;
    }

    PRX_CONTEXT context_ = nullptr;
    Bytes buffer_;
};

}  // namespace kxtest
