// The native Wi-Fi set handlers of the OID table's first range that configure a port before and during a
// connection (pennoc): connection and radio settings (oid_set_connection.cpp), security settings
// (oid_set_security.cpp) and the further station settings (oid_set_station.cpp). Each takes the adapter and
// the operating system's request and returns the request's status; on success BytesRead is the whole
// InformationBufferLength. They run in the caller's context at PASSIVE or DISPATCH_LEVEL and take no lock;
// work that must touch the chip runs in place below DISPATCH_LEVEL and is queued as an internal command at
// DISPATCH_LEVEL.
#pragma once

#include "driver/frame/adapter.h"
#include "platform/ndis/ndis_oid.h"

// Statuses these handlers answer beside the common ones.
constexpr NDIS_STATUS NDIS_STATUS_DOT11_AUTO_CONFIG_ENABLED = static_cast<NDIS_STATUS>(0xC0232000);

// NIC_CFG::AutoConfigEnabled and PORT::ApAutoConfigEnabled flags.
constexpr ULONG DOT11_PHY_AUTO_CONFIG_ENABLED_FLAG = 0x1;
constexpr ULONG DOT11_MAC_AUTO_CONFIG_ENABLED_FLAG = 0x2;
// Native 802.11 operation modes (PortCfg.Dot11CurrentOpMode).
constexpr ULONG DOT11_OPERATION_MODE_EXTENSIBLE_AP = 8;
// The excluded-address list of the adapter and the multicast cipher list of a port.
constexpr ULONG MAX_EXCLUDED_MAC_ADDRESSES = 4;
constexpr ULONG MAX_PMKID_ENTRIES = 3;
// Pool tag of the blocks the settings keep (privacy exemption list, IBSS elements).
constexpr ULONG OID_SET_POOL_TAG = KxTag("26KX");

// ---- Connection and radio settings (oid_set_connection.cpp) ------------------------------------------
NDIS_STATUS N6SetOidDot11NicPowerState(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11ConnectRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11AutoConfigEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11CurrentOperationMode(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11DesiredSsidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11CurrentChannel(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11SafeModeEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11CurrentPhyId(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidPnpSetPower(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11AtimWindow(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11OperationalRateSet(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11FragmentationThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11MultiDomainCapabilityEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11CurrentFrequency(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);

// ---- Security settings (oid_set_security.cpp) -----------------------------------------------------------
NDIS_STATUS N6SetOidDot11EnabledAuthenticationAlgorithm(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11EnabledUnicastCipherAlgorithm(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11EnabledMulticastCipherAlgorithm(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11CipherDefaultKeyId(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11CipherDefaultKey(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11CipherKeyMappingKey(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11PmkidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11PrivacyExemptionList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11ExcludeUnencrypted(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The CIPHER_* code of a native 802.11 cipher algorithm (CCMP 4, TKIP 3, WEP40 1, WEP104 2, else 0).
UCHAR N6CipherAlgToCipherCode(ULONG CipherAlgorithm);

// ---- Station settings (oid_set_station.cpp) ---------------------------------------------------------------
NDIS_STATUS N6SetOidDot11PowerMgmtRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11ExcludedMacAddressList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11DesiredBssidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11DesiredBssType(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11Statistics(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11MediaStreamingEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11UnreachableDetectionThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11IbssParams(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11UnicastUseGroupEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11HiddenNetworkEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11QosParams(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11PortStateNotification(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11MulticastList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidGenLinkParameters(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6SetOidDot11RtsThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
