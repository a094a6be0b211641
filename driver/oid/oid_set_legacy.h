// The general (OID_GEN_*), 802.3 multicast and legacy 802.11 (OID_802_11_*) set requests that both builds
// carry: ostrel's whole station set interface, and pennoc's second range of the OID table together with the
// private codes of the third (the standard code with ZEV_OID_SET_BIT set), which reach the same handlers.
// Most of them choose their branch by the adapter's OpMode (OPMODE_STA, OPMODE_AP for the driver's own
// access point) and take the legacy NDIS 802.11 values as they come. Each takes the adapter and the request
// and returns the request's status; they run in the caller's context and take no lock.
#pragma once

#include "driver/frame/adapter.h"
#include "platform/ndis/ndis_oid.h"

constexpr NDIS_STATUS NDIS_STATUS_MULTICAST_FULL = static_cast<NDIS_STATUS>(0xC0010009);

// The packet-filter bits an access point refuses.
constexpr ULONG N5_AP_PACKET_FILTER_REFUSED = 0xFC00FFD0;
// The legacy NDIS 802.11 values the handlers take (NDIS_802_11_*).
constexpr ULONG NDIS_802_11_POWER_MODE_CAM = 0;       // constantly awake
constexpr ULONG NDIS_802_11_POWER_MODE_MAX_PSP = 1;   // maximum power saving
constexpr ULONG NDIS_802_11_POWER_MODE_FAST_PSP = 2;  // fast power saving
constexpr ULONG NDIS_802_11_ENCRYPTION_WEP = 0;       // encryption status: WEP enabled
constexpr ULONG NDIS_802_11_ENCRYPTION_TKIP = 4;      // TKIP enabled
constexpr ULONG NDIS_802_11_ENCRYPTION_AES = 6;       // AES enabled
constexpr ULONG NDIS_802_11_ENCRYPTION_DISABLED = 1;  // no encryption
constexpr ULONG NDIS_802_11_ENCRYPTION_WEP_KEY_ABSENT = 2;
constexpr ULONG NDIS_802_11_ENCRYPTION_NOT_SUPPORTED = 3;
constexpr ULONG NDIS_802_11_ENCRYPTION_TKIP_KEY_ABSENT = 5;
constexpr ULONG NDIS_802_11_ENCRYPTION_AES_KEY_ABSENT = 7;
constexpr ULONG NDIS_802_11_AUTH_MODE_OPEN = 0;
constexpr ULONG NDIS_802_11_AUTH_MODE_SHARED = 1;
constexpr ULONG NDIS_802_11_AUTH_MODE_AUTO_SWITCH = 2;
constexpr ULONG NDIS_802_11_AUTH_MODE_WPA = 3;  // 3 WPA .. 7 WPA2-PSK, as the native values
constexpr ULONG NDIS_802_11_AUTH_MODE_WPA_PSK = 4;
constexpr ULONG NDIS_802_11_AUTH_MODE_WPA_NONE = 5;
constexpr ULONG NDIS_802_11_AUTH_MODE_WPA2 = 6;
constexpr ULONG NDIS_802_11_AUTH_MODE_WPA2_PSK = 7;
// The legacy scan request's message to the connection-control machine (both codes).
constexpr ULONG N5_BSSID_LIST_SCAN_MSG = 0x0D01011A;

// ---- General and 802.3 requests (oid_set_legacy.cpp) ------------------------------------------------------
// Accepted and ignored.
NDIS_STATUS N5SetOidGenPhysicalMedium(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5SetOidGenMaximumLookahead(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The port's PortCfg.PacketFilter: exactly 4 bytes on a station port; at least 4 and none of the refused bits
// on an access-point or untyped port.
NDIS_STATUS N5SetOidGenCurrentPacketFilter(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// pNicCfg->CurrentLookahead (station port types only).
NDIS_STATUS N5SetOidGenCurrentLookahead(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The port's multicast address list (at most MAX_NUM_OF_MULTICAST addresses; station port types only).
NDIS_STATUS N5SetOid8023MulticastList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);

// ---- Legacy 802.11 requests (oid_set_legacy.cpp) ----------------------------------------------------------
// PortCfg.Bssid (station); no connection is started.
NDIS_STATUS N5SetOid80211BSSID(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The desired SSID (station) or the access point's SSID (private code), then the port's connect-request work
// item, which connects the station or (re)starts the access point. Succeeds before the connection is made.
NDIS_STATUS N5SetOid80211SSID(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The desired BSS type through MlmeInfoSetDesiredBssType (the legacy value passed unchanged).
NDIS_STATUS N5SetOid80211InfrastructureMode(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// DisconnectRequest on the station port.
NDIS_STATUS N5SetOid80211Disassociate(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The station's power mode, its DTIM reception and the listen interval of the next association.
NDIS_STATUS N5Set80211PowerMode(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// CommonCfg.FragmentThreshold (0 means 2346; 256 to 2346).
NDIS_STATUS N5SetOid80211FragmentationThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// A scan on the port's connection-control machine, unless one of the skip rules takes the request first.
NDIS_STATUS N5SetOid80211BssidListScan(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The encryption status, the cipher code, the TKIP-on-HT PHY mode and the access point's security elements.
// A station keeps the native cipher (N5NativeCipherOfEncryption); the access point keeps the value as it
// comes.
NDIS_STATUS N5SetOid80211WepStatus(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// PortCfg.AuthMode; a station keeps the native algorithm (N5NativeAuthOfMode) and is always left not secured.
NDIS_STATUS N5SetOid80211AuthenticationMode(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The station's core reads one representation, the native DOT11_CIPHER_ALGO_* and DOT11_AUTH_ALGO_* values;
// the legacy requests translate at the boundary. Encryption status: WEP enabled and key absent -> WEP,
// disabled and not supported -> none, TKIP (enabled or key absent) -> TKIP, AES -> CCMP. Authentication
// mode: open -> open, shared -> shared key, auto switch -> open, WPA .. WPA2-PSK as they are (the same
// numbers). The reverse ones answer the queries; a WEP cipher answers "key absent" when bKeyPresent is FALSE.
ULONG N5NativeCipherOfEncryption(ULONG Status);
ULONG N5EncryptionOfNativeCipher(ULONG Cipher, BOOLEAN bKeyPresent);
ULONG N5NativeAuthOfMode(ULONG Mode);
ULONG N5ModeOfNativeAuth(ULONG Auth);
// Privacy filter, reload defaults and transmit power level by their standard codes; any other code reaching
// it (the PMKID request, the three private codes) succeeds without effect.
NDIS_STATUS N5SetOidGeneralOid(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);

// ---- Legacy key requests (oid_set_legacy_key.cpp) ---------------------------------------------------------
// OID_802_11_ADD_KEY: an NDIS_802_11_KEY record. Station (alone or beside Wi-Fi Direct): WEP default keys
// and the WPA/WPA2 pairwise, group and integrity (index 4 and 5) keys into SharedKey, the peer access point's
// entry and the chip's WTBL; success only once the chip holds the key. At DISPATCH_LEVEL a key to install is
// queued as KX_CMD_ADD_STA_LEGACY_KEY and the request answers NDIS_STATUS_PENDING; the command thread
// completes it with the outcome. Access point: WEP keys into SharedKey only, or the WPA master key. Any other
// OpMode keeps no key: NDIS_STATUS_NOT_SUPPORTED.
NDIS_STATUS N5Oid80211AddKey(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// OID_802_11_ADD_WEP: an NDIS_802_11_WEP record (Length, KeyIndex, KeyLength, key) of a WEP network, installed
// as the add-key request installs a WEP default key (pending at DISPATCH_LEVEL likewise); a record that is
// not a WEP key of index 0 to 3 is refused with NDIS_STATUS_INVALID_DATA.
NDIS_STATUS N5SetAddWep(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The command thread's KX_CMD_ADD_STA_LEGACY_KEY: the port number, then the add-key record. The outcome of
// the installation (the request that queued it is completed with it).
NDIS_STATUS N5InstallQueuedLegacyKey(PADAPTER pAd, const UCHAR* pPayload, ULONG Len);
