// Big-number arithmetic and the Diffie-Hellman exchange: results against an independent oracle
// (Python's integers, precomputed below), the edge cases of the digit routines, and the refusal of peer
// public values that would let the peer choose the secret.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/security/crypto/big_integer.h"
#include "driver/security/crypto/big_integer_mont.h"
#include "driver/security/crypto/dh.h"
#include "tests/security/crypto/crypto_test_util.h"

using kxtest::FromHex;
using kxtest::ToHex;

namespace test_big_integer_dh {

// Checks the big-number digit routines, and the Diffie-Hellman functions that use the same prime
// and arithmetic, against tables, against answers known from algebra and against each other. A
// Number holds 32-bit digits with the least significant first, while the hex tables and the
// Diffie-Hellman values are bytes with the most significant first; Decode and Encode cross between
// the two. Tests that compare both product paths switch them through
// BigIntegerMontgomeryAllowHardware, a setting that outlives the call, and turn it back to TRUE at
// the end. Many outputs are filled with a marker beforehand, so that a digit left unwritten shows
// up.
struct ModExpCase {
    INT digits;          // of b, d and the result
    // Independent of digits: the second case raises a 2-digit base to a 48-digit exponent, and
    // others use an exponent shorter than the modulus.
    INT exponentDigits;  // of c
    const char* b;
    const char* c;
    const char* d;  // odd moduli take the Montgomery path, even ones the division path
    const char* result;
};

// One division c / d. The two operands may differ in width, and either may be the longer one.
struct DivCase {
    INT cDigits;
    INT dDigits;
    const char* c;
    const char* d;
    // Written with cDigits digits, the width of the dividend, so most entries have leading zeros.
    const char* quotient;
    // Written with dDigits digits, the width of the divisor.
    const char* remainder;
};

// Generated with Python's built-in integers (pow, //, %) as the independent oracle.
const ModExpCase kModExpCases[] = {
    {1, 1, "f2a74de4", "e513270e", "d2e6b439", "a36634fd"},
    {2, 48, "d23f0824128b2f33",
     "ae44158bae97ba94d0eda82f8f6d05584ef8aa38922766581e27a1c08a6a63ec24ede6a46b4cb2424a23d5962217bead"
     "dbc496cb8e81973e0becd7b03898d190f9ebdacc0cb1e29c658cda1495e60af593bd04cf0fd630f1f29d0da9953f48f1"
     "a09f76b5a170b33839263059f28c105d1fb17c2390c192cfd3ac94af0f21ddb66cad4a268d116ece1738f7d93d9c1724"
     "11e20b8f6b0d549b6f03675a1600a35a099950d836f675cc81e74ef5e8e25d940ed904759531985d5d9dc9f81818e811",
     "8c5c7fd0a6a3a450", "599a1f95946732a3"},
    {17, 5,
     "930d6eaf14f4733f3e7d1bfbc7a2ea20b2f14c942e05319acb5c74273f98e2774cbd87ad5c90a9587403e430ec66a787"
     "95e761d17731af10506bf2efc6f877186d76b07e",
     "babced2057ee05cde00902c77ebff20686734721",
     "881ed162ae2eb1547f15052434b9b5df9e7769b10f4205b4907a70c31012f037b64ce4228c38fb2918f135d25f557203"
     "301850c5a38fd547923a736994e3bf911a61dbe3",
     "516cfa8ec40df8c1e6baf55e9f15229433bc97740a38d154ec9eeb3bc4d705579c3c8a231dad19297e3b13bee6d1d8fe"
     "29298d2addeea05dfefd555be9f4679660c69b21"},
    {17, 1,
     "74c9df6acc011cdd9474031b7f26144b98289fcd59a54a7bb1fee08f571242425051c1ccd17f9acae01f5057ca02135e"
     "92b1d3f28ede0d7ac3baea9e13deef86ab1031d0",
     "d70820fe",
     "f646e1f40a097c976bf46c697d2caf82eeeacbe226e875555790f82ec1d3fcff2a3af4d46b0a18e8830e07bc1e398f10"
     "12bd4acefaecbd389be4bcfc49b64a0872e6cc3a",
     "ced88c1e9bd55c9d9800a20f9fee3719f0a94f96768b3cc5b394650c7b92329f0444b06b97a31e6d1306fb52fc65e7dc"
     "6fbde25071506a4340cf3afa965d0a5d70b002ae"},
    {48, 48,
     "ad1b72dba7abe1c29e1a8ef4f341e07a83f73f16dbf4a8b2b0c4312d20203626f3fe39c0519088f590fbbd119c1caaf7"
     "5e8766ed88daf4016b4013ef254b0c4e010c4759482c9cbc43435cc52eae05cf96d0cc5fd4c28c2e7c26847f0316909e"
     "3bbbe9eaa8948c893b61867626bb7dbd2d1c9af0153e7c2a26a2c0bd3b1287fff52ddf5d616499c9e25a7605aec6f024"
     "5bd86d40fc891b4a6a50df4db4d66a3a47469a4d8cdb305fdd2e16096e36aab0d1bc52d9230d977ee22571594720771f",
     "f4998d7c4093f6dea268aa872607679d6050914a9d33a01c353c631cdfd43f371200339d068739fa9d1de2a05d158a2f"
     "f2ee4e4519f9919c895fd7b326b94c7f9118bb16000f49c81a358ca00d75985d99c94309570dc1951c2442f9298cb3a5"
     "70ccec313571810afc132d0d113db17d30cbc97d0fef792866836886a260cd0b7b45145c1a81682c64e50cad66237a04"
     "65e7e4236472f1a38f2c6ec8cc4169a3ae3a2b7fdfe01893f3aed0b6c7ac1491def88334e647cb8f74e69a5d0dd27a65",
     "8ca8181166d2287672fdf2022a96fb1a14a0f9e77f1b103cdf1582b0eab477d26415479c65dc9f503f63af83bd0561e6"
     "211c70cf49952399c4aaeac137dc76fb0f17a3007e62aa0a1df9fd789c6539382b0537e65affb2297631a992f0ce5835"
     "05c6af0758d5563dab2cd31ee315128862c33a4fb774eb5248db40af72158370d269a9a5ae658f33fe3b890b93f448b3"
     "a5aa3c814f426dcbb394fb36bb2d420f0f88080b10a3d6b2aa05e11ab2715945795e8229451abd81f1d69ed617f5e837",
     "0d6dfc708bb350ec77e16ecbca242418fcfb24e33ffce43f2c8780bae8eef182a9c8a58d02752e73a389d7ca6f0cf60a"
     "aa412aab9ec70919d72c981f96b1be27d92d0e154f662bdc9efae6745bb576697ce181243334783e2139a95af8c63944"
     "cdb81a7e81391ab91086fdf5a8cc329b4f8d3b367a552bff6f95451c7b40d805d35d392550fb9c7b2270584a9e037f04"
     "ec801248d0a412bcd105121dff907d0faaf5a094937371973cdbe8fbf42e278ff3b833ed94071743f363ab063bbbe151"},
    {49, 5,
     "597a1ecffcf00fecb91ee9e5efe09f07cefe2a1f727d83495822cb77f4de2c089aea6429b1491e243192b70442594052"
     "78e4b98d4787f93bca44eb860726e25cfd56a926076b3e36bb2313f55b06258e7e26f36a8483f8b8332dd3313a0b9965"
     "cda6c6fdbd68516766934036d17e44973d4882a5ce5b2a9231f51707da45e18ac2216b02fc241d0bc9d488b1cfbf3360"
     "9cfc865239194242a2eddbbd5464ecc280b0c08bc77024208aa4248c8857f9a43908f227c59db9165b0ee76f2ac34446"
     "e883a1d4",
     "f85729763a12917c1a26f88938703800149e259b",
     "dde0099784b5a81842d87208d86f40f6b239f3c7174c77a2dd02de92a49636a2fa7f0eab4c4f9b0687322e25c215a82a"
     "06ec41adea0575438b0d590bb0a844e52587be6b5c9bcf35873be078f3b7a50df373ca533488f87605e999f3842e7fc2"
     "29540a6eb12aa1f6d42fddbb7a86f7a243c71b9abd87a86557b6fb7ebfeaa1551a28f7b324e4e25a15fc899e4fd58dbe"
     "7bdc968b7afb2c68774b15d7fa529ba3fe3bfada7cf20724d953ee261d87cec31f7296ab7961fd925d39d0a89a2ef80f"
     "58ee8571",
     "2180b1544505364d094c79479d79df663e4ae1dfc2f8b0481b8ef7d89efd07d698e4d03fda5f574f455dee8d9dbae02b"
     "0a22bcf5bddf02ec59bedcda91143637e377421b6bad2a01765acf2d2fdb222d4d02ffc0155855f0b57568b76cdc2ec5"
     "5834d8f70ba3c078ba336ce3a13839cc683f7379a3e03c19fc42ed26765f8862fa8a135e86f98abdfa61b5510c951866"
     "a93fbfef6a0faae2ec431dea24a62725f6eda0939f3c474242e3026ec7a4bd4b96e6262b4c687390b99976d430102bbb"
     "6783dbc7"},
    {49, 5,
     "8b5ab3ee4265bb31537409029620bf0dc38084a03d93fd4c804c25d64affdcd13678bc8d40783f0a072a98d23606defc"
     "dfb85c0dd37ee91531dec4f4df2a8b79fc8e80b36f0e228923a5ef88ef02090bbfdefc1586ce03f91a4f44f9a6511445"
     "b9f3635cf88c422bcca2a92b03a56cc1057a40b22188287e8c5c715f8c74fc1e27e9e06f59b44e92effddeeaa842bc19"
     "796f74adfaf55496988af3fbd39630d69c9011ef256badf9a7e6529bce76e9f477216e9ee7a46309973f798626b1cffc"
     "070d7109",
     "bd6b881ae8f6e0bd0f977044218e0b7bd58dcdb4",
     "a0859634fe3c9c8f2b855c1f28aaca51b98c67c215bd448ff26149edbe4c5ce666c1494e7691b06f6555abfeb8c9817a"
     "f8be8831f237e45acd02c5e116353d03551fd8f9a2c68e45ca04c79f6f15b6ad2db3997fe39639be7a605a91330698a1"
     "c0093492b6246771c845007063771407e8e727891eb20109a91c2439d5ab8b4d15b40aeba4a45effccb573d95810d60e"
     "a72991b9e8c147437abec539007d1034d726c86b9c3a23cde67a9b75fc3947249fc2d0a17b8f2ab53451d0135675f6ad"
     "325b55dc",
     "2e85245b56154dd02b50638ab7d1da8aa58d6dc3dca44c6f063a3b87ce6a78896edda966fdda1c0cbd5ff8d89d049c25"
     "384f7131880ed16d84a660f5f3ccb0bf1e983f6cdbbf11e506f937f1cf658adb1588f1fcf628f8d7454658d55e304754"
     "035d33f0bd223b852607566fddaba56b2a80321d6fe314e25301d724e25511267e30e7675b335f83eae50dd776f32ccd"
     "a7b993e5d30864ae03f03ced961abfec4922d88e5749bfafa135800be05c2ea8d1ca8f92fb839c8beb305110e8da7e1d"
     "21a9aaf5"},
};

// Besides general cases, the table holds equal widths with a quotient of 1 (5 by 5), a dividend
// shorter than its divisor, which gives quotient 0 and the dividend itself as remainder (3 by 7),
// and a divisor whose top digit is all ones (10 by 4). DivisorTopDigitAllOnes refers to that last
// one by its index.
const DivCase kDivCases[] = {
    {98, 49,
     "6471fde41f229dd06aa8b9e0231b3e14729135bdd70a39d133dcd77ff179f2d2e48b96628f3c4be3ec3b96054274a3eb"
     "ed84e91ef132bf2de040015ce064a11485f1115bb2fff17b3f665edef10637ce81fc069e7a609683ceaf4915888564e8"
     "8216858f73ccef0346f5a1b4b156d1ad330c16a3831d03bf9b2bd6c0816bee06f92e23399ccea098535b6a437178ba0a"
     "1038f0b5e998d0eee4ddf9b9c28ee907072235c28fcd7f4073c1cd2c81f98b521905d591c5b2e75a0acd8be146e40990"
     "30f970583f9d52f90e8bec948f6f915fe21b37ca1b29fc99c6c80e2bc8c614b27b8444d18e31704187ddaeb784b28054"
     "aead44b0537390e50fcf31ca8e752fdf1ece615db9a6442e9e7d6b377936d536243d35702c1eea1f265974a7cc966f46"
     "c6aa7d550101b8119bca3cb72ee0289dc6c91b9270ac06acdf70301704c9d78d82b335998604871926debfdb8825ae56"
     "2179b37d806c10b5e0cfab4ceaefc4d2d3bf6d016bae4b5b844a7034e77ffe48d0a6ec179556585ea997f351754a09cd"
     "e5cfedfa5a9196f0",
     "598ae4525b4b1b75321c52966bd8c67656d050cd6760136783feb17bfe7b8ae46e7836a4b4d19ec12955d6f03945336b"
     "d51b1815aaf719f3fd68373b29acf1a57cbd1f5ae28af60465f4298618189af4f3d74f82bf268ea03836e86577bd891f"
     "f7b103df23231e1ee201552240cbacd0249a45845dbe3023a906922fa4b9a9c4b753a1eef08360852789d059c6e50df2"
     "e5a3863e1f525265c8b007ee4d82feacab6286cd3672d6ae12b80aed6da79a873d9a8079abd0d7fb1292618550e40d54"
     "712ea6b3",
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000011f2bb016bcd31af09da4c0d942e81a3cf0b16aeda85f3e618f2ac6db7966ca192956084052a11f56d06499ca"
     "b8f77ae7cfc56c5fd7124fc7e834a54abf61ffedff6576a3f5e00b9c4294c77c9209e909fbf988bbc9e635c7e88fc7df"
     "931ddca8a311ab9b3a79ecd29f267795b2756e96a6b70c7f5af877a57ad39824ef2ec1f1fc48a2b2de6a3fe09de5377f"
     "4b84cf9fa1302d7d9be346f5d57b4a07282e416c87204572ec5c1c51ca7e2b051edb58d592f55d32f4970c9619d27456"
     "e973c46a13326586",
     "37ad9186f005230e366638550f3047e7704e6896a039d6e7f348d39453061bb3a38362a25de5ad238fa610e17a8c5067"
     "3c2f73ac1f0c8817860e3ec2e36f24b8e230a271e4ca14e0eca5580f9db80ab1038fdfdb588c11796a4926a50a39f03f"
     "aff427745bb3838cf3cd021d5c61de54a40c7a5e810a2054481a67e60beaf0b5240b4360e11c44d6161a9dfd7a93c951"
     "2639664134d3c8d72ce7a33ec72574ddfd26ebf54ed8f10edf3cd03e18bad037fd336e6b7928caf2b787162553eeff85"
     "dc6bb63e"},
    {20, 3,
     "fc2e6a591ce3bc0c10755c97f5f554ed83239ef54ba2e1619fb9af5084768b8c54dd0ba5626467ba04a10547b401ba85"
     "70c1dca1756b72898dd63cb95685d62404fcd5555daf106db8dee081179a071e",
     "3a828159c9d22950eb25f8a1",
     "0000000000000000000000044f60c9a77a5539cfab123dbde03237191b161ef0a8c2769094d1b55ed93066f0491c1f80"
     "2fe5c77dce4903462687ec3c255fb802ccd1554ffe527eb1da24be3fb27d9405",
     "2afb2ed5ba5a63f1338217f9"},
    {5, 5, "43fc052715850a031ad2d5f1e05b3e13f8c110fb", "2e7a26e9c76c603fe7e8f9f60a227385459c945c",
     "0000000000000000000000000000000000000001", "1581de3d4e18a9c332e9dbfbd638ca8eb3247c9f"},
    {3, 7, "212a8d9bc17a9262453bf491", "fa2d2882d1a89b37ad0c9bb6e9526a69d97e967b6c18d982d1dcec53",
     "000000000000000000000000", "00000000000000000000000000000000212a8d9bc17a9262453bf491"},
    {10, 4, "53b97377b34e8ece7e9ee51d9212824c83c8cb28eb4ed2e3895e8b6b263cfa5e67ec326a42343354",
     "ffffffff0eba0ea84770a08716e6fec3",
     "0000000000000000000000000000000053b973780237046cde23afc9eb0b61206c612b4f2b02803a",
     "0536aa914916f3c44c46ee95d3f6fb26"},
};

// 2^x, 2^y and 2^(xy) mod p for x = 01 02 .. C0 and y = FF FE .. 40 (192 bytes each).
const char kDhPublicA[] =
    "2c04ac06358b138c9ef8d52f3bf7abae6b62c8b7107c34a28d58e88c9f660c09945bf929157fb3953ebdf5afee17776f"
    "9990ca94d4d56dcd67efd6d0ddf5dcaefae9414720239a93fa6499e2401b0dc026df2758261d0e980ec964fa7fa73d44"
    "253a4543a02b7ef91372ea94e67378d1b0387a7df39987f45585becc6638b24d1148e0615e8ec5326321c423daf718f7"
    "53fe13419f13d1316436b3074aea76a3e7f28f01e4e03f4ac69703590fdc767ee7373e8395ca0f41a9a4ae2bcc4a39b1";
const char kDhPublicB[] =
    "3e40db7073efdd548b3cdb9047dd1bf4726cf1e350ec7ba3c392021a1f7e1e0d9a50a9ea71f96c923cc3b774bf61b871"
    "cd0b6fbd22766a2bc67aae1c1cc9c20a42927f2549ce099ea43ea459b13d9cb8b5b78ab29b564edfd98400b27cdedea0"
    "e464e7ebc3db20a3e53b0b6ed70ca493e6038583a1c02f68a8c535ad95250d2d0546cd99e0c04dd458959acba815a745"
    "ce3304181bc5afb3b39b51204d4a5a294bb8d6444c4e9ac7e6748101f182dd93ad63f32c48ffb7d0dbe6489f510a6292";
// Both sides must arrive at this value, since (2^x)^y and (2^y)^x are the same power.
const char kDhShared[] =
    "d891d277e8d1cf370a149bb3e1ec6dc5ba58a822ec6ddeaf0307cc37a05c3999e90a37f6e09498712009d11751e74ac0"
    "daa0991d1100c47b845874f05ed3bb99e22039e9aea29643edcc2592ab59ce3d6abfb16f7fc0e29c13387be4622e9d56"
    "2f34f60b5e7265dede0d1cdab8af63c4624df1b028282737d31d6f38597429c4ace706f599fb50d9af8b3fafb82deddd"
    "ad8ce6e3e7291a77f8454da2ce923ee6b44c8e80000fd4a6148c224412b1abfe8796bf65f12cf56ba8532becc026cc28";

using Number = std::vector<BIG_INTEGER_DIGIT>;

// Turns big-endian hex into a fixed number of digits, least significant first: "000000010000000f"
// with 2 digits gives {0x0000000f, 0x00000001}. A shorter string is extended with zero digits at
// the top.
Number Decode(const char* hex, INT digits) {
    const auto bytes = FromHex(hex);
    Number n(static_cast<size_t>(digits));
    BigIntegerDecode(n.data(), digits, bytes.data(), static_cast<INT>(bytes.size()));
    return n;
}

// The reverse of Decode, at a fixed byte count. Leading zeros are kept, so the text compares
// directly with a table entry of the same width.
std::string Encode(const Number& n, INT bytes) {
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    BigIntegerEncode(out.data(), bytes, n.data(), static_cast<INT>(n.size()));
    return ToHex(out);
}

// Odd moduli run on the processor's multiply and carry-chain instructions where it has them, and on the
// portable products: both are checked (the second pass is the portable one).
TEST(BigInteger, ModExpMatchesOracle) {
    for (const bool instructions : {true, false}) {
        // Applies to the calls that follow, not just to one, so it is set before the table is run.
        kxcrypto::BigIntegerMontgomeryAllowHardware(instructions ? TRUE : FALSE);
        for (const ModExpCase& c : kModExpCases) {
            SCOPED_TRACE(testing::Message()
                         << c.digits << " digits, modulus " << c.d << (instructions ? "" : ", portable"));
            const Number b = Decode(c.b, c.digits);
            const Number e = Decode(c.c, c.exponentDigits);
            const Number d = Decode(c.d, c.digits);
            // A marker in every digit, so that a result digit the function fails to write does not
            // pass for a zero.
            Number a(static_cast<size_t>(c.digits), 0xDEADBEEF);
            // Arguments are result, base, exponent with its digit count, then modulus with the
            // digit count shared by base, modulus and result.
            BigIntegerModExp(a.data(), b.data(), e.data(), c.exponentDigits, d.data(), c.digits);
            // Four bytes per digit, which matches the padded width of the table strings.
            EXPECT_EQ(Encode(a, 4 * c.digits), c.result);
        }
    }
    // Tests that run later expect the default. A failed EXPECT does not leave the function, so
    // this line is still reached.
    kxcrypto::BigIntegerMontgomeryAllowHardware(TRUE);
}

// 1536-bit answers known without an oracle, on both product paths, with the operands that carry
// through every limb: (m - 1)^e is 1 for an even e and m - 1 for an odd one; modulo m = 2^1536 - 1 (all
// limbs ones) 2^1536 is 1, so (2^1535)^2 = 2^1534 and (2^1535)^3 = 2^1533. The modulus is the group-5
// prime, all ones, or 2^1535 + 1 (one top bit, one low bit).
TEST(BigInteger, ModExp1536KnownAnswers) {
    // 48 digits of 32 bits are 1536 bits.
    constexpr INT kDigits = 48;
    Number allOnes(kDigits, 0xFFFFFFFF);
    Number sparse(kDigits, 0);
    sparse[0] = 1;
    sparse[kDigits - 1] = 0x80000000;
    Number group5(kDigits);
    // The prime is stored as big-endian bytes, so it needs the same conversion as the hex tables
    // before it can serve as a modulus.
    BigIntegerDecode(group5.data(), kDigits, DhGroup5Prime, DH_PRIME_LENGTH);
    Number topBit(kDigits, 0);  // 2^1535
    topBit[kDigits - 1] = 0x80000000;
    // Builds 2^bit. Bit 1534 lands in digit 47, as 47 * 32 = 1504, with a shift of 30, giving
    // 0x40000000; bit 0 gives the number 1.
    auto power = [](int bit) {
        Number n(kDigits, 0);
        n[static_cast<size_t>(bit / 32)] = 1u << (bit % 32);
        return n;
    };
    // One digit each; they are widened to 48 digits before use.
    const Number two = {2}, three = {3};
    Number evenOnes = allOnes;  // 2^1536 - 2
    // Clears only bit 0 of the all-ones number, which turns the odd exponent into an even one of
    // the same length.
    evenOnes[0] = 0xFFFFFFFE;
    struct Case {
        const char* what;
        // Points at one of the locals above, as exponent does, so those must stay in place while
        // the cases run.
        const Number* modulus;
        bool minusOneBase;  // the base is the modulus minus one, else 2^1535
        const Number* exponent;
        // Follows the parity of the exponent, since m - 1 is congruent to -1: true for 2 and
        // 2^1536 - 2, false for 3 and 2^1536 - 1.
        bool expectOne;  // for a base of m - 1: 1, else m - 1
        int expectBit;   // for a base of 2^1535: the bit of the answer
    };
    const Case cases[] = {
        {"group 5, (p-1)^2", &group5, true, &two, true, 0},
        {"group 5, (p-1)^3", &group5, true, &three, false, 0},
        {"group 5, (p-1)^(2^1536-1)", &group5, true, &allOnes, false, 0},
        {"group 5, (p-1)^(2^1536-2)", &group5, true, &evenOnes, true, 0},
        {"all ones, (m-1)^(2^1536-1)", &allOnes, true, &allOnes, false, 0},
        {"all ones, (m-1)^(2^1536-2)", &allOnes, true, &evenOnes, true, 0},
        {"2^1535+1, (m-1)^(2^1536-1)", &sparse, true, &allOnes, false, 0},
        {"2^1535+1, (m-1)^2", &sparse, true, &two, true, 0},
        {"all ones, (2^1535)^2", &allOnes, false, &two, false, 1534},
        {"all ones, (2^1535)^3", &allOnes, false, &three, false, 1533},
    };
    for (const bool instructions : {true, false}) {
        kxcrypto::BigIntegerMontgomeryAllowHardware(instructions ? TRUE : FALSE);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (instructions ? "" : ", portable"));
            const Number& m = *c.modulus;
            Number minusOne = m;
            minusOne[0] -= 1;  // every modulus here is odd: no borrow
            // Both choices are below the modulus: minusOne by construction, and 2^1535 because the
            // cases that use it have the all-ones modulus.
            const Number base = c.minusOneBase ? minusOne : topBit;
            // Zero-filled first, so that a one-digit exponent ends up with 47 zero digits above
            // it.
            Number e(kDigits, 0);
            std::copy(c.exponent->begin(), c.exponent->end(), e.begin());
            Number a(kDigits, 0xDEADBEEF);
            // Passes all 48 exponent digits even for an exponent of 2 or 3, so leading zero digits
            // must not change the result.
            BigIntegerModExp(a.data(), base.data(), e.data(), kDigits, m.data(), kDigits);
            // A minus-one base gives 1 or m - 1; otherwise the answer is a single bit, for example
            // bit 1534 for the square, because 2 * 1535 = 3070 and 3070 - 1536 = 1534.
            const Number expected = c.minusOneBase ? (c.expectOne ? power(0) : minusOne) : power(c.expectBit);
            EXPECT_EQ(a, expected);
        }
    }
    // Back to the setting that other tests start from.
    kxcrypto::BigIntegerMontgomeryAllowHardware(TRUE);
}

// Covers odd and even moduli. The base 3 shares a factor with 6, and the answer is still 1,
// because no multiplication by the base takes place.
TEST(BigInteger, ModExpZeroExponentGivesOne) {
    for (const char* modulus : {"00000005", "00000006", "ffffffff"}) {
        SCOPED_TRACE(modulus);
        const Number d = Decode(modulus, 1);
        const Number b = Decode("00000003", 1);
        const Number zero(1, 0);
        // Starts as zero, so an early return that forgets to write the result would fail.
        Number a(1);
        BigIntegerModExp(a.data(), b.data(), zero.data(), 1, d.data(), 1);
        EXPECT_EQ(a[0], 1u);
    }
}

// An exponent whose top digit is 1 starts at its lowest bit pair: 3^(2^32 + 1) mod m in both paths.
TEST(BigInteger, ModExpTopExponentDigitOne) {
    const Number e = {1, 1};  // 2^32 + 1
    const Number b = Decode("00000003", 2);
    // 0x10000000f is odd and 0x100000010 is even, so the pair reaches both the Montgomery and the
    // division path.
    for (const char* modulus : {"000000010000000f", "0000000100000010"}) {
        SCOPED_TRACE(modulus);
        const Number d = Decode(modulus, 2);
        Number a(2);
        BigIntegerModExp(a.data(), b.data(), e.data(), 2, d.data(), 2);
        // 3^(2^32+1) = 3 * 3^(2^32): checked against the product of two smaller exponentiations.
        Number t(2);
        // Digit 1 stands for 2^32, so {0, 1} is the exponent 2^32 without the extra one.
        const Number e32 = {0, 1};
        BigIntegerModExp(t.data(), b.data(), e32.data(), 2, d.data(), 2);
        Number expect(2);
        // Multiplies by the base once more, which raises the exponent from 2^32 to 2^32 + 1.
        BigIntegerModMult(expect.data(), t.data(), b.data(), d.data(), 2);
        EXPECT_EQ(a, expect);
    }
}

TEST(BigInteger, ModExpMayOverwriteItsBase) {
    const ModExpCase& c = kModExpCases[4];  // 48 digits, odd modulus
    Number b = Decode(c.b, c.digits);
    const Number e = Decode(c.c, c.exponentDigits);
    const Number d = Decode(c.d, c.digits);
    // Result and base are the same buffer, so the function has to be done with the base before it
    // writes the result. The expected value is the one used for separate buffers.
    BigIntegerModExp(b.data(), b.data(), e.data(), c.exponentDigits, d.data(), c.digits);
    EXPECT_EQ(Encode(b, 4 * c.digits), c.result);
}

// Checks quotient and remainder against the table, then holds BigIntegerMod to the remainder that
// BigIntegerDiv produced.
TEST(BigInteger, DivMatchesOracle) {
    for (const DivCase& c : kDivCases) {
        SCOPED_TRACE(testing::Message() << c.cDigits << " by " << c.dDigits << " digits");
        const Number cn = Decode(c.c, c.cDigits);
        const Number dn = Decode(c.d, c.dDigits);
        // The quotient needs as many digits as the dividend, since a divisor of 1 would give the
        // dividend back.
        Number q(static_cast<size_t>(c.cDigits), 0xDEADBEEF);
        Number r(static_cast<size_t>(c.dDigits), 0xDEADBEEF);
        BigIntegerDiv(q.data(), r.data(), cn.data(), c.cDigits, dn.data(), c.dDigits);
        // Encodes the full width, so the high quotient digits must have been written as zeros and
        // not left at the marker.
        EXPECT_EQ(Encode(q, 4 * c.cDigits), c.quotient);
        EXPECT_EQ(Encode(r, 4 * c.dDigits), c.remainder);

        Number m(static_cast<size_t>(c.dDigits));
        BigIntegerMod(m.data(), cn.data(), c.cDigits, dn.data(), c.dDigits);
        EXPECT_EQ(m, r);
    }
}

// Nothing is reported for a zero divisor: quotient and remainder keep what they held before. A
// caller that needs to know has to test the divisor itself.
TEST(BigInteger, DivByZeroDoesNothing) {
    const Number c = {5, 6};
    const Number zero = {0, 0};
    // Values that differ from any result of the call, so that a write would be noticed.
    Number q = {7, 7};
    Number r = {9, 9};
    BigIntegerDiv(q.data(), r.data(), c.data(), 2, zero.data(), 2);
    EXPECT_EQ(q, (Number{7, 7}));
    EXPECT_EQ(r, (Number{9, 9}));
}

// The product of two numbers, checked digit by digit as a division: (b x c) / c == b, remainder 0.
TEST(BigInteger, MultUndoneByDiv) {
    // Borrows two 49-digit numbers from the exponentiation table. The one used as divisor is a
    // modulus there and therefore not zero.
    const Number b = Decode(kModExpCases[5].b, 49);
    const Number c = Decode(kModExpCases[5].d, 49);
    // A product of two 49-digit numbers can take up to 98 digits.
    Number product(98);
    BigIntegerMult(product.data(), b.data(), c.data(), 49);
    Number q(98);
    Number r(49);
    BigIntegerDiv(q.data(), r.data(), product.data(), 98, c.data(), 49);
    // BigIntegerDigits counts up to the highest digit that is not zero, so 0 means that the whole
    // remainder is zero.
    EXPECT_EQ(BigIntegerDigits(r.data(), 49), 0);
    // The quotient has the width of the 98-digit product; its lower half must be b and its upper
    // half zero.
    EXPECT_EQ(Number(q.begin(), q.begin() + 49), b);
    EXPECT_EQ(BigIntegerDigits(q.data() + 49, 49), 0);
}

TEST(BigInteger, EncodeDecodeEdges) {
    // A 3-digit number into 16 bytes: 4 leading zero bytes.
    const Number three = {0x0c0d0e0f, 0x08090a0b, 0x04050607};
    EXPECT_EQ(Encode(three, 16),
              "00000000040506070809"
              "0a0b0c0d0e0f");
    // Into fewer bytes: the most significant ones are dropped.
    EXPECT_EQ(Encode(three, 5), "0b0c0d0e0f");
    // 200 bytes into 49 digits keep the last 196.
    std::vector<uint8_t> bytes(200);
    // Every byte holds its own index, so the output shows exactly which bytes were kept.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    Number n(49);
    BigIntegerDecode(n.data(), 49, bytes.data(), 200);
    // 49 digits hold 196 bytes, so the four leading bytes 00 to 03 are dropped and the output
    // starts with 04.
    EXPECT_EQ(Encode(n, 196), ToHex(bytes.data() + 4, 196));
    // Fewer bytes than digits: the digits above are cleared.
    Number m(4, 0xFFFFFFFF);
    const UCHAR five[5] = {1, 2, 3, 4, 5};
    // Digits are filled from the end of the input: bytes 02 03 04 05 form digit 0, and the 01 left
    // over becomes digit 1 by itself.
    BigIntegerDecode(m.data(), 4, five, 5);
    EXPECT_EQ(m, (Number{0x02030405, 0x01, 0, 0}));
}

// Checks the building blocks one by one with numbers small enough to follow by hand. Two-digit
// values are written least significant digit first throughout.
TEST(BigInteger, DigitRoutines) {
    EXPECT_EQ(BigIntegerDigitBits(0), 0u);
    EXPECT_EQ(BigIntegerDigitBits(1), 1u);
    EXPECT_EQ(BigIntegerDigitBits(0x80000000), 32u);
    // 0x00012345 has bit 16 as its highest set bit, so its length is 17.
    EXPECT_EQ(BigIntegerDigitBits(0x00012345), 17u);

    BIG_INTEGER_DIGIT prod[2];
    // (2^32 - 1)^2 = 2^64 - 2^33 + 1, which has the low digit 1 and the high digit 0xFFFFFFFE.
    BigIntegerDigitMult(prod, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(prod[0], 1u);
    EXPECT_EQ(prod[1], 0xFFFFFFFEu);

    BIG_INTEGER_DIGIT q;
    // Stands for 0x7FFFFFFF * 2^32. Divided by 2^31 that is 0x7FFFFFFF * 2 = 0xFFFFFFFE, which
    // still fits in one digit.
    const BIG_INTEGER_DIGIT dividend[2] = {0x00000000, 0x7FFFFFFF};
    BigIntegerDigitDiv(&q, dividend, 0x80000000);
    EXPECT_EQ(q, 0xFFFFFFFEu);
    // Here the high digit equals the divisor, so the true quotient is 2^32, one more than a digit
    // can hold. The routine then returns the largest digit.
    const BIG_INTEGER_DIGIT tooBig[2] = {0, 0x80000000};
    BigIntegerDigitDiv(&q, tooBig, 0x80000000);
    EXPECT_EQ(q, 0xFFFFFFFFu);

    const Number a = {0, 0, 5, 0};
    // The highest nonzero digit has index 2, so the count is 3. Looking only at the first two
    // digits, as in the next check, finds nothing and gives 0.
    EXPECT_EQ(BigIntegerDigits(a.data(), 4), 3);
    EXPECT_EQ(BigIntegerDigits(a.data(), 2), 0);

    const Number x = {1, 2};
    const Number y = {2, 1};
    // The top digit decides: x is 2 * 2^32 + 1 and y is 2^32 + 2, although the low digit of y is
    // larger.
    EXPECT_EQ(BigIntegerCmp(x.data(), y.data(), 2), 1);
    EXPECT_EQ(BigIntegerCmp(y.data(), x.data(), 2), -1);
    EXPECT_EQ(BigIntegerCmp(x.data(), x.data(), 2), 0);

    Number diff(2);
    // 2^32 + 2 less 2 * 2^32 + 1 is 1 - 2^32. Modulo 2^64 that leaves the digits {1, 0xFFFFFFFF}
    // with a borrow of 1 returned.
    EXPECT_EQ(BigIntegerSub(diff.data(), y.data(), x.data(), 2), 1u);  // wraps
    EXPECT_EQ(diff, (Number{1, 0xFFFFFFFF}));

    Number acc(2);
    // {1,2} + 0xFFFFFFFF x {2,1}: 1 + 2(2^32 - 1) = 2^33 - 1 gives digit 0xFFFFFFFF, carry 1; then
    // 2 + (2^32 - 1) + 1 = 2^32 + 2 gives digit 2 and a carry digit of 1 out of the top.
    EXPECT_EQ(BigIntegerAddDigitMult(acc.data(), x.data(), 0xFFFFFFFF, y.data(), 2), 1u);
    EXPECT_EQ(acc, (Number{0xFFFFFFFF, 2}));
    // Adds the same product again in place: the low digit becomes 0xFFFFFFFD with carry 2, then 2
    // + (2^32 - 1) + 2 gives digit 3 and carry 1.
    EXPECT_EQ(BigIntegerAddDigitMult(acc.data(), acc.data(), 0xFFFFFFFF, y.data(), 2), 1u);
    Number back(2);
    // Takes that product off again. The borrow out of the top equals the carry the addition gave,
    // and the digits return to their earlier values.
    EXPECT_EQ(BigIntegerSubDigitMult(back.data(), acc.data(), 0xFFFFFFFF, y.data(), 2), 1u);
    EXPECT_EQ(back, (Number{0xFFFFFFFF, 2}));
}

TEST(BigInteger, Shifts) {
    const Number n = {0x80000001, 0x40000000};
    Number out(2);
    // Arguments are output, input, bit count and digit count. The low digit becomes 4 and passes 2
    // upwards; the high digit shifts to 0, takes in that 2, and the bit pushed out of the top is
    // returned as 1.
    EXPECT_EQ(BigIntegerShiftLeft(out.data(), n.data(), 2, 2), 1u);
    EXPECT_EQ(out, (Number{0x00000004, 0x00000002}));
    // The bit shifted out at the bottom comes back in the top position of the returned digit,
    // hence 0x80000000 and not 1.
    EXPECT_EQ(BigIntegerShiftRight(out.data(), n.data(), 1, 2), 0x80000000u);
    EXPECT_EQ(out, (Number{0x40000000, 0x20000000}));
    // A shift by 0 still copies the number, and nothing is shifted out.
    EXPECT_EQ(BigIntegerShiftLeft(out.data(), n.data(), 0, 2), 0u);
    EXPECT_EQ(out, n);
    // 32 or more does nothing.
    Number keep = {7, 7};
    // The 0 returned is the same as for a shift that loses no bits, so it does not tell a caller
    // that the count was out of range.
    EXPECT_EQ(BigIntegerShiftLeft(keep.data(), n.data(), 32, 2), 0u);
    EXPECT_EQ(BigIntegerShiftRight(keep.data(), n.data(), 40, 2), 0u);
    EXPECT_EQ(keep, (Number{7, 7}));
}

// A divisor whose top digit is all ones takes the estimate from the dividend's digit directly.
TEST(BigInteger, DivisorTopDigitAllOnes) {
    const DivCase& c = kDivCases[4];
    // Guards the index above: if the table is reordered, the test stops here and does not quietly
    // divide by some other number.
    ASSERT_EQ(std::string(c.d).substr(0, 8), "ffffffff");
    const Number cn = Decode(c.c, c.cDigits);
    const Number dn = Decode(c.d, c.dDigits);
    Number q(static_cast<size_t>(c.cDigits));
    Number r(static_cast<size_t>(c.dDigits));
    BigIntegerDiv(q.data(), r.data(), cn.data(), c.cDigits, dn.data(), c.dDigits);
    EXPECT_EQ(Encode(q, 4 * c.cDigits), c.quotient);
    EXPECT_EQ(Encode(r, 4 * c.dDigits), c.remainder);
}

// Makes the two private values: false counts 01 up to C0, true counts FF down to 40, as 255 - 191
// = 64. The first byte is the most significant.
std::vector<uint8_t> Counting192(bool down) {
    std::vector<uint8_t> v(192);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(down ? 255 - i : i + 1);
    return v;
}

// Plays both sides of one exchange: each makes a public value from its private one, then combines
// its private value with the other's public value. Public values and secrets are all compared with
// the tables, once on each product path.
TEST(DiffieHellman, KnownExchange) {
    for (const bool instructions : {true, false}) {
        SCOPED_TRACE(instructions ? "instructions where present" : "portable products");
        kxcrypto::BigIntegerMontgomeryAllowHardware(instructions ? TRUE : FALSE);
        const auto x = Counting192(false);
        const auto y = Counting192(true);
        UCHAR pubA[DH_PRIME_LENGTH];
        UCHAR pubB[DH_PRIME_LENGTH];
        ULONG len = 0;
        DhGeneratePublicKey(x.data(), 192, pubA, &len);
        // The length is an output: it starts at 0 and must come back as the full prime length.
        EXPECT_EQ(len, DH_PRIME_LENGTH);
        EXPECT_EQ(ToHex(pubA, 192), kDhPublicA);
        DhGeneratePublicKey(y.data(), 192, pubB, &len);
        EXPECT_EQ(ToHex(pubB, 192), kDhPublicB);

        UCHAR s1[DH_PRIME_LENGTH];
        UCHAR s2[DH_PRIME_LENGTH];
        // x goes with pubB, and y with pubA below. Pairing a private value with its own public
        // value would not give the shared secret.
        EXPECT_EQ(DhComputeSharedSecret(x.data(), 192, pubB, 192, s1, &len), STATUS_SUCCESS);
        EXPECT_EQ(len, DH_PRIME_LENGTH);
        EXPECT_EQ(DhComputeSharedSecret(y.data(), 192, pubA, 192, s2, &len), STATUS_SUCCESS);
        EXPECT_EQ(ToHex(s1, 192), kDhShared);
        EXPECT_EQ(ToHex(s2, 192), kDhShared);
    }
    // Leaves the default in place for the tests after this one.
    kxcrypto::BigIntegerMontgomeryAllowHardware(TRUE);
}

TEST(DiffieHellman, SmallPrivateValues) {
    UCHAR pub[DH_PRIME_LENGTH];
    ULONG len = 0;
    std::vector<uint8_t> x(192, 0);
    // The last byte is the least significant, so this makes the private value 1 and the public
    // value 2^1 = 2.
    x[191] = 1;
    DhGeneratePublicKey(x.data(), 192, pub, &len);
    // 382 zeros and two digits make 384, the 192 bytes of a full-width value: small results are
    // padded in front and not shortened.
    EXPECT_EQ(ToHex(pub, 192), std::string(382, '0') + "02");
    // The private value is now 0, so the public value is 2^0 = 1.
    x[191] = 0;
    DhGeneratePublicKey(x.data(), 192, pub, &len);
    EXPECT_EQ(ToHex(pub, 192), std::string(382, '0') + "01");
    // A length of 0 counts as the private value 0 and still gives a public value of full length.
    DhGeneratePublicKey(x.data(), 0, pub, &len);
    EXPECT_EQ(ToHex(pub, 192), std::string(382, '0') + "01");
    EXPECT_EQ(len, DH_PRIME_LENGTH);
}

// A private value longer than 196 bytes counts only its 196 least significant bytes.
TEST(DiffieHellman, OverlongPrivateValueIsCut) {
    std::vector<uint8_t> x(200, 0xA5);
    // Skips the first 4 of 200 bytes, leaving 196, which is 49 digits of 4 bytes.
    std::vector<uint8_t> tail(x.begin() + 4, x.end());
    UCHAR p1[DH_PRIME_LENGTH];
    UCHAR p2[DH_PRIME_LENGTH];
    ULONG len;
    DhGeneratePublicKey(x.data(), 200, p1, &len);
    DhGeneratePublicKey(tail.data(), 196, p2, &len);
    EXPECT_EQ(ToHex(p1, 192), ToHex(p2, 192));
}

// Builds a value at a small distance from the group-5 prime, as big-endian bytes, for the range
// checks on peer values.
std::vector<uint8_t> PrimePlus(int delta) {
    // One digit more than the 48 of the prime, so values slightly above it fit as well. Decoding
    // clears the extra top digit.
    Number p(49);
    BigIntegerDecode(p.data(), 49, DhGroup5Prime, DH_PRIME_LENGTH);
    Number d(49, 0);
    // The routines work on unsigned digits, so the size of the distance is held here and the
    // branch below supplies the sign.
    d[0] = static_cast<BIG_INTEGER_DIGIT>(delta < 0 ? -delta : delta);
    Number out(49);
    if (delta < 0) {
        BigIntegerSub(out.data(), p.data(), d.data(), 49);
    } else {
        // p + delta: p's low digit is 0xFFFFFFFF, so add through a subtraction of the two's complement.
        Number neg(49, 0xFFFFFFFF);
        neg[0] = static_cast<BIG_INTEGER_DIGIT>(0u - static_cast<ULONG>(delta));
        BigIntegerSub(out.data(), p.data(), neg.data(), 49);
    }
    // 196 bytes against 192 for the prime, so p - 1 and p - 2 come out with four leading zero
    // bytes.
    std::vector<uint8_t> bytes(196);
    BigIntegerEncode(bytes.data(), 196, out.data(), 49);
    return bytes;
}

// The refused values include ones whose powers are known without the private value: 0 stays 0, 1
// stays 1, and p - 1 only ever gives 1 or p - 1. A refusal must also leave nothing usable in the
// outputs.
TEST(DiffieHellman, PeerValuesThatForceTheSecretAreRefused) {
    const auto x = Counting192(false);
    std::vector<uint8_t> one(192, 0);
    one[191] = 1;
    const struct {
        const char* name;
        // Its own length is passed to the call, so peers shorter and longer than the prime can be
        // tried too.
        std::vector<uint8_t> peer;
    } kRefused[] = {
        {"zero", std::vector<uint8_t>(192, 0)},
        {"one", one},
        {"one in a single byte", {1}},
        {"empty", {}},
        {"p - 1", PrimePlus(-1)},
        {"p", PrimePlus(0)},
        {"p + 1", PrimePlus(1)},
        {"all ones, 196 bytes", std::vector<uint8_t>(196, 0xFF)},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.name);
        UCHAR secret[DH_PRIME_LENGTH];
        // Filled with a marker, so the zeros expected later prove that the refusal clears the
        // buffer.
        memset(secret, 0xEE, sizeof(secret));
        // Any nonzero start would do; the refusal has to set it to 0.
        ULONG len = 1234;
        EXPECT_EQ(DhComputeSharedSecret(x.data(), 192, c.peer.data(), static_cast<ULONG>(c.peer.size()), secret, &len),
                  STATUS_INVALID_PARAMETER);
        EXPECT_EQ(len, 0u);
        // 384 zero digits cover all 192 bytes of the buffer.
        EXPECT_EQ(ToHex(secret, 192), std::string(384, '0'));
    }
    // The values just inside the range are taken.
    for (int delta : {-2}) {
        // p - 2 is the largest value accepted here, and it arrives with four leading zero bytes,
        // so the range check goes by value and not by byte count.
        const auto peer = PrimePlus(delta);
        UCHAR secret[DH_PRIME_LENGTH];
        ULONG len = 0;
        EXPECT_EQ(DhComputeSharedSecret(x.data(), 192, peer.data(), 196, secret, &len), STATUS_SUCCESS);
        EXPECT_EQ(len, DH_PRIME_LENGTH);
    }
    std::vector<uint8_t> two(192, 0);
    // The smallest accepted value. With it the secret is 2^x, which is the public value of x, so
    // the two functions can be checked against each other.
    two[191] = 2;
    UCHAR secret[DH_PRIME_LENGTH];
    UCHAR pub[DH_PRIME_LENGTH];
    ULONG len = 0;
    EXPECT_EQ(DhComputeSharedSecret(x.data(), 192, two.data(), 192, secret, &len), STATUS_SUCCESS);
    DhGeneratePublicKey(x.data(), 192, pub, &len);
    EXPECT_EQ(ToHex(secret, 192), ToHex(pub, 192));  // 2 is the generator
}

}  // namespace test_big_integer_dh
