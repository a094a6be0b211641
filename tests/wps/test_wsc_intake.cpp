// The intake of received EAP-WSC frames: which machine message and internal message type a frame becomes,
// the reassembly of a fragmented message with the WSC_FRAG_ACKs the port puts on the air, and a fragment
// stream longer than the reassembly buffer, which is dropped whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/wps/wps.h"
#include "tests/wps/wsc_air_fixture.h"

namespace test_wsc_intake {

using Bytes = std::vector<uint8_t>;

// A received EAP frame from the access point to the port, built by hand: 802.11 data header, LLC/SNAP,
// EAPOL header, then `eap` (EAP code onwards); the EAPOL length covers `eap`, the EAP length field is
// taken from eapLen when given, else the length of `eap`.
Bytes Frame(const uint8_t* own, const uint8_t* ap, uint8_t eapolType, const Bytes& eap) {
    Bytes f = {0x08, 0x02, 0, 0};
    f.insert(f.end(), own, own + 6);
    f.insert(f.end(), ap, ap + 6);
    f.insert(f.end(), ap, ap + 6);
    f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E, 0x01, eapolType});
    f.push_back(static_cast<uint8_t>(eap.size() >> 8));
    f.push_back(static_cast<uint8_t>(eap.size()));
    f.insert(f.end(), eap.begin(), eap.end());
    return f;
}

// An EAP packet: code, identifier, length, then the rest.
Bytes Eap(uint8_t code, uint8_t id, const Bytes& rest) {
    const size_t len = 4 + rest.size();
    Bytes e = {code, id, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    e.insert(e.end(), rest.begin(), rest.end());
    return e;
}

// An Expanded WSC body: type 254, vendor 00-37-2A, type 1, op-code, flags, [length], data.
Bytes Wsc(uint8_t op, uint8_t flags, const Bytes& data, int lengthField = -1, const Bytes& vendor = {0x00, 0x37, 0x2A},
          const Bytes& vtype = {0, 0, 0, 1}) {
    Bytes b = {254};
    b.insert(b.end(), vendor.begin(), vendor.end());
    b.insert(b.end(), vtype.begin(), vtype.end());
    b.push_back(op);
    b.push_back(flags);
    if (lengthField >= 0) {
        b.push_back(static_cast<uint8_t>(lengthField >> 8));
        b.push_back(static_cast<uint8_t>(lengthField));
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A message of Length bytes of attributes: Version, Message Type, then one filler attribute.
Bytes Message(uint8_t type, size_t Length) {
    Bytes m = {0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x22, 0x00, 0x01, type};
    const size_t fill = Length - m.size() - 4;
    m.insert(m.end(), {0x10, 0x49, static_cast<uint8_t>(fill >> 8), static_cast<uint8_t>(fill)});
    for (size_t i = 0; i < fill; ++i) m.push_back(static_cast<uint8_t>(i));
    return m;
}

Bytes Slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

class WscIntake : public kxtest::WscOnAir {
  protected:
    void SetUp() override {
        WscOnAir::SetUp();
        pPort->WscControl.WscConfigMode = WSC_ENROLLEE;
        pPort->WscControl.WscState = WSC_STATE_WAIT_M2;
    }
    // The frame in the queue element the machine would get.
    MLME_QUEUE_ELEM* Elem(const Bytes& frame) {
        std::memset(elem_->Msg, 0, sizeof(elem_->Msg));
        std::memcpy(elem_->Msg, frame.data(), frame.size());
        elem_->MsgLen = static_cast<ULONG>(frame.size());
        elem_->PortNumber = pPort->PortNumber;
        return elem_.get();
    }
    Bytes F(uint8_t id, const Bytes& wsc) { return Frame(pPort->CurrentAddress, kBssid, 0, Eap(1, id, wsc)); }
};

TEST_F(WscIntake, EapolFramesBecomeMachineMessages) {
    const struct {
        UCHAR eapolType, eapCode;
        BOOLEAN ok;
        ULONG msg;
    } cases[] = {
        {1, 0, TRUE, WSC_EAPOL_START_MSG},
        {0, 1, TRUE, WSC_EAPOL_START_MSG},
        {0, 2, TRUE, WSC_EAPOL_RSP_MSG},
        {0, 4, TRUE, WSC_EAPOL_FAIL_MSG},
        {0, 3, FALSE, 0},
        {3, 0, FALSE, 0},
        {0, 5, FALSE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.eapolType) << "/" << int(c.eapCode));
        ULONG msg = 0;
        EXPECT_EQ(WscMsgTypeSubst(c.eapolType, c.eapCode, &msg), c.ok);
        if (c.ok) {
            EXPECT_EQ(msg, c.msg);
        }
    }
}

TEST_F(WscIntake, AWholeFrameGivesItsInternalType) {
    const uint8_t* own = pPort->CurrentAddress;
    const struct {
        const char* name;
        Bytes frame;
        ULONG p2pState;
        ULONG type;
        ULONG status;  // 0: unchanged
    } cases[] = {
        {"EAPOL-Start", Frame(own, kBssid, 1, {}), 0, WSC_MSG_EAPOL_START, 0},
        {"EAP-Failure", Frame(own, kBssid, 0, Eap(4, 7, {})), 0, WSC_MSG_EAP_FAIL, 0},
        {"identity request", Frame(own, kBssid, 0, Eap(1, 7, {1})), 0, WSC_MSG_EAP_REQ_ID, 0},
        {"WSC_Start", F(7, Wsc(WSC_OPCODE_START, 0, {})), 0, WSC_MSG_EAP_REQ_START, STATUS_WSC_EAP_START_RECEIVED},
        {"WSC_FRAG_ACK", F(7, Wsc(WSC_OPCODE_FRAG_ACK, 0, {})), 0, WSC_MSG_WSC_FRAG_ACK, 0},
        {"M2", F(7, Wsc(WSC_OPCODE_MSG, 0, Message(0x05, 40))), 0, WSC_MSG_M2, 0},
        {"M2 with a length field", F(7, Wsc(WSC_OPCODE_MSG, 0x02, Message(0x05, 40), 40)), 0, WSC_MSG_M2, 0},
        {"no Message Type", F(7, Wsc(WSC_OPCODE_MSG, 0, {0x10, 0x4A, 0, 1, 0x10})), 0, WSC_MSG_UNKNOWN, 0},
        {"an attribute longer than the frame", F(7, Wsc(WSC_OPCODE_MSG, 0, {0x10, 0x22, 0x7F, 0xFF, 5})), 0,
         WSC_MSG_UNKNOWN, 0},
        {"another vendor", F(7, Wsc(WSC_OPCODE_MSG, 0, Message(5, 40), -1, {0, 0x50, 0xF2})), 0, WSC_MSG_UNKNOWN,
         STATUS_WSC_EAP_VENDOR_ID_ERROR},
        {"another vendor type", F(7, Wsc(WSC_OPCODE_MSG, 0, Message(5, 40), -1, {0, 0x37, 0x2A}, {0, 0, 0, 2})), 0,
         WSC_MSG_UNKNOWN, STATUS_WSC_EAP_VENDOR_TYPE_ERROR},
        {"EAP length 4", Frame(own, kBssid, 0, {1, 7, 0, 4, 1}), 0, WSC_MSG_UNKNOWN, 0},
        {"a response to a station", Frame(own, kBssid, 0, Eap(2, 7, {1, 'x'})), 0, WSC_MSG_UNKNOWN, 0},
        {"a response to a group owner registrar", Frame(own, kBssid, 0, Eap(2, 7, {1, 'x'})), P2P_WPS_REGISTRA,
         WSC_MSG_EAP_RSP_ID, 0},
        {"M1 to a group owner registrar", Frame(own, kBssid, 0, Eap(2, 7, Wsc(WSC_OPCODE_MSG, 0, Message(4, 40)))),
         P2P_WPS_REGISTRA, WSC_MSG_M1, 0},
        {"EAP-Success", Frame(own, kBssid, 0, Eap(3, 7, {})), 0, WSC_MSG_UNKNOWN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->P2PCfg.P2PConnectState = c.p2pState;
        pPort->WscControl.WscStatus = STATUS_WSC_EAPOL_START_SENT;
        UCHAR id = 0xEE;
        EXPECT_EQ(WscRxMsgType(pAd, pPort, &id, Elem(c.frame)), c.type);
        EXPECT_EQ(id, c.frame[33] == 1 ? 0 : c.frame[37]);
        EXPECT_EQ(pPort->WscControl.WscStatus, c.status != 0 ? c.status : STATUS_WSC_EAPOL_START_SENT);
    }
    pPort->P2PCfg.P2PConnectState = 0;
}

TEST_F(WscIntake, ThreeFragmentsAreAcknowledgedAndReassembled) {
    const Bytes msg = Message(0x05, 300);
    const Bytes frags[3] = {
        F(21, Wsc(WSC_OPCODE_MSG, 0x03, Slice(msg, 0, 126), 300)),
        F(22, Wsc(WSC_OPCODE_MSG, 0x01, Slice(msg, 126, 128))),
        F(23, Wsc(WSC_OPCODE_MSG, 0x00, Slice(msg, 254, 46))),
    };
    // What the enrollee's sequencing took: an M2 in state 8 is checked (copied into LastRxMsg) and, having
    // no public key, refused with WSC_NACK.
    WSC_CTRL& wsc = pPort->WscControl;
    WscEAPAction(pAd, Elem(frags[0]));
    WscEAPAction(pAd, Elem(frags[1]));
    const auto acks = TakeSent();
    EXPECT_EQ(wsc.LastRxMsg.Length, 0u) << "nothing is handed on before the last fragment";
    ASSERT_EQ(acks.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(acks[i][36], 2) << "EAP-Response";
        EXPECT_EQ(acks[i][37], 21 + i) << "the fragment's identifier";
        EXPECT_EQ(acks[i][48], WSC_OPCODE_FRAG_ACK);
        EXPECT_EQ(kxtest::EapLength(acks[i]), 14u);
        EXPECT_EQ(0, std::memcmp(acks[i].data() + 4, kBssid, 6));
    }
    WscEAPAction(pAd, Elem(frags[2]));
    const MLME_QUEUE_ELEM* e = &pPort->WscControl.WscSession.MfElem;
    const auto after = TakeSent();
    ASSERT_EQ(after.size(), 1u) << "the last fragment is not acknowledged by the intake";
    EXPECT_EQ(after[0][48], WSC_OPCODE_NACK) << "the sequencing's answer";
    EXPECT_EQ(wsc.LastRxMsg.Length, 300u);
    EXPECT_EQ(Bytes(wsc.LastRxMsg.Data, wsc.LastRxMsg.Data + 300), msg);
    // The message the sequencing got: the first fragment's headers (MF still set, no length field), the
    // whole message, EAPOL and EAP lengths of the reassembled frame, the last fragment's identifier.
    ASSERT_EQ(e->MsgLen, 50u + 300u);
    const Bytes got(e->Msg, e->Msg + e->MsgLen);
    EXPECT_EQ(Slice(got, 50, 300), msg);
    EXPECT_EQ(kxtest::Be16(got, 34), 314u);
    EXPECT_EQ(kxtest::Be16(got, 38), 314u);
    EXPECT_EQ(got[37], 23);
    EXPECT_EQ(got[48], WSC_OPCODE_MSG);
    UCHAR id = 0;
    EXPECT_EQ(WscRxMsgType(pAd, pPort, &id, e), WSC_MSG_M2);
    EXPECT_EQ(pPort->WscControl.WscMfBufLen, 0u);

    // The same steps one by one give 3, 3, 2.
    UCHAR r[3];
    for (int i = 0; i < 3; ++i) r[i] = WscMfNeedBuf(pAd, pPort, &id, Elem(frags[i]));
    EXPECT_EQ(Bytes(r, r + 3), (Bytes{WSC_MF_NEED_MORE, WSC_MF_NEED_MORE, WSC_MF_REASSEMBLED}));
    EXPECT_EQ(pPort->WscControl.WscMfBufLen, 350u);
    // An unfragmented frame while the last one had MF set is appended and ends the message.
    pPort->WscControl.WscMfLastFlags = 0;
    WscMfNeedBuf(pAd, pPort, &id, Elem(frags[0]));
    EXPECT_EQ(WscMfNeedBuf(pAd, pPort, &id, Elem(F(24, Wsc(WSC_OPCODE_MSG, 0, Slice(msg, 126, 174))))),
              WSC_MF_REASSEMBLED);
    EXPECT_EQ(pPort->WscControl.WscMfBufLen, 350u);
    EXPECT_EQ(Bytes(pPort->WscControl.WscSession.WscMfBuf + 50, pPort->WscControl.WscSession.WscMfBuf + 350), msg);
}

TEST_F(WscIntake, AStreamLongerThanTheBufferIsDroppedWhole) {
    const Bytes msg = Message(0x05, 1000);
    WSC_CTRL& wsc = pPort->WscControl;
    // 126 + 4 x 128 = 638 bytes fit after the 50 header bytes; the fifth continuation does not.
    WscEAPAction(pAd, Elem(F(30, Wsc(WSC_OPCODE_MSG, 0x03, Slice(msg, 0, 126), 1000))));
    for (int i = 0; i < 4; ++i) {
        WscEAPAction(pAd,
                     Elem(F(static_cast<uint8_t>(31 + i), Wsc(WSC_OPCODE_MSG, 0x01, Slice(msg, 126 + 128 * i, 128)))));
    }
    EXPECT_EQ(TakeSent().size(), 5u);
    EXPECT_EQ(pPort->WscControl.WscMfBufLen, 688u);
    UCHAR id = 0;
    EXPECT_EQ(WscMfNeedBuf(pAd, pPort, &id, Elem(F(35, Wsc(WSC_OPCODE_MSG, 0x01, Slice(msg, 638, 128))))), WSC_MF_DROP);
    EXPECT_EQ(pPort->WscControl.WscMfBufLen, 0u);
    EXPECT_EQ(pPort->WscControl.WscMfLastFlags, 0);
    // Through the machine: the overflowing fragment is neither acknowledged nor handed on.
    WscEAPAction(pAd, Elem(F(30, Wsc(WSC_OPCODE_MSG, 0x03, Slice(msg, 0, 126), 1000))));
    for (int i = 0; i < 4; ++i) {
        WscEAPAction(pAd,
                     Elem(F(static_cast<uint8_t>(31 + i), Wsc(WSC_OPCODE_MSG, 0x01, Slice(msg, 126 + 128 * i, 128)))));
    }
    TakeSent();
    WscEAPAction(pAd, Elem(F(35, Wsc(WSC_OPCODE_MSG, 0x01, Slice(msg, 638, 128)))));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(wsc.LastRxMsg.Length, 0u) << "nothing handed on";
    EXPECT_EQ(wsc.WscState, WSC_STATE_WAIT_M2);
    // A fresh message after the drop is reassembled from its own first fragment.
    const Bytes small = Message(0x05, 200);
    WscEAPAction(pAd, Elem(F(40, Wsc(WSC_OPCODE_MSG, 0x03, Slice(small, 0, 126), 200))));
    WscEAPAction(pAd, Elem(F(41, Wsc(WSC_OPCODE_MSG, 0x00, Slice(small, 126, 74)))));
    const MLME_QUEUE_ELEM* e = &pPort->WscControl.WscSession.MfElem;
    EXPECT_EQ(wsc.LastRxMsg.Length, 200u);
    ASSERT_EQ(e->MsgLen, 250u);
    EXPECT_EQ(Bytes(e->Msg + 50, e->Msg + 250), small);
}

TEST_F(WscIntake, ShortFramesAreDroppedOrTakenWhole) {
    UCHAR id = 0;
    Bytes shortFrame = F(1, Wsc(WSC_OPCODE_MSG, 0, {}));
    shortFrame.resize(35);
    EXPECT_EQ(WscMfNeedBuf(pAd, pPort, &id, Elem(shortFrame)), WSC_MF_DROP);
    Bytes noFlags = F(1, Wsc(WSC_OPCODE_MSG, 0, {}));
    noFlags.resize(45);
    EXPECT_EQ(WscMfNeedBuf(pAd, pPort, &id, Elem(noFlags)), WSC_MF_WHOLE);
    Bytes firstNoLength = F(1, Wsc(WSC_OPCODE_MSG, 0x03, {}));
    firstNoLength.resize(51);  // LF set but the length field cut
    EXPECT_EQ(WscMfNeedBuf(pAd, pPort, &id, Elem(firstNoLength)), WSC_MF_DROP);
    EXPECT_EQ(pPort->WscControl.WscMfLastFlags, 0);
}

}  // namespace test_wsc_intake
