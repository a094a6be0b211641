// The transmit path's frame classifiers as the hard transmit reaches them.
#pragma once

#include "driver/datapath/tx_unit.h"

// Classifies the unit's frame: *pEtherType gets its EtherType (0 when it has none), *pbGroupKey whether it
// is an EAPOL-Key frame of the group handshake, *pbIcmpv6 whether it carries ICMPv6. TRUE for a DHCP request
// or an ARP frame.
BOOLEAN XmitCheckDHCPFrame(PADAPTER pAd, PXCU pXcu, PUSHORT pEtherType, BOOLEAN* pbGroupKey, BOOLEAN* pbIcmpv6);
