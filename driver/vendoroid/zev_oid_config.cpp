// The utility's configuration set: beacon period, ATIM window and channel in one NDIS_802_11_CONFIGURATION
// record, stored for the next network start or join (nothing is switched here). PASSIVE_LEVEL.
#include "driver/frame/nic_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/oid/oid_query_general.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/kernel/ke.h"
#include "platform/ndis/dot11_records.h"
#include "platform/trace/trace.h"

namespace {

// The channel of a centre frequency in kHz: channels 1 to 14 and the listed 5 GHz channels; any other
// frequency (0 included) is channel 1.
UCHAR FrequencyToChannel(ULONG kHz) {
    for (UCHAR ch = 1; ch <= 14; ch++) {
        if (N5ChannelToDsConfig(ch) == kHz) return ch;
    }
    static constexpr UCHAR k5GHz[] = {34,  36,  38,  40,  42,  44,  46,  48,  52,  56,  60,  64,  100, 104, 108, 112,
                                      116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161, 165, 167, 169, 171, 173};
    for (const UCHAR ch : k5GHz) {
        if (5000000u + 5000u * ch == kHz) return ch;
    }
    return 1;
}

// The own SoftAP's automatic channel: a pick from the channel list by the system time, never the current
// channel unless the rule of 1, 6 and 11 picks it.
UCHAR AutoChannel(PADAPTER pAd, PPORT pPort0) {
    const HW_CFG& hw = pAd->HwCfg;
    const ULONG num = hw.ChannelListNum;
    if (num == 0) return 1;
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    const ULONG64 t = static_cast<ULONG64>(now.QuadPart);
    ULONG i = 0;  // the count of 2.4 GHz entries
    while (i < num && hw.ChannelList[i].Channel <= 14) i++;
    if (hw.PreferABand == 2 && i < num) {
        ULONG idx = i + static_cast<ULONG>(t % (num - i));
        if (hw.ChannelList[idx].Channel == pPort0->Channel) idx = idx + 1 < num ? idx + 1 : i;
        return hw.ChannelList[idx].Channel;
    }
    // No 5 GHz candidate (or no preference for the band): choose among the 2.4 GHz entries.
    if (i == 0) i = 1;
    if (hw.ChannelList[0].Channel == 1 && hw.ChannelList[i - 1].Channel >= 11) {
        return static_cast<UCHAR>((t % 3) * 5 + 1);
    }
    ULONG idx = static_cast<ULONG>(t) % i;
    if (hw.ChannelList[idx].Channel == pPort0->Channel) idx = idx + 1 < i ? idx + 1 : 0;
    return hw.ChannelList[idx].Channel;
}

}  // namespace

NDIS_STATUS ZevOidSetConfiguration(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        const bool softAp = pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP;
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_CONFIGURATION_LEN, TRUE, softAp ? TRUE : FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        NDIS_802_11_CONFIGURATION config{};
        PlatformMoveMemory(&config, r->InformationBuffer, sizeof(config));
        const ULONG beaconPeriod = config.BeaconPeriod;
        const ULONG atim = config.ATIMWindow;    // the low 16 bits are kept
        const ULONG dsConfig = config.DSConfig;  // FHConfig is not used
        if (softAp) {
            PPORT pPort0 = pAd->PortList[0];
            if (beaconPeriod == 0 || beaconPeriod > 65535) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_VENDOR,
                         "[%s %d] Set::ZEV_OID_N6_SET_CONFIGURATION Beacon Period invalid\n", __func__, __LINE__);
                return NDIS_STATUS_INVALID_DATA;
            }
            pPort0->CommonCfg.BeaconPeriod = static_cast<USHORT>(beaconPeriod);
            if (dsConfig != 0) {
                pPort0->Channel = FrequencyToChannel(dsConfig);
            } else {
                pPort0->Channel = AutoChannel(pAd, pPort0);
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR, "Soft AP Mode, Channel = %d(Auto)\n",
                         pPort0->Channel);
            }
            pPort0->CentralChannel = pPort0->Channel;
            return NDIS_STATUS_SUCCESS;
        }
        if (pPort->CntlMachine.CurrState != CNTL_IDLE) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_VENDOR, "!!! MLME busy, reset MLME state machine !!!\n");
            MlmeRestartStateMachine(pAd, pPort);
        }
        if (beaconPeriod >= 20 && beaconPeriod <= 400)
            pPort->CommonCfg.BeaconPeriod = static_cast<USHORT>(beaconPeriod);
        // The window the next ad hoc start puts in its IBSS Parameter Set; the network in use keeps its own
        // until then (the query answers that one).
        pPort->AtimWindow = static_cast<USHORT>(atim);
        UCHAR channel = FrequencyToChannel(dsConfig);
        if (!MlmeSyncIsValidChannel(pAd, channel)) channel = MlmeSyncFirstChannel(pAd);
        pPort->Channel = channel;
        pPort->ScaningChannel = channel;
        pAd->pNicCfg->bSecurityChanged = 1;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR,
                 "Set::ZEV_OID_N6_SET_CONFIGURATION (BeacnPeriod=%d,AtimW=%d,Ch=%d)\n", static_cast<int>(beaconPeriod),
                 static_cast<int>(atim), channel);
        return NDIS_STATUS_SUCCESS;
    });
}
