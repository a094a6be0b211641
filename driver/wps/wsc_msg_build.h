// The WPS module's own helpers for building messages: an attribute writer bounded by its buffer, the
// big-endian fields of the device-information block, and the cryptographic random bytes of an exchange.
#pragma once

#include "driver/frame/port.h"
#include "driver/wps/wsc_ctrl.h"

// WSC attribute types this side writes or reads.
constexpr USHORT WSC_ID_ASSOC_STATE = 0x1002;
constexpr USHORT WSC_ID_AUTH_TYPE = 0x1003;
constexpr USHORT WSC_ID_AUTH_TYPE_FLAGS = 0x1004;
constexpr USHORT WSC_ID_AUTHENTICATOR = 0x1005;
constexpr USHORT WSC_ID_CONFIG_METHODS = 0x1008;
constexpr USHORT WSC_ID_CONFIG_ERROR = 0x1009;
constexpr USHORT WSC_ID_CONN_TYPE_FLAGS = 0x100D;
constexpr USHORT WSC_ID_CREDENTIAL = 0x100E;
constexpr USHORT WSC_ID_ENCR_TYPE = 0x100F;
constexpr USHORT WSC_ID_ENCR_TYPE_FLAGS = 0x1010;
constexpr USHORT WSC_ID_DEVICE_NAME = 0x1011;
constexpr USHORT WSC_ID_DEVICE_PWD_ID = 0x1012;
constexpr USHORT WSC_ID_E_HASH1 = 0x1014;
constexpr USHORT WSC_ID_E_HASH2 = 0x1015;
constexpr USHORT WSC_ID_E_SNONCE1 = 0x1016;
constexpr USHORT WSC_ID_E_SNONCE2 = 0x1017;
constexpr USHORT WSC_ID_ENCR_SETTINGS = 0x1018;
constexpr USHORT WSC_ID_ENROLLEE_NONCE = 0x101A;
constexpr USHORT WSC_ID_KEY_WRAP_AUTH = 0x101E;
constexpr USHORT WSC_ID_MAC_ADDR = 0x1020;
constexpr USHORT WSC_ID_MANUFACTURER = 0x1021;
constexpr USHORT WSC_ID_MSG_TYPE = 0x1022;
constexpr USHORT WSC_ID_MODEL_NAME = 0x1023;
constexpr USHORT WSC_ID_MODEL_NUMBER = 0x1024;
constexpr USHORT WSC_ID_NW_INDEX = 0x1026;
constexpr USHORT WSC_ID_NW_KEY = 0x1027;
constexpr USHORT WSC_ID_NW_KEY_INDEX = 0x1028;
constexpr USHORT WSC_ID_OS_VERSION = 0x102D;
constexpr USHORT WSC_ID_PUBLIC_KEY = 0x1032;
constexpr USHORT WSC_ID_REGISTRAR_NONCE = 0x1039;
constexpr USHORT WSC_ID_RF_BAND = 0x103C;
constexpr USHORT WSC_ID_R_HASH1 = 0x103D;
constexpr USHORT WSC_ID_R_HASH2 = 0x103E;
constexpr USHORT WSC_ID_R_SNONCE1 = 0x103F;
constexpr USHORT WSC_ID_R_SNONCE2 = 0x1040;
constexpr USHORT WSC_ID_SERIAL_NUM = 0x1042;
constexpr USHORT WSC_ID_SC_STATE = 0x1044;
constexpr USHORT WSC_ID_SSID = 0x1045;
constexpr USHORT WSC_ID_UUID_E = 0x1047;
constexpr USHORT WSC_ID_UUID_R = 0x1048;
constexpr USHORT WSC_ID_VENDOR_EXT = 0x1049;
constexpr USHORT WSC_ID_VERSION = 0x104A;
constexpr USHORT WSC_ID_PRIMARY_DEVICE_TYPE = 0x1054;
constexpr USHORT WSC_ID_TEST_ATTR = 0x10FE;
constexpr ULONG WSC_ATTR_HEADER_LEN = 4;
constexpr ULONG WSC_AUTHENTICATOR_LEN = 8;

// A message being written into a buffer of Capacity bytes. A piece that would not fit is not written and
// marks the message bOverflow (it is then never sent).
struct WSC_MSG_WRITER {
    PUCHAR pBuf;
    ULONG Capacity;
    ULONG Length;
    BOOLEAN bOverflow;
};
void WscWriterInit(WSC_MSG_WRITER* pW, PUCHAR pBuf, ULONG Capacity);
void WscPutAttr(WSC_MSG_WRITER* pW, USHORT Type, const void* pValue, ULONG Length);
void WscPutAttr8(WSC_MSG_WRITER* pW, USHORT Type, UCHAR Value);
void WscPutAttr16(WSC_MSG_WRITER* pW, USHORT Type, USHORT Value);  // Value in host order, written big-endian
// A string field of Size bytes: its characters up to the first NUL (all Size when there is none), and
// the NUL itself when bWithNul and it lies within the field.
void WscPutString(WSC_MSG_WRITER* pW, USHORT Type, const UCHAR* pField, ULONG Size, BOOLEAN bWithNul);
// The Version2 vendor extension (and the test attribute when the test-bed word asks for it) when Version2
// is 0x20 or more.
void WscPutVersion2Ext(PADAPTER pAd, WSC_MSG_WRITER* pW, UCHAR Version2);

// A 16-bit field of WSC_DEV_INFO, kept in wire order.
void WscStoreBe16(USHORT* pField, USHORT Value);
USHORT WscLoadBe16(const USHORT* pField);

// Count bytes from the kernel's cryptographic generator; FALSE (and the bytes cleared) when it fails.
BOOLEAN WscRandomBytes(PUCHAR pOut, ULONG Count);

// The own device-information block of the port's role (EnrolleeInfo for an enrollee).
WSC_DEV_INFO* WscOwnInfo(PPORT pPort);
// LastTxMsg takes the message so far; the Authenticator over LastRxMsg and LastTxMsg is appended to the
// message and to LastTxMsg.
void WscAppendAuthenticator(PPORT pPort, WSC_MSG_WRITER* pW);

// The message in the writer leaves: sent (enrollee, registrar) or handed to the utility (external
// registrar), unless it outgrew its buffer. TRUE when it left.
BOOLEAN WscFinishMessage(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, WSC_MSG_WRITER* pW);
// The Encrypted Settings attribute of PlainLength bytes of settings at pPlain (whose buffer has room for the
// 12-byte Key Wrap Authenticator after them), encrypted into pScratch (IV first). FALSE when the cipher
// produced nothing (no work buffer): the message must then not be sent.
BOOLEAN WscPutEncryptedSettings(PADAPTER pAd, PPORT pPort, WSC_MSG_WRITER* pW, PUCHAR pPlain, ULONG PlainLength,
                                ULONG PlainCapacity, PUCHAR pScratch, ULONG ScratchCapacity);

// HMAC-SHA-256 under AuthKey over a secret nonce, a PSK, PKE and PKR (a hash commitment, 32 bytes).
void WscHashCommitment(const REG_DATA& r, const UCHAR* pNonce, const UCHAR* pPsk, PUCHAR pOut);
