// Invitation (driver/p2p/p2p_invite.cpp), provision discovery and device discoverability
// (driver/p2p/p2p_provision.cpp): the frames built and sent, the checks of a received invitation, and what
// both files read from a received P2P public action frame. The receive handlers are declared beside the
// dispatcher (driver/p2p/p2p_go_nego.h).
#pragma once

#include "driver/p2p/p2p_go_nego.h"
#include "driver/p2p/p2p_ie.h"

// ---- what a received P2P public action frame says ------------------------------------------------------
constexpr ULONG P2P_ACTION_CHANNEL_LIST_LEN = P2P_MAX_CHANNEL_LIST_LEN + 1;
struct P2P_ACTION_FIELDS {
    USHORT Dpid;
    UCHAR GroupCap;
    UCHAR DevCap;
    UCHAR DeviceName[32];
    UCHAR DeviceNameLen;
    UCHAR DevAddr[MAC_ADDR_LEN];
    UCHAR InterfaceAddr[MAC_ADDR_LEN];
    UCHAR GroupBssid[MAC_ADDR_LEN];
    UCHAR SsidLen;
    UCHAR Ssid[32];
    USHORT ConfigMethods;     // of the Device Info attribute
    USHORT WscConfigMethods;  // of the WSC element (0 without one)
    UCHAR PrimaryType[8];
    UCHAR NumSecondary;
    UCHAR SecondaryTypes[32];
    UCHAR ListenChannel;
    UCHAR OpChannel;
    UCHAR ChannelList[P2P_ACTION_CHANNEL_LIST_LEN];  // ended by 0
    UCHAR GoIntent;
    UCHAR Status;
    UCHAR InviteFlags;
    UCHAR Token;
    UCHAR Addr2[MAC_ADDR_LEN];  // the transmitter
    UCHAR GoConfigTime;         // the group-owner configuration time of the Configuration Timeout (10 ms)
};
// The group-owner configuration time of the Configuration Timeout attribute in the P2P elements among IeLen
// bytes of elements (0 without one).
UCHAR P2pReadGoConfigTime(const UCHAR* pIe, ULONG IeLen);
// Reads the element's frame (from its 802.11 header, MsgLen bytes): every field is zero (Dpid 0xFFFF,
// Status the StatusAbsent given) unless the frame carries it. FALSE for a frame too short to hold the
// fixed part of a P2P public action frame; the fields stay as initialised then.
BOOLEAN P2pParseActionFields(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, UCHAR StatusAbsent, P2P_ACTION_FIELDS* pFields);
// Reads the attributes of a P2P element (and a WSC element among them) into the fields the caller has
// initialised: only what the element carries is written. The SSID and device name lengths are bounded by
// their fields and the channel list ends with 0.
void P2pParseElementFields(PADAPTER pAd, const UCHAR* pIe, ULONG IeLen, P2P_ACTION_FIELDS* pFields);

// The fixed part of a P2P public action frame to pDa with Address 3 pAddr3, Subtype and Token, and an open
// P2P element at offset 32 whose length byte the caller writes; 38 (the attributes start there).
ULONG P2pMakeActionHeader(PADAPTER pAd, PPORT pPort, const UCHAR* pDa, const UCHAR* pAddr3, UCHAR Subtype, UCHAR Token,
                          PUCHAR pOut);
// The WSC element of the P2P public action frames: Version, one 16-bit attribute (AttrType, Value big-endian),
// and with a version-2 adapter the Version2 vendor extension (and the test attribute of the test bed). The
// bytes written.
ULONG P2pMakeActionWscIe(PADAPTER pAd, USHORT AttrType, USHORT Value, PUCHAR pOut);

// ---- invitation ----------------------------------------------------------------------------------------
// Builds and sends an Invitation Request to pAddr (MyRule 1 group owner, 2 client); *pLength the frame's
// length, 0 when no frame buffer could be had. pAddr2 is not read.
void P2PMakeInviteReq(PADAPTER pAd, PPORT pPort, UCHAR MyRule, UCHAR InviteFlags, const UCHAR* pAddr,
                      const UCHAR* pAddr2, PULONG pLength);
// Builds and sends an Invitation Response; the status of the buffer allocation or of the send.
NDIS_STATUS P2PMakeInviteRsp(PADAPTER pAd, PPORT pPort, UCHAR MyRule, UCHAR Token, const UCHAR* pAddr,
                             const UCHAR* pBssid, const UCHAR* pOpChannel, const UCHAR* pStatus, PULONG pLength);
// The checks of a re-invocation of persistent group PerstIndex and of an invitation to join a running group
// (status 0, 4 invalid parameters, 7 no channel). pChannelList: channel numbers ended by 0.
void P2pCheckInviteParm(PADAPTER pAd, BOOLEAN bMyRuleGo, UCHAR PerstIndex, const UCHAR* pChannelList,
                        const UCHAR* pInviterAddr, UCHAR OpChannel, const UCHAR* pSsid, UCHAR SsidLen, PUCHAR pStatus);
void P2pCheckGroupParm(PADAPTER pAd, const UCHAR* pChannelList, const UCHAR* pDevAddr, UCHAR OpChannel,
                       const UCHAR* pSsid, UCHAR SsidLen, PUCHAR pStatus);
// TRUE when the device at pAddr belongs to persistent group Index: a valid entry, and the address is the
// group owner's (this device was a client) or the stored client's (this device was the group owner).
BOOLEAN P2pPerstIsMember(PADAPTER pAd, UCHAR Index, const UCHAR* pAddr);
// TRUE when the port carries a link of its own: a station link, an IBSS, or a beacon or group it runs.
BOOLEAN P2pPortCarriesLink(const PORT* pPort);

// ---- provision discovery and device discoverability -----------------------------------------------------
// Every builder takes a frame buffer and sends; *pLength the frame's length, 0 when nothing was built. The
// status of the buffer allocation or of the send.
NDIS_STATUS P2PSendProvisionReq(PADAPTER pAd, USHORT ConfigMethod, UCHAR Token, const UCHAR* pAddr, PULONG pLength);
NDIS_STATUS P2PSendProvisionRsp(PADAPTER pAd, USHORT ConfigMethod, UCHAR Token, const UCHAR* pAddr, PULONG pLength);
NDIS_STATUS P2PSendDevDisReq(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, const UCHAR* pBssid,
                             const UCHAR* pClientAddr, PULONG pLength);
NDIS_STATUS P2PSendDevDisRsp(PADAPTER pAd, PPORT pPort, UCHAR Status, UCHAR Token, const UCHAR* pAddr, PULONG pLength);
// The group owner's side of a forwarded device discoverability request, once per Wi-Fi Direct period: a
// client that acknowledged the GO Discoverability Request gets the requester answered with status 0, one
// that did not within 20 periods with status 2; both then count as operating again.
void P2pGoDiscoUpkeep(PADAPTER pAd, PPORT pPort);
// Bytes of a Device Discoverability Request kept for the answer (header to the dialog token).
constexpr ULONG P2P_DEV_DISCO_HEADER_LEN = 32;
constexpr UCHAR P2P_GO_DISCO_WAIT_LIMIT = 20;

// ---- steps of the group-formation layer -----------------------------------------------------------------
// Ends the Wi-Fi Direct connection with the device at pAddr (Length 6); 0 or STATUS_UNSUCCESSFUL.
NTSTATUS P2pDisconnectOneConnection(PADAPTER pAd, PPORT pPort, ULONG Length, const UCHAR* pAddr);
void P2pConnectAction(PADAPTER pAd, PPORT pPort, BOOLEAN bBeacon, UCHAR Index);
// Non-zero when a negotiation was started or is awaited.
UCHAR P2pStartGroupForm(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, UCHAR Index);
