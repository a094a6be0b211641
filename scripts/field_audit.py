#!/usr/bin/python3
"""Lists the fields of the driver's records that hold their first value for ever, and those written for nothing.
Reads the driver as the compiler does (clang's AST through libclang, Debian's python3-clang), each of its
translation units once, in parallel, and prints two kinds of field:
  read-never-written  a field of a record declared under driver/ that the driver's code reads but never writes:
                      it keeps the value its record was made with (zero from a zeroed allocation);
  written-never-read  a field that the driver's code writes (a request, a registry read, a frame, anything) but
                      never reads.
Only the code under driver/ counts (tests, the host, the emulated chip and the platform model are not parsed or
are left out), and only fields of records declared there.

What counts, per field (the field's declaration: a record's type used in two places counts as one):
  write   an assignment to it (also of one element of an array field), a compound assignment, ++/--, a
          constructor's initialiser, an aggregate initialiser (a designated one by its designator, a positional
          one element by element, skipping zeros), an offsetof() of it outside a static_assert (tables that a
          reader fills by offset: the registry rows), its address or its array given to a function whose
          parameter points to non-const (memcpy-like functions by role: the destination is written, the source
          read), bound to a non-const reference, or kept in a pointer to non-const;
  read    every other evaluated use (sizeof/alignof/decltype are not uses). A self-update (+=, ++, |=) is a write
          only: a counter that only counts is not read.
  whole records  a copy of one record into another of its type (assignment, memcpy) moves values between
          fields that are the same declaration: it is neither. A zeroing (PlatformZeroMemory, memset to 0,
          = {}) keeps the first value: neither. A record's bytes moved to or from bytes (memcpy/PlatformMove
          from or to a buffer that is not a record of its type, a cast of its address to or from a pointer to
          bytes: a wire or chip layout laid on a buffer) read or write every field of it, nested records and
          unions included. A union's members share their bytes: a write or read of one is one of all.
Usage: scripts/field_audit.py [--build DIR] [--known FILE] [--jobs N] [--unexplained] [--where]
  --build DIR    the configured build whose compile_commands.json names the driver's units (default: build;
                 cmake -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
  --unexplained  leave out the fields that the known list (default scripts/field_audit.known) explains and
                 exit 1 when any remains; also names the known list's lines that no longer match a hit
  --where        print after each field where it is declared and one place of its use
  --show KEY...  also print where each of these fields is first read and first written (one place each)
  --root DIR     the source tree (default: this script's); --files F... parses only these units (tests)
Output: "kind<TAB>Record::field" a line, sorted; with --where, "<TAB>declared-at<TAB>used-at" follows."""
import argparse
import json
import multiprocessing
import os
import shlex
import sys
import time

sys.path.append("/usr/lib/python3/dist-packages")
import clang.cindex as ci  # noqa: E402

K = ci.CursorKind
T = ci.TypeKind

# Functions that move, clear or compare memory, with the role of each pointer argument: "dst" is written from
# the other argument, "src" read, "zero" cleared (the first value), "fill" set from a value (a write unless 0),
# "cmp" read.
MEMORY = {
    "memcpy": ("dst", "src"), "memmove": ("dst", "src"), "PlatformMoveMemory": ("dst", "src"),
    "PlatformShiftMemory": ("dst", "src"), "memset": ("fill",), "PlatformFillMemory": ("fill",),
    "PlatformZeroMemory": ("zero",), "PlatformSecureZeroMemory": ("zero",),
    "memcmp": ("cmp", "cmp"), "PlatformEqualMemory": ("cmp", "cmp"),
}
BYTES = {T.CHAR_S, T.CHAR_U, T.SCHAR, T.UCHAR}
TRANSPARENT = {K.PAREN_EXPR, K.UNEXPOSED_EXPR}
CASTS = {K.CSTYLE_CAST_EXPR, K.CXX_STATIC_CAST_EXPR, K.CXX_REINTERPRET_CAST_EXPR, K.CXX_CONST_CAST_EXPR,
         K.CXX_FUNCTIONAL_CAST_EXPR}


def record_of(ty):
    """The record declaration a type names (through typedefs), or None."""
    ty = ty.get_canonical()
    if ty.kind == T.RECORD:
        return ty.get_declaration()
    return None


def pointee_record(ty):
    """The record a pointer or array type points to, or None."""
    ty = ty.get_canonical()
    if ty.kind == T.POINTER:
        return record_of(ty.get_pointee())
    if ty.kind in (T.CONSTANTARRAY, T.INCOMPLETEARRAY):
        return record_of(ty.element_type)
    return None


def is_byte_pointer(ty):
    ty = ty.get_canonical()
    return ty.kind == T.POINTER and ty.get_pointee().get_canonical().kind in BYTES


def const_target(ty):
    """Whether what a pointer or reference type points to is const (for an array: its elements)."""
    ty = ty.get_canonical()
    if ty.kind not in (T.POINTER, T.LVALUEREFERENCE, T.RVALUEREFERENCE):
        return False
    to = ty.get_pointee()
    while to.get_canonical().kind in (T.CONSTANTARRAY, T.INCOMPLETEARRAY):
        to = to.get_canonical().element_type
    return to.is_const_qualified()


def pointee_const(ty):
    return ty.get_canonical().kind == T.POINTER and const_target(ty)


def record_name(rec):
    parts = []
    c = rec
    while c is not None and c.kind in (K.STRUCT_DECL, K.UNION_DECL, K.CLASS_DECL, K.NAMESPACE):
        name = c.spelling
        if not name or name.startswith(("(anonymous", "(unnamed")) or " " in name:
            # An anonymous record: named by the field or typedef that holds it when there is one.
            name = "(anonymous)"
        if c.kind != K.NAMESPACE:
            parts.append(name)
        c = c.semantic_parent
    return "::".join(reversed(parts))


class Unit:
    def __init__(self, root, tu):
        self.root = root
        self.drv = os.path.join(root, "driver") + os.sep
        self.tu = tu
        self.fields = {}   # key -> [declared-at, leaf]
        self.uses = {}     # key -> {"r": where, "w": where}
        self.unions = {}   # union key -> [member keys]
        self.seen_records = {}
        self.seen_funcs = set()
        self.sink = None        # where mark() writes: the uses, or an overlay's
        self.overlays = {}      # record USR -> the uses its overlay on a void buffer would make
        self.contexts = set()   # records whose pointers are made void (contexts, allocations)
        self.by_name = None     # the member name of a use in a template (its field is not known)
        self.named = {}         # member name -> {"r": where, "w": where}

    def in_driver(self, cur):
        f = cur.location.file
        return f is not None and f.name.startswith(self.drv)

    def where(self, cur):
        loc = cur.location
        return "%s:%d" % (os.path.relpath(loc.file.name, self.root), loc.line) if loc.file else "?"

    def field_key(self, f):
        """Registers a field declared under driver/; its key, or None for one declared elsewhere."""
        if not self.in_driver(f):
            return None
        rec = f.semantic_parent
        key = record_name(rec) + "::" + f.spelling
        if key not in self.fields:
            ty = f.type.get_canonical()
            elem = ty.element_type.get_canonical() if ty.kind == T.CONSTANTARRAY else ty
            leaf = elem.kind != T.RECORD
            self.fields[key] = [self.where(f), leaf]
            # Every union that holds the field, directly or through nested records, shares its bytes.
            up = rec
            while up is not None and up.kind in (K.STRUCT_DECL, K.UNION_DECL, K.CLASS_DECL):
                if up.kind == K.UNION_DECL:
                    members = self.unions.setdefault(record_name(up) + "@" + self.where(up), [])
                    if key not in members:
                        members.append(key)
                up = up.semantic_parent
        return key

    def mark(self, key, kind, cur):
        if key is None:
            return
        u = (self.sink if self.sink is not None else self.uses).setdefault(key, {})
        if kind not in u:
            u[kind] = self.where(cur)

    def mark_field(self, f, kinds, cur):
        if f is None:
            u = self.named.setdefault(self.by_name, {})
            for k in kinds:
                u.setdefault(k, self.where(cur))
            return
        key = self.field_key(f)
        for k in kinds:
            self.mark(key, k, cur)

    def mark_record(self, rec, kinds, cur, depth=0):
        """Every field of a record (and of the records and unions nested in it) is read or written as bytes."""
        if rec is None or depth > 8:
            return
        rec = rec.get_definition() or rec
        for f in rec.get_children():
            if f.kind == K.FIELD_DECL:
                self.mark_field(f, kinds, cur)
                ty = f.type.get_canonical()
                if ty.kind == T.CONSTANTARRAY:
                    ty = ty.element_type.get_canonical()
                if ty.kind == T.RECORD:
                    self.mark_record(ty.get_declaration(), kinds, cur, depth + 1)

    # --- the walk ---------------------------------------------------------------------------------------
    def run(self):
        for top in self.tu.cursor.get_children():
            self.walk(top, [])

    def walk(self, cur, stack):
        kind = cur.kind
        if kind == K.NAMESPACE:
            pass
        elif kind.is_declaration() and not self.in_driver(cur):
            return  # a declaration of the platform model's, the C library's or the compiler's
        elif kind in (K.FUNCTION_DECL, K.CXX_METHOD, K.CONSTRUCTOR, K.DESTRUCTOR, K.FUNCTION_TEMPLATE) and \
                cur.is_definition():
            key = (cur.location.file.name, cur.location.line, cur.location.column)
            if key in self.seen_funcs:
                return
            self.seen_funcs.add(key)
        if kind == K.STATIC_ASSERT or kind == K.CXX_UNARY_EXPR:
            return  # unevaluated: sizeof, alignof and compile-time checks
        if kind == K.MEMBER_REF_EXPR:
            ref = cur.referenced
            if ref is not None and ref.kind == K.FIELD_DECL and self.in_driver(cur):
                self.member_use(cur, ref, stack)
            elif ref is None and self.in_driver(cur):
                # A member of a type a template leaves open: every field of that name, by name.
                toks = list(cur.get_tokens())
                self.by_name = cur.spelling or (toks[-1].spelling if toks else "")
                self.member_use(cur, None, stack)
                self.by_name = None
        elif kind == K.MEMBER_REF:
            ref = cur.referenced
            if ref is not None and ref.kind == K.FIELD_DECL and self.in_driver(cur):
                self.member_name(cur, ref, stack)
        elif kind == K.CALL_EXPR and cur.spelling in MEMORY and self.in_driver(cur):
            self.memory_call(cur)
        elif kind in CASTS or kind == K.UNEXPOSED_EXPR:
            self.byte_view(cur, stack[-1] if stack else None)
        elif kind == K.INIT_LIST_EXPR and self.in_driver(cur):
            self.init_list(cur, stack)
        stack.append(cur)
        for ch in cur.get_children():
            self.walk(ch, stack)
        stack.pop()

    def op_token(self, cur):
        """The operator of a unary or binary operator."""
        ch = list(cur.get_children())
        if cur.kind in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and len(ch) == 2:
            end = ch[0].extent.end.offset
            rng = ci.SourceRange.from_locations(ch[0].extent.end, ch[1].extent.end)
            for t in self.tu.get_tokens(extent=rng):
                if t.kind == ci.TokenKind.PUNCTUATION and t.extent.start.offset >= end:
                    return t.spelling
            return "?"
        toks = [t.spelling for t in cur.get_tokens()]
        if not toks:
            return "?"
        if ch and ch[0].extent.start == cur.extent.start:
            return toks[-1]  # postfix
        return toks[0]

    def member_name(self, cur, field, stack):
        """A field named outside an access: a constructor's initialiser, a designator, an offsetof."""
        parent = stack[-1] if stack else None
        if parent is not None and parent.kind == K.INIT_LIST_EXPR:
            self.mark_field(field, ("w",), cur)
        elif parent is not None and parent.kind == K.CONSTRUCTOR:
            self.mark_field(field, ("w",), cur)
        else:
            self.offset_use(cur, field, stack)

    def offset_use(self, cur, field, stack):
        """offsetof(): a table row's offset (written through the table), a place in a buffer laid out as the
        record (read and written as bytes there), or a length (neither)."""
        i = len(stack) - 1
        while i >= 0 and stack[i].kind in TRANSPARENT | CASTS:
            i -= 1  # the offsetof expression itself and its conversions
        node = stack[i + 1] if i + 1 < len(stack) else cur
        p = stack[i] if i >= 0 else None
        if p is None:
            return
        if p.kind in (K.CALL_EXPR, K.INIT_LIST_EXPR) and p.spelling not in MEMORY:
            self.mark_field(field, ("w",), cur)
        elif p.kind == K.ARRAY_SUBSCRIPT_EXPR or p.kind in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) \
                and any(c.type.get_canonical().kind == T.POINTER for c in p.get_children() if c != node):
            self.mark_field(field, ("r", "w"), cur)

    def member_use(self, cur, field, stack):
        # Climb the expressions that only carry the field: parentheses, implicit conversions, an element of
        # an array field, the object of std::array's operator[].
        node = cur
        i = len(stack) - 1
        ftype = (field if field is not None else cur).type.get_canonical()
        if ftype.kind in (T.LVALUEREFERENCE, T.RVALUEREFERENCE):
            self.mark_field(field, ("r",), cur)  # a reference member: every use goes through what it binds
            return
        converted = False  # an implicit conversion (lvalue to rvalue, decay) met on the way up
        while i >= 0:
            p = stack[i]
            if p.kind in TRANSPARENT:
                converted = converted or p.kind == K.UNEXPOSED_EXPR
            elif p.kind == K.CONDITIONAL_OPERATOR and next(p.get_children(), None) != node:
                pass
            elif p.kind == K.ARRAY_SUBSCRIPT_EXPR and next(p.get_children()) == node or \
                    p.kind == K.CALL_EXPR and p.spelling == "operator[]" and next(p.get_children(), None) == node:
                # One element of an array field: used as a value of the element's type from here on.
                ftype = p.type.get_canonical()
                converted = False
            else:
                break
            node = p
            i -= 1
        p = stack[i] if i >= 0 else None
        if p is None:
            self.mark_field(field, ("r",), cur)
            return
        first = next(p.get_children(), None) == node
        if p.kind == K.MEMBER_REF_EXPR:
            # The field is the object of another access: a pointer field is read; a record field is only a
            # path to its own fields.
            if ftype.kind != T.RECORD:
                self.mark_field(field, ("r",), cur)
            return
        if p.kind == K.BINARY_OPERATOR and ftype.kind in (T.CONSTANTARRAY, T.INCOMPLETEARRAY) and node != cur and \
                self.op_token(p) in ("+", "-"):
            self.address_use(cur, field, stack, i, node)  # a place inside the array
            return
        if p.kind == K.BINARY_OPERATOR and first:
            op = self.op_token(p)
            if op == "=":
                if ftype.kind != T.RECORD:
                    self.mark_field(field, ("w",), cur)
                return
            self.mark_field(field, ("r",), cur)
            return
        if p.kind == K.COMPOUND_ASSIGNMENT_OPERATOR and first:
            self.mark_field(field, ("w",), cur)
            return
        if p.kind == K.UNARY_OPERATOR:
            op = self.op_token(p)
            if op in ("++", "--"):
                self.mark_field(field, ("w",), cur)
                return
            if op == "&":
                self.address_use(cur, field, stack, i - 1, p)
                return
            self.mark_field(field, ("r",), cur)
            return
        if p.kind == K.CALL_EXPR and p.spelling == "operator=" and first:
            if ftype.kind != T.RECORD:
                self.mark_field(field, ("w",), cur)
            return
        if ftype.kind == T.RECORD:
            # A record field given whole: a copy (neither), or bound or passed by address below.
            self.record_field_use(cur, field, stack, i, node)
            return
        if ftype.kind in (T.CONSTANTARRAY, T.INCOMPLETEARRAY) and node != cur:
            # An array field decayed to a pointer: like its address.
            self.address_use(cur, field, stack, i, node)
            return
        if ftype.kind in (T.CONSTANTARRAY, T.INCOMPLETEARRAY) and node == cur:
            self.address_use(cur, field, stack, i, node)
            return
        if not converted and p.kind in (K.RETURN_STMT, K.CALL_EXPR, K.VAR_DECL, K.CXX_FUNCTIONAL_CAST_EXPR):
            # The field itself, not its value: bound to a reference (a non-const one may write it).
            param = self.param_type(p, node) if p.kind == K.CALL_EXPR else None
            if param is None or param.kind != T.LVALUEREFERENCE or \
                    not const_target(param):
                self.mark_field(field, ("r", "w"), cur)
                return
        if p.kind == K.CALL_EXPR and not first or p.kind == K.CALL_EXPR and p.referenced is not None:
            param = self.param_type(p, node)
            if param is not None and param.kind == T.LVALUEREFERENCE and \
                    not const_target(param):
                self.mark_field(field, ("r", "w"), cur)
                return
        if p.kind == K.VAR_DECL:
            vt = p.type.get_canonical()
            if vt.kind == T.LVALUEREFERENCE and not const_target(vt):
                self.mark_field(field, ("r", "w"), cur)
                return
        self.mark_field(field, ("r",), cur)

    def param_type(self, call, arg):
        """The type of the parameter that an argument of a call meets, or None."""
        callee = call.referenced
        if callee is None:
            return None
        args = list(call.get_arguments())
        idx = None
        for n, a in enumerate(args):
            if a == arg or a.extent == arg.extent:
                idx = n
                break
        if idx is None:
            return None
        if callee.kind == K.CXX_METHOD and call.spelling.startswith("operator") and len(args) > \
                len(list(callee.get_arguments())):
            idx -= 1
            if idx < 0:
                return None if callee.is_const_method() else ci.Type  # object of a non-const operator
        params = list(callee.get_arguments())
        if idx < len(params):
            return params[idx].type.get_canonical()
        return None

    def address_use(self, cur, field, stack, i, node):
        """The field's address (or its array) goes somewhere: where decides what it means."""
        ftype = (field if field is not None else cur).type.get_canonical()
        # Climb parentheses and casts; remember whether it became a pointer to bytes.
        while i >= 0 and (stack[i].kind in TRANSPARENT | CASTS or
                          stack[i].kind == K.BINARY_OPERATOR and self.op_token(stack[i]) in ("+", "-") and
                          stack[i].type.get_canonical().kind == T.POINTER):
            node = stack[i]  # conversions, and pointer arithmetic that stays inside the field
            i -= 1
        p = stack[i] if i >= 0 else None
        if p is None:
            return
        if p.kind == K.CALL_EXPR and p.spelling in MEMORY:
            return  # memory_call sees it
        target = None
        if p.kind == K.CALL_EXPR:
            target = self.param_type(p, node)
        elif p.kind == K.VAR_DECL:
            target = p.type.get_canonical()
        elif p.kind == K.BINARY_OPERATOR and self.op_token(p) == "=":
            target = list(p.get_children())[0].type.get_canonical()
        elif p.kind == K.RETURN_STMT:
            target = node.type.get_canonical()
        elif p.kind in (K.BINARY_OPERATOR, K.MEMBER_REF_EXPR, K.ARRAY_SUBSCRIPT_EXPR, K.UNARY_OPERATOR):
            # A comparison of addresses, or the array read through a pointer expression.
            if p.kind == K.BINARY_OPERATOR and self.op_token(p) in ("==", "!=", "<", ">", "<=", ">="):
                return
            if p.kind == K.UNARY_OPERATOR and self.op_token(p) == "*" or p.kind == K.ARRAY_SUBSCRIPT_EXPR:
                self.deref_use(cur, field, stack, i)
                return
            self.mark_field(field, ("r", "w"), cur)
            return
        else:
            target = node.type.get_canonical()
        if target is ci.Type:
            self.mark_field(field, ("r", "w"), cur)
            return
        if target is None:
            self.mark_field(field, ("r", "w"), cur)
            return
        if target.kind == T.POINTER and target.get_pointee().get_canonical().kind == T.RECORD and \
                ftype.kind == T.RECORD:
            return  # a record passed by address: the callee's own accesses count
        const = const_target(target)
        kinds = ("r",) if const else ("r", "w")
        if ftype.kind == T.RECORD:
            self.mark_record(ftype.get_declaration(), kinds, cur)
        else:
            self.mark_field(field, kinds, cur)


    def deref_use(self, cur, field, stack, i):
        """(*&field) or (array)[n] through a pointer expression: what its parent does with it."""
        node = stack[i]
        i -= 1
        while i >= 0 and stack[i].kind in TRANSPARENT:
            node = stack[i]
            i -= 1
        p = stack[i] if i >= 0 else None
        first = p is not None and next(p.get_children(), None) == node
        if p is not None and first and (p.kind == K.COMPOUND_ASSIGNMENT_OPERATOR or
                                        p.kind == K.BINARY_OPERATOR and self.op_token(p) == "=" or
                                        p.kind == K.UNARY_OPERATOR and self.op_token(p) in ("++", "--")):
            self.mark_field(field, ("w",), cur)
        else:
            self.mark_field(field, ("r",), cur)

    def record_field_use(self, cur, field, stack, i, node):
        p = stack[i]
        if p.kind == K.CALL_EXPR:
            param = self.param_type(p, node)
            if param is not None and param.kind == T.LVALUEREFERENCE:
                return  # passed by reference as its own type: the callee's accesses count
        # Copied whole (a copy, return or value argument of its own type): values stay within the field
        # declarations.
        return

    def strip(self, arg):
        """An argument without its parentheses, casts and '&': (the expression, whether it was an address)."""
        addr = False
        while True:
            if arg.kind in TRANSPARENT | CASTS:
                ch = [c for c in arg.get_children() if c.kind != K.TYPE_REF]
                if len(ch) != 1:
                    return arg, addr
                arg = ch[0]
            elif arg.kind == K.UNARY_OPERATOR and self.op_token(arg) == "&":
                addr = True
                arg = next(arg.get_children())
            elif arg.kind == K.BINARY_OPERATOR and arg.type.get_canonical().kind == T.POINTER and \
                    self.op_token(arg) in ("+", "-"):
                # A place inside the object the pointer operand names.
                ch = [c for c in arg.get_children()
                      if c.type.get_canonical().kind in (T.POINTER, T.CONSTANTARRAY, T.INCOMPLETEARRAY)]
                if len(ch) != 1:
                    return arg, addr
                arg = ch[0]
            else:
                return arg, addr

    def arg_record(self, arg):
        """The record whose bytes an argument of a memory function names, or None."""
        e, addr = self.strip(arg)
        ty = e.type.get_canonical()
        if addr:
            return record_of(ty)
        return pointee_record(ty)

    def memory_call(self, call):
        roles = MEMORY[call.spelling]
        args = list(call.get_arguments())
        recs = [self.arg_record(a) if n < len(roles) else None for n, a in enumerate(args)]
        for n, role in enumerate(roles):
            if n >= len(args):
                break
            e, addr = self.strip(args[n])
            other = recs[1 - n] if len(roles) == 2 and len(recs) > 1 - n else None
            rec = recs[n]
            if role == "zero":
                continue
            if role == "fill":
                value = self.strip(args[1])[0] if len(args) > 1 else None
                if value is not None and value.kind == K.INTEGER_LITERAL and \
                        [t.spelling for t in value.get_tokens()] in (["0"], ["0x00"], ["0x0"], ["0U"]):
                    continue
                kinds = ("w",)
            elif role == "dst":
                kinds = ("w",)
            else:
                kinds = ("r",)
            if rec is not None and other is not None and \
                    rec.get_usr() == other.get_usr() and role in ("dst", "src"):
                continue  # a record copied into one of its own type
            if e.kind == K.MEMBER_REF_EXPR and e.referenced is not None and e.referenced.kind == K.FIELD_DECL:
                fty = e.referenced.type.get_canonical()
                if fty.kind == T.CONSTANTARRAY and fty.element_type.get_canonical().kind != T.RECORD or \
                        fty.kind not in (T.RECORD, T.CONSTANTARRAY) and addr:
                    self.mark_field(e.referenced, kinds, call)
                    continue
                if fty.kind == T.POINTER:
                    self.mark_field(e.referenced, ("r",), call)  # the pointer's value is used
            if rec is not None:
                self.mark_record(rec, kinds, call)

    def byte_view(self, cast, parent):
        """A cast between a pointer to a record and a pointer to bytes: the record laid on bytes. A record
        pointer made from a void pointer is a record laid on a buffer (a request's, a frame's) unless the
        record's pointers are made void elsewhere (a context, an allocation): decided over all units."""
        ch = [c for c in cast.get_children() if c.kind != K.TYPE_REF]
        if len(ch) != 1 or not self.in_driver(cast):
            return
        to, frm = cast.type, ch[0].type
        if to.get_canonical().kind != T.POINTER or frm.get_canonical().kind not in (T.POINTER, T.CONSTANTARRAY):
            return
        rec_to, rec_from = pointee_record(to), pointee_record(frm)
        void_to = to.get_canonical().get_pointee().get_canonical().kind == T.VOID
        void_from = frm.get_canonical().kind == T.POINTER and \
            frm.get_canonical().get_pointee().get_canonical().kind == T.VOID
        if rec_from is not None and void_to:
            if parent is not None and parent.kind == K.CALL_EXPR and parent.spelling in MEMORY:
                return  # memory_call decides
            e, addr = self.strip(ch[0])
            if addr:
                # A record's own address made void (an indication's or a request's buffer): its bytes go out.
                self.mark_record(rec_from, ("r",) if pointee_const(to) else ("r", "w"), cast)
            else:
                self.contexts.add(rec_from.get_usr())  # a pointer made void: a context or an allocation
            return
        if rec_to is not None and void_from:
            usr = rec_to.get_usr()
            self.sink = self.overlays.setdefault(usr, {})
            self.mark_record(rec_to, ("w",) if pointee_const(to) else ("r", "w"), cast)
            self.sink = None
            return
        if rec_from is not None and is_byte_pointer(to):
            self.mark_record(rec_from, ("r",) if pointee_const(to) else ("r", "w"), cast)
        elif rec_to is not None and (is_byte_pointer(frm) or frm.get_canonical().kind == T.CONSTANTARRAY and
                                     frm.get_canonical().element_type.get_canonical().kind in BYTES):
            self.mark_record(rec_to, ("w",) if pointee_const(to) else ("r", "w"), cast)

    def init_list(self, cur, stack):
        """A positional aggregate initialiser writes the fields it gives a value other than 0."""
        rec = record_of(cur.type)
        if rec is None and stack and cur.type.get_canonical().kind in (T.VOID, T.INVALID):
            rec = record_of(stack[-1].type)  # T{...} in a template: the list's own type is not known
        if rec is None:
            return
        rec = rec.get_definition() or rec
        elems = list(cur.get_children())
        if any(next(e.get_tokens(), None) is not None and next(e.get_tokens()).spelling == "." for e in elems):
            return  # designated: the designators name the fields
        fields = [f for f in rec.get_children() if f.kind == K.FIELD_DECL]
        if rec.kind == K.UNION_DECL:
            fields = fields[:1]
        for f, e in zip(fields, elems):
            toks = [t.spelling for t in e.get_tokens()]
            if toks in (["0"], ["{", "}"], ["nullptr"]):
                continue
            if f.type.get_canonical().kind == T.RECORD:
                continue  # its nested list is walked as its own
            self.mark_field(f, ("w",), cur)


def unit_args(entry):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out, skip = [], False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c"):
            skip = True
            continue
        if a.startswith("-W") or a == entry["file"]:
            continue
        out.append(a)
    return out + ["-Wno-everything"]


def parse_one(job):
    root, path, args = job
    idx = ci.Index.create()
    os.chdir(root)
    tu = idx.parse(path, args=args, options=ci.TranslationUnit.PARSE_INCOMPLETE)
    errors = [str(d) for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
    u = Unit(root, tu)
    sys.setrecursionlimit(20000)
    u.run()
    return path, errors, u.fields, u.uses, u.unions, u.overlays, u.contexts, u.named


def audit(root, units, jobs):
    fields, uses, unions, errors, overlays, contexts, named = {}, {}, {}, [], {}, set(), {}
    with multiprocessing.Pool(jobs) as pool:
        for path, errs, f, us, un, ov, cx, nm in pool.imap_unordered(parse_one, units, chunksize=1):
            for name, v in nm.items():
                d = named.setdefault(name, {})
                for kind, w in v.items():
                    d.setdefault(kind, w)
            contexts |= cx
            for usr, marks in ov.items():
                d = overlays.setdefault(usr, {})
                for k, v in marks.items():
                    for kind, w in v.items():
                        d.setdefault(k, {}).setdefault(kind, w)
            errors += ["%s: %s" % (os.path.relpath(path, root), e) for e in errs]
            for k, v in f.items():
                fields.setdefault(k, v)
            for k, v in us.items():
                d = uses.setdefault(k, {})
                for kind, w in v.items():
                    d.setdefault(kind, w)
            for k, v in un.items():
                s = unions.setdefault(k, [])
                s += [m for m in v if m not in s]
    # Uses in templates, by name: they can explain a field's other uses, never make a hit of their own.
    for key in fields:
        if key not in uses:
            continue
        for kind, w in named.get(key.rsplit("::", 1)[1], {}).items():
            uses.setdefault(key, {}).setdefault(kind, w)
    # Records laid on void buffers, unless their pointers are also made void (contexts).
    for usr, marks in overlays.items():
        if usr in contexts:
            continue
        for k, v in marks.items():
            for kind, w in v.items():
                uses.setdefault(k, {}).setdefault(kind, w)
    # A union's members share their bytes.
    for members in unions.values():
        merged = {}
        for m in members:
            for kind, w in uses.get(m, {}).items():
                merged.setdefault(kind, w)
        for m in members:
            for kind, w in merged.items():
                uses.setdefault(m, {}).setdefault(kind, w)
    hits = []
    for key, (decl, leaf) in sorted(fields.items()):
        if not leaf:
            continue
        u = uses.get(key, {})
        if "r" in u and "w" not in u:
            hits.append(("read-never-written", key, decl, u["r"]))
        elif "w" in u and "r" not in u:
            hits.append(("written-never-read", key, decl, u["w"]))
    return hits, errors, uses


def load_known(path):
    known = {}
    if not os.path.exists(path):
        return known
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name = line.split("\t")[0].strip()
            known[name] = line
    return known


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--root", default=os.path.dirname(here))
    ap.add_argument("--build", default="build")
    ap.add_argument("--known")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--unexplained", action="store_true")
    ap.add_argument("--where", action="store_true")
    ap.add_argument("--files", nargs="*")
    ap.add_argument("--show", nargs="*", help="print where these fields (Record::field) are first read and written")
    opt = ap.parse_args()
    root = os.path.abspath(opt.root)
    known_path = opt.known or os.path.join(root, "scripts", "field_audit.known")
    drv = os.path.join(root, "driver") + os.sep
    if opt.files:
        base = json.load(open(os.path.join(opt.build, "compile_commands.json")))[0]
        units = [(root, os.path.abspath(f), [a for a in unit_args(base) if not a.startswith("-I")] +
                  ["-I" + root]) for f in opt.files]
    else:
        db = os.path.join(opt.build, "compile_commands.json")
        if not os.path.exists(db):
            sys.exit("field_audit: no %s (configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)" % db)
        entries = json.load(open(db))
        seen, units = set(), []
        for e in entries:
            path = os.path.abspath(os.path.join(e["directory"], e["file"]))
            if path.startswith(drv) and path not in seen:
                seen.add(path)
                units.append((root, path, unit_args(e)))
        if not units:
            sys.exit("field_audit: %s names no unit under %s" % (db, drv))
    start = time.time()
    hits, errors, uses = audit(root, units, max(1, opt.jobs))
    for key in opt.show or []:
        print("%s\tread at %s\twritten at %s" % (key, uses.get(key, {}).get("r", "-"), uses.get(key, {}).get("w", "-")))
    if errors:
        print("\n".join(errors[:20]), file=sys.stderr)
        sys.exit("field_audit: the driver's units did not parse (%d errors)" % len(errors))
    known = load_known(known_path)
    shown = [h for h in hits if not (opt.unexplained and h[1] in known)]
    for kind, key, decl, use in shown:
        print("%s\t%s" % (kind, key) + ("\t%s\t%s" % (decl, use) if opt.where else ""))
    counts = {}
    for h in hits:
        counts[h[0]] = counts.get(h[0], 0) + 1
    print("field_audit: %d units in %.0f s; %d read-never-written, %d written-never-read, %d explained" %
          (len(units), time.time() - start, counts.get("read-never-written", 0),
           counts.get("written-never-read", 0), sum(1 for h in hits if h[1] in known)), file=sys.stderr)
    if opt.unexplained:
        stale = sorted(set(known) - {h[1] for h in hits})
        for s in stale:
            print("field_audit: %s is in the known list but is no longer a hit" % s, file=sys.stderr)
        if shown or stale:
            print("field_audit: %d field(s) above are not explained in %s" %
                  (len(shown), os.path.relpath(known_path, root)), file=sys.stderr)
            sys.exit(1)


if __name__ == "__main__":
    main()
