#!/usr/bin/env python3
"""Writes the code of an interface of the message transport from its table.

    gen_interfaces.py TABLE OUTDIR

The table's directory names the output directory and its name the stem:
src/dbserv/dbserv1.table gives OUTDIR/dbserv/dbserv1_*, src/traceserv/
traceserv1.table gives OUTDIR/traceserv/traceserv1_*. OUTDIR/<dir>/ receives:
  <stem>_names.h/.cpp     field ids and the sorted field names, status codes
                          and their names, system-call names (when the
                          interface has them)
  <stem>_records.h/.cpp   the record types with init, free, print, put, get
  <stem>_plain.h          the record types of numbers and strings alone
  <stem>_iface.h/.cpp     the interface class: message tables with their
                          signatures, handler operations, the dispatcher,
                          the senders
  <stem>_recorder.h       a recording test double of the handlers

Everything here is derived from the table: the sorted field-name table and
each field's id (its position in it), the signatures, the handler
parameters, the wire and log code.
"""

import os
import re
import sys

INT_TYPES = {'%u1%': 1, '%u2%': 2, '%u4%': 4, '%u8%': 8}
C_INT = {1: 'uint8_t', 2: 'uint16_t', 4: 'uint32_t', 8: 'uint64_t'}
BMSG = {1: 'U8', 2: 'U16', 4: 'U32', 8: 'U64'}

# Leaf types: C type, raw writer, raw reader, printer, and how a local of
# the type starts.
LEAVES = {
    'TCS_ID': ('TCS_ID', 'TcsIdMarshal', 'TcsIdUnmarshal', 'TcsIdPrint', 'TCS_ID_INVALID'),
    'gadr': ('gadr', 'GadrMarshal', 'GadrUnmarshal', 'GadrPrint', 'kDbsInvalidGadr'),
    'U64Value': ('U64Value', 'U64ValueMarshal', 'U64ValueUnmarshal', 'U64ValuePrint', '0'),
    'MVALUE': ('MVALUE', 'MVALUEMarshal', 'MVALUEUnmarshal', 'MVALUEPrint', None),
    'SysCallArgs': ('SysCallArgs', 'SysCallArgsMarshal', 'SysCallArgsUnmarshal',
                    'SysCallArgsPrint', '{}'),
}

CPP_KEYWORDS = {
    'and', 'asm', 'auto', 'bool', 'break', 'case', 'catch', 'char', 'class', 'const',
    'continue', 'default', 'delete', 'do', 'double', 'else', 'enum', 'explicit', 'export',
    'extern', 'false', 'float', 'for', 'friend', 'goto', 'if', 'inline', 'int', 'long',
    'mutable', 'namespace', 'new', 'not', 'operator', 'or', 'private', 'protected', 'public',
    'register', 'return', 'short', 'signed', 'sizeof', 'static', 'struct', 'switch',
    'template', 'this', 'throw', 'true', 'try', 'typedef', 'typeid', 'typename', 'union',
    'unsigned', 'using', 'virtual', 'void', 'volatile', 'while', 'xor',
}


def fail(msg):
    sys.exit('gen_interfaces: ' + msg)


def ident(name):
    return name + '_' if name in CPP_KEYWORDS else name


# ---- Table --------------------------------------------------------------------------------


class MsgField:
    def __init__(self, token):
        parts = token.split('!')
        if ':' not in parts[0]:
            fail('bad field %r' % token)
        self.name, t = parts[0].split(':', 1)
        self.marks = set(parts[1:])
        self.flag = 'flag' in self.marks
        self.masked = 'masked' in self.marks
        self.late_request = 'request' in self.marks
        self.decimal = 'dec' in self.marks
        self.count = None
        # A file or directory name: a string on the wire, %fn% in signatures.
        self.fn = t == '%fn%'
        if self.fn:
            t = '%str%'
        if t in INT_TYPES:
            self.kind, self.width = 'int', INT_TYPES[t]
        elif t == '%r4%':
            self.kind = 'float'
        elif t == '%str%':
            self.kind = 'str'
        elif t.startswith('{') and t.endswith('}'):
            self.kind, self.type = 'leaf', t[1:-1]
            if self.type not in LEAVES:
                fail('unknown leaf %r' % t)
        else:
            m = re.match(r'^(\w+)(?:\[(\w+)\])?$', t)
            if not m:
                fail('bad type %r' % t)
            self.type = m.group(1)
            if m.group(2) and self.type == 'u8':
                # A block of bytes whose length is the field named.
                self.kind, self.count = 'block', m.group(2)
            elif m.group(2):
                self.kind, self.count = 'recarray', m.group(2)
            else:
                self.kind = 'rec'


class Message:
    def __init__(self, direction, index, name, kind, default, request, reply, flags=None):
        self.direction = direction
        self.index = index
        self.name = name
        self.kind = kind
        # The packet header's flags word, when the table gives it beside the kind.
        self.flags = flags
        self.default = default
        self.oneway = reply == ['oneway']
        self.request = [MsgField(t) for t in request if t != '-']
        fields = [MsgField(t) for t in reply if t not in ('-', 'oneway')]
        # Fields listed after the reply but read from the request.
        self.late = [f for f in fields if f.late_request]
        self.reply = [f for f in fields if not f.late_request]
        self.sig_reply = fields
        self.has_reply_part = reply not in (['-'], ['oneway'])


class RecField:
    def __init__(self, token):
        name, kind = token.split(':', 1)
        self.name = name
        # name:type=value: the value an empty record holds.
        self.default = None
        if '=' in kind:
            kind, self.default = kind.split('=', 1)
        self.signed = kind.endswith('%d')
        if self.signed:
            kind = kind[:-2]
        self.count = None
        self.size = None
        m = re.match(r'^(\w+)\[(\w+)\]$', kind)
        if m:
            base, arg = m.group(1), m.group(2)
            self.elem = base
            if arg.isdigit():
                if base not in ('u8', 'c8'):
                    fail('fixed array of %s' % base)
                self.kind, self.size = 'fixed', int(arg)
            else:
                self.count = arg
                if base in ('u8', 'u32', 'u64'):
                    self.kind = 'nums'
                    self.width = {'u8': 1, 'u32': 4, 'u64': 8}[base]
                elif base == 'string':
                    self.kind = 'strs'
                elif base in LEAVES:
                    self.kind = 'leafs'
                else:
                    self.kind = 'recs'
            return
        self.elem = kind
        if kind in ('u8', 'u16', 'u32', 'u64'):
            self.kind, self.width = 'int', {'u8': 1, 'u16': 2, 'u32': 4, 'u64': 8}[kind]
        elif kind == 'bool':
            self.kind, self.width = 'bool', 1
        elif kind == 'c8':
            self.kind, self.width = 'c8', 1
        elif kind == 'string':
            self.kind = 'str'
        elif kind in LEAVES:
            self.kind = 'leaf'
        elif kind in ('StatusValueData', 'union'):
            self.kind = 'union'
        else:
            self.kind = 'rec'


class Record:
    def __init__(self, name, attrs, fields):
        self.name = name
        self.extern = 'extern' in attrs
        # Declared with all five functions by hand-written code: only the
        # names, the signature and the calls come from here.
        self.handwritten = 'handwritten' in attrs
        self.shared = 'shared' in attrs
        self.attrs = dict(a.split('=', 1) for a in attrs if '=' in a)
        prefix = self.attrs.get('prefix', name)
        self.init = self.attrs.get('init', prefix + 'Init')
        self.free = self.attrs.get('free', prefix + 'Free')
        self.print = prefix + 'Print'
        self.put = prefix + 'Put'
        self.get = prefix + 'Get'
        # Their own init and free come with the declaration.
        self.own_lifecycle = 'init' not in self.attrs and not self.handwritten
        self.fields = [RecField(t) for t in fields]


class Table:
    def __init__(self, path):
        self.recv = []
        self.send = []
        self.records = {}
        self.record_order = []
        self.statuses = []
        self.members = {}
        self.syscalls = []
        self.handlers = []
        self.prefix = None
        self.includes = []
        self.options = {}
        self.extra_names = []
        for lineno, raw in enumerate(open(path, encoding='utf-8'), 1):
            line = raw.strip()
            if not line or line.startswith('#'):
                continue
            words = line.split()
            what = words[0]
            if what == 'interface':
                m = re.match(r'^interface (\S+) (\S+) "(.*)"$', line)
                if not m:
                    fail('%d: bad interface line' % lineno)
                self.group, self.role, self.vstamp = m.groups()
            elif what in ('recv', 'send'):
                head, request, reply = [p.split() for p in line.split('|')]
                flags = None
                if what == 'recv':
                    _, index, name, kind, default = head
                else:
                    # An optional fifth word: the header flags, when they do
                    # not follow from the kind.
                    _, index, name, kind = head[:4]
                    default = None
                    if len(head) > 4:
                        flags = int(head[4], 0)
                msg = Message(what, int(index), name, int(kind, 0), default, request, reply,
                              flags)
                (self.recv if what == 'recv' else self.send).append(msg)
            elif what == 'record':
                head, fields = line.split('|')
                head = head.split()
                rec = Record(head[1], head[2:], fields.split())
                self.records[rec.name] = rec
                self.record_order.append(rec.name)
            elif what == 'status':
                self.statuses.append((int(words[1]), words[2],
                                      words[3] if len(words) > 3 else None))
            elif what == 'member':
                head, fields = line.split('|')
                self.members[head.split()[1]] = fields.split()
            elif what == 'syscall':
                self.syscalls.append((int(words[1], 16), words[2]))
            elif what == 'handlers':
                self.handlers = words[1:]
            elif what == 'prefix':
                self.prefix = words[1]
            elif what == 'include':
                self.includes.append(words[1])
            elif what == 'option':
                self.options[words[1]] = words[2:]
            elif what == 'names':
                self.extra_names += words[1:]
            else:
                fail('%d: unknown line %r' % (lineno, what))
        for table in (self.recv, self.send):
            for i, msg in enumerate(table):
                if msg.index != i:
                    fail('%s is row %d, numbered %d' % (msg.name, i, msg.index))
        if not self.prefix:
            fail('no prefix line')
        if sorted(self.handlers) != sorted(m.name for m in self.recv):
            fail('the handler order does not name every received message once')
        self.check_types()
        self.field_names = self.collect_field_names()
        self.field_id = {n: i for i, n in enumerate(self.field_names)}

    def check_types(self):
        for rec in self.records.values():
            for f in rec.fields:
                if f.kind in ('rec', 'recs') and f.elem not in self.records:
                    fail('%s.%s: unknown record %s' % (rec.name, f.name, f.elem))
                if f.count and f.count not in [g.name for g in rec.fields]:
                    fail('%s.%s: no count field %s' % (rec.name, f.name, f.count))
        for msg in self.recv + self.send:
            for f in msg.request + msg.sig_reply:
                if f.kind in ('rec', 'recarray') and f.type not in self.records:
                    fail('%s.%s: unknown record %s' % (msg.name, f.name, f.type))
                if f.kind == 'block' and f.count not in [g.name for g in msg.sig_reply]:
                    fail('%s.%s: no length field %s' % (msg.name, f.name, f.count))

    # Names of every field of every record and message, of the status data's
    # wire fields; each once, in byte order.
    def collect_field_names(self):
        names = set()
        for rec in self.records.values():
            names.update(f.name for f in rec.fields)
        for msg in self.recv + self.send:
            names.update(f.name for f in msg.request + msg.sig_reply)
        for fields in self.members.values():
            names.update(fields)
        names.update(self.extra_names)
        return sorted(names, key=lambda n: n.encode())

    # ---- Signatures ----

    def record_sig(self, name):
        rec = self.records[name]
        return '{' + ''.join('%s:%s ' % (f.name, self.rec_field_sig(f)) for f in rec.fields) + '}'

    def rec_field_sig(self, f):
        scalar = {'u8': '%u1%', 'bool': '%u1%', 'c8': '%u1%', 'u16': '%u2%', 'u32': '%u4%',
                  'u64': '%u8%', 'string': '%str%'}
        if f.kind == 'fixed':
            return '%%ar%%(%d, %%u1%%)' % f.size
        if f.kind == 'nums':
            return '%%dar%%(%s, %s)' % (f.count, scalar[f.elem])
        if f.kind == 'strs':
            return '*(%s)[%%str%%]' % f.count
        if f.kind == 'leafs':
            return '*(%s)[{}]' % f.count
        if f.kind == 'recs':
            return '*(%s)[%s]' % (f.count, self.record_sig(f.elem))
        if f.kind == 'rec':
            return self.record_sig(f.elem)
        if f.kind == 'leaf':
            return '{}'
        if f.kind == 'union':
            return '{??union??}'
        return scalar[f.elem]

    def msg_field_sig(self, f):
        if f.fn:
            return '%fn%'
        if f.kind == 'int':
            return '%%u%d%%' % f.width
        if f.kind == 'float':
            return '%r4%'
        if f.kind == 'block':
            return '%%dar%%(%s, %%u1%%)' % f.count
        if f.kind == 'str':
            return '%str%'
        if f.kind == 'leaf':
            return '{}'
        if f.kind == 'rec':
            return self.record_sig(f.type)
        return '*(%s)[%s]' % (f.count, self.record_sig(f.type))

    def signature(self, msg):
        text = ''.join('%s:%s ' % (f.name, self.msg_field_sig(f)) for f in msg.request)
        if msg.sig_reply:
            text += '| ' + ''.join('%s:%s ' % (f.name, self.msg_field_sig(f))
                                   for f in msg.sig_reply)
        return text

    # ---- Ownership ----

    def owns(self, name):
        rec = self.records[name]
        if rec.handwritten:
            return 'free' in rec.attrs
        if rec.extern and not rec.own_lifecycle:
            return True
        for f in rec.fields:
            if f.kind in ('str', 'nums', 'strs', 'recs', 'leafs', 'union'):
                return True
            if f.kind == 'rec' and self.owns(f.elem):
                return True
        return False

    def records_in_dependency_order(self):
        out, seen = [], set()

        def visit(name):
            if name in seen:
                return
            seen.add(name)
            for f in self.records[name].fields:
                if f.kind in ('rec', 'recs'):
                    visit(f.elem)
            out.append(name)

        for name in self.record_order:
            visit(name)
        return out


def c_string(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


# Names that depend on the interface, filled in by main() from the table and
# put in place of their @X@ marks in every line written (see expand).
CTX = {}


def expand(text):
    for mark, value in CTX.items():
        text = text.replace(mark, value)
    return text


def fid(name):
    return '@P@_F_' + name


# ---- Output -------------------------------------------------------------------------------

HEADER_NOTE = '// Written by gen_interfaces.py from @B@.table; edit those, not this file.\n'


def write_file(path, text):
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def open_header(h, base, comment):
    """The note, a comment of several lines and the include guard."""
    h(HEADER_NOTE.rstrip())
    h('//')
    for line in comment:
        h('// ' + line if line else '//')
    guard = 'OSTRIX_%s_%s_H' % (CTX['@D@'].upper(), expand(base).upper())
    h('#ifndef ' + guard)
    h('#define ' + guard)
    h()


def close_header(h, base):
    h('#endif  // OSTRIX_%s_%s_H' % (CTX['@D@'].upper(), expand(base).upper()))


def emit_structs(t, h, wanted):
    for name in t.records_in_dependency_order():
        rec = t.records[name]
        if rec.extern or rec.handwritten or not wanted(rec):
            continue
        # A record that two interfaces carry alike is defined once in a
        # translation unit that includes both; each gives it functions of
        # its own (prefix=), since their field ids differ.
        if rec.shared:
            h('#ifndef OSTRIX_SHARED_RECORD_%s' % name)
            h('#define OSTRIX_SHARED_RECORD_%s' % name)
        h('struct %s {' % name)
        for f in rec.fields:
            h(struct_member(t, f), 1)
        h('};')
        if rec.shared:
            h('#endif')
        h()


def emit_log_line(c, log, prefix, slots, ind, values=None):
    """One protocol-log line: the prefix, the name:value pairs, a newline."""
    c('%s->logStart(this);' % log, ind)
    c('STPLogAppendString(%s, %s);' % (log, c_string(prefix)), ind)
    log_fields(c, slots, log, ind, values)
    c('STPLogAppendString(%s, "\\n");' % log, ind)
    c('%s->logEnd(this);' % log, ind)


class Code:
    def __init__(self):
        self.lines = []

    def __call__(self, text='', indent=0):
        for line in expand(text).split('\n') if text else ['']:
            self.lines.append(('    ' * indent + line) if line else '')

    def text(self):
        return '\n'.join(self.lines) + '\n'


# ---- Names --------------------------------------------------------------------------------


def gen_names(t):
    h = Code()
    open_header(h, '@B@_names', [
        'The field names of the interface in byte order, each with its id (its',
        'position), the status codes with their names and the system-call names.'])
    h('#include <cstdint>')
    h()
    h('enum : int32_t {')
    for i, n in enumerate(t.field_names):
        h('%s = %d,' % (fid(n), i), 1)
    h('@P@_FIELD_COUNT = %d,' % len(t.field_names), 1)
    h('};')
    h()
    h('extern const char *const @G@FieldNames[@P@_FIELD_COUNT];')
    h()
    codes = bool(t.statuses or t.syscalls)
    if codes:
        gen_code_names_decl(t, h)
    close_header(h, '@B@_names')

    c = Code()
    c(HEADER_NOTE.rstrip())
    c('#include "@D@/@B@_names.h"')
    c()
    c('const char *const @G@FieldNames[@P@_FIELD_COUNT] = {')
    for n in t.field_names:
        c('%s,' % c_string(n), 1)
    c('};')
    if codes:
        gen_code_names(t, c)
    return h.text(), c.text()


def gen_code_names_decl(t, h):
    h('enum StatusCode : int32_t {')
    for code, name, _ in t.statuses:
        h('%s = %d,' % (name, code), 1)
    h('};')
    h()
    h('struct @G@CodeName {')
    h('int32_t code;', 1)
    h('const char *name;', 1)
    h('};')
    h('enum : int32_t { @P@_STATUS_COUNT = %d, @P@_SYSCALL_COUNT = %d };'
      % (len(t.statuses), len(t.syscalls)))
    h('extern const @G@CodeName @G@StatusNames[@P@_STATUS_COUNT];')
    h('extern const @G@CodeName @G@SysCallNames[@P@_SYSCALL_COUNT];')
    h()


def gen_code_names(t, c):
    c()
    c('const @G@CodeName @G@StatusNames[@P@_STATUS_COUNT] = {')
    for code, name, _ in t.statuses:
        c('{%d, %s},' % (code, c_string(name)), 1)
    c('};')
    c()
    c('const @G@CodeName @G@SysCallNames[@P@_SYSCALL_COUNT] = {')
    for code, name in t.syscalls:
        c('{0x%x, %s},' % (code, c_string(name)), 1)
    c('};')


# ---- Records ------------------------------------------------------------------------------


def rec_c_type(t, f):
    if f.kind in ('int', 'bool', 'c8'):
        return C_INT[f.width]
    if f.kind == 'str':
        return 'char *'
    if f.kind == 'nums':
        return C_INT[f.width] + ' *'
    if f.kind == 'strs':
        return 'char **'
    if f.kind in ('recs', 'leafs'):
        return (LEAVES[f.elem][0] if f.kind == 'leafs' else f.elem) + ' *'
    if f.kind in ('rec',):
        return f.elem
    if f.kind == 'leaf':
        return LEAVES[f.elem][0]
    if f.kind == 'union':
        return 'StatusValueData'
    fail('no C type for %s' % f.kind)


def struct_member(t, f):
    if f.kind == 'fixed':
        return '%s %s[%d] = {};' % ('char' if f.elem == 'c8' else 'uint8_t', f.name, f.size)
    ctype = rec_c_type(t, f)
    sep = '' if ctype.endswith('*') else ' '
    if f.kind in ('int', 'bool', 'c8'):
        init = ' = %s' % default_value(ctype, f)
    elif f.kind in ('str', 'nums', 'strs', 'recs', 'leafs'):
        init = ' = nullptr'
    elif f.kind == 'leaf' and LEAVES[f.elem][4] not in (None, '{}'):
        init = ' = ' + LEAVES[f.elem][4]
    else:
        init = ''
    return '%s%s%s%s;' % (ctype, sep, f.name, init)


def default_value(ctype, f):
    """The value of a number field in an empty record."""
    if f.default is None:
        return '0'
    return 'static_cast<%s>(%s)' % (ctype, f.default)


def elem_alloc(t, elem, n):
    """Code that allocates n records of type elem in their empty state."""
    rec = t.records[elem]
    if rec.extern:
        return ('static_cast<%s *>(gen_calloc_hook(%s, sizeof(%s)))' % (elem, n, elem), rec.init)
    return ('new %s[%s]' % (elem, n), None)


def gen_record_funcs(t, rec, c):
    name = rec.name
    fields = rec.fields
    owns = t.owns(name)
    # init
    if rec.own_lifecycle:
        body = []
        for f in fields:
            if f.kind in ('int', 'bool', 'c8'):
                body.append('r->%s = %s;' % (f.name, default_value(rec_c_type(t, f), f)))
            elif f.kind in ('str', 'nums', 'strs', 'recs', 'leafs'):
                body.append('r->%s = nullptr;' % f.name)
            elif f.kind == 'fixed':
                body.append('memset(r->%s, 0, sizeof r->%s);' % (f.name, f.name))
            elif f.kind == 'rec':
                body.append('%s(&r->%s);' % (t.records[f.elem].init, f.name))
            elif f.kind == 'leaf':
                if f.elem == 'TCS_ID':
                    body.append('r->%s = TCS_ID_INVALID;' % f.name)
                elif f.elem == 'U64Value':
                    body.append('r->%s = 0;' % f.name)
                elif f.elem == 'MVALUE':
                    body.append('MVALUEInit(&r->%s);' % f.name)
                # a gadr keeps the invalid address it was made with
            elif f.kind == 'union':
                body.append('StatusValueDataInit(&r->%s);' % f.name)
        c('void %s(%s *%s)' % (rec.init, name, 'r' if body else ''))
        c('{')
        for line in body:
            c(line, 1)
        c('}')
        c()
        if owns:
            c('void %s(%s *r)' % (rec.free, name))
            c('{')
            for f in fields:
                if f.kind in ('str', 'nums', 'leafs'):
                    c('gen_free_hook(r->%s);' % f.name, 1)
                    c('r->%s = nullptr;' % f.name, 1)
                elif f.kind == 'strs':
                    c('if (r->%s) {' % f.name, 1)
                    c('for (uint32_t i = 0; i < r->%s; ++i)' % f.count, 2)
                    c('gen_free_hook(r->%s[i]);' % f.name, 3)
                    c('delete[] r->%s;' % f.name, 2)
                    c('r->%s = nullptr;' % f.name, 2)
                    c('}', 1)
                elif f.kind == 'recs':
                    er = t.records[f.elem]
                    c('if (r->%s) {' % f.name, 1)
                    if t.owns(f.elem):
                        c('for (uint32_t i = 0; i < r->%s; ++i)' % f.count, 2)
                        c('%s(&r->%s[i]);' % (er.free, f.name), 3)
                    c(('gen_free_hook(r->%s);' if er.extern else 'delete[] r->%s;') % f.name, 2)
                    c('r->%s = nullptr;' % f.name, 2)
                    c('}', 1)
                elif f.kind == 'rec' and t.owns(f.elem):
                    c('%s(&r->%s);' % (t.records[f.elem].free, f.name), 1)
                elif f.kind == 'union':
                    c('StatusValueDataFree(&r->%s, static_cast<int32_t>(r->which));' % f.name, 1)
            for f in fields:
                if f.kind in ('nums', 'strs', 'recs', 'leafs'):
                    c('r->%s = 0;' % f.count, 1)
            c('}')
            c()
    # print
    c('void %s(const %s *r, STPLog *log)' % (rec.print, name))
    c('{')
    for i, f in enumerate(fields):
        label = ('{' if i == 0 else ' ') + f.name + ':'
        c('STPLogAppendString(log, %s);' % c_string(label), 1)
        gen_print_value(t, c, f, 'r->' + f.name, 'r->' + (f.count or ''), 1)
    c('STPLogAppendString(log, %s);' % c_string('}' if fields else '{}'), 1)
    c('}')
    c()
    # put
    c('void %s(const %s *r, STPPacket *m)' % (rec.put, name))
    c('{')
    for f in fields:
        gen_put_value(t, c, f, 'r->' + f.name, 'r->' + (f.count or ''), 'm', fid(f.name), 1)
    c('}')
    c()
    # get
    c('void %s(%s *r, STPPacket *m, const int32_t *map)' % (rec.get, name))
    c('{')
    for f in fields:
        gen_get_value(t, c, f, 'r->' + f.name, 'r->' + (f.count or ''), 'm',
                      'DbsPeerId(map, %s)' % fid(f.name), 'map', 1)
    c('}')
    c()


def gen_print_value(t, c, f, v, count, ind):
    k = f.kind
    if k in ('int', 'bool'):
        if f.signed:
            c('STPLogPrintf(log, "%%d", static_cast<int32_t>(%s));' % v, ind)
        elif f.width == 8:
            c('STPLogAppendHex64(log, %s, false);' % v, ind)
        else:
            c('STPLogAppendHex(log, %s, false);' % v, ind)
    elif k == 'c8':
        c('STPLogAppendHex(log, static_cast<uint32_t>(static_cast<int8_t>(%s)), false);' % v, ind)
    elif k == 'str':
        c('DbsPrintString(log, %s);' % v, ind)
    elif k == 'fixed':
        c('for (size_t i = 0; i < sizeof %s; ++i)' % v, ind)
        if f.elem == 'c8':
            c('STPLogAppendHex(log, static_cast<uint32_t>(static_cast<int8_t>(%s[i])), true);'
              % v, ind + 1)
        else:
            c('STPLogAppendHex(log, %s[i], true);' % v, ind + 1)
    elif k in ('nums', 'strs', 'recs', 'leafs'):
        c('if (%s) {' % v, ind)
        c('for (uint32_t i = 0; i < %s; ++i) {' % count, ind + 1)
        if k == 'nums':
            c('STPLogAppendHex%s(log, %s[i], true);' % ('64' if f.width == 8 else '', v), ind + 2)
        else:
            if k == 'strs':
                c('DbsPrintString(log, %s[i]);' % v, ind + 2)
            elif k == 'recs':
                c('%s(&%s[i], log);' % (t.records[f.elem].print, v), ind + 2)
            else:
                c('%s(%s[i], log);' % (LEAVES[f.elem][3], v), ind + 2)
            c('STPLogAppendString(log, ", ");', ind + 2)
        c('}', ind + 1)
        c('}', ind)
    elif k == 'rec':
        c('%s(&%s, log);' % (t.records[f.elem].print, v), ind)
    elif k == 'leaf':
        c('%s(%s, log);' % (LEAVES[f.elem][3], v), ind)
    elif k == 'union':
        c('StatusValueDataPrint(&%s, static_cast<int32_t>(r->which), log);' % v, ind)


def gen_put_value(t, c, f, v, count, m, id_, ind):
    k = f.kind
    if k in ('int', 'c8'):
        c('BMsgPut%s(%s, %s, %s);' % (BMSG[f.width], m, id_, v), ind)
    elif k == 'bool':
        c('BMsgPutU8(%s, %s, %s ? 1 : 0);' % (m, id_, v), ind)
    elif k == 'str':
        c('BMsgPutString(%s, %s, %s);' % (m, id_, v), ind)
    elif k == 'fixed':
        c('BMsgPutArray(%s, %s, %s, static_cast<int32_t>(sizeof %s), 1);' % (m, id_, v, v), ind)
    elif k == 'nums':
        c('BMsgPutCountedArray(%s, %s, %s, %s ? static_cast<int32_t>(%s) : 0, %d);'
          % (m, id_, v, v, count, f.width), ind)
    elif k in ('strs', 'recs', 'leafs'):
        c('{', ind)
        c('uint32_t n = %s ? %s : 0;' % (v, count), ind + 1)
        c('BMsgPutU32(%s, DBS_ID_ARRAY_COUNT, n);' % m, ind + 1)
        c('for (uint32_t i = 0; i < n; ++i)', ind + 1)
        if k == 'strs':
            c('BMsgPutString(%s, DBS_ID_ARRAY_ELEMENT, %s[i]);' % (m, v), ind + 2)
        elif k == 'recs':
            c('DbsPutRecord(%s, DBS_ID_ARRAY_ELEMENT, &%s[i], %s);'
              % (m, v, t.records[f.elem].put), ind + 2)
        else:
            c('DbsPutLeaf(%s, DBS_ID_ARRAY_ELEMENT, %s[i], %s);' % (m, v, LEAVES[f.elem][1]),
              ind + 2)
        c('}', ind)
    elif k == 'rec':
        c('DbsPutRecord(%s, %s, &%s, %s);' % (m, id_, v, t.records[f.elem].put), ind)
    elif k == 'leaf':
        c('DbsPutLeaf(%s, %s, %s, %s);' % (m, id_, v, LEAVES[f.elem][1]), ind)
    elif k == 'union':
        c('{', ind)
        c('int32_t slot = 0;', ind + 1)
        c('BMsgPutStructBegin(%s, &slot, %s);' % (m, id_), ind + 1)
        c('StatusValueDataPut(&%s, static_cast<int32_t>(r->which), %s);' % (v, m), ind + 1)
        c('BMsgPutStructEnd(%s, &slot);' % m, ind + 1)
        c('}', ind)


def gen_get_value(t, c, f, v, count, m, peer, map_, ind):
    k = f.kind
    if k in ('int', 'c8'):
        c('%s = BMsgGet%s(%s, %s);' % (v, BMSG[f.width], m, peer), ind)
    elif k == 'bool':
        c('%s = BMsgGetU8(%s, %s) != 0;' % (v, m, peer), ind)
    elif k == 'str':
        c('%s = %s;' % (v, get_string(t, m, peer)), ind)
    elif k == 'fixed':
        c('BMsgGetArray(%s, %s, %s, static_cast<int32_t>(sizeof %s), 1);' % (m, peer, v, v), ind)
    elif k == 'nums':
        c('{', ind)
        c('uint32_t n = 0;', ind + 1)
        c('%s = static_cast<%s *>(BMsgGetCountedArray(%s, %s, &n, %d));'
          % (v, C_INT[f.width], m, peer, f.width), ind + 1)
        c('%s = n;' % count, ind + 1)
        c('}', ind)
    elif k in ('strs', 'recs', 'leafs'):
        # As many elements as the count announces and the message carries.
        c('{', ind)
        c('uint32_t n = DbsAvailableElements(%s, BMsgGetU32(%s, DBS_ID_ARRAY_COUNT));' % (m, m),
          ind + 1)
        c('%s = nullptr;' % v, ind + 1)
        c('if (n) {', ind + 1)
        if k == 'strs':
            c('%s = new char *[n]();' % v, ind + 2)
            c('for (uint32_t i = 0; i < n; ++i)', ind + 2)
            c('%s[i] = %s;' % (v, get_string(t, m, 'DBS_ID_ARRAY_ELEMENT')), ind + 3)
        elif k == 'leafs':
            ctype = LEAVES[f.elem][0]
            c('%s = static_cast<%s *>(gen_calloc_hook(n, sizeof(%s)));' % (v, ctype, ctype), ind + 2)
            c('for (uint32_t i = 0; i < n; ++i)', ind + 2)
            c('DbsGetLeaf(%s, DBS_ID_ARRAY_ELEMENT, &%s[i], %s);' % (m, v, LEAVES[f.elem][2]),
              ind + 3)
        else:
            er = t.records[f.elem]
            alloc, init = elem_alloc(t, f.elem, 'n')
            c('%s = %s;' % (v, alloc), ind + 2)
            c('for (uint32_t i = 0; i < n; ++i) {', ind + 2)
            if init:
                c('%s(&%s[i]);' % (init, v), ind + 3)
            c('DbsGetRecord(%s, DBS_ID_ARRAY_ELEMENT, &%s[i], %s, %s);' % (m, v, map_, er.get),
              ind + 3)
            c('}', ind + 2)
        c('}', ind + 1)
        c('%s = n;' % count, ind + 1)
        c('}', ind)
    elif k == 'rec':
        c('DbsGetRecord(%s, %s, &%s, %s, %s);' % (m, peer, v, map_, t.records[f.elem].get), ind)
    elif k == 'leaf':
        c('DbsGetLeaf(%s, %s, &%s, %s);' % (m, peer, v, LEAVES[f.elem][2]), ind)
    elif k == 'union':
        c('{', ind)
        c('uint64_t saved = 0;', ind + 1)
        c('BMsgGetStructBegin(%s, &saved, %s);' % (m, peer), ind + 1)
        c('StatusValueDataGet(&%s, %s, %s, static_cast<int32_t>(r->which));' % (v, m, map_),
          ind + 1)
        c('BMsgGetStructEnd(%s, &saved);' % m, ind + 1)
        c('}', ind)


def get_string(t, m, peer):
    """The reading of a string field: with option empty_string_null an empty
    text reads as null, as an absent one does."""
    if 'empty_string_null' in t.options:
        return 'DbsNullIfEmpty(BMsgGetString(%s, %s))' % (m, peer)
    return 'BMsgGetString(%s, %s)' % (m, peer)


def null_if_empty_helper(t, c):
    if 'empty_string_null' not in t.options:
        return
    c('namespace {')
    c()
    c('// An empty text read from a message counts as none.')
    c('char *DbsNullIfEmpty(char *s)')
    c('{')
    c('if (s && !*s) {', 1)
    c('gen_free_hook(s);', 2)
    c('return nullptr;', 2)
    c('}', 1)
    c('return s;', 1)
    c('}')
    c()
    c('}  // namespace')
    c()


def is_plain(rec):
    """A record of numbers, strings and their arrays only."""
    return all(f.kind in ('int', 'bool', 'c8', 'str', 'fixed', 'nums', 'strs') for f in rec.fields)


def gen_plain(t):
    h = Code()
    open_header(h, '@B@_plain', [
        'The record types that hold only numbers, strings and their arrays, for',
        'code that fills them without the rest of the interface. Their functions',
        'are declared in @D@/@B@_records.h.'])
    h('#include <cstdint>')
    h()
    emit_structs(t, h, is_plain)
    close_header(h, '@B@_plain')
    return h.text()


def gen_records(t):
    h = Code()
    open_header(h, '@B@_records', [
        'The record types of the interface. Each has',
        '  <R>Init   the empty value',
        '  <R>Free   releases what the record owns (records that own nothing have',
        '            none); pointers and counts are left null and 0',
        '  <R>Print  its text form on the protocol log\'s current line',
        '  <R>Put    its fields into the current scope of an outgoing message',
        '  <R>Get    its fields from the current scope of a received message,',
        '            through the peer\'s field ids (map)',
        'The caller of Put and Get opens and leaves the structure field that holds',
        'the record. Get keeps every count equal to the elements it delivered.',
        'Strings and arrays of numbers come from gen_calloc_hook, arrays of strings',
        'and records from new[] (the entity library\'s records from gen_calloc_hook).'])
    h('#include <cstdint>')
    h()
    for path in t.includes:
        h('#include "%s"' % path)
    h()
    h('#include "@D@/@B@_plain.h"')
    h()
    emit_structs(t, h, lambda rec: not is_plain(rec))
    for name in t.record_order:
        rec = t.records[name]
        if rec.handwritten:
            continue
        if rec.own_lifecycle:
            h('void %s(%s *r);' % (rec.init, name))
            if t.owns(name):
                h('void %s(%s *r);' % (rec.free, name))
        h('void %s(const %s *r, STPLog *log);' % (rec.print, name))
        h('void %s(const %s *r, STPPacket *m);' % (rec.put, name))
        h('void %s(%s *r, STPPacket *m, const int32_t *map);' % (rec.get, name))
    h()
    close_header(h, '@B@_records')

    c = Code()
    c(HEADER_NOTE.rstrip())
    c('#include "@D@/@B@_records.h"')
    c()
    c('#include <cstring>')
    c()
    c('#include "base/genalloc.h"')
    c()
    null_if_empty_helper(t, c)
    for name in t.record_order:
        if not t.records[name].handwritten:
            gen_record_funcs(t, t.records[name], c)
    return h.text(), c.text()


# ---- The interface class ----------------------------------------------------------------------


class Slot:
    """One message field as a local of a dispatcher case or a sender."""

    def __init__(self, t, f):
        self.t, self.f = t, f
        self.var = 'v_' + f.name
        k = f.kind
        if k == 'int':
            self.ctype = 'bool' if f.flag else C_INT[f.width]
            if f.width == 4 and 'signed_u32' in t.options:
                self.ctype = 'int32_t'
        elif k == 'float':
            self.ctype = 'float'
        elif k == 'block':
            self.ctype = 'uint8_t *'
        elif k == 'str':
            self.ctype = 'char *'
        elif k == 'leaf':
            self.ctype = LEAVES[f.type][0]
        elif k == 'rec':
            self.ctype = f.type
        else:
            self.ctype = f.type + ' *'

    def declare(self):
        f, k, v = self.f, self.f.kind, self.var
        if k == 'int':
            return ['%s %s = %s;' % (self.ctype, v, 'false' if f.flag else '0')]
        if k == 'str':
            return ['char *%s = nullptr;' % v]
        if k == 'float':
            return ['float %s = 0.0f;' % v]
        if k == 'block':
            return ['uint8_t *%s = nullptr;' % v]
        if k == 'leaf':
            start = LEAVES[f.type][4]
            return ['%s %s%s;' % (self.ctype, v, '' if start is None else ' = ' + start)]
        if k == 'rec':
            rec = self.t.records[f.type]
            return ['%s %s = {};' % (f.type, v), '%s(&%s);' % (rec.init, v)]
        return ['%s *%s = nullptr;' % (f.type, v), 'uint32_t %s_count = 0;' % v]

    def in_param(self):
        f, k = self.f, self.f.kind
        name = ident(f.name)
        if k in ('int', 'float'):
            return '%s %s' % (self.ctype, name)
        if k == 'block':
            return 'const uint8_t *%s' % name
        if k == 'str':
            return 'const char *%s' % name
        if k == 'leaf' and f.type == 'TCS_ID':
            return 'TCS_ID %s' % name
        if k in ('leaf', 'rec'):
            return 'const %s &%s' % (self.ctype, name)
        return 'const %s *%s' % (f.type, name)

    def out_param(self):
        name = ident(self.f.name)
        if self.f.kind == 'str':
            return 'char *&%s' % name
        if self.f.kind == 'block':
            return 'uint8_t *&%s' % name
        return '%s &%s' % (self.ctype, name)

    def read(self, c, m, map_, ind, peer=None):
        f, k, v = self.f, self.f.kind, self.var
        peer = peer or 'DbsPeerId(%s, %s)' % (map_, fid(f.name))
        if k == 'int':
            if f.flag:
                c('%s = BMsgGetU8(%s, %s) != 0;' % (v, m, peer), ind)
            else:
                c('%s = BMsgGet%s(%s, %s);' % (v, BMSG[f.width], m, peer), ind)
        elif k == 'str':
            c('%s = %s;' % (v, get_string(self.t, m, peer)), ind)
        elif k == 'float':
            c('%s = BMsgGetF32(%s, %s);' % (v, m, peer), ind)
        elif k == 'block':
            fail('a block is only ever written')
        elif k == 'leaf':
            c('DbsGetLeaf(%s, %s, &%s, %s);' % (m, peer, v, LEAVES[f.type][2]), ind)
        elif k == 'rec':
            c('DbsGetRecord(%s, %s, &%s, %s, %s);' % (m, peer, v, map_, self.t.records[f.type].get),
              ind)
        else:
            rec = self.t.records[f.type]
            alloc, init = elem_alloc(self.t, f.type, 'n')
            c('{', ind)
            c('uint32_t n = DbsAvailableElements(%s, BMsgGetU32(%s, DBS_ID_ARRAY_COUNT));' % (m, m),
              ind + 1)
            c('if (n)', ind + 1)
            c('%s = %s;' % (v, alloc), ind + 2)
            c('for (uint32_t i = 0; i < n; ++i) {', ind + 1)
            if init:
                c('%s(&%s[i]);' % (init, v), ind + 2)
            c('DbsGetRecord(%s, DBS_ID_ARRAY_ELEMENT, &%s[i], %s, %s);' % (m, v, map_, rec.get),
              ind + 2)
            c('}', ind + 1)
            c('%s_count = n;' % v, ind + 1)
            c('}', ind)

    def write(self, c, m, ind, value=None):
        f, k = self.f, self.f.kind
        v = value or self.var
        if k == 'int':
            if f.flag:
                c('BMsgPutU8(%s, %s, %s ? 1 : 0);' % (m, fid(f.name), v), ind)
            else:
                c('BMsgPut%s(%s, %s, %s);' % (BMSG[f.width], m, fid(f.name), v), ind)
        elif k == 'str':
            c('BMsgPutString(%s, %s, %s);' % (m, fid(f.name), v), ind)
        elif k == 'float':
            c('BMsgPutF32(%s, %s, %s);' % (m, fid(f.name), v), ind)
        elif k == 'block':
            # No bytes, no length: a handler that names a length without
            # handing over its block sends an empty one.
            c('BMsgPutCountedArray(%s, %s, %s, %s ? static_cast<int32_t>(v_%s) : 0, 1);'
              % (m, fid(f.name), v, v, f.count), ind)
        elif k == 'leaf':
            c('DbsPutLeaf(%s, %s, %s, %s);' % (m, fid(f.name), v, LEAVES[f.type][1]), ind)
        elif k == 'rec':
            c('DbsPutRecord(%s, %s, &%s, %s);' % (m, fid(f.name), v, self.t.records[f.type].put),
              ind)
        else:
            fail('a counted array of records is never written at the top level')

    def log(self, c, log, ind, value=None):
        f, k = self.f, self.f.kind
        v = value or self.var
        if k == 'int' and f.decimal:
            c('STPLogPrintf(%s, "%%d", static_cast<int32_t>(%s));' % (log, v), ind)
        elif k == 'float':
            c('STPLogPrintf(%s, "%%f", static_cast<double>(%s));' % (log, v), ind)
        elif k == 'block':
            c('if (%s) {' % v, ind)
            c('for (uint32_t i = 0; i < static_cast<uint32_t>(v_%s); ++i)' % f.count, ind + 1)
            c('STPLogAppendHex(%s, %s[i], true);' % (log, v), ind + 2)
            c('}', ind)
        elif k == 'int':
            if f.flag:
                c('STPLogAppendHex(%s, %s ? 1 : 0, false);' % (log, v), ind)
            elif f.width == 8:
                c('STPLogAppendHex64(%s, %s, false);' % (log, v), ind)
            else:
                c('STPLogAppendHex(%s, %s, false);' % (log, v), ind)
        elif k == 'str':
            c('%s(%s, %s);' % ('DbsPrintMasked' if f.masked else 'DbsPrintString', log, v), ind)
        elif k == 'leaf':
            c('%s(%s, %s);' % (LEAVES[f.type][3], v, log), ind)
        elif k == 'rec':
            c('%s(&%s, %s);' % (self.t.records[f.type].print, v, log), ind)
        else:
            c('for (uint32_t i = 0; i < %s_count; ++i) {' % v, ind)
            c('%s(&%s[i], %s);' % (self.t.records[f.type].print, v, log), ind + 1)
            c('STPLogAppendString(%s, ", ");' % log, ind + 1)
            c('}', ind)

    def release(self, c, ind):
        f, k, v = self.f, self.f.kind, self.var
        if k in ('str', 'block'):
            c('gen_free_hook(%s);' % v, ind)
        elif k == 'leaf' and f.type == 'SysCallArgs':
            c('SysCallArgsFree(&%s);' % v, ind)
        elif k == 'rec' and self.t.owns(f.type):
            c('%s(&%s);' % (self.t.records[f.type].free, v), ind)
        elif k == 'recarray':
            rec = self.t.records[f.type]
            if self.t.owns(f.type):
                c('for (uint32_t i = 0; i < %s_count; ++i)' % v, ind)
                c('%s(&%s[i]);' % (rec.free, v), ind + 1)
            c(('gen_free_hook(%s);' if rec.extern else 'delete[] %s;') % v, ind)


def log_fields(c, slots, log, ind, values=None):
    """name:value pairs separated by ", "."""
    for i, s in enumerate(slots):
        label = (', ' if i else '') + s.f.name + ':'
        c('STPLogAppendString(%s, %s);' % (log, c_string(label)), ind)
        s.log(c, log, ind, values[i] if values else None)


def handler_params(t, msg):
    req = [Slot(t, f) for f in msg.request]
    rep = [Slot(t, f) for f in msg.reply]
    late = [Slot(t, f) for f in msg.late]
    params = [s.in_param() for s in req] + [s.out_param() for s in rep]
    params += ['%s %s' % (s.ctype, ident(s.f.name)) for s in late]
    return params


def gen_dispatch_case(t, msg, c):
    req = [Slot(t, f) for f in msg.request]
    rep = [Slot(t, f) for f in msg.reply]
    late = [Slot(t, f) for f in msg.late]
    c('void @C@::msg_%s(STPPacket *%s, STPPacket *%s)'
      % (msg.name, 'request' if req or late else '', 'reply' if not msg.oneway else ''))
    c('{')
    for s in req + rep + late:
        for line in s.declare():
            c(line, 1)
    counts = {s.f.count: s for s in req if s.f.kind == 'recarray'}
    for s in req + late:
        s.read(c, 'request', 'fieldIdMap_', 1)
    c('ZEPHO_Scope *scope = DbsStackScope();', 1)
    c('ZEPHO_ScopeEnter(scope, msgLabels_[%d]);' % msg.index, 1)
    c('if (receiveLog_) {', 1)
    emit_log_line(c, 'receiveLog_', 'RECV: %s: ' % msg.name, req + late, 2)
    c('}', 1)
    args = []
    for s in req:
        if s.f.name in counts:
            # The handler sees the elements that arrived, whatever was announced.
            args.append(counts[s.f.name].var + '_count')
        else:
            args.append(s.var)
    args += [s.var for s in rep + late]
    c('%s(%s);' % (msg.name, ', '.join(args)), 1)
    if not msg.oneway:
        c('if (reply) {', 1)
        for s in rep:
            s.write(c, 'reply', 2)
        c('if (sendLog_) {', 2)
        emit_log_line(c, 'sendLog_', 'REPLY: %s: ' % msg.name, rep, 3)
        c('}', 2)
        c('}', 1)
    c('ZEPHO_ScopeLeave(scope);', 1)
    for s in req + rep + late:
        s.release(c, 1)
    c('}')
    c()


PACKET_FLAGS = {1: '0x1', 2: '0x2', 6: '0xa', 17: '0x21', 18: '0x22'}


def sender_params(t, msg):
    req = [Slot(t, f) for f in msg.request]
    rep = [Slot(t, f) for f in msg.reply]
    params = [s.in_param() for s in req] + [s.out_param() for s in rep]
    if msg.oneway:
        params.append(' '.join(t.options.get('oneway_param', ['uint8_t', 'sendNow'])))
    return params


def gen_sender(t, msg, c):
    req = [Slot(t, f) for f in msg.request]
    rep = [Slot(t, f) for f in msg.reply]
    waits = not msg.oneway
    params = sender_params(t, msg) + ['RetryHandler *retryHandler', 'STPErrorInfo *error']
    c('void @C@::send_%s(%s)' % (msg.name, ', '.join(params)))
    c('{')
    c('STPMessageEntry *entry = &sendTable_[%d];' % msg.index, 1)
    c('addRef();', 1)
    c('{', 1)
    c('STP_RetryCondition condition(this);', 2)
    for s in rep:
        name = ident(s.f.name)
        if s.f.kind == 'int':
            c('%s = %s;' % (name, 'false' if s.f.flag else '0'), 2)
        elif s.f.kind == 'str':
            c('%s = nullptr;' % name, 2)
        elif s.f.kind == 'rec':
            c('%s(&%s);' % (t.records[s.f.type].init, name), 2)
        # a gadr output keeps the caller's value
    c('RetryHandler *rt = retryHandler;', 2)
    # With checked_sync a one-way message sent now is a synchronous operation:
    # its retry condition and busy count last for the write, and a failed
    # write is reported.
    sync_now = t.options.get('oneway_param', ['uint8_t', 'sendNow'])[-1]
    checked = not waits and 'checked_sync' in t.options
    if checked:
        c('const bool now = %s;' % sync_now, 2)
    c('if (send(entry, %s, &rt, &condition, error)) {'
      % ('true' if waits else ('now' if checked else 'false')), 2)
    c('STPTransport *transport = transport_;', 3)
    c('transport->addRef();', 3)
    c('ZEPHO_Scope *scope = DbsStackScope();', 3)
    c('ZEPHO_ScopeEnter(scope, sendLabels_[%d]);' % msg.index, 3)
    c('if (sendLog_ && !(entry->kind & STP_KIND_NOT_LOGGED)) {', 3)
    log_fields(c, req, 'sendLog_', 4, [ident(s.f.name) for s in req])
    c('STPLogAppendString(sendLog_, "\\n");', 4)
    c('sendLog_->logEnd(this);', 4)
    c('}', 3)
    c('STPPacket *packet = transport->newMessage(localRN_, remoteRN_, STP_CLASS_BINARY,', 3)
    flags = '0x%x' % msg.flags if msg.flags is not None else PACKET_FLAGS[msg.kind]
    c('static_cast<int32_t>(entry->number), %s);' % flags, 9)
    for s in req:
        s.write(c, 'packet', 3, ident(s.f.name))
    if checked:
        c('uint32_t sequence = 0xFFFFFFFFu;', 3)
        c('if (now)', 3)
        c('sequence = transport->sendMessage(packet, rt, error);', 4)
        c('else', 3)
        c('transport->enqueueMessage(packet);', 4)
        c('ZEPHO_ScopeLeave(scope);', 3)
        c('delete packet;', 3)
        c('checkSent(entry, now, rt, &condition, sequence);', 3)
    elif not waits:
        c('if (%s)' % t.options.get('oneway_param', ['uint8_t', 'sendNow'])[-1], 3)
        if msg.name in t.options.get('unasked', []):
            # A message the peer did not ask for never waits for the peer to
            # read: sent now, it is queued and written as far as the socket
            # takes it at once (an in-process peer has it delivered); the
            # event loop writes the rest.
            c('transport->sendWithoutWaiting(packet, 1, error);', 4)
        else:
            c('transport->sendMessage(packet, rt, error);', 4)
        c('else', 3)
        c('transport->enqueueMessage(packet);', 4)
        c('ZEPHO_ScopeLeave(scope);', 3)
        c('delete packet;', 3)
        c('checkSent(entry, false, rt, &condition, 0xFFFFFFFFu);', 3)
    else:
        c('uint32_t sequence = transport->sendMessage(packet, rt, error);', 3)
        c('delete packet;', 3)
        c('STPPacket *answer = nullptr;', 3)
        c('if (checkSent(entry, true, rt, &condition, sequence)) {', 3)
        c('++busyCount_;', 4)
        c('answer = transport->awaitResponse(sequence, rt, &condition, error);', 4)
        c('claimReply(answer);', 4)
        c('--busyCount_;', 4)
        c('}', 3)
        c('if (!answer) {', 3)
        c('ZEPHO_ScopeLeave(scope);', 4)
        c('} else {', 3)
        c('logTrafficEvent(false);', 4)
        for s in rep:
            name = ident(s.f.name)
            if s.f.kind == 'int':
                peer = 'DbsPeerId(fieldIdMap_, %s)' % fid(s.f.name)
                if s.f.flag:
                    c('%s = BMsgGetU8(answer, %s) != 0;' % (name, peer), 4)
                else:
                    c('%s = BMsgGet%s(answer, %s);' % (name, BMSG[s.f.width], peer), 4)
            else:
                s2 = Slot(t, s.f)
                s2.var = name
                s2.read(c, 'answer', 'fieldIdMap_', 4)
        c('ZEPHO_ScopeLeave(scope);', 4)
        c('if (receiveLog_) {', 4)
        emit_log_line(c, 'receiveLog_', 'RECV: %s: ' % msg.name, rep, 5,
                      [ident(s.f.name) for s in rep])
        c('}', 4)
        c('delete answer;', 4)
        c('}', 3)
    c('transport->release();', 3)
    c('}', 2)
    c('}', 1)
    c('release();', 1)
    c('}')
    c()


def gen_iface(t):
    h = Code()
    open_header(h, '@B@_iface', [
        'The interface "%s" in role "%s": its message tables and the class that' % (t.group, t.role),
        'carries them into the message transport.',
        '',
        'Received messages reach handleBinaryMessage, which reads the request',
        'fields through the peer\'s field ids, logs "RECV: ", calls the handler',
        'operation named after the message, writes the reply fields under this',
        'side\'s ids, logs "REPLY: " and releases everything it read or the handler',
        'handed over. Every output is set before the handler runs (0, null, the',
        'empty record, TCS_ID_INVALID, the invalid address); strings and arrays a',
        'handler stores into its outputs become the dispatcher\'s to free. A',
        'handler may send and wait; further messages are then dispatched nested.',
        '',
        'Each send_ operation marshals its fields and sends the message; one that',
        'expects a reply waits for it and reads it into the outputs, which keep',
        'their defaults when the send is refused or no reply comes. One-way',
        'messages go out at once with sendNow, else at the next event-loop turn.',
        'The retry handler defaults to the connection\'s own.',
        '',
        'Objects are reference counted (STPSpecClass) and made only as the base of',
        'the host link.'])
    h('#include <cstdint>')
    h()
    h('#include "@D@/@B@_records.h"')
    h('#include "stp/stp_specclass.h"')
    h()
    h('enum : int32_t {')
    h('@P@_RECV_COUNT = %d,' % len(t.recv), 1)
    h('@P@_SEND_COUNT = %d,' % len(t.send), 1)
    h('};')
    h()
    h('extern const STPMessageEntry @G@_@R@_msgTable[@P@_RECV_COUNT];')
    h('extern const STPMessageEntry @G@_@R@_sendTable[@P@_SEND_COUNT];')
    h()
    h('class @C@ : public STPSpecClass {')
    h('public:')
    h('@C@();', 1)
    h()
    h('void onConnectionDown() override;', 1)
    h('int32_t defaultLocalRN() override;', 1)
    h('int32_t defaultRemoteRN() override;', 1)
    h('void handleBinaryMessage(STPPacket *request, STPPacket *reply, int32_t index) override;', 1)
    h()
    h('// ---- Handlers: request fields, then one output per reply field --------------', 1)
    by_name = {m.name: m for m in t.recv}
    for name in t.handlers:
        msg = by_name[name]
        params = handler_params(t, msg)
        if msg.default == 'abstract':
            h('virtual void %s(%s) = 0;' % (name, ', '.join(params)), 1)
        else:
            # Does nothing: the reply carries the outputs as the dispatcher set them.
            unnamed = [re.sub(r'(\w+)$', r'/*\1*/', p) for p in params]
            h('virtual void %s(%s) {}' % (name, ', '.join(unnamed)), 1)
    h()
    h('// ---- Senders ------------------------------------------------------------------', 1)
    for msg in t.send:
        params = sender_params(t, msg) + ['RetryHandler *retryHandler = nullptr',
                                          'STPErrorInfo *error = nullptr']
        h('void send_%s(%s);' % (msg.name, ', '.join(params)), 1)
    h()
    h('protected:')
    h('~@C@() override;', 1)
    h()
    h('private:')
    for msg in t.recv:
        h('void msg_%s(STPPacket *request, STPPacket *reply);' % msg.name, 1)
    h('};')
    h()
    if 'status_update' in t.options:
        gen_status_update_decl(h)
    close_header(h, '@B@_iface')
    return h.text()


def gen_status_update_decl(h):
    h('// Sends StatusChangedEvent on link with the connection\'s own retry handler.')
    h('void SendStatusUpdate(@C@ *link, uint32_t pid, bool cacheValue,')
    h('                      const StatusValue &xtra, const U32Array &reg_value_pairs,')
    h('                      const ThreadStatusArray &statuses, bool sendNow);')
    h()


def gen_iface_cpp(t):
    c = Code()
    c(HEADER_NOTE.rstrip())
    c('#include "@D@/@B@_iface.h"')
    c()
    c('#include "base/genalloc.h"')
    c('#include "base/zepho.h"')
    c('#include "stp/stp_log.h"')
    c()
    c('namespace {')
    c()
    c('// The scope of every dispatcher case and sender in the event log.')
    c('ZEPHO_Scope *DbsStackScope()')
    c('{')
    c('static ZEPHO_Scope scope = {"Stack", 0};', 1)
    c('return &scope;', 1)
    c('}')
    c()
    c('}  // namespace')
    c()
    null_if_empty_helper(t, c)
    for label, table in (('msgTable', t.recv), ('sendTable', t.send)):
        c('const STPMessageEntry @G@_@R@_%s[@P@_%s_COUNT] = {'
          % (label, 'RECV' if label == 'msgTable' else 'SEND'))
        for msg in table:
            c('{%s, %s, %d, %d},' % (c_string(msg.name), c_string(t.signature(msg)), msg.index,
                                       msg.kind), 1)
        c('};')
        c()
    c('@C@::@C@()')
    c('{')
    c('setInterface(%s, %s, %s, 0, @P@_FIELD_COUNT, @G@FieldNames, @P@_RECV_COUNT,'
      % (c_string(t.group), c_string(t.role), c_string(t.vstamp)), 1)
    c('@G@_@R@_msgTable, @P@_SEND_COUNT, @G@_@R@_sendTable);', 3)
    sent = {msg.name: msg.index for msg in t.send}
    for name in t.options.get('unasked', []):
        if name not in sent:
            fail('option unasked: %s is no message this side sends' % name)
        c('markUnasked(%d);  // %s' % (sent[name], name), 1)
    c('}')
    c()
    c('@C@::~@C@() = default;')
    c()
    c('void @C@::onConnectionDown() {}')
    c()
    c('int32_t @C@::defaultLocalRN()')
    c('{')
    c('return 1;', 1)
    c('}')
    c()
    c('int32_t @C@::defaultRemoteRN()')
    c('{')
    c('return 2;', 1)
    c('}')
    c()
    c('void @C@::handleBinaryMessage(STPPacket *request, STPPacket *reply,')
    c('                                              int32_t index)')
    c('{')
    c('switch (index) {', 1)
    for msg in t.recv:
        c('case %d:' % msg.index, 1)
        c('msg_%s(request, reply);' % msg.name, 2)
        c('break;', 2)
    c('default:', 1)
    c('if (receiveLog_) {', 2)
    c('receiveLog_->logStart(this);', 3)
    c('STPLogPrintf(receiveLog_, "RECV: @C@: Received unknown message ID: %d\\n",', 3)
    c('index);', 9)
    c('receiveLog_->logEnd(this);', 3)
    c('}', 2)
    c('break;', 2)
    c('}', 1)
    c('}')
    c()
    for msg in t.recv:
        gen_dispatch_case(t, msg, c)
    for msg in t.send:
        gen_sender(t, msg, c)
    if 'status_update' in t.options:
        gen_status_update(c)
    return c.text()


def gen_status_update(c):
    c('void SendStatusUpdate(@C@ *link, uint32_t pid, bool cacheValue,')
    c('                      const StatusValue &xtra, const U32Array &reg_value_pairs,')
    c('                      const ThreadStatusArray &statuses, bool sendNow)')
    c('{')
    c('link->send_StatusChangedEvent(pid, cacheValue, xtra, reg_value_pairs, statuses,', 1)
    c('sendNow ? 1 : 0, nullptr, nullptr);', 8)
    c('}')


def gen_recorder(t):
    h = Code()
    open_header(h, '@B@_recorder', [
        'Test support: a test double of the handlers, every one of which records',
        'its message\'s name and then runs the hook of that message when one is',
        'set, with the handler\'s own arguments (outputs by reference); random',
        'contents for every record type.'])
    h('#include <cstring>')
    h('#include <functional>')
    h('#include <string>')
    h('#include <vector>')
    h()
    h('#include "base/genalloc.h"')
    h('#include "@D@/@B@_iface.h"')
    h()
    h('class @G@_Recorder : public @C@ {')
    h('public:')
    h('std::vector<std::string> calls;', 1)
    h()
    by_name = {m.name: m for m in t.recv}
    for name in t.handlers:
        params = handler_params(t, by_name[name])
        split = [re.match(r'^(.*?)(\w+)$', p).groups() for p in params]
        types = ', '.join(ty.strip() for ty, _ in split)
        h('std::function<void(%s)> on_%s;' % (types, name), 1)
        h('void %s(%s) override' % (name, ', '.join(params)), 1)
        h('{', 1)
        h('calls.emplace_back("%s");' % name, 2)
        h('if (on_%s)' % name, 2)
        h('on_%s(%s);' % (name, ', '.join(n for _, n in split)), 3)
        h('}', 1)
    h()
    h('protected:')
    h('~@G@_Recorder() override = default;', 1)
    h('};')
    h()
    gen_fill(t, h)
    close_header(h, '@B@_recorder')
    return h.text()


def gen_fill(t, h):
    """Random contents for every record type, and the list of the types."""
    h('// Random contents of every record, from a generator rng() of 32-bit values')
    h('// (arrays of up to 3 elements). The status data is left to')
    h('// @T@TestFillStatus, which the test provides.')
    h('template <class Rng> char *@T@TestString(Rng &rng)')
    h('{')
    h('uint32_t n = rng() % 6;', 1)
    h('if (n == 5)', 1)
    h('return nullptr;', 2)
    h('char *s = static_cast<char *>(gen_calloc_hook(n + 1, 1));', 1)
    h('for (uint32_t i = 0; i < n; ++i)', 1)
    h("s[i] = static_cast<char>('a' + rng() % 26);", 2)
    h('return s;', 1)
    h('}')
    h()
    h('template <class Rng> uint64_t @T@Test64(Rng &rng)')
    h('{')
    h('uint64_t hi = rng();', 1)
    h('return hi << 32 | rng();', 1)
    h('}')
    h()
    if t.statuses:
        h('template <class Rng> void @T@TestFillStatus(uint32_t *which, StatusValueData *d, '
          'Rng &rng);')
        h()
    generated = [n for n in t.records_in_dependency_order() if not t.records[n].handwritten]
    for name in generated:
        h('template <class Rng> void @T@TestFill(%s *r, Rng &rng);' % name)
    h()
    for name in generated:
        rec = t.records[name]
        h('template <class Rng> void @T@TestFill(%s *r, Rng &rng)' % name)
        h('{')
        for f in rec.fields:
            v = 'r->' + f.name
            k = f.kind
            if k in ('int', 'c8'):
                h('%s = static_cast<%s>(@T@Test64(rng));' % (v, C_INT[f.width]), 1)
            elif k == 'bool':
                h('%s = rng() & 1;' % v, 1)
            elif k == 'str':
                h('%s = @T@TestString(rng);' % v, 1)
            elif k == 'fixed':
                h('for (auto &b : %s)' % v, 1)
                h('b = static_cast<char>(rng());', 2)
            elif k == 'nums':
                h('r->%s = rng() %% 4;' % f.count, 1)
                h('%s = static_cast<%s *>(gen_calloc_hook(r->%s, %d));'
                  % (v, C_INT[f.width], f.count, f.width), 1)
                h('for (uint32_t i = 0; i < r->%s; ++i)' % f.count, 1)
                h('%s[i] = static_cast<%s>(@T@Test64(rng));' % (v, C_INT[f.width]), 2)
            elif k == 'strs':
                h('r->%s = rng() %% 4;' % f.count, 1)
                h('%s = r->%s ? new char *[r->%s]() : nullptr;' % (v, f.count, f.count), 1)
                h('for (uint32_t i = 0; i < r->%s; ++i)' % f.count, 1)
                h('%s[i] = @T@TestString(rng);' % v, 2)
            elif k == 'leafs':
                h('r->%s = rng() %% 4;' % f.count, 1)
                h('%s = static_cast<TCS_ID *>(gen_calloc_hook(r->%s, sizeof(TCS_ID)));'
                  % (v, f.count), 1)
                h('for (uint32_t i = 0; i < r->%s; ++i)' % f.count, 1)
                h('%s[i] = TcsIdMake64(@T@Test64(rng), static_cast<int32_t>(1 + rng() %% 10), '
                  'static_cast<int32_t>(rng() %% 4), false);' % v, 2)
            elif k == 'recs':
                alloc, init = elem_alloc(t, f.elem, 'r->' + f.count)
                h('r->%s = rng() %% 3;' % f.count, 1)
                h('%s = r->%s ? %s : nullptr;' % (v, f.count, alloc), 1)
                h('for (uint32_t i = 0; i < r->%s; ++i) {' % f.count, 1)
                if init:
                    h('%s(&%s[i]);' % (init, v), 2)
                h('@T@TestFill(&%s[i], rng);' % v, 2)
                h('}', 1)
            elif k == 'rec':
                h('@T@TestFill(&%s, rng);' % v, 1)
            elif k == 'leaf':
                if f.elem == 'TCS_ID':
                    h('%s = TcsIdMake64(@T@Test64(rng), static_cast<int32_t>(1 + rng() %% 10), '
                      'static_cast<int32_t>(rng() %% 4), false);' % v, 1)
                elif f.elem == 'gadr':
                    h('%s.lo = rng();' % v, 1)
                    h('%s.hi = rng();' % v, 1)
                elif f.elem == 'U64Value':
                    h('%s = @T@Test64(rng);' % v, 1)
                elif f.elem == 'MVALUE':
                    h('{', 1)
                    h('static const uint8_t sizes[] = {0, 1, 2, 3, 4, 8, 16};', 2)
                    h('%s.size = sizes[rng() %% 7];' % v, 2)
                    h('for (auto &b : %s.value.bytes)' % v, 2)
                    h('b = static_cast<uint8_t>(rng());', 3)
                    h('if (%s.size == 1 || %s.size == 2 || %s.size == 3 || %s.size == 4)'
                      % (v, v, v, v), 2)
                    h('memset(%s.value.bytes + (%s.size == 3 ? 4 : %s.size), 0, '
                      '16 - (%s.size == 3 ? 4 : %s.size));' % (v, v, v, v, v), 3)
                    h('else if (%s.size == 8)' % v, 2)
                    h('memset(%s.value.bytes + 8, 0, 8);' % v, 3)
                    h('%s.extra = rng();' % v, 2)
                    h('}', 1)
            elif k == 'union':
                h('@T@TestFillStatus(&r->which, &%s, rng);' % v, 1)
        h('}')
        h()
    h('// X(type, init, free or nullptr, print, put, get) for every record type.')
    h('#define @P@_FOR_EACH_RECORD(X) \\')
    names = [n for n in t.record_order if not t.records[n].handwritten]
    for i, name in enumerate(names):
        rec = t.records[name]
        free = rec.free if t.owns(name) else 'nullptr'
        end = ' \\' if i + 1 < len(names) else ''
        h('X(%s, %s, %s, %s, %s, %s)%s' % (name, rec.init, free, rec.print, rec.put, rec.get, end), 1)
    h()


def main():
    if len(sys.argv) != 3:
        sys.exit('usage: gen_interfaces.py TABLE OUTDIR')
    # The table's directory names the directory of the output, the table's
    # own name the files' stem: src/dbserv/dbserv1.table gives dbserv/dbserv1_*.
    sub = os.path.basename(os.path.dirname(os.path.abspath(sys.argv[1])))
    stem = os.path.splitext(os.path.basename(sys.argv[1]))[0]
    t = Table(sys.argv[1])
    CTX.update({'@T@': t.options.get('test_prefix', ['Dbs'])[0], '@D@': sub, '@B@': stem, '@P@': t.prefix, '@G@': t.group, '@R@': t.role,
                '@C@': '%s_%s_Impl' % (t.group, t.role)})
    out = os.path.join(sys.argv[2], sub)
    os.makedirs(out, exist_ok=True)
    for base, pair in (('_names', gen_names(t)), ('_records', gen_records(t)),
                       ('_iface', (gen_iface(t), gen_iface_cpp(t)))):
        write_file(os.path.join(out, stem + base + '.h'), pair[0])
        write_file(os.path.join(out, stem + base + '.cpp'), pair[1])
    write_file(os.path.join(out, stem + '_recorder.h'), gen_recorder(t))
    write_file(os.path.join(out, stem + '_plain.h'), gen_plain(t))


if __name__ == '__main__':
    main()
