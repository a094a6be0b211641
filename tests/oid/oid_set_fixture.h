// What the tests of the native Wi-Fi set handlers share: an adapter the host initialised, the operating
// system's side issuing requests through the miniport's OID handler, records built byte by byte as the
// native Wi-Fi stack lays them out, and a request served directly at DISPATCH_LEVEL with the internal
// commands it queued read back from the command thread's list before the thread runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/oid/oid.h"
#include "driver/usb/hif_cfg.h"
#include "host/native_wifi_os.h"
#include "platform/kernel/ke.h"
#include "platform/ndis/ndis_oid_host.h"
#include "tests/oid/oid_bytes.h"
#include "tests/support/host_fixture.h"

namespace kxtest {

using kxhost::Bytes;

constexpr NDIS_STATUS kAutoConfigEnabled = static_cast<NDIS_STATUS>(0xC0232000);
constexpr NDIS_STATUS kPowerStateInvalid = static_cast<NDIS_STATUS>(0xC0232002);

// An NDIS object header: type, revision, size.
inline Bytes ObjectHeader(uint16_t size, uint8_t type = 0x80, uint8_t revision = 1) {
    Bytes b = {type, revision};
    PutLe16(b, 2, size);
    return b;
}
// A native 802.11 list record: object header of headerSize, number of entries, total number, then the
// entries' bytes.
inline Bytes ListRecord(uint16_t headerSize, uint32_t entries, const Bytes& body) {
    Bytes b = ObjectHeader(headerSize);
    PutLe32(b, 4, entries);
    PutLe32(b, 8, entries);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
inline Bytes U32List(const std::vector<uint32_t>& values) {
    Bytes body;
    for (uint32_t v : values) PutLe32(body, body.size(), v);
    return ListRecord(static_cast<uint16_t>(12 + 4 * (values.empty() ? 1 : values.size())),
                      static_cast<uint32_t>(values.size()), body);
}

// One internal command as the command thread will take it.
struct QueuedCmd {
    ULONG id;
    ULONG port;
    Bytes payload;
};

class OidSetFixture : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        host_.Run(kxsim::Sec(1));
        os_.reset();
        HostFixture::TearDown();
    }
    kxhost::OidResult Set(NDIS_OID oid, const Bytes& data) { return os_->Set(oid, data); }

    // The request served by the OID dispatch at DISPATCH_LEVEL; the commands it queued are in Queued().
    struct DirectResult {
        NDIS_STATUS status;
        UINT bytesRead;
        UINT bytesNeeded;
    };
    DirectResult SetAtDispatch(NDIS_OID oid, Bytes data) {
        NDIS_OID_REQUEST req{};
        req.RequestType = NdisRequestSetInformation;
        req.PortNumber = 0;
        req.DATA.SET_INFORMATION.Oid = oid;
        req.DATA.SET_INFORMATION.InformationBuffer = data.empty() ? nullptr : data.data();
        req.DATA.SET_INFORMATION.InformationBufferLength = static_cast<UINT>(data.size());
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NDIS_STATUS status = ProcessOIDRequest(pAd, &req);
        KeLowerIrql(old);
        return {status, req.DATA.SET_INFORMATION.BytesRead, req.DATA.SET_INFORMATION.BytesNeeded};
    }
    // A set request that pends at DISPATCH_LEVEL (through the entry's two halves, as the operating system's
    // request would), then the command thread told to stop before it ran what the request queued. The status
    // the request was completed with, or NDIS_STATUS_PENDING when it never was; `dispatched` the entry's answer.
    NDIS_STATUS PendThenStopCommandThread(NDIS_OID oid, Bytes data, NDIS_STATUS* dispatched) {
        NDIS_OID_REQUEST req{};
        req.RequestType = NdisRequestSetInformation;
        req.DATA.SET_INFORMATION.Oid = oid;
        req.DATA.SET_INFORMATION.InformationBuffer = data.data();
        req.DATA.SET_INFORMATION.InformationBufferLength = static_cast<UINT>(data.size());
        N6OidDispatchBegin(pAd, &req);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NDIS_STATUS status = ProcessOIDRequest(pAd, &req);
        KeLowerIrql(old);
        *dispatched = N6OidDispatchEnd(pAd, &req, status);
        pAd->TerminateThreads = 1;
        host_.Run(kxsim::Ms(100));
        NDIS_STATUS completed = NDIS_STATUS_PENDING;
        if (!kxsim::NdisHostTakeOidCompletion(&req, &completed)) completed = NDIS_STATUS_PENDING;
        // Not left behind for the halt to complete.
        if (pAd->pNicCfg->PendingOidRequest == &req) pAd->pNicCfg->PendingOidRequest = nullptr;
        return completed;
    }
    // Takes every free command record (commands that the thread has not run yet, raised so that it does not
    // run them): nothing more can be queued. False when the pool seemed endless.
    bool TakeEveryCommandRecord() {
        const ULONG portNumber = 0;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        size_t queued = 0;
        while (queued < 1000 && KXEnqueueInternalCmd(pAd, pPort, KX_CMD_STA_UPDTAE_DEFAULT_ID, &portNumber,
                                                     sizeof(portNumber)) == NDIS_STATUS_SUCCESS)
            ++queued;
        KeLowerIrql(old);
        return queued < 1000;
    }
    // The commands on the command thread's list, oldest first (the thread has not run since they came).
    std::vector<QueuedCmd> Queued() const {
        std::vector<QueuedCmd> v;
        for (const INTERNAL_CMD* c = pAd->pHifCfg->CmdQ.Head; c != nullptr; c = c->Next)
            v.push_back({c->CmdId, c->PortNum, Bytes(c->pBuffer, c->pBuffer + c->BufferLen)});
        return v;
    }
    std::vector<QueuedCmd> QueuedWithId(ULONG id) const {
        std::vector<QueuedCmd> v;
        for (const QueuedCmd& c : Queued())
            if (c.id == id) v.push_back(c);
        return v;
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
};

}  // namespace kxtest
