// Software control: port 0 and the 802.11 core's start-up state (user defaults, SoftAP, the BSS
// repository, the MAC-table pool, the driver threads), the adapter's fixed lock and event set, and the
// per-port reset that a station reset request runs.
#pragma once

#include "driver/frame/adapter.h"

// Creates and configures port 0 (three allocation tries, 2 s apart). The status of the last try on failure.
NDIS_STATUS NdisCommonPortInitandCfg(PADAPTER pAd);
// The adapter's own 802.11w capability bits (RSNCapability bits 7 and 6) from the MFPC and MFPR settings;
// the other bits are kept. Port 0's set-up runs it before the registry is read, and the registry read again.
void NdisCommonDeriveRsnCapability(PADAPTER pAd);
// The software-control step of initialisation; marks bSwCtrlInitDone. Port 0 failing or the threads failing
// fail the step (the caller unwinds); a BSS repository that cannot be allocated does not.
NDIS_STATUS NdisCommonInitializeSWCtrl(PADAPTER pAd, INIT_DONE_FLAGS* pProgress);
// The adapter's fixed set of events and spin locks, created once; released by NdisCommonDeallocateAllSpinLock.
void NdisCommonInitSpinLocksAndEvents(PADAPTER pAd);
void NdisCommonDeallocateAllSpinLock(PADAPTER pAd);
// Resets one port's link and connection state (PASSIVE_LEVEL only).
NDIS_STATUS NdisCommonInfoResetHandler(PPORT pPort);

constexpr ULONG PORT_ALLOC_TRIES = 3;
constexpr ULONG PORT_ALLOC_RETRY_STALL_US = 2000000;
constexpr USHORT DISASSOC_REASON_LEAVING = 8;
constexpr ULONG DISASSOC_REASON_RESET = 9;
constexpr ULONG DISASSOC_REASON_ADHOC_RESET = 7;
// Indication tags of the station reset's call sites.
constexpr ULONG kTagResetDisassoc = 130;
constexpr ULONG kTagResetAdhocDisassoc = 131;
constexpr ULONG kTagResetRoamCompletion = 132;
constexpr ULONG MPOLICY_KEEP_MULTICAST_LIST = 2;  // the multicast list survives a reset
constexpr ULONG QOS_PARAMS_AFTER_RESET = 0xFF;

// Empties the two U-APSD queue sets and puts the 128 ad hoc peer records on their free list.
void NdisInitPeerPools(PADAPTER pAd);
// The adapter block: locks and events, transmit and receive resources, the build's frame holders (receive
// indication pools and records, internal send records), the transmit units, the U-APSD queue sets and the
// ad hoc peer records. Marks bSpinLocksAllocated, bTransmitInitDone and bRecvInitDone as each is done; the
// first failure returns its status (STATUS_INSUFFICIENT_RESOURCES for an allocation).
NDIS_STATUS NdisInitAdapterBlock(PADAPTER pAd, INIT_DONE_FLAGS* pProgress);
