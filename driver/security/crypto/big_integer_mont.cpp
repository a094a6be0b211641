// Montgomery arithmetic: numbers are kept as x R mod N with R = 2^(limb bits x limbs), so that a modular
// product needs no division: product and reduction run together, column by column. Limbs are 64-bit
// where the compiler offers a 128-bit product, 32-bit otherwise. The exponent is walked in fixed 5-bit
// windows (4-bit with 32-bit limbs); every window costs that many squarings and one product with a table entry that is
// picked by reading the whole table with masks, and the final subtraction is done or skipped without a branch, so that
// the operations and the memory touched depend on the exponent's length only, not on its bits.
#include "driver/security/crypto/big_integer_mont.h"

#include "driver/frame/platform_memory.h"

#if defined(__x86_64__) && defined(__SIZEOF_INT128__)
#include <cpuid.h>
#define KX_MONT_HAVE_ADX 1
#else
#define KX_MONT_HAVE_ADX 0
#endif

namespace kxcrypto {
namespace {

#if defined(__SIZEOF_INT128__)
using Limb = ULONG64;
__extension__ typedef unsigned __int128 Wide;
#else
using Limb = ULONG;
using Wide = ULONG64;
#endif

constexpr int kLimbBits = 8 * sizeof(Limb);
constexpr int kDigitsPerLimb = sizeof(Limb) / sizeof(BIG_INTEGER_DIGIT);
constexpr int kMaxLimbs = (BIG_INTEGER_MAX_DIGITS + kDigitsPerLimb - 1) / kDigitsPerLimb;
// 5-bit windows (a 32-entry table, 6.5 KB of stack) with 64-bit limbs; 4-bit ones (16 entries, 3.2 KB)
// with 32-bit limbs, whose 32-bit builds have the smaller kernel stack.
constexpr int kWindowBits = sizeof(Limb) == 8 ? 5 : 4;
constexpr int kTableSize = 1 << kWindowBits;
// A table entry's limbs rounded up to whole pairs, so that the selection reads and masks two at a time.
constexpr int kEntryLimbs = (kMaxLimbs + 1) & ~1;

struct MontModulus {
    int n;  // limbs
    Limb N[kMaxLimbs];
    Limb n0;  // -N^-1 mod 2^kLimbBits
};

void DigitsToLimbs(Limb* out, int n, const BIG_INTEGER_DIGIT* in, int digits) {
    for (int i = 0; i < n; ++i) {
        Limb v = 0;
        for (int k = 0; k < kDigitsPerLimb; ++k) {
            int d = i * kDigitsPerLimb + k;
            if (d < digits) v |= static_cast<Limb>(in[d]) << (32 * k);
        }
        out[i] = v;
    }
}

void LimbsToDigits(BIG_INTEGER_DIGIT* out, int digits, const Limb* in) {
    for (int d = 0; d < digits; ++d) {
        out[d] = static_cast<BIG_INTEGER_DIGIT>(in[d / kDigitsPerLimb] >> (32 * (d % kDigitsPerLimb)));
    }
}

// A three-limb column accumulator (c2:c1:c0) of the product-scanning loops.
struct Column {
    Limb c0 = 0, c1 = 0, c2 = 0;

    void MulAdd(Limb x, Limb y) {
        Wide p = static_cast<Wide>(x) * y;
        Limb low = static_cast<Limb>(p);
        Limb high = static_cast<Limb>(p >> kLimbBits);  // at most 2^w - 2: the carry below fits
        c0 += low;
        high += c0 < low;
        c1 += high;
        c2 += c1 < high;
    }
    void Add(const Column& o) {
        Wide acc = ((static_cast<Wide>(c1) << kLimbBits) | c0);
        Wide add = ((static_cast<Wide>(o.c1) << kLimbBits) | o.c0);
        acc += add;
        c2 += o.c2 + (acc < add);
        c0 = static_cast<Limb>(acc);
        c1 = static_cast<Limb>(acc >> kLimbBits);
    }
    void Double() {
        c2 = (c2 << 1) | (c1 >> (kLimbBits - 1));
        c1 = (c1 << 1) | (c0 >> (kLimbBits - 1));
        c0 <<= 1;
    }
    // Takes out the low limb and moves the rest down.
    Limb Shift() {
        Limb low = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
        return low;
    }
};

#if KX_MONT_HAVE_ADX
// u[0..n-1] = t - N on one borrow chain; returns the borrow out (1 or 0). The steps use lea and jrcxz,
// which leave the carry flag alone: first n mod 4 single limbs, then four limbs a step.
inline Limb SubtractModulus(Limb* u, const Limb* t, const Limb* N, int n) {
    Limb v, borrow;
    long count = -static_cast<long>(n & 3);
    const long quads = -static_cast<long>(n >> 2);
#define KX_SBB_LIMB(off) \
    "movq " off          \
    "(%[t]), %[v]\n\t"   \
    "sbbq " off          \
    "(%[N]), %[v]\n\t"   \
    "movq %[v], " off "(%[u])\n\t"
    __asm__ volatile(
        "clc\n\t"
        "1:\n\t"
        "jrcxz 2f\n\t"                       //
        KX_SBB_LIMB("0")                     //
        "leaq 8(%[t]), %[t]\n\t"             //
        "leaq 8(%[N]), %[N]\n\t"             //
        "leaq 8(%[u]), %[u]\n\t"             //
        "leaq 1(%[count]), %[count]\n\t"     //
        "jmp 1b\n\t"                         //
        "2:\n\t"                             //
        "movq %[quads], %[count]\n\t"        //
        "3:\n\t"                             //
        "jrcxz 4f\n\t"                       //
        KX_SBB_LIMB("0") KX_SBB_LIMB("8")    //
        KX_SBB_LIMB("16") KX_SBB_LIMB("24")  //
        "leaq 32(%[t]), %[t]\n\t"            //
        "leaq 32(%[N]), %[N]\n\t"            //
        "leaq 32(%[u]), %[u]\n\t"            //
        "leaq 1(%[count]), %[count]\n\t"     //
        "jmp 3b\n\t"                         //
        "4:\n\t"                             //
        "sbbq %[borrow], %[borrow]\n\t"      //
        "negq %[borrow]\n\t"
        : [v] "=&r"(v), [borrow] "=&r"(borrow), [count] "+c"(count), [t] "+r"(t), [N] "+r"(N), [u] "+r"(u)
        : [quads] "r"(quads)
        : "cc", "memory");
#undef KX_SBB_LIMB
    return borrow;
}
#endif

// r = t - N unless that goes below zero (t is `top` limb then n limbs), without a branch.
void FinalSubtract(Limb* r, const Limb* t, Limb top, const MontModulus& m) {
    Limb u[kMaxLimbs];
#if KX_MONT_HAVE_ADX
    Limb borrow = SubtractModulus(u, t, m.N, m.n);
#else
    Limb borrow = 0;
    for (int j = 0; j < m.n; ++j) {
        const Limb x = t[j];
        const Limb y = m.N[j];
        u[j] = x - y - borrow;
        borrow = static_cast<Limb>(x < y) | (static_cast<Limb>(x == y) & borrow);
    }
#endif
    Limb keepT = static_cast<Limb>(0) - (borrow & (top ^ 1));
    for (int j = 0; j < m.n; ++j) r[j] = (t[j] & keepT) | (u[j] & ~keepT);
    PlatformSecureZeroMemory(u, sizeof(u));
}

// r = a b R^-1 mod N (a, b < N), or a^2 R^-1 mod N when `square` is set (b is then not read). Product and
// reduction run column by column (finely integrated product scanning): column k adds the products
// a[i] b[k-i] and q[i] N[k-i], and the low columns choose q[k] so that they end in zero.
template <bool square>
void MontProduct(Limb* r, const Limb* a, const Limb* b, const MontModulus& m) {
    const int n = m.n;
    Limb q[kMaxLimbs];
    Limb t[kMaxLimbs];
    Column acc;
    for (int k = 0; k < 2 * n - 1; ++k) {
        const int lo = k < n ? 0 : k - n + 1;
        const int hi = k < n ? k : n - 1;
        if (square) {
            Column cross;
            const int crossEnd = (k + 1) / 2;  // i < k - i
            _Pragma("GCC unroll 4") for (int i = lo; i < crossEnd; ++i) cross.MulAdd(a[i], a[k - i]);
            cross.Double();
            if ((k & 1) == 0) cross.MulAdd(a[k / 2], a[k / 2]);
            acc.Add(cross);
        } else {
            _Pragma("GCC unroll 4") for (int i = lo; i <= hi; ++i) acc.MulAdd(a[i], b[k - i]);
        }
        const int qEnd = k < n ? k : n;
        _Pragma("GCC unroll 4") for (int i = lo; i < qEnd; ++i) acc.MulAdd(q[i], m.N[k - i]);
        if (k < n) {
            q[k] = acc.c0 * m.n0;
            acc.MulAdd(q[k], m.N[0]);
            acc.Shift();
        } else {
            t[k - n] = acc.Shift();
        }
    }
    t[n - 1] = acc.Shift();
    FinalSubtract(r, t, acc.c0, m);
    PlatformSecureZeroMemory(q, sizeof(q));
    PlatformSecureZeroMemory(t, sizeof(t));
}

// The column products above, for processors without the carry-chain instructions below.
struct ColumnProducts {
    static void Mul(Limb* r, const Limb* a, const Limb* b, const MontModulus& m) { MontProduct<false>(r, a, b, m); }
    static void Sqr(Limb* r, const Limb* a, const MontModulus& m) { MontProduct<true>(r, a, a, m); }
};

#if KX_MONT_HAVE_ADX
// t[0..len-1] += x y[0..len-1]; returns the carry limb. Two carry chains run side by side: the low
// halves of the products join t on the carry flag, the high halves of the previous column on the
// overflow flag. The steps use lea, mov and jrcxz, which leave both flags alone: first len mod 4
// single columns, then four columns if len has 4 in it, then eight columns a step (the test at the
// bottom: jrcxz only jumps a short way).
[[gnu::always_inline]] inline Limb AdxMulAddRow(Limb* t, const Limb* y, Limb x, int len) {
    Limb lo, hiA, hiB;  // hiB: the high half waiting for the next column
    long count = -static_cast<long>(len & 3);
    const long quad = (len >> 2) & 1;
    const long octs = -static_cast<long>(len >> 3);
#define KX_ADX_COLUMN(off, hi, prev)    \
    "mulxq " off "(%[y]), %[lo], %[" hi \
    "]\n\t"                             \
    "adcxq " off                        \
    "(%[t]), %[lo]\n\t"                 \
    "adoxq %[" prev                     \
    "], %[lo]\n\t"                      \
    "movq %[lo], " off "(%[t])\n\t"
    __asm__ volatile(
        "xorl %k[hiB], %k[hiB]\n\t"  // also clears CF and OF
        "1:\n\t"
        "jrcxz 2f\n\t"                                                       //
        KX_ADX_COLUMN("0", "hiA", "hiB")                                     //
        "movq %[hiA], %[hiB]\n\t"                                            //
        "leaq 8(%[t]), %[t]\n\t"                                             //
        "leaq 8(%[y]), %[y]\n\t"                                             //
        "leaq 1(%[count]), %[count]\n\t"                                     //
        "jmp 1b\n\t"                                                         //
        "2:\n\t"                                                             //
        "movq %[quad], %[count]\n\t"                                         //
        "jrcxz 3f\n\t"                                                       //
        KX_ADX_COLUMN("0", "hiA", "hiB") KX_ADX_COLUMN("8", "hiB", "hiA")    //
        KX_ADX_COLUMN("16", "hiA", "hiB") KX_ADX_COLUMN("24", "hiB", "hiA")  //
        "leaq 32(%[t]), %[t]\n\t"                                            //
        "leaq 32(%[y]), %[y]\n\t"                                            //
        "3:\n\t"                                                             //
        "movq %[octs], %[count]\n\t"                                         //
        "jmp 5f\n\t"                                                         //
        "4:\n\t"                                                             //
        KX_ADX_COLUMN("0", "hiA", "hiB") KX_ADX_COLUMN("8", "hiB", "hiA")    //
        KX_ADX_COLUMN("16", "hiA", "hiB") KX_ADX_COLUMN("24", "hiB", "hiA")  //
        KX_ADX_COLUMN("32", "hiA", "hiB") KX_ADX_COLUMN("40", "hiB", "hiA")  //
        KX_ADX_COLUMN("48", "hiA", "hiB") KX_ADX_COLUMN("56", "hiB", "hiA")  //
        "leaq 64(%[t]), %[t]\n\t"                                            //
        "leaq 64(%[y]), %[y]\n\t"                                            //
        "leaq 1(%[count]), %[count]\n\t"                                     //
        "5:\n\t"                                                             //
        "jrcxz 6f\n\t"             // the eight-column step is too long for jrcxz to jump back over
        "jmp 4b\n\t"               //
        "6:\n\t"                   //
        "movl $0, %k[lo]\n\t"      //
        "adcxq %[lo], %[hiB]\n\t"  //
        "adoxq %[lo], %[hiB]\n\t"
        : [lo] "=&r"(lo), [hiA] "=&r"(hiA), [hiB] "=&r"(hiB), [count] "+c"(count), [t] "+r"(t), [y] "+r"(y)
        : [quad] "r"(quad), [octs] "r"(octs), "d"(x)
        : "cc", "memory");
#undef KX_ADX_COLUMN
    return hiB;
}

// T[0..2n-1] = 2 T + the squares of a's limbs (a[i]^2 at limb 2i): the doubling on the carry flag, the
// squares on the overflow flag. T holds the cross products of a, below a^2 / 2: nothing is shifted out
// and both chains end without a carry.
[[gnu::always_inline]] inline void AdxDoubleAddSquares(Limb* T, const Limb* a, int n) {
    Limb lo, hi, v;
    long count = -static_cast<long>(n);
    __asm__ volatile(
        "xorl %k[v], %k[v]\n\t"  // also clears CF and OF
        "1:\n\t"
        "jrcxz 2f\n\t"
        "movq (%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "movq (%[T]), %[v]\n\t"
        "adcxq %[v], %[v]\n\t"
        "adoxq %[lo], %[v]\n\t"
        "movq %[v], (%[T])\n\t"
        "movq 8(%[T]), %[v]\n\t"
        "adcxq %[v], %[v]\n\t"
        "adoxq %[hi], %[v]\n\t"
        "movq %[v], 8(%[T])\n\t"
        "leaq 8(%[a]), %[a]\n\t"
        "leaq 16(%[T]), %[T]\n\t"
        "leaq 1(%[count]), %[count]\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        : [lo] "=&r"(lo), [hi] "=&r"(hi), [v] "=&r"(v), [count] "+c"(count), [T] "+r"(T), [a] "+r"(a)
        :
        : "rdx", "cc", "memory");
}

// The reduction's rows in one piece: for i = 0..n-1, T[i..i+n-1] += (T[i] n0) N, the row's carry limb
// and the carry c of the rows before added into T[i+n]; returns the last c. Each row is AdxMulAddRow's
// (len mod 4 single columns, a four-column step if len has 4 in it, then eight-column steps); between
// rows the flags are free again.
[[gnu::always_inline]] inline Limb AdxReduceRows(Limb* T, const Limb* N, Limb n0, int n) {
    Limb lo, hiA, hiB, t, y;
    Limb c = 0;
    long count;
    long rows = n;
    // What each row starts from, read through one register: a build without optimisation (under the
    // address sanitizer above all) has no register to spare for the address of each.
    const Limb k[5] = {reinterpret_cast<Limb>(N), n0, static_cast<Limb>(-static_cast<long>(n & 3)),
                       static_cast<Limb>((n >> 2) & 1), static_cast<Limb>(-static_cast<long>(n >> 3))};
#define KX_ADX_COLUMN(off, hi, prev)    \
    "mulxq " off "(%[y]), %[lo], %[" hi \
    "]\n\t"                             \
    "adcxq " off                        \
    "(%[t]), %[lo]\n\t"                 \
    "adoxq %[" prev                     \
    "], %[lo]\n\t"                      \
    "movq %[lo], " off "(%[t])\n\t"
    __asm__ volatile(
        "0:\n\t"
        "movq (%[T]), %%rdx\n\t"
        "imulq 8(%[k]), %%rdx\n\t"
        "movq %[T], %[t]\n\t"
        "movq 0(%[k]), %[y]\n\t"
        "movq 16(%[k]), %[count]\n\t"
        "xorl %k[hiB], %k[hiB]\n\t"  // also clears CF and OF
        "1:\n\t"
        "jrcxz 2f\n\t"                                                       //
        KX_ADX_COLUMN("0", "hiA", "hiB")                                     //
        "movq %[hiA], %[hiB]\n\t"                                            //
        "leaq 8(%[t]), %[t]\n\t"                                             //
        "leaq 8(%[y]), %[y]\n\t"                                             //
        "leaq 1(%[count]), %[count]\n\t"                                     //
        "jmp 1b\n\t"                                                         //
        "2:\n\t"                                                             //
        "movq 24(%[k]), %[count]\n\t"                                        //
        "jrcxz 3f\n\t"                                                       //
        KX_ADX_COLUMN("0", "hiA", "hiB") KX_ADX_COLUMN("8", "hiB", "hiA")    //
        KX_ADX_COLUMN("16", "hiA", "hiB") KX_ADX_COLUMN("24", "hiB", "hiA")  //
        "leaq 32(%[t]), %[t]\n\t"                                            //
        "leaq 32(%[y]), %[y]\n\t"                                            //
        "3:\n\t"                                                             //
        "movq 32(%[k]), %[count]\n\t"                                        //
        "jmp 5f\n\t"                                                         //
        "4:\n\t"                                                             //
        KX_ADX_COLUMN("0", "hiA", "hiB") KX_ADX_COLUMN("8", "hiB", "hiA")    //
        KX_ADX_COLUMN("16", "hiA", "hiB") KX_ADX_COLUMN("24", "hiB", "hiA")  //
        KX_ADX_COLUMN("32", "hiA", "hiB") KX_ADX_COLUMN("40", "hiB", "hiA")  //
        KX_ADX_COLUMN("48", "hiA", "hiB") KX_ADX_COLUMN("56", "hiB", "hiA")  //
        "leaq 64(%[t]), %[t]\n\t"                                            //
        "leaq 64(%[y]), %[y]\n\t"                                            //
        "leaq 1(%[count]), %[count]\n\t"                                     //
        "5:\n\t"                                                             //
        "jrcxz 6f\n\t"                                                       //
        "jmp 4b\n\t"                                                         //
        "6:\n\t"                                                             //
        "movl $0, %k[lo]\n\t"                                                //
        "adcxq %[lo], %[hiB]\n\t"                                            //
        "adoxq %[lo], %[hiB]\n\t"                                            //
        // T[i+n] (where t now points) += the row's carry + c; c = what carries out of that.
        "addq %[c], %[hiB]\n\t"    //
        "adcq $0, %[lo]\n\t"       //
        "addq %[hiB], (%[t])\n\t"  //
        "adcq $0, %[lo]\n\t"       //
        "movq %[lo], %[c]\n\t"     //
        "leaq 8(%[T]), %[T]\n\t"   //
        "decq %[rows]\n\t"         //
        "jnz 0b\n\t"
        : [lo] "=&r"(lo), [hiA] "=&r"(hiA), [hiB] "=&r"(hiB), [count] "=&c"(count), [t] "=&r"(t), [y] "=&r"(y),
          [T] "+r"(T), [c] "+r"(c), [rows] "+r"(rows)
        : [k] "r"(k)
        : "rdx", "cc", "memory");
#undef KX_ADX_COLUMN
    return c;
}

// A 24-limb modulus (the 1536-bit group) has its squarings and reductions eight rows at a time, the
// limbs they add to held in registers: a window of nine registers (rax rbx rcx r8-r13, renamed one
// step per row) holds the columns a row adds to, so that T is read and written once per eight rows
// rather than once per row. Each row's products run on two carry chains (low halves on the carry flag,
// high halves on the overflow flag); both end clear, since a row adds below 2^576 to a window below
// 2^512. rdi is the work area (T, then the scratch below), rsi the row's other operand; the offsets of
// T's and that operand's first eight columns are constants (`to`, `yo`), so that no register but these
// two is needed for an address.
constexpr int kWindowModulusLimbs = 24;
constexpr int kWorkScratch = 2 * kMaxLimbs;  // limb index of the scratch after T
// Scratch: the waiting carry (0 or all ones), a zero, n0, the eight rows' multipliers.
constexpr int kWorkCarry = kWorkScratch;
constexpr int kWorkZero = kWorkScratch + 1;
constexpr int kWorkN0 = kWorkScratch + 2;
constexpr int kWorkRows = kWorkScratch + 3;
// The reduction's blocks of eight rows move the work area's start on by eight limbs a block (so that
// one copy of their code serves all three), and their scratch with it.
constexpr int kWorkLimbs = kWorkRows + 8 + 16;

#define KX_W_COLUMN(c, k, low, high) \
    "mulxq %c[yo]+" #c "*64+" #k     \
    "(%%rsi), %%r14, %%r15\n\t"      \
    "adcxq %%r14, %%" #low           \
    "\n\t"                           \
    "adoxq %%r15, %%" #high "\n\t"
// One row over the operand's limbs 8c..8c+7 (multiplier in rdx): the window w0-w7 and a new limb w8.
#define KX_W_ROW(c, w0, w1, w2, w3, w4, w5, w6, w7, w8)                                                             \
    "xorl %%r14d, %%r14d\n\t"                                                                                       \
    "movq $0, %%" #w8 "\n\t" KX_W_COLUMN(c, 0, w0, w1) KX_W_COLUMN(c, 8, w1, w2) KX_W_COLUMN(c, 16, w2, w3)         \
        KX_W_COLUMN(c, 24, w3, w4) KX_W_COLUMN(c, 32, w4, w5) KX_W_COLUMN(c, 40, w5, w6) KX_W_COLUMN(c, 48, w6, w7) \
            KX_W_COLUMN(c, 56, w7, w8) "adcxq %c[sc]+8(%%rdi), %%" #w8 "\n\t"
// Reduction row r over N's first eight limbs: q = w0 n0, kept as the row's multiplier; w0 ends zero.
#define KX_W_ROW_FIRST(r, w0, w1, w2, w3, w4, w5, w6, w7, w8) \
    "movq %%" #w0                                             \
    ", %%rdx\n\t"                                             \
    "imulq %c[sc]+16(%%rdi), %%rdx\n\t"                       \
    "movq %%rdx, %c[sc]+24+" #r "*8(%%rdi)\n\t" KX_W_ROW(0, w0, w1, w2, w3, w4, w5, w6, w7, w8)
// Row r over the operand's limbs 8c..8c+7: w0 leaves the window into T.
#define KX_W_ROW_NEXT(c, r, w0, w1, w2, w3, w4, w5, w6, w7, w8)                             \
    "movq %c[sc]+24+" #r "*8(%%rdi), %%rdx\n\t" KX_W_ROW(c, w0, w1, w2, w3, w4, w5, w6, w7, \
                                                         w8) "movq %%" #w0 ", %c[to]+" #c "*64+" #r "*8(%%rdi)\n\t"
#define KX_W_LOAD(c, w0, w1, w2, w3, w4, w5, w6, w7) \
    "movq %c[to]+" #c "*64+0(%%rdi), %%" #w0         \
    "\n\t"                                           \
    "movq %c[to]+" #c "*64+8(%%rdi), %%" #w1         \
    "\n\t"                                           \
    "movq %c[to]+" #c "*64+16(%%rdi), %%" #w2        \
    "\n\t"                                           \
    "movq %c[to]+" #c "*64+24(%%rdi), %%" #w3        \
    "\n\t"                                           \
    "movq %c[to]+" #c "*64+32(%%rdi), %%" #w4        \
    "\n\t"                                           \
    "movq %c[to]+" #c "*64+40(%%rdi), %%" #w5        \
    "\n\t"                                           \
    "movq %c[to]+" #c "*64+48(%%rdi), %%" #w6        \
    "\n\t"                                           \
    "movq %c[to]+" #c "*64+56(%%rdi), %%" #w7        \
    "\n\t"                                           \
    "xorl %%r14d, %%r14d\n\t"
// The window += T's next eight limbs and the waiting carry; the carry out waits in its place.
#define KX_W_JOIN(c, w0, w1, w2, w3, w4, w5, w6, w7) \
    "movq %c[sc](%%rdi), %%r14\n\t"                  \
    "negq %%r14\n\t"                                 \
    "adcq %c[to]+" #c "*64+0(%%rdi), %%" #w0         \
    "\n\t"                                           \
    "adcq %c[to]+" #c "*64+8(%%rdi), %%" #w1         \
    "\n\t"                                           \
    "adcq %c[to]+" #c "*64+16(%%rdi), %%" #w2        \
    "\n\t"                                           \
    "adcq %c[to]+" #c "*64+24(%%rdi), %%" #w3        \
    "\n\t"                                           \
    "adcq %c[to]+" #c "*64+32(%%rdi), %%" #w4        \
    "\n\t"                                           \
    "adcq %c[to]+" #c "*64+40(%%rdi), %%" #w5        \
    "\n\t"                                           \
    "adcq %c[to]+" #c "*64+48(%%rdi), %%" #w6        \
    "\n\t"                                           \
    "adcq %c[to]+" #c "*64+56(%%rdi), %%" #w7        \
    "\n\t"                                           \
    "sbbq %%r14, %%r14\n\t"                          \
    "movq %%r14, %c[sc](%%rdi)\n\t"                  \
    "xorl %%r14d, %%r14d\n\t"
// T's next eight limbs += the window and the waiting carry; the carry out in its place.
#define KX_W_OUT(c, w0, w1, w2, w3, w4, w5, w6, w7) \
    "movq %c[sc](%%rdi), %%r14\n\t"                 \
    "negq %%r14\n\t"                                \
    "adcq %%" #w0 ", %c[to]+" #c                    \
    "*64+0(%%rdi)\n\t"                              \
    "adcq %%" #w1 ", %c[to]+" #c                    \
    "*64+8(%%rdi)\n\t"                              \
    "adcq %%" #w2 ", %c[to]+" #c                    \
    "*64+16(%%rdi)\n\t"                             \
    "adcq %%" #w3 ", %c[to]+" #c                    \
    "*64+24(%%rdi)\n\t"                             \
    "adcq %%" #w4 ", %c[to]+" #c                    \
    "*64+32(%%rdi)\n\t"                             \
    "adcq %%" #w5 ", %c[to]+" #c                    \
    "*64+40(%%rdi)\n\t"                             \
    "adcq %%" #w6 ", %c[to]+" #c                    \
    "*64+48(%%rdi)\n\t"                             \
    "adcq %%" #w7 ", %c[to]+" #c                    \
    "*64+56(%%rdi)\n\t"                             \
    "sbbq %%r14, %%r14\n\t"                         \
    "movq %%r14, %c[sc](%%rdi)\n\t"
// The window cleared, for a T not yet written.
#define KX_W_CLEAR(w0, w1, w2, w3, w4, w5, w6, w7) \
    "movq $0, %%" #w0                              \
    "\n\t"                                         \
    "movq $0, %%" #w1                              \
    "\n\t"                                         \
    "movq $0, %%" #w2                              \
    "\n\t"                                         \
    "movq $0, %%" #w3                              \
    "\n\t"                                         \
    "movq $0, %%" #w4                              \
    "\n\t"                                         \
    "movq $0, %%" #w5                              \
    "\n\t"                                         \
    "movq $0, %%" #w6                              \
    "\n\t"                                         \
    "movq $0, %%" #w7 "\n\t"
// T's next eight limbs = the window (nothing there yet, nothing carried).
#define KX_W_STORE(c, w0, w1, w2, w3, w4, w5, w6, w7) \
    "movq %%" #w0 ", %c[to]+" #c                      \
    "*64+0(%%rdi)\n\t"                                \
    "movq %%" #w1 ", %c[to]+" #c                      \
    "*64+8(%%rdi)\n\t"                                \
    "movq %%" #w2 ", %c[to]+" #c                      \
    "*64+16(%%rdi)\n\t"                               \
    "movq %%" #w3 ", %c[to]+" #c                      \
    "*64+24(%%rdi)\n\t"                               \
    "movq %%" #w4 ", %c[to]+" #c                      \
    "*64+32(%%rdi)\n\t"                               \
    "movq %%" #w5 ", %c[to]+" #c                      \
    "*64+40(%%rdi)\n\t"                               \
    "movq %%" #w6 ", %c[to]+" #c                      \
    "*64+48(%%rdi)\n\t"                               \
    "movq %%" #w7 ", %c[to]+" #c "*64+56(%%rdi)\n\t"
// A row of fewer columns (the squaring's own block of eight): its start (multiplier r, new limb w8),
// then KX_W_COLUMN for each column, then its end (w0 leaves the window into T).
#define KX_W_ROW_START(r, w8) \
    "movq %c[sc]+24+" #r      \
    "*8(%%rdi), %%rdx\n\t"    \
    "xorl %%r14d, %%r14d\n\t" \
    "movq $0, %%" #w8 "\n\t"
#define KX_W_ROW_END(c, r, w0, w8)  \
    "adcxq %c[sc]+8(%%rdi), %%" #w8 \
    "\n\t"                          \
    "movq %%" #w0 ", %c[to]+" #c "*64+" #r "*8(%%rdi)\n\t"
// T[32..47] cleared (by the squaring's first block, before the later blocks add into it).
#define KX_W_CLEAR_TOP            \
    "movq $0, 0+256(%%rdi)\n\t"   \
    "movq $0, 8+256(%%rdi)\n\t"   \
    "movq $0, 16+256(%%rdi)\n\t"  \
    "movq $0, 24+256(%%rdi)\n\t"  \
    "movq $0, 32+256(%%rdi)\n\t"  \
    "movq $0, 40+256(%%rdi)\n\t"  \
    "movq $0, 48+256(%%rdi)\n\t"  \
    "movq $0, 56+256(%%rdi)\n\t"  \
    "movq $0, 64+256(%%rdi)\n\t"  \
    "movq $0, 72+256(%%rdi)\n\t"  \
    "movq $0, 80+256(%%rdi)\n\t"  \
    "movq $0, 88+256(%%rdi)\n\t"  \
    "movq $0, 96+256(%%rdi)\n\t"  \
    "movq $0, 104+256(%%rdi)\n\t" \
    "movq $0, 112+256(%%rdi)\n\t" \
    "movq $0, 120+256(%%rdi)\n\t"
// The waiting carry on through the limbs `limbs` adds it to (from chunk c); the carry out in its place.
#define KX_W_CARRY_ON(c, limbs)     \
    "movq %c[sc](%%rdi), %%r14\n\t" \
    "negq %%r14\n\t" limbs          \
    "sbbq %%r14, %%r14\n\t"         \
    "movq %%r14, %c[sc](%%rdi)\n\t"
#define KX_W_ADC0(c, k) "adcq $0, %c[to]+" #c "*64+" #k "(%%rdi)\n\t"
#define KX_W_ADC0_8(c) \
    KX_W_ADC0(c, 0)    \
    KX_W_ADC0(c, 8)    \
    KX_W_ADC0(c, 16) KX_W_ADC0(c, 24) KX_W_ADC0(c, 32) KX_W_ADC0(c, 40) KX_W_ADC0(c, 48) KX_W_ADC0(c, 56)
#define KX_W_OPERANDS(T, Y, tOffset, yOffset)                                                      \
    : "D"(T), "S"(Y), [to] "i"(8 * (tOffset)), [yo] "i"(8 * (yOffset)), [sc] "i"(8 * kWorkScratch)      \
    : "rax", "rbx", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory"

// Reduction rows 0..7 of the work area's T by N (the work area starts at the block's first row): the
// rows' q chosen over N's first eight limbs, then N's other sixteen added eight at a time, T joining the
// window before each; the window ends in T[24..31], the carry out of that in the scratch.
[[gnu::noinline]] void AdxReduceEightRows(Limb* W, const Limb* N) {
    W[kWorkCarry] = 0;
    __asm__ volatile(
        // clang-format off
        KX_W_LOAD(0, rax, rbx, rcx, r8, r9, r10, r11, r12)
        KX_W_ROW_FIRST(0, rax, rbx, rcx, r8, r9, r10, r11, r12, r13)
        KX_W_ROW_FIRST(1, rbx, rcx, r8, r9, r10, r11, r12, r13, rax)
        KX_W_ROW_FIRST(2, rcx, r8, r9, r10, r11, r12, r13, rax, rbx)
        KX_W_ROW_FIRST(3, r8, r9, r10, r11, r12, r13, rax, rbx, rcx)
        KX_W_ROW_FIRST(4, r9, r10, r11, r12, r13, rax, rbx, rcx, r8)
        KX_W_ROW_FIRST(5, r10, r11, r12, r13, rax, rbx, rcx, r8, r9)
        KX_W_ROW_FIRST(6, r11, r12, r13, rax, rbx, rcx, r8, r9, r10)
        KX_W_ROW_FIRST(7, r12, r13, rax, rbx, rcx, r8, r9, r10, r11)
        KX_W_JOIN(1, r13, rax, rbx, rcx, r8, r9, r10, r11)
        KX_W_ROW_NEXT(1, 0, r13, rax, rbx, rcx, r8, r9, r10, r11, r12)
        KX_W_ROW_NEXT(1, 1, rax, rbx, rcx, r8, r9, r10, r11, r12, r13)
        KX_W_ROW_NEXT(1, 2, rbx, rcx, r8, r9, r10, r11, r12, r13, rax)
        KX_W_ROW_NEXT(1, 3, rcx, r8, r9, r10, r11, r12, r13, rax, rbx)
        KX_W_ROW_NEXT(1, 4, r8, r9, r10, r11, r12, r13, rax, rbx, rcx)
        KX_W_ROW_NEXT(1, 5, r9, r10, r11, r12, r13, rax, rbx, rcx, r8)
        KX_W_ROW_NEXT(1, 6, r10, r11, r12, r13, rax, rbx, rcx, r8, r9)
        KX_W_ROW_NEXT(1, 7, r11, r12, r13, rax, rbx, rcx, r8, r9, r10)
        KX_W_JOIN(2, r12, r13, rax, rbx, rcx, r8, r9, r10)
        KX_W_ROW_NEXT(2, 0, r12, r13, rax, rbx, rcx, r8, r9, r10, r11)
        KX_W_ROW_NEXT(2, 1, r13, rax, rbx, rcx, r8, r9, r10, r11, r12)
        KX_W_ROW_NEXT(2, 2, rax, rbx, rcx, r8, r9, r10, r11, r12, r13)
        KX_W_ROW_NEXT(2, 3, rbx, rcx, r8, r9, r10, r11, r12, r13, rax)
        KX_W_ROW_NEXT(2, 4, rcx, r8, r9, r10, r11, r12, r13, rax, rbx)
        KX_W_ROW_NEXT(2, 5, r8, r9, r10, r11, r12, r13, rax, rbx, rcx)
        KX_W_ROW_NEXT(2, 6, r9, r10, r11, r12, r13, rax, rbx, rcx, r8)
        KX_W_ROW_NEXT(2, 7, r10, r11, r12, r13, rax, rbx, rcx, r8, r9)
        KX_W_OUT(3, r11, r12, r13, rax, rbx, rcx, r8, r9)
        // clang-format on
        : KX_W_OPERANDS(W, N, 0, 0));
}

// The waiting carry on through T[32..] to T[47] (Blocks: 2 from the first block of rows, 1 from the
// second), the carry out in its place.
template <int Blocks>
void AdxCarryOn(Limb* W) {
    if constexpr (Blocks == 2) {
        __asm__ volatile(KX_W_CARRY_ON(4, KX_W_ADC0_8(4) KX_W_ADC0_8(5)) : KX_W_OPERANDS(W, W, 0, 0));
    } else {
        __asm__ volatile(KX_W_CARRY_ON(4, KX_W_ADC0_8(4)) : KX_W_OPERANDS(W, W, 0, 0));
    }
}

// The cross products of the eight rows held in registers among themselves (the triangle above the diagonal).
// clang-format off
#define KX_W_TRIANGLE \
    KX_W_ROW_START(0, r13) \
    KX_W_COLUMN(0, 8, rbx, rcx) \
    KX_W_COLUMN(0, 16, rcx, r8) \
    KX_W_COLUMN(0, 24, r8, r9) \
    KX_W_COLUMN(0, 32, r9, r10) \
    KX_W_COLUMN(0, 40, r10, r11) \
    KX_W_COLUMN(0, 48, r11, r12) \
    KX_W_COLUMN(0, 56, r12, r13) \
    KX_W_ROW_END(0, 0, rax, r13) \
    KX_W_ROW_START(1, rax) \
    KX_W_COLUMN(0, 16, r8, r9) \
    KX_W_COLUMN(0, 24, r9, r10) \
    KX_W_COLUMN(0, 32, r10, r11) \
    KX_W_COLUMN(0, 40, r11, r12) \
    KX_W_COLUMN(0, 48, r12, r13) \
    KX_W_COLUMN(0, 56, r13, rax) \
    KX_W_ROW_END(0, 1, rbx, rax) \
    KX_W_ROW_START(2, rbx) \
    KX_W_COLUMN(0, 24, r10, r11) \
    KX_W_COLUMN(0, 32, r11, r12) \
    KX_W_COLUMN(0, 40, r12, r13) \
    KX_W_COLUMN(0, 48, r13, rax) \
    KX_W_COLUMN(0, 56, rax, rbx) \
    KX_W_ROW_END(0, 2, rcx, rbx) \
    KX_W_ROW_START(3, rcx) \
    KX_W_COLUMN(0, 32, r12, r13) \
    KX_W_COLUMN(0, 40, r13, rax) \
    KX_W_COLUMN(0, 48, rax, rbx) \
    KX_W_COLUMN(0, 56, rbx, rcx) \
    KX_W_ROW_END(0, 3, r8, rcx) \
    KX_W_ROW_START(4, r8) \
    KX_W_COLUMN(0, 40, rax, rbx) \
    KX_W_COLUMN(0, 48, rbx, rcx) \
    KX_W_COLUMN(0, 56, rcx, r8) \
    KX_W_ROW_END(0, 4, r9, r8) \
    KX_W_ROW_START(5, r9) \
    KX_W_COLUMN(0, 48, rcx, r8) \
    KX_W_COLUMN(0, 56, r8, r9) \
    KX_W_ROW_END(0, 5, r10, r9) \
    KX_W_ROW_START(6, r10) \
    KX_W_COLUMN(0, 56, r9, r10) \
    KX_W_ROW_END(0, 6, r11, r10) \
    KX_W_ROW_START(7, r11) \
    KX_W_ROW_END(0, 7, r12, r11)
// clang-format on

// The cross products a[i] a[j] (i < j) of rows i = 8B..8B+7 of a 24-limb a, added into the work area's T
// from T[16B]: first those within the rows' own eight columns (row r from column r + 1), then the
// columns of the later blocks. Block 0 writes T[0..31] (nothing there yet), block 1 adds into T[16..39],
// block 2 into T[32..47]; the cross products stay below 2^3072, so no carry leaves those.
template <int B>
void AdxSquareRows(Limb* W, const Limb* a) {
    W[kWorkCarry] = 0;
    for (int r = 0; r < 8; ++r) W[kWorkRows + r] = a[8 * B + r];
    if constexpr (B == 0) {
        __asm__ volatile(
            // clang-format off
            KX_W_CLEAR_TOP
            KX_W_CLEAR(rax, rbx, rcx, r8, r9, r10, r11, r12)
            KX_W_TRIANGLE
            KX_W_ROW_NEXT(1, 0, r13, rax, rbx, rcx, r8, r9, r10, r11, r12)
            KX_W_ROW_NEXT(1, 1, rax, rbx, rcx, r8, r9, r10, r11, r12, r13)
            KX_W_ROW_NEXT(1, 2, rbx, rcx, r8, r9, r10, r11, r12, r13, rax)
            KX_W_ROW_NEXT(1, 3, rcx, r8, r9, r10, r11, r12, r13, rax, rbx)
            KX_W_ROW_NEXT(1, 4, r8, r9, r10, r11, r12, r13, rax, rbx, rcx)
            KX_W_ROW_NEXT(1, 5, r9, r10, r11, r12, r13, rax, rbx, rcx, r8)
            KX_W_ROW_NEXT(1, 6, r10, r11, r12, r13, rax, rbx, rcx, r8, r9)
            KX_W_ROW_NEXT(1, 7, r11, r12, r13, rax, rbx, rcx, r8, r9, r10)
            KX_W_ROW_NEXT(2, 0, r12, r13, rax, rbx, rcx, r8, r9, r10, r11)
            KX_W_ROW_NEXT(2, 1, r13, rax, rbx, rcx, r8, r9, r10, r11, r12)
            KX_W_ROW_NEXT(2, 2, rax, rbx, rcx, r8, r9, r10, r11, r12, r13)
            KX_W_ROW_NEXT(2, 3, rbx, rcx, r8, r9, r10, r11, r12, r13, rax)
            KX_W_ROW_NEXT(2, 4, rcx, r8, r9, r10, r11, r12, r13, rax, rbx)
            KX_W_ROW_NEXT(2, 5, r8, r9, r10, r11, r12, r13, rax, rbx, rcx)
            KX_W_ROW_NEXT(2, 6, r9, r10, r11, r12, r13, rax, rbx, rcx, r8)
            KX_W_ROW_NEXT(2, 7, r10, r11, r12, r13, rax, rbx, rcx, r8, r9)
            KX_W_STORE(3, r11, r12, r13, rax, rbx, rcx, r8, r9)
            // clang-format on
            : KX_W_OPERANDS(W, a, 0, 0));
    } else if constexpr (B == 1) {
        __asm__ volatile(
            // clang-format off
            KX_W_LOAD(0, rax, rbx, rcx, r8, r9, r10, r11, r12)
            KX_W_TRIANGLE
            KX_W_JOIN(1, r13, rax, rbx, rcx, r8, r9, r10, r11)
            KX_W_ROW_NEXT(1, 0, r13, rax, rbx, rcx, r8, r9, r10, r11, r12)
            KX_W_ROW_NEXT(1, 1, rax, rbx, rcx, r8, r9, r10, r11, r12, r13)
            KX_W_ROW_NEXT(1, 2, rbx, rcx, r8, r9, r10, r11, r12, r13, rax)
            KX_W_ROW_NEXT(1, 3, rcx, r8, r9, r10, r11, r12, r13, rax, rbx)
            KX_W_ROW_NEXT(1, 4, r8, r9, r10, r11, r12, r13, rax, rbx, rcx)
            KX_W_ROW_NEXT(1, 5, r9, r10, r11, r12, r13, rax, rbx, rcx, r8)
            KX_W_ROW_NEXT(1, 6, r10, r11, r12, r13, rax, rbx, rcx, r8, r9)
            KX_W_ROW_NEXT(1, 7, r11, r12, r13, rax, rbx, rcx, r8, r9, r10)
            KX_W_OUT(2, r12, r13, rax, rbx, rcx, r8, r9, r10)
            // clang-format on
            : KX_W_OPERANDS(W, a, 16, 8));
    } else {
        __asm__ volatile(
            // clang-format off
            KX_W_LOAD(0, rax, rbx, rcx, r8, r9, r10, r11, r12)
            KX_W_TRIANGLE
            KX_W_OUT(1, r13, rax, rbx, rcx, r8, r9, r10, r11)
            // clang-format on
            : KX_W_OPERANDS(W, a, 32, 16));
    }
}
#undef KX_W_OPERANDS
#undef KX_W_TRIANGLE
#undef KX_W_CLEAR_TOP
#undef KX_W_CARRY_ON
#undef KX_W_ADC0
#undef KX_W_ADC0_8
#undef KX_W_CLEAR
#undef KX_W_STORE
#undef KX_W_ROW_START
#undef KX_W_ROW_END
#undef KX_W_OUT
#undef KX_W_JOIN
#undef KX_W_LOAD
#undef KX_W_ROW_NEXT
#undef KX_W_ROW_FIRST
#undef KX_W_ROW
#undef KX_W_COLUMN

// The 24-limb reduction of the work area's T: three blocks of eight rows, each block's carry out of T
// into the returned top limb.
Limb AdxReduceWindowed(Limb* W, const MontModulus& m) {
    Limb top = 0;
    for (int b = 0; b < kWindowModulusLimbs; b += 8) {
        Limb* block = W + b;
        block[kWorkZero] = 0;
        block[kWorkN0] = m.n0;
        AdxReduceEightRows(block, m.N);
        if (b == 0) AdxCarryOn<2>(block);
        if (b == 8) AdxCarryOn<1>(block);
        top += block[kWorkCarry] & 1;
    }
    return top;
}

// The cross products a[i] a[j] (i < j) of a 24-limb a into the work area's T.
void AdxSquareCrossWindowed(Limb* W, const Limb* a) {
    W[kWorkZero] = 0;
    AdxSquareRows<0>(W, a);
    AdxSquareRows<1>(W, a);
    // Rows 0..15 times a number below 2^1536 stay below 2^2560: nothing carries out of T[39].
    AdxSquareRows<2>(W, a);
}

// Product then reduction, each a row of whole-limb products at a time (operands and the 2n-limb
// product kept apart); a square computes each cross product once, doubles them and adds the diagonal.
struct RowProducts {
    // r = T R^-1 mod N for the 2n-limb T (T < N R) at the start of the work area, T cleared on the way.
    static void Reduce(Limb* r, Limb* W, const MontModulus& m) {
        const Limb c = m.n == kWindowModulusLimbs ? AdxReduceWindowed(W, m) : AdxReduceRows(W, m.N, m.n0, m.n);
        FinalSubtract(r, W + m.n, c, m);
    }
    static void Mul(Limb* r, const Limb* a, const Limb* b, const MontModulus& m) {
        const int n = m.n;
        Limb W[kWorkLimbs];
        for (int j = 0; j < n; ++j) W[j] = 0;
        for (int i = 0; i < n; ++i) W[i + n] = AdxMulAddRow(W + i, b, a[i], n);
        Reduce(r, W, m);
        PlatformZeroMemory(W, sizeof(W));
    }
    static void Sqr(Limb* r, const Limb* a, const MontModulus& m) {
        const int n = m.n;
        Limb W[kWorkLimbs];
        if (n == kWindowModulusLimbs) {
            AdxSquareCrossWindowed(W, a);
        } else {
            for (int j = 0; j < 2 * n; ++j) W[j] = 0;
            for (int i = 0; i + 1 < n; ++i) W[i + n] = AdxMulAddRow(W + 2 * i + 1, a + i + 1, a[i], n - 1 - i);
        }
        AdxDoubleAddSquares(W, a, n);
        Reduce(r, W, m);
        PlatformSecureZeroMemory(W, sizeof(W));
    }
};

// The processor's BMI2 (mulx) and ADX (adcx, adox) instructions.
bool DetectCarryChainInstructions() {
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0;
}
#endif

// -1 not yet probed; 0 column products; 1 row products on the carry-chain instructions. A first use from
// two threads stores the same value.
volatile int g_MontHwState = -1;
volatile int g_MontHwAllowed = 1;

bool MontHardware() {
#if KX_MONT_HAVE_ADX
    if (g_MontHwState < 0) g_MontHwState = DetectCarryChainInstructions() ? 1 : 0;
    return g_MontHwState == 1;
#else
    return false;
#endif
}

// The window of kWindowBits exponent bits that starts at bit `bit` (counted from the least significant).
ULONG ExponentWindow(const BIG_INTEGER_DIGIT* pC, int cBits, int bit) {
    ULONG w = 0;
    for (int k = kWindowBits - 1; k >= 0; --k) {
        int b = bit + k;
        ULONG v = b < cBits ? (pC[b / 32] >> (b % 32)) & 1 : 0;
        w = (w << 1) | v;
    }
    return w;
}

// r = table[index], reading every entry: each is masked in (all ones for the wanted one, zero for the
// others) two limbs at a time, over the n limbs rounded up to a pair; a pair of r is gathered from all
// the entries in one register.
void SelectEntry(Limb* r, const Limb (*table)[kEntryLimbs], ULONG index, int n) {
    typedef Limb Pair __attribute__((vector_size(2 * sizeof(Limb))));
    Pair masks[kTableSize];
    for (ULONG e = 0; e < kTableSize; ++e) {
        const Limb d = static_cast<Limb>(e ^ index);
        const Limb bit = ((d | (static_cast<Limb>(0) - d)) >> (kLimbBits - 1)) - 1;  // all ones where d == 0
        masks[e] = Pair{bit, bit};
    }
    const int pairs = (n + 1) / 2;
    for (int j = 0; j < pairs; ++j) {
        Pair acc = Pair{0, 0};
        _Pragma("GCC unroll 32") for (int e = 0; e < kTableSize; ++e) {
            Pair v;
            __builtin_memcpy(&v, table[e] + 2 * j, sizeof(v));
            acc |= v & masks[e];
        }
        __builtin_memcpy(r + 2 * j, &acc, sizeof(acc));
    }
    PlatformSecureZeroMemory(masks, sizeof(masks));
}

// R mod N and R^2 mod N, by division, once per exponentiation (in a frame of its own, so that its
// scratch is gone before the exponentiation's table is built).
[[gnu::noinline]] void MontgomeryConstants(Limb* rModN, Limb* r2, const MontModulus& m, const BIG_INTEGER_DIGIT* pD,
                                           INT DDigits) {
    BIG_INTEGER_DIGIT big[2 * BIG_INTEGER_MAX_DIGITS];
    BIG_INTEGER_DIGIT r[BIG_INTEGER_MAX_DIGITS];
    INT rDigits = m.n * kDigitsPerLimb + 1;
    BigIntegerAssignZero(big, rDigits);
    big[rDigits - 1] = 1;
    BigIntegerMod(r, big, rDigits, pD, DDigits);
    BigIntegerModMult(big, r, r, pD, DDigits);
    DigitsToLimbs(rModN, m.n, r, DDigits);
    DigitsToLimbs(r2, m.n, big, DDigits);
    PlatformSecureZeroMemory(big, sizeof(big));
    PlatformSecureZeroMemory(r, sizeof(r));
}

template <class Products>
void MontgomeryModExp(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, const BIG_INTEGER_DIGIT* pC, INT CDigits,
                      const BIG_INTEGER_DIGIT* pD, INT DDigits) {
    MontModulus m;
    m.n = (DDigits + kDigitsPerLimb - 1) / kDigitsPerLimb;
    DigitsToLimbs(m.N, m.n, pD, DDigits);
    Limb inv = m.N[0];  // correct to 3 bits for any odd N; each step doubles that
    for (int i = 0; i < 6; ++i) inv *= 2 - m.N[0] * inv;
    m.n0 = static_cast<Limb>(0) - inv;

    Limb table[kTableSize][kEntryLimbs] = {};  // the limbs past n stay zero
    Limb r2[kMaxLimbs];
    Limb acc[kMaxLimbs];
    Limb entry[kEntryLimbs];
    MontgomeryConstants(table[0], r2, m, pD, DDigits);  // table[0] = R mod N: 1 in Montgomery form
    DigitsToLimbs(acc, m.n, pB, DDigits);
    Products::Mul(table[1], acc, r2, m);  // b R mod N
    for (int e = 2; e < kTableSize; ++e) {
        if ((e & 1) == 0) {
            Products::Sqr(table[e], table[e / 2], m);
        } else {
            Products::Mul(table[e], table[e - 1], table[1], m);
        }
    }

    INT cd = BigIntegerDigits(pC, CDigits);
    int cBits = cd == 0 ? 0 : 32 * (cd - 1) + static_cast<int>(BigIntegerDigitBits(pC[cd - 1]));
    int windows = (cBits + kWindowBits - 1) / kWindowBits;
    for (int j = 0; j < m.n; ++j) acc[j] = table[0][j];
    for (int w = windows - 1; w >= 0; --w) {
        if (w != windows - 1) {
            for (int s = 0; s < kWindowBits; ++s) Products::Sqr(acc, acc, m);
        }
        SelectEntry(entry, table, ExponentWindow(pC, cBits, w * kWindowBits), m.n);
        Products::Mul(acc, acc, entry, m);
    }

    // Out of Montgomery form: multiply by 1.
    for (int j = 0; j < m.n; ++j) entry[j] = 0;
    entry[0] = 1;
    Products::Mul(acc, acc, entry, m);
    LimbsToDigits(pA, DDigits, acc);

    PlatformSecureZeroMemory(table, sizeof(table));
    PlatformSecureZeroMemory(r2, sizeof(r2));
    PlatformSecureZeroMemory(acc, sizeof(acc));
    PlatformSecureZeroMemory(entry, sizeof(entry));
}

}  // namespace

BOOLEAN BigIntegerMontgomeryHardwareAvailable() { return MontHardware() ? TRUE : FALSE; }

void BigIntegerMontgomeryAllowHardware(BOOLEAN Allow) { g_MontHwAllowed = Allow ? 1 : 0; }

BOOLEAN BigIntegerMontgomeryModExp(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, const BIG_INTEGER_DIGIT* pC,
                                   INT CDigits, const BIG_INTEGER_DIGIT* pD, INT DDigits) {
    if (DDigits <= 0 || DDigits > BIG_INTEGER_MAX_DIGITS || (pD[0] & 1) == 0) return FALSE;
    if (DDigits == 1 && pD[0] == 1) return FALSE;
#if KX_MONT_HAVE_ADX
    if (g_MontHwAllowed != 0 && MontHardware()) {
        MontgomeryModExp<RowProducts>(pA, pB, pC, CDigits, pD, DDigits);
        return TRUE;
    }
#endif
    MontgomeryModExp<ColumnProducts>(pA, pB, pC, CDigits, pD, DDigits);
    return TRUE;
}

}  // namespace kxcrypto
