// libFuzzer target: ostrel's receive indication of a received data frame (one frame, a two-frame
// aggregate, an A-MSDU). Input: byte 0 chooses the routine (bits 0-1) and the port's state (bit 2 an
// infrastructure link, bit 3 direct links on); for the aggregate bytes 1-4 are the two payload lengths
// (little-endian); the rest is the frame, held in a block of exactly its length, so that a read or a
// header written past the end is caught. Every indicated frame is copied by the host's indication.
#include "driver/frame/port.h"
#include "driver/ndis5/n5_rx_indicate.h"
#include "fuzz/sanity_fuzz_world.h"
#include "platform/ndis/ndis51_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    kxfuzz::SanityWorld& w = kxfuzz::Prepare(0);
    kxsim::Ndis51HostReset();
    PADAPTER pAd = w.ad.get();
    PPORT pPort = w.port.get();
    pAd->AdapterHandle = pAd;
    pPort->OpStatusFlags = (data[0] & 0x4) != 0 ? fOP_STATUS_INFRA_ON : fOP_STATUS_ADHOC_ON;
    pPort->DLSCapable = (data[0] & 0x8) != 0 ? 1 : 0;
    const USHORT p1 = static_cast<USHORT>(data[1] | (data[2] << 8));
    const USHORT p2 = static_cast<USHORT>(data[3] | (data[4] << 8));
    const kxfuzz::ExactCopy frame(data + 5, size - 5);
    const USHORT length = static_cast<USHORT>(frame.length > 0xFFFF ? 0xFFFF : frame.length);
    switch (data[0] & 0x3) {
        case 0:
            Ndis5CommonReportEthFrameToLLC(pAd, frame.bytes.get(), length);
            break;
        case 1:
            Ndis5CommonReportAggEthFrameToLLC(pAd, pPort, frame.bytes.get(), frame.length, p1, p2);
            break;
        default:
            Ndis5CommonReportAMSDUEthFrameToLLC(pAd, pPort, frame.bytes.get(), length, 0, 0);
            break;
    }
    for (const auto& f : kxsim::Ndis51HostAdapter(pAd).received)
        if (f.size() < 14 || f.size() - 14 > frame.length) __builtin_trap();
    return 0;
}
