// The receive path after the firmware-event test: the walk over the units of a bulk-in buffer, the
// per-frame checks and the data, management and control handlers. Everything runs in the bulk-in
// completion context at DISPATCH_LEVEL, one buffer and one frame at a time.
#pragma once

#include "driver/datapath/recv_frame.h"
#include "driver/datapath/rx_cfg.h"
#include "driver/frame/adapter.h"
#include "driver/frame/port.h"
#include "driver/security/cipher_key.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_context.h"

// Unit types of RxD0 bits 29-31.
constexpr UCHAR RMAC_RX_PKT_TYPE_RX_TXS = 0;
constexpr UCHAR RMAC_RX_PKT_TYPE_RX_TXRXV = 1;
constexpr UCHAR RMAC_RX_PKT_TYPE_RX_NORMAL = 2;
constexpr UCHAR RMAC_RX_PKT_TYPE_RX_DUP_RFB = 3;
constexpr UCHAR RMAC_RX_PKT_TYPE_RX_TMR = 4;

constexpr ULONG RMAC_RXD_SIZE = 16;  // RxD0..RxD3
constexpr ULONG RXD_GROUP1_SIZE = 16;
constexpr ULONG RXD_GROUP2_SIZE = 8;
constexpr ULONG RXD_GROUP3_SIZE = 24;
constexpr ULONG RXD_GROUP4_SIZE = 16;
constexpr ULONG RX_TXS_RECORD_SIZE = 20;
constexpr ULONG RX_UNIT_GAP = 4;          // bytes after each unit that belong to no unit
constexpr UCHAR RXD_BSSID_IDX_NONE = 15;  // RxDBssidIdx of a frame outside the own networks
constexpr UCHAR RXD_WLAN_IDX_NONE = 255;  // RxDWlanIdx of an unknown sender
constexpr ULONG RX_MONITOR_MAX_LEN = 0x2000;
constexpr ULONG BSS_TYPE_MONITOR = 3;  // StaCfg.BssType in network-monitor mode

// Group 1 carries the security header of a decrypted frame: the 48-bit PN (TSC) little-endian in its
// first six bytes.
constexpr ULONG RXD_GROUP1_PN_OFFSET = 0;

// The fields of one RX descriptor that the receive path reads, laid over RxD0..RxD2 (little-endian dwords
// at the start of a unit) bit for bit: the descriptor is taken in three words and each field is read where
// it is used (bit-fields fill each dword from its least significant bit). Unnamed fields are the bits the
// receive path does not read. RxDWlanIdx may be rewritten by later steps.
struct RMAC_RXD {
    // RxD0
    ULONG ThisFrameLen : 16;  // 0-15: the unit's byte count
    ULONG txs_cnt : 5;        // 16-20
    ULONG : 4;
    ULONG Group1 : 1;      // 25
    ULONG Group2 : 1;      // 26
    ULONG Group3 : 1;      // 27
    ULONG Group4 : 1;      // 28
    ULONG PacketType : 3;  // 29-31
    // RxD1
    ULONG : 1;
    ULONG UcastToMe : 1;  // 1
    ULONG Mcast : 1;      // 2
    ULONG Bcast : 1;      // 3
    ULONG : 2;
    ULONG KeyId : 2;  // 6-7
    ULONG : 14;
    ULONG HeaderPadding : 1;  // 22
    ULONG : 3;
    ULONG RxDBssidIdx : 6;  // 26-31
    // RxD2
    ULONG RxDWlanIdx : 8;  // 0-7
    ULONG Tid : 4;         // 8-11
    ULONG : 5;
    ULONG FCSError : 1;  // 17
    ULONG CipherMismatch : 1;
    ULONG CipherLengthMismatch : 1;
    ULONG ICVError : 1;
    ULONG TKIPMICError : 1;
    ULONG LengthMismatch : 1;
    ULONG DAMSDU : 1;
    ULONG ExceedMaxRxLength : 1;
    ULONG LLCMismatched : 1;  // 25
    ULONG : 5;
    ULONG NoReorder : 1;  // 31
    // Where the unit's security header went (group 1), when the chip wrote one: PN of a protected frame.
    BOOLEAN bPnValid;
    ULONGLONG Pn;
    // Not from the descriptor: the PN of a frame block-ack reordering may hold, still to be taken into its
    // counter when the frame goes up (RecvCheckReplayOnArrival).
    RX_REPLAY_TICKET ReplayTicket;
};

// Decodes the descriptor at the start of a unit (16 bytes must be readable).
void RecvReadRxD(const UCHAR* pUnit, RMAC_RXD* pRxD);

// ---- buffer walk (recv_parse.cpp) -------------------------------------------------------------------
void RecvParseBuffer(PADAPTER pAd, PRX_CONTEXT pRxContext, ULONG Length);
// Layout 2: the 24-byte group 3; layout 1: the full eleven-dword RX vector. Fills Samples[0..1] and the
// PHY_CFG word.
void ParseRxVGroup(PADAPTER pAd, ULONG Layout, CHAR* Samples, ULONG* pRateWord, const UCHAR* pVector);
// Acts on the transmit status records of one unit (UnitLength bytes at pUnit).
void ParseRxTXs(PADAPTER pAd, const RMAC_RXD* pRxD, const UCHAR* pUnit);
// Stores the port a frame belongs to (port 0 at the least).
void RecvFindPort(PADAPTER pAd, const UCHAR* pHeader, PPORT* ppPort);

// ---- per-frame checks (recv_check.cpp) --------------------------------------------------------------
// pHeader..pHeader+FrameLength lies in the bulk-in buffer; pHeaderArea is the first byte after the groups.
void RecvProcessPacket(PADAPTER pAd, PPORT pPort, RMAC_RXD* pRxD, PUCHAR pHeader, PUCHAR pPayload, ULONG FrameLength,
                       UCHAR Pad, PUCHAR pHeaderArea, const CHAR* Samples);
NTSTATUS RecvApplyPacketFilter(PADAPTER pAd, PPORT pPort, const RMAC_RXD* pRxD, const UCHAR* pHeader);
NTSTATUS RecvApplyMgmtPacketFilter(PADAPTER pAd, PPORT pPort, const RMAC_RXD* pRxD, const UCHAR* pHeader);
void IndicatePacketToNdisForMonitorMode(PADAPTER pAd, PPORT pPort, const RMAC_RXD* pRxD, PUCHAR pHeader,
                                        ULONG FrameLength);
NTSTATUS RecvCheckRxError(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, const RMAC_RXD* pRxD);
void RecvUpdateLastRxBeaconTimeSamp(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, const RMAC_RXD* pRxD);
BOOLEAN RecvCheckDuplicatePkt(PADAPTER pAd, PPORT pPort, const RMAC_RXD* pRxD, const UCHAR* pHeader);

// ---- frame handlers (recv_data.cpp, recv_mgmt.cpp) --------------------------------------------------
void RecvProcessDataPkt(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, RMAC_RXD* pRxD, PUCHAR pPayload, ULONG FrameLength,
                        ULONG BodyLength, ULONG HeaderLength, PUCHAR pHeaderArea, const CHAR* Samples);
void RecvProcessUnicastDataPkt(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, PUCHAR pPayload, RMAC_RXD* pRxD,
                               ULONG FrameLength, ULONG BodyLength, UCHAR UserPriority, BOOLEAN bEapol, BOOLEAN bPool,
                               BOOLEAN bHold, const CHAR* Samples);
void RecvProcessBcastDataPkt(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, const RMAC_RXD* pRxD, ULONG BodyLength,
                             UCHAR UserPriority);
// Reassembly of unicast data fragments (the receive block's ten slots, slot = sequence mod 10, shared by the
// station and the access point paths). pHeader and its body (pPayload, BodyLength) lie contiguous; pKey is
// the key the frame came under (its cipher and temporal key bind the fragments together). A slot belongs to
// one transmitter, sequence number and TID: a fragment of another transmitter never joins it.
enum RX_FRAG_RESULT {
    RX_FRAG_NONE,  // an unfragmented frame: the caller goes on with it
    RX_FRAG_HELD,  // a fragment kept (or dropped): nothing more to do
    RX_FRAG_DONE,  // the last fragment: *ppSlot holds the reassembled frame; free it with RecvReleaseFragmentSlot
};
RX_FRAG_RESULT RecvReassembleFragment(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, PUCHAR pPayload, RMAC_RXD* pRxD,
                                      ULONG BodyLength, UCHAR UserPriority, const CIPHER_KEY* pKey,
                                      FRAG_FRAME** ppSlot);
void RecvReleaseFragmentSlot(FRAG_FRAME* pSlot);
// TRUE drops a data frame that came in the clear (header and body contiguous, body at pHeader + 24) on a
// link that protects its frames (a cipher set, or the NDIS 5.1 privacy filter asking for 802.1X only): only
// 802.1X (bEapol: the body starts with its LLC/SNAP header, not an A-MSDU) passes, and only while its sender
// has no pairwise key in place. Protected frames and the operating system's safe mode pass.
BOOLEAN RecvRefusePlaintextData(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, BOOLEAN bEapol);
// TRUE when an 802.1X frame (header as received, before any rewrite) comes from the one peer that may send
// it: on an access point or a group owner an associated client (To DS; the SoftAP's own receive path holds
// its frames to that before); on any other port its access point (From DS, Address 2 its BSSID); bHold: the
// held frame of the access point being associated.
BOOLEAN RecvEapolFromItsPeer(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, BOOLEAN bHold);
// TRUE when an A-MSDU (24-byte header, then its subframes) is a plain MSDU whose A-MSDU Present bit was
// turned on: its first subframe's destination reads as an LLC/SNAP header. Both builds' splitters are fed
// through NdisCommonReportFrameFromPool, which drops such a frame whole.
BOOLEAN RecvAmsduIsPlainMsdu(const UCHAR* pFrame, ULONG Length);
// 0 keeps the frame (header and body contiguous, body at pHeader + 24), NDIS_STATUS_NOT_ACCEPTED drops it.
NDIS_STATUS RecvCheckExemptionList(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, ULONG BodyLength);
void RecvProcessMgntPkt(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, RMAC_RXD* pRxD, PUCHAR pPayload, ULONG FrameLength,
                        ULONG BodyLength, const CHAR* Samples);
void RecvProcessCntlPkt(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, const RMAC_RXD* pRxD, ULONG FrameLength);

// ---- replay detection and link state (recv_replay.cpp) ----------------------------------------------
// TRUE when a protected frame's PN (TSC) is above the last one of its key and counter (an unprotected
// frame and a WEP frame have none to test); a CCMP or TKIP frame without a PN from the chip fails. With
// bCommit the counter takes the frame's PN. Replays raise the port's CCMP or TKIP replay count.
BOOLEAN RecvCheckReplay(PADAPTER pAd, PPORT pPort, const RMAC_RXD* pRxD, const UCHAR* pHeader, BOOLEAN bCommit);
// The replay test of a frame after its error checks. A frame block-ack reordering may hold (unicast QoS
// data the chip leaves to reordering) is tested without taking its PN: the PN goes into pRxD->ReplayTicket
// and is taken by RecvTakeReplayTicket when the frame goes up in order. Any other frame's PN is taken now.
// Inline: an unprotected frame (the common one on an open link) has nothing to test.
BOOLEAN RecvCheckReplayProtected(PADAPTER pAd, PPORT pPort, RMAC_RXD* pRxD, const UCHAR* pHeader);
inline BOOLEAN RecvCheckReplayOnArrival(PADAPTER pAd, PPORT pPort, RMAC_RXD* pRxD, const UCHAR* pHeader) {
    pRxD->ReplayTicket.bValid = FALSE;
    if (!RxProtected(pHeader)) return TRUE;
    return RecvCheckReplayProtected(pAd, pPort, pRxD, pHeader);
}
// Takes a held frame's PN into its counter as the frame goes up: FALSE (the frame must not go up) when the
// counter has seen that PN or a later one meanwhile, or the key changed since the frame arrived. A ticket
// without a PN passes. The ticket is used up either way. Safe at DISPATCH_LEVEL under the reordering locks.
BOOLEAN RecvTakeReplayTicket(PADAPTER pAd, PPORT pPort, RX_REPLAY_TICKET* pTicket);
// The key a received protected frame was opened with: the port's key of the frame's key id.
const CIPHER_KEY* RecvFrameKey(PPORT pPort, const RMAC_RXD* pRxD);
// A Michael failure of a frame of the own network that passed its replay test: the operating system hears of
// it (countermeasures are its business) and the port counts it.
void RecvReportMicFailure(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, const RMAC_RXD* pRxD);
// ---- the EAPOL frame held over an association (recv_held_eapol.cpp) ----------------------------------
// The association response of the access point pFrom was taken: the next EAPOL frame it sends is held
// (RxEAPOL) until the link is up.
void RecvQueueNextEapol(PADAPTER pAd, const UCHAR* pFrom);
// TRUE when an EAPOL frame with transmitter pTransmitter is to be held: the hold is set and the frame
// comes from the access point that set it.
bool RecvHoldsEapolFrom(PADAPTER pAd, const UCHAR* pTransmitter);
// Keeps an EAPOL frame the receive path decided to hold (header and body, Length bytes). When the link came
// up since that decision (the flag is clear again), the frame is indicated at once instead.
void RecvHoldEapol(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR UserPriority);
// At link up: holds no further frame and indicates the one held, if any. TRUE when a frame was indicated.
BOOLEAN RecvIndicateHeldEapol(PADAPTER pAd, PPORT pPort);

// Forgets what the receive path kept of a link: the reassembly slots and the replay counters (link down).
void RecvResetLinkState(PADAPTER pAd);
// Forgets the pairwise replay counters of one WLAN index: its client-table entry was reset or freed, and
// the next peer that gets the index starts its packet numbers from the beginning.
void RecvRestartReplayCounters(PADAPTER pAd, UCHAR Wcid);
// A group key handed over again unchanged, its receive counter raised: the counters running under it rise to
// that counter (never fall), so that frames the sender sent under the key before it are replays.
void RecvRaiseGroupReplayFloor(PADAPTER pAd, UCHAR KeyId, const CIPHER_KEY* pKey);
