#!/usr/bin/python3
"""Proves scripts/field_audit.py on a small driver tree written here: a record whose fields are each used in one
way (assigned, counted, copied into, laid on a frame, filled through a table by offset, zeroed with the record,
read only, ...) and a check of which ones the audit lists under which kind; then that a field the known list
explains is left out (exit 0) while an unexplained one fails the run (exit 1), and that a known line that no
longer matches a hit fails it too. Exits non-zero naming the case that went wrong.
Usage: scripts/test_field_audit.py"""
import json
import os
import subprocess
import sys
import tempfile

AUDIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "field_audit.py")

HEADER = r"""
#pragma once
#include <cstddef>
#include <cstring>
typedef unsigned char UCHAR;
typedef unsigned long ULONG;
inline void PlatformMoveMemory(void* d, const void* s, size_t n) { memcpy(d, s, n); }
inline void PlatformZeroMemory(void* d, size_t n) { memset(d, 0, n); }
struct INNER { ULONG Deep; ULONG DeepRead; };
struct WIRE { UCHAR Type; UCHAR Len; ULONG Word; };      // laid on frames as bytes
struct PAIR { ULONG Half; };
struct REQ { ULONG Mode; ULONG Spare; PAIR In; };        // laid on a request's void buffer
struct COPY { ULONG Val; };                              // copied whole into one of its kind: read, never written
template <typename R> ULONG TplRead(const R& r) { return r.ReadInTemplate; }
template <typename R> void TplWrite(R& r) { r.ByTemplate = 1; }
struct TPL { ULONG ReadInTemplate; };                    // written here, read only in a template
struct CTX { ULONG CtxField; ULONG ByTemplate; };       // a context passed as void*; one field named in a template only
struct STATUS { ULONG Kind; ULONG Count; };             // an indication's buffer, handed out as void*
struct OUT { ULONG& Done; explicit OUT(ULONG& d) : Done(d) {} };  // a reference member, bound and used
struct DES { ULONG Left; ULONG Given; };                 // a designated initialiser gives one
union SHARED { ULONG AsWord; UCHAR AsBytes[4]; };
union BITS { unsigned short Word; struct { unsigned short Low : 1; unsigned short High : 1; } Field; };
struct ROW { const char* Name; size_t Offset; };
struct CFG {
    ULONG ReadOnly;          // read, never written: a hit
    ULONG Assigned;          // assigned and read
    ULONG Counted;           // only counted: written, never read
    ULONG Compound;          // += and read
    ULONG Zeroed;            // zeroed with the record and read: a hit
    UCHAR Cleared[4];        // cleared by itself and read: a hit
    UCHAR Copied[6];         // memcpy into, then read
    UCHAR Sent[6];           // written, then its bytes copied out: read
    ULONG ByPointer;         // its address given to a writer, read
    ULONG ByConstPointer;    // its address given to a reader only: a hit
    ULONG ByTable;           // filled through a table by offset, read
    ULONG TableOnly;         // filled through a table by offset, never read: a hit
    ULONG InSizeof;          // only in sizeof: no use at all
    ULONG ByRef;             // bound to a non-const reference, read
    INNER Nested;            // a record: its own fields count
    SHARED Union;            // one member written, the other read
    ULONG ArrayElem[4];      // one element assigned, read
    ULONG Initialised;       // given by an aggregate initialiser, read
    BITS Eeprom;             // the word written, a bit read
    UCHAR Key[16];           // copied into from its middle on, read
    ULONG Table[4];          // its elements read, none written: a hit
};
"""

SOURCE = r"""
#include "driver/cfg.h"
void Writer(ULONG* p);
void Reader(const ULONG* p);
void Take(ULONG& r);
void Send(const UCHAR* p, ULONG n);
void Queue(void* ctx);
static const ROW kRows[] = {{"a", offsetof(CFG, ByTable)}, {"b", offsetof(CFG, TableOnly)}};
ULONG Use(CFG* c, const UCHAR* frame, void* request, WIRE* out) {
    memset(c, 0, sizeof(*c));
    ULONG sum = c->ReadOnly + c->Zeroed + c->ByConstPointer + c->ByTable + c->ByRef + c->Union.AsBytes[0];
    c->Assigned = 1;
    sum += c->Assigned;
    c->Counted++;
    c->Compound += 2;
    sum += c->Compound;
    memcpy(c->Copied, frame, 6);
    sum += c->Copied[0];
    c->Sent[0] = 1;
    Send(c->Sent, 6);
    Writer(&c->ByPointer);
    sum += c->ByPointer;
    Reader(&c->ByConstPointer);
    sum += sizeof(c->InSizeof);
    Take(c->ByRef);
    c->Nested.Deep = 3;
    sum += c->Nested.DeepRead + c->Nested.Deep;
    c->Union.AsWord = 7;
    c->ArrayElem[2] = 5;
    sum += c->ArrayElem[1];
    CFG local = {0, 0, 0, 0, 0, {}, {}, {}, 0, 0, 0, 0, 0, 0, {}, {}, {}, 9, {}, {}, {}};
    PlatformZeroMemory(c->Cleared, sizeof(c->Cleared));
    sum += c->Cleared[1];
    sum += c->Table[1];
    c->Eeprom.Word = 0x8000;
    sum += c->Eeprom.Field.High;
    PlatformMoveMemory(c->Key + c->Key[0], frame, 4);
    sum += c->Key[5];
    sum += local.Initialised + kRows[0].Offset + (ULONG)sizeof(kRows[1].Name);
    const WIRE* w = reinterpret_cast<const WIRE*>(frame);
    sum += w->Type + w->Len + w->Word;
    out->Type = 1;
    const REQ* r = static_cast<const REQ*>(request);
    sum += r->Mode;
    DES d{.Given = 3};
    sum += d.Left + d.Given;
    COPY x, y;
    PlatformMoveMemory(&x, &y, sizeof(x));
    sum += x.Val;
    TPL t;
    t.ReadInTemplate = 2;
    sum += TplRead(t);
    CTX ctx{};
    CTX* pc = &ctx;
    Queue(pc);
    ULONG done = 0;
    OUT o(done);
    o.Done = 3;
    sum += done;
    STATUS st;
    st.Kind = 4;
    st.Count = 1;
    Queue(&st);
    CTX* back = static_cast<CTX*>(request);
    return sum + back->CtxField;
}
"""

# What the audit must list for the tree above, and nothing else.
EXPECTED = {
    ("read-never-written", "CFG::ReadOnly"),
    ("read-never-written", "CFG::Zeroed"),
    ("read-never-written", "CFG::Cleared"),
    ("read-never-written", "COPY::Val"),
    ("written-never-read", "PAIR::Half"),
    ("read-never-written", "CFG::ByConstPointer"),
    ("read-never-written", "CFG::Table"),
    ("read-never-written", "INNER::DeepRead"),
    ("read-never-written", "CTX::CtxField"),
    ("read-never-written", "DES::Left"),
    ("written-never-read", "CFG::Counted"),
    ("written-never-read", "CFG::TableOnly"),
    ("written-never-read", "ROW::Name"),
    ("written-never-read", "REQ::Spare"),
}


def run(tree, known):
    with open(os.path.join(tree, "known"), "w") as f:
        f.write(known)
    return subprocess.run([sys.executable, AUDIT, "--root", tree, "--build", tree, "--known",
                           os.path.join(tree, "known"), "--jobs", "1", "--unexplained"],
                          capture_output=True, text=True)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tree:
        os.makedirs(os.path.join(tree, "driver"))
        with open(os.path.join(tree, "driver", "cfg.h"), "w") as f:
            f.write(HEADER)
        src = os.path.join(tree, "driver", "use.cpp")
        with open(src, "w") as f:
            f.write(SOURCE)
        with open(os.path.join(tree, "compile_commands.json"), "w") as f:
            json.dump([{"directory": tree, "file": src,
                        "command": "c++ -I%s -std=c++20 -O2 -c %s -o use.o" % (tree, src)}], f)

        # Nothing explained: every hit listed, the run fails.
        res = run(tree, "")
        got = {tuple(line.split("\t")[:2]) for line in res.stdout.splitlines() if line}
        if res.returncode != 1:
            failures.append("unexplained hits: exit %d, not 1 (%s)" % (res.returncode, res.stderr.strip()))
        for miss in sorted(EXPECTED - got):
            failures.append("not listed: %s %s" % miss)
        for extra in sorted(got - EXPECTED):
            failures.append("listed wrongly: %s %s" % extra)

        # All explained: nothing listed, the run passes.
        known = "# fixture\n" + "".join("%s\tthe fixture's\n" % name for _, name in sorted(EXPECTED))
        res = run(tree, known)
        if res.returncode != 0 or res.stdout.strip():
            failures.append("explained hits: exit %d, listed %r" % (res.returncode, res.stdout))

        # One left unexplained: only it is listed and the run fails.
        res = run(tree, known.replace("CFG::ReadOnly\tthe fixture's\n", ""))
        if res.returncode != 1 or res.stdout.strip() != "read-never-written\tCFG::ReadOnly":
            failures.append("one unexplained: exit %d, listed %r" % (res.returncode, res.stdout))

        # A known line that matches no hit any more fails the run.
        res = run(tree, known + "CFG::Assigned\tno longer a hit\n")
        if res.returncode != 1 or "CFG::Assigned is in the known list" not in res.stderr:
            failures.append("stale known line: exit %d, %r" % (res.returncode, res.stderr))

    for f in failures:
        print("test_field_audit: " + f)
    print("test_field_audit: %d failed" % len(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
