// P2P attributes, the P2P and Notice of Absence elements a Wi-Fi Direct device adds to its management frames,
// the layout of the P2P public action frames, and the parsers of what peers put into theirs.
//
// Attribute: ID (1 byte), body length (16-bit little-endian), body. P2P element: 221, length, 50 6F 9A 09,
// attributes. The joined P2P element (only in the driver's buffers): 221, 16-bit little-endian length
// (counting the OUI and the attributes), 50 6F 9A 09, the attributes of every P2P element of a frame.
#pragma once

#include "driver/p2p/p2p_ctrl.h"

constexpr UCHAR P2P_OUI[4] = {0x50, 0x6F, 0x9A, 0x09};
constexpr UCHAR P2P_WSC_OUI[4] = {0x00, 0x50, 0xF2, 0x04};
constexpr UCHAR IE_P2P_VENDOR = 221;

// Attribute IDs.
constexpr UCHAR SUBID_P2P_STATUS = 0;
constexpr UCHAR SUBID_P2P_MINOR_REASON = 1;
constexpr UCHAR SUBID_P2P_CAP = 2;
constexpr UCHAR SUBID_P2P_DEVICE_ID = 3;
constexpr UCHAR SUBID_P2P_OWNER_INTENT = 4;
constexpr UCHAR SUBID_P2P_CONFIG_TIMEOUT = 5;
constexpr UCHAR SUBID_P2P_LISTEN_CHANNEL = 6;
constexpr UCHAR SUBID_P2P_GROUP_BSSID = 7;
constexpr UCHAR SUBID_P2P_EXT_LISTEN_TIMING = 8;
constexpr UCHAR SUBID_P2P_INTERFACE_ADDR = 9;
constexpr UCHAR SUBID_P2P_MANAGEABILITY = 10;
constexpr UCHAR SUBID_P2P_CHANNEL_LIST = 11;
constexpr UCHAR SUBID_P2P_NOA = 12;
constexpr UCHAR SUBID_P2P_DEVICE_INFO = 13;
constexpr UCHAR SUBID_P2P_GROUP_INFO = 14;
constexpr UCHAR SUBID_P2P_GROUP_ID = 15;
constexpr UCHAR SUBID_P2P_INTERFACE = 16;
constexpr UCHAR SUBID_P2P_OP_CHANNEL = 17;
constexpr UCHAR SUBID_P2P_INVITE_FLAG = 18;

// Status attribute codes.
constexpr UCHAR P2PSTATUS_SUCCESS = 0;
constexpr UCHAR P2PSTATUS_PASSED = 1;  // information currently unavailable
constexpr UCHAR P2PSTATUS_IMCOMPATIBLE_PARM = 2;
constexpr UCHAR P2PSTATUS_LIMIT = 3;
constexpr UCHAR P2PSTATUS_INVALID_PARM = 4;
constexpr UCHAR P2PSTATUS_NO_CHANNEL = 7;
constexpr UCHAR P2PSTATUS_UNKNOWN_GROUP = 8;
constexpr UCHAR P2PSTATUS_BOTH_INTENT15 = 9;
constexpr UCHAR P2PSTATUS_INCOMPATIBLE_PROVISIONING = 10;  // the device password IDs do not fit
constexpr UCHAR P2P_ERRCODE_REJECTBYUSER = 11;

// Device capability bits.
constexpr UCHAR DEVCAP_SD = 0x01;
constexpr UCHAR DEVCAP_CLIENT_DISCOVER = 0x02;
constexpr UCHAR DEVCAP_CLIENT_CONCURRENT = 0x04;
constexpr UCHAR DEVCAP_INFRA_MANAGED = 0x08;
constexpr UCHAR DEVCAP_DEVICE_LIMIT = 0x10;
constexpr UCHAR DEVCAP_INVITE = 0x20;
// Group capability bits.
constexpr UCHAR GRPCAP_OWNER = 0x01;
constexpr UCHAR GRPCAP_PERSISTENT = 0x02;
constexpr UCHAR GRPCAP_LIMIT = 0x04;
constexpr UCHAR GRPCAP_INTRA_BSS = 0x08;
constexpr UCHAR GRPCAP_CROSS_CONNECT = 0x10;
constexpr UCHAR GRPCAP_PERSISTENT_RECONNECT = 0x20;
constexpr UCHAR GRPCAP_GROUP_FORMATION = 0x40;
constexpr UCHAR GRPCAP_IP_ALLOCATION = 0x80;

// P2P public action frame: offsets and OUI subtypes.
constexpr ULONG P2P_ACTION_SUBTYPE_OFFSET = 30;
constexpr ULONG P2P_ACTION_TOKEN_OFFSET = 31;
constexpr ULONG P2P_ACTION_IE_OFFSET = 32;
constexpr ULONG P2P_ACTION_ATTR_OFFSET = 38;
constexpr UCHAR GO_NEGOCIATION_REQ = 0;
constexpr UCHAR GO_NEGOCIATION_RSP = 1;
constexpr UCHAR GO_NEGOCIATION_CONFIRM = 2;
constexpr UCHAR P2P_INVITE_REQ = 3;
constexpr UCHAR P2P_INVITE_RSP = 4;
constexpr UCHAR P2P_DEV_DIS_REQ = 5;
constexpr UCHAR P2P_DEV_DIS_RSP = 6;
constexpr UCHAR P2P_PROVISION_REQ = 7;
constexpr UCHAR P2P_PROVISION_RSP = 8;

// Packet types of P2pMakeP2pIE.
constexpr UCHAR P2P_PACKET_ASSOC_REQ = 0;
constexpr UCHAR P2P_PACKET_ASSOC_RSP = 1;
constexpr UCHAR P2P_PACKET_DEVICE_INFO = 2;
constexpr UCHAR P2P_PACKET_PLAIN = 3;
constexpr UCHAR P2P_PACKET_PROBE_REQ = 4;
constexpr UCHAR P2P_PACKET_PROBE_RSP = 5;
// Frame roles of P2pMakeP2pIE.
constexpr UCHAR P2P_ROLE_MANAGED_STA = 0;
constexpr UCHAR P2P_ROLE_DEVICE = 1;
constexpr UCHAR P2P_ROLE_GO = 3;

// Bytes an attribute writer clears at its output position; every caller leaves at least that much.
constexpr ULONG P2P_ATTR_CLEAR_LEN = 255;
// Writable bytes P2pMakeP2pIE needs at its output position (the element, the cleared tail of its last
// attribute and the Notice of Absence element).
constexpr ULONG P2P_IE_BUILD_ROOM = 512;
// The largest body of an attribute this driver writes, and of a P2P element.
constexpr ULONG P2P_ATTR_MAX_BODY = 255;
constexpr ULONG P2P_IE_MAX_LEN = 255;
// The output of P2pConcatP2pIE.
constexpr ULONG P2P_CONCAT_BUF_LEN = 2048;
// The channel-list output of P2pParseSubElmt holds this many channel numbers.
constexpr ULONG P2P_MAX_CHANNEL_LIST_LEN = 64;
// The requested-device-type buffer of P2PParseWPSIE holds this many 8-byte types.
constexpr UCHAR P2P_MAX_REQ_DEV_TYPES = 5;

// ---- attributes and the public action header (p2p_attr.cpp) ----
// Writes the attribute SubId with the value at pInBuffer (see the attribute table of the file) at pOutBuffer
// after clearing P2P_ATTR_CLEAR_LEN bytes there; the number of bytes written (0 for IDs it does not build).
ULONG InsertP2PSubelmtTlv(PADAPTER pAd, PPORT pPort, UCHAR SubId, const UCHAR* pInBuffer, PUCHAR pOutBuffer);
// The Group Info attribute of the group owner: one descriptor for each operating Wi-Fi Direct client of port
// 0, as many as fit in MaxLen bytes (header included) and in a one-byte body length; clients that do not fit
// are left out. The number of bytes written (3 and more; 0 when MaxLen is below 3).
ULONG InsertP2PGroupInfoTlv(PADAPTER pAd, PUCHAR pOutBuffer, ULONG MaxLen);
// The channel entries of the adapter's channel list (operating class, count, channels); *pLength their
// byte count.
void P2pBuildChannelList(PADAPTER pAd, PPORT pPort, const UCHAR* pInBuffer, PULONG pLength, PUCHAR pOutBuffer);
// The global operating class of a channel (table selector 4 or 1; both give the same class).
UCHAR P2pChannelToRegClass(UCHAR Channel, UCHAR TableSelector);
// The first 38 bytes of a GO Negotiation Confirmation to pPeer; the P2P element's length byte (offset 33)
// is left for the caller. *pLength 38.
void P2PMakePublicActionHeader(PADAPTER pAd, PPORT pPort, const UCHAR* pPeer, UCHAR Token, PUCHAR pOutBuffer,
                               PULONG pLength);

// ---- elements (p2p_ie.cpp) ----
// The Notice of Absence element of a group owner (24 bytes with a schedule, 11 with opportunistic power
// save only, else nothing); the number of bytes written.
ULONG P2pInsertP2pIeHeader(PADAPTER pAd, PPORT pPort, PUCHAR pOutBuffer);
// The control word of the Wi-Fi Direct control block.
ULONG P2pGetCtrlWord(PADAPTER pAd, PPORT pPort, ULONG BeaconLength);

// ---- parsers (p2p_ie_parse.cpp) ----
// Gathers the WSC elements and joins the P2P elements of a beacon or probe response (the whole frame from
// its header) into pOutBuffer (P2P_CONCAT_BUF_LEN bytes): the WSC elements in frame order, the joined P2P
// element where the frame's first P2P element stands. *pOutLength the bytes written. TRUE when the frame
// carries a P2P element.
BOOLEAN P2pConcatP2pIE(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG FrameLength, PUCHAR pAddr2, PUCHAR pSsid,
                       PUCHAR pSsidLen, PULONG pSpare, PULONG pOutLength, PUCHAR pOutBuffer);
// Brings the clients a group owner lists in its Group Info attribute into the peer table. FALSE only when
// the table was cut back to the group owner's entry after a change of topology.
BOOLEAN P2pParseGroupInfoAttribute(PADAPTER pAd, PPORT pPort, UCHAR GoIndex, const UCHAR* pBuffer, ULONG Length);
// Hands the Notice of Absence attributes of the group owner (MAC-table entry Wcid of port 0) that a client
// follows to the absence schedule; without one, opportunistic power save and the followed schedule stop.
void P2pParseNoASubElmt(PADAPTER pAd, const UCHAR* pBuffer, ULONG Length, UCHAR Wcid);
// Reads the P2P Manageability, Minor Reason, Channel Usage and Country of an access point's elements; every
// output may be absent.
void P2pParseManageabilityIE(PADAPTER pAd, PPORT pPort, const UCHAR* pBuffer, ULONG Length, PUCHAR pChannelUsage,
                             PUCHAR pNumOtherAttributes, PUCHAR pTotalNumOfP2pAttribute, PUCHAR pManageability,
                             PUCHAR pMinorReason);

// The joined element's attributes (p2p_ie_parse.cpp): calls Visit(Id, body, body length) for each attribute
// of the P2P element or joined P2P element at pElement (ElementLength bytes of it readable) that lies within
// the element; FALSE when pElement holds neither form.
using P2P_ATTR_VISITOR = void (*)(PVOID Context, UCHAR Id, const UCHAR* pBody, ULONG BodyLength);
BOOLEAN P2pWalkAttributes(const UCHAR* pElement, ULONG ElementLength, P2P_ATTR_VISITOR Visit, PVOID Context);
