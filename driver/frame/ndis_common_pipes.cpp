// The pipe-count wrapper, in a file of its own so that the registry read links with only this piece of the
// bus layer.
#include "driver/frame/ndis_common.h"
#include "driver/usb/usb_common.h"

UCHAR NdisCommonGetNumberOfPipes(PADAPTER pAd) { return NdisCommonUsbGetNumberOfPipes(pAd); }
