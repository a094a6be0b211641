// libFuzzer target: the P2P peers' parsers of what arrives on the air. Input: an element block (as after
// the fixed fields of a beacon or probe response), copied to a buffer of exactly its length. The P2P
// elements are joined and their attributes read (Channel List, Notice of Absence, Device Info, Group Info,
// Group ID), the WSC elements joined and their attributes read, and the same bytes are taken as a P2P public
// action body. Whatever a parser accepts must build back to the very bytes it was read from.
#include <cstdint>
#include <cstring>
#include <memory>

#include "sim/peers/p2p_ie.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void CheckAttribute(const kxpeer::P2pAttribute& a) {
    using namespace kxpeer;
    switch (a.id) {
        case kP2pChannelList:
            if (auto c = ParseChannelList(a.body)) Check(ChannelListBody(*c) == a.body);
            break;
        case kP2pNoticeOfAbsence:
            if (auto n = ParseNoa(a.body)) Check(NoaBody(*n) == a.body);
            break;
        case kP2pDeviceInfo:
            if (auto d = ParseDeviceInfo(a.body)) Check(DeviceInfoBody(*d) == a.body);
            break;
        case kP2pGroupInfo:
            if (auto g = ParseGroupInfo(a.body)) Check(GroupInfoBody(*g) == a.body);
            break;
        case kP2pGroupId:
            if (auto g = ParseGroupId(a.body)) Check(GroupIdBody(g->first, g->second) == a.body);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(copy.get(), data, size);
    const uint8_t* p = copy.get();

    if (const auto e = kxpeer::ParseElements(p, size)) {
        if (const auto joined = kxpeer::JoinVendorIes(*e, kxpeer::kOuiP2p)) {
            const auto attrs = kxpeer::ParseP2pIes(*e);
            if (attrs) {
                Check(attrs->Serialize() == *joined);
                for (const auto& a : attrs->list) CheckAttribute(a);
                // Split again, the attributes come back whole.
                const kxpeer::Bytes ies = kxpeer::BuildP2pIes(*attrs);
                const auto again = kxpeer::ParseElements(ies.data(), ies.size());
                Check(again && kxpeer::ParseP2pIes(*again) && kxpeer::ParseP2pIes(*again)->Serialize() == *joined);
            }
        }
        if (const auto wsc = kxpeer::JoinVendorIes(*e, kxpeer::kOuiWps)) {
            if (const auto attrs = kxpeer::ParseWscAttributes(*wsc)) {
                size_t total = 0;
                for (const auto& [type, value] : *attrs) total += 4 + value.size();
                Check(total == wsc->size());
            }
        }
    }
    if (const auto a = kxpeer::ParseP2pPublicAction(p, size)) {
        Check(size >= 8 && a->subtype == p[6] && a->token == p[7]);
        for (const auto& attr : a->p2p.list) CheckAttribute(attr);
    }
    return 0;
}
