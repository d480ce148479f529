#!/usr/bin/env python3
"""Reference decoder of morvo capture files, written against the exported schema only.

    morvo_decode.py --schema SCHEMA.json CAPTURE [--out FILE] [--raw-paths]
                    [--ts-string] [--fail-on-loss]

SCHEMA.json is what `morvo-schema` prints; CAPTURE a file written by
`morvo-capture -w` ("-" reads standard input). Prints one JSON object per
event and per loss record, the same lines, with the same options, that
`morvo-capture -r CAPTURE --json` prints: events in time order with their
thread's process id and command name, relative paths resolved against their
directory descriptor when the capture holds every system call, and the
driver's losses where they were seen; the total goes to standard error.
Everything it knows about events, parameter types, their wire encodings, flag
names, loss categories and the file's frames comes from the schema document:
a decoder in another language needs nothing else. Standard library only.

Texts (strings, paths, command names) are kept as the bytes recorded, which
need not be UTF-8, and are worked on as bytes, as the tool does: a thread name
is cut at 15 bytes, paths are joined byte to byte. They become JSON text only
when a line is written.

Exit status: 0 when the whole file was decoded; 1 when the file is damaged
(every whole frame before the damage is printed) or cannot be read; 3 at the
first loss record with --fail-on-loss.
"""

import argparse
import heapq
import io
import json
import socket
import struct
import sys

CAPTURE_MAGIC = b"MORVOCAP"
CAPTURE_HEADER_SIZE = 64
V1_FRAME_PREFIX = 4
# Version 2: kind u16, zero u16, body size u32.
FRAME_HEADER = struct.Struct("<HHI")
# A thread frame: tid, pid, then the command name.
THREAD_HEAD = struct.Struct("<qq")
# A loss frame: ts, cpu, counter count, then the counters.
LOSS_HEAD = struct.Struct("<QII")
# ts u64, tid u64, len u32, type u16, nparams u32; then one u16 length per parameter.
EVENT_HEADER = struct.Struct("<QqIHI")
# Version 3: a pass frame holds when the pass began; a block its CPU, the
# ring's size, the ring offsets of its span's start and end, then the span.
PASS_BODY = struct.Struct("<Q")
BLOCK_HEAD = struct.Struct("<IIII")


class Damaged(Exception):
    pass


class Schema:
    def __init__(self, doc):
        self.events = doc["events"]
        self.tables = doc["tables"]
        self.dynamic = doc["dynamic_tables"]
        self.types = {t["id"]: t for t in doc["types"]}
        dec = doc["decoding"]
        self.type_ids = dec["types"]
        self.event_flags = dec["event_flags"]
        self.drops = dec["drop_counters"]
        self.capture = dec["capture_file"]
        self.window = dec["reorder_window_ns"]


def json_text(data):
    """Bytes as the tool's JSON strings carry them: valid UTF-8 sequences as
    they are, every other byte as the code point of the same value."""
    out = []
    i = 0
    n = len(data)
    while i < n:
        c = data[i]
        length = utf8_len(data, i)
        if length > 1:
            out.append(data[i:i + length].decode("utf-8"))
            i += length
        else:
            out.append(chr(c))
            i += 1
    return "".join(out)


def json_bytes(data):
    """A byte buffer as the tool's JSON strings carry one: every byte as the
    code point of the same value, whatever UTF-8 it may look like."""
    return data.decode("latin-1")


def utf8_len(s, i):
    c = s[i]
    if c < 0x80:
        return 1
    if c & 0xE0 == 0xC0:
        n, cp = 2, c & 0x1F
    elif c & 0xF0 == 0xE0:
        n, cp = 3, c & 0x0F
    elif c & 0xF8 == 0xF0:
        n, cp = 4, c & 0x07
    else:
        return 0
    if i + n > len(s):
        return 0
    for k in range(1, n):
        cc = s[i + k]
        if cc & 0xC0 != 0x80:
            return 0
        cp = (cp << 6) | (cc & 0x3F)
    if cp < (0, 0, 0x80, 0x800, 0x10000)[n] or cp > 0x10FFFF or 0xD800 <= cp <= 0xDFFF:
        return 0
    return n


def jsonable(v):
    """A decoded value with its texts (bytes) as the tool's JSON strings."""
    if isinstance(v, bytes):
        return json_text(v)
    if isinstance(v, dict):
        return {k: jsonable(x) for k, x in v.items()}
    if isinstance(v, list):
        return [jsonable(x) for x in v]
    return v


def flags_text(rows, value):
    if rows is None:
        return hex(value)
    if value == 0:
        for name, v in rows:
            if v == 0:
                return name
        return "0"
    parts = []
    left = value
    for name, v in rows:
        if not left:
            break
        if v == 0 or left & v != v:
            continue
        parts.append(name)
        left &= ~v
    if left:
        parts.append(hex(left))
    return "|".join(parts)


def enum_text(rows, value):
    for name, v in rows or ():
        if v == value:
            return name
    return str(value)


def text_of(b):
    nul = b.find(b"\0")
    return b if nul < 0 else b[:nul]


def malformed(why, raw):
    return {"malformed": why, "raw": json_bytes(raw)}


IP_LABEL = {"inet": "IPv4", "inet6": "IPv6"}


def ip_text(family_name, raw):
    return socket.inet_ntop(socket.AF_INET6 if family_name == "inet6" else socket.AF_INET, raw)


class Decoder:
    def __init__(self, schema):
        self.s = schema

    @staticmethod
    def family(ptype, code):
        """The family entry of an address type's export whose code this is."""
        for name, fam in ptype["families"].items():
            if fam["code"] == code:
                return name, fam
        return None, None

    def sockaddr(self, t, b):
        name, fam = self.family(t, b[0])
        if name == "unix":
            return {"family": "unix", "path": text_of(b[1:])}
        if name is None:
            return malformed("unknown socket address family", b)
        alen = fam["addr_len"]
        size = 1 + alen + 2
        if len(b) != size:
            return malformed("%s socket address is not %d bytes" % (IP_LABEL[name], size), b)
        port = struct.unpack_from("<H", b, 1 + alen)[0]
        return {"family": name, "addr": ip_text(name, b[1:1 + alen]), "port": port}

    def socktuple(self, t, b):
        name, fam = self.family(t, b[0])
        if name == "unix":
            if len(b) < 17:
                return malformed("local socket tuple shorter than its two identities", b)
            src, dst = struct.unpack_from("<QQ", b, 1)
            return {"family": "unix", "src_id": src, "dst_id": dst, "path": text_of(b[17:])}
        if name is None:
            return malformed("unknown socket tuple family", b)
        alen = fam["addr_len"]
        size = 1 + 2 * (alen + 2)
        if len(b) != size:
            return malformed("%s socket tuple is not %d bytes" % (IP_LABEL[name], size), b)
        sport = struct.unpack_from("<H", b, 1 + alen)[0]
        dport = struct.unpack_from("<H", b, 3 + 2 * alen)[0]
        return {"family": name, "src": ip_text(name, b[1:1 + alen]), "sport": sport,
                "dst": ip_text(name, b[3 + alen:3 + 2 * alen]), "dport": dport}

    def fdlist(self, t, b):
        if len(b) < 2:
            return malformed("descriptor list shorter than its count", b)
        count = struct.unpack_from("<H", b, 0)[0]
        if len(b) != 2 + 10 * count:
            return malformed("descriptor list length disagrees with its count", b)
        rows = self.s.tables[t["entry_flags"]]
        out = []
        for k in range(count):
            fd, flags = struct.unpack_from("<qH", b, 2 + 10 * k)
            out.append({"fd": fd, "flags": flags_text(rows, flags)})
        return out

    def typed(self, type_id, table, b):
        if not b:
            return None
        t = self.s.types[type_id]
        cls = t["class"]
        width = t.get("width", 0)
        if width:
            if len(b) != width:
                return malformed("length differs from the type's width", b)
            u = int.from_bytes(b, "little")
            if cls == "int":
                return u - (1 << (8 * width)) if u >> (8 * width - 1) else u
            if cls == "flags" and table is not None:
                return flags_text(self.s.tables[table], u)
            if cls == "enum" and table is not None:
                return enum_text(self.s.tables[table], u)
            return u
        if cls == "string":
            return text_of(b)
        if cls == "sockaddr":
            return self.sockaddr(t, b)
        if cls == "socktuple":
            return self.socktuple(t, b)
        if cls == "fdlist":
            return self.fdlist(t, b)
        if cls == "dynamic":
            return malformed("dynamic parameter inside a dynamic table", b)
        return json_bytes(b)

    def param(self, p, b):
        if not b:
            return None
        t = self.s.types[p["type"]]
        if t["class"] != "dynamic":
            return self.typed(p["type"], p.get("table"), b)
        rows = self.s.dynamic.get(p.get("dynamic"), [])
        sel = b[0]
        if sel >= len(rows):
            return malformed("dynamic selector outside its table", b)
        row = rows[sel]
        return self.typed(row["type"], row.get("table"), b[1:])

    def event(self, cpu, rec):
        ts, tid, length, etype, nparams = EVENT_HEADER.unpack_from(rec, 0)
        info = self.s.events[etype]
        out = {"ts": ts, "cpu": cpu, "tid": tid, "type": etype, "name": info["name"],
               "dir": "X" if etype & 1 else "E"}
        params = {}
        error = None
        end = min(length, len(rec))
        if length != len(rec):
            error = "length field differs from the record"
        if nparams != len(info["params"]):
            error = "parameter count differs from the schema"
        n = min(nparams, len(info["params"]))
        off = EVENT_HEADER.size + 2 * nparams
        overrun = False
        for i in range(n):
            p = info["params"][i]
            plen = struct.unpack_from("<H", rec, EVENT_HEADER.size + 2 * i)[0]
            if overrun or off + plen > end:
                params[p["name"]] = malformed("parameter runs past the end of the record",
                                              b"" if overrun else rec[off:end])
                overrun = True
                error = "parameter lengths run past the end of the record"
                continue
            params[p["name"]] = self.param(p, rec[off:off + plen])
            off += plen
        if not overrun and n == nparams and off != end and error is None:
            error = "parameter lengths do not add up to the record length"
        out["params"] = params
        if error is not None:
            out["error"] = error
        return out


def read_event(f, schema, offset, cpu, first, cpus, body=None):
    """The record after a frame's CPU number; `first` holds its 26-byte header."""
    _, _, length, etype, nparams = EVENT_HEADER.unpack_from(first, 0)
    where = "corrupt event at byte offset %d" % offset
    if cpu >= cpus:
        raise Damaged("%s: cpu %d of a %d-CPU capture" % (where, cpu, cpus))
    if length < EVENT_HEADER.size:
        raise Damaged("%s: length %d shorter than the header" % (where, length))
    if body is not None and length - EVENT_HEADER.size != body:
        raise Damaged("%s: record length %d differs from its frame" % (where, length))
    if etype >= len(schema.events):
        raise Damaged("%s: event type out of range" % where)
    if nparams != len(schema.events[etype]["params"]):
        raise Damaged("%s: parameter count differs from the schema" % where)
    if length < EVENT_HEADER.size + 2 * nparams:
        raise Damaged("%s: length shorter than the header and its length slots" % where)
    rest = f.read(length - EVENT_HEADER.size)
    if len(rest) != length - EVENT_HEADER.size:
        raise Damaged("truncated event at byte offset %d" % offset)
    rec = first + rest
    total = EVENT_HEADER.size + 2 * nparams + sum(
        struct.unpack_from("<%dH" % nparams, rec, EVENT_HEADER.size))
    if total != length:
        raise Damaged("%s: parameter lengths add up to %d bytes, the record has %d"
                      % (where, total, length))
    return rec


def read_capture(f, schema):
    """Yields the header's fields first, then ("event", cpu, record),
    ("loss", ts, cpu, counters), ("thread", tid, pid, comm), and in version 3
    ("pass", start) and ("block", cpu, [records]) for every whole frame;
    raises Damaged at the first bad one (a block's records are checked as
    event frames are, each where it sits in the file)."""
    head = f.read(CAPTURE_HEADER_SIZE)
    if len(head) < 16 or head[:8] != CAPTURE_MAGIC:
        raise Damaged("not a morvo capture file")
    version, header_size = struct.unpack_from("<II", head, 8)
    newest = schema.capture["format_version"]
    if version not in range(1, newest + 1):
        raise Damaged("capture format version %d, this decoder reads versions 1 to %d" % (version, newest))
    if len(head) < CAPTURE_HEADER_SIZE or header_size < CAPTURE_HEADER_SIZE:
        raise Damaged("truncated file header")
    cpus = struct.unpack_from("<I", head, 24)[0]
    flags = struct.unpack_from("<I", head, 40)[0] if version >= 2 else 0
    if len(f.read(header_size - CAPTURE_HEADER_SIZE)) != header_size - CAPTURE_HEADER_SIZE:
        raise Damaged("truncated file header")
    yield version, flags
    kinds = schema.capture["frame_kinds"]
    offset = header_size
    while True:
        if version == 1:
            first = f.read(V1_FRAME_PREFIX + EVENT_HEADER.size)
            if not first:
                return
            if len(first) < V1_FRAME_PREFIX + EVENT_HEADER.size:
                raise Damaged("truncated event at byte offset %d" % offset)
            cpu = struct.unpack_from("<I", first, 0)[0]
            rec = read_event(f, schema, offset, cpu, first[V1_FRAME_PREFIX:], cpus)
            offset += V1_FRAME_PREFIX + len(rec)
            yield "event", cpu, rec
            continue
        fh = f.read(FRAME_HEADER.size)
        if not fh:
            return
        if len(fh) < FRAME_HEADER.size:
            raise Damaged("truncated frame at byte offset %d" % offset)
        kind, _, size = FRAME_HEADER.unpack(fh)
        end = offset + FRAME_HEADER.size + size
        if kind == kinds["event"]:
            if size < 4 + EVENT_HEADER.size:
                raise Damaged("corrupt event at byte offset %d: frame of %d bytes" % (offset, size))
            first = f.read(4 + EVENT_HEADER.size)
            if len(first) < 4 + EVENT_HEADER.size:
                raise Damaged("truncated event at byte offset %d" % offset)
            cpu = struct.unpack_from("<I", first, 0)[0]
            rec = read_event(f, schema, offset, cpu, first[4:], cpus, size - 4 - EVENT_HEADER.size)
            offset = end
            yield "event", cpu, rec
        elif version >= 3 and kind == kinds["pass"]:
            if size != PASS_BODY.size:
                raise Damaged("corrupt pass at byte offset %d: frame of %d bytes" % (offset, size))
            body = f.read(size)
            if len(body) != size:
                raise Damaged("truncated pass at byte offset %d" % offset)
            offset = end
            yield "pass", PASS_BODY.unpack(body)[0]
        elif version >= 3 and kind == kinds["block"]:
            if size < BLOCK_HEAD.size:
                raise Damaged("corrupt block at byte offset %d: frame of %d bytes" % (offset, size))
            head = f.read(BLOCK_HEAD.size)
            if len(head) != BLOCK_HEAD.size:
                raise Damaged("truncated block at byte offset %d" % offset)
            cpu, ring, start, stop = BLOCK_HEAD.unpack(head)
            span = size - BLOCK_HEAD.size
            if cpu >= cpus:
                raise Damaged("corrupt block at byte offset %d: cpu %d of a %d-CPU capture" % (offset, cpu, cpus))
            if start >= ring or stop >= ring or (stop + ring - start) % ring != span:
                raise Damaged("corrupt block at byte offset %d: span %d..%d of a ring of %d bytes holds %d bytes"
                              % (offset, start, stop, ring, span))
            body = f.read(span)
            cut = len(body) != span
            records, at, base = [], 0, offset + FRAME_HEADER.size + BLOCK_HEAD.size
            inner = io.BytesIO(body)
            while at < len(body):
                # The end of a block the file cut short is no damage of its own.
                if cut and (len(body) - at < EVENT_HEADER.size
                            or EVENT_HEADER.unpack_from(body, at)[2] > len(body) - at):
                    break
                first = inner.read(EVENT_HEADER.size)
                if len(first) < EVENT_HEADER.size:
                    raise Damaged("corrupt event at byte offset %d: fewer bytes than an event header" % (base + at))
                rec = read_event(inner, schema, base + at, cpu, first, cpus)
                records.append(rec)
                at += len(rec)
            yield "block", cpu, records
            if cut:
                raise Damaged("truncated block at byte offset %d" % offset)
            offset = end
        elif kind in (kinds["loss"], kinds["thread"]):
            loss = kind == kinds["loss"]
            what = "loss record" if loss else "thread record"
            low, high = (LOSS_HEAD.size, LOSS_HEAD.size + 8 * 1024) if loss else (THREAD_HEAD.size, THREAD_HEAD.size + 256)
            if size < low or size > high:
                raise Damaged("corrupt %s at byte offset %d: frame of %d bytes" % (what, offset, size))
            body = f.read(size)
            if len(body) != size:
                raise Damaged("truncated %s at byte offset %d" % (what, offset))
            if loss:
                ts, cpu, n = LOSS_HEAD.unpack_from(body, 0)
                if size != LOSS_HEAD.size + 8 * n:
                    raise Damaged("corrupt loss record at byte offset %d: counter count disagrees with its frame" % offset)
                if cpu >= cpus:
                    raise Damaged("corrupt loss record at byte offset %d: cpu %d of a %d-CPU capture" % (offset, cpu, cpus))
                counters = list(struct.unpack_from("<%dQ" % n, body, LOSS_HEAD.size))
                known = len(schema.drops["labels"])
                counters = (counters + [0] * known)[:known]
                offset = end
                yield "loss", ts, cpu, counters
            else:
                tid, pid = THREAD_HEAD.unpack_from(body, 0)
                offset = end
                yield "thread", tid, pid, body[THREAD_HEAD.size:]
        else:
            # A kind of a later writer: skipped.
            if size > 32 * (2 + 65535) + 30:
                raise Damaged("corrupt frame at byte offset %d: %d bytes" % (offset, size))
            if len(f.read(size)) != size:
                raise Damaged("truncated frame at byte offset %d" % offset)
            offset = end


def loss_object(schema, ts, cpu, c, ts_string):
    """A loss record as the tool prints it: its categories add up to "lost"."""
    d = schema.drops
    labels = d["labels"]
    lost = c[d["buffer"]] + c[d["page_fault"]] + c[d["preemption"]]
    drops = {}
    categorized = 0
    for k in range(d["first_category"], d["last_category"] + 1):
        categorized += c[k]
        if c[k]:
            drops[labels[k]] = c[k]
    if c[d["buffer"]] > categorized:
        drops[d["uncategorized"]] = c[d["buffer"]] - categorized
    for k in (d["page_fault"], d["preemption"]):
        if c[k]:
            drops[labels[k]] = c[k]
    return {"ts": str(ts) if ts_string else ts, "cpu": cpu, "lost": lost, "drops": drops}, lost


AT_FDCWD = -100


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


class Paths:
    """Relative paths resolved against what their directory descriptor named,
    learned from the events, as the tool's resolver does."""

    def __init__(self, schema):
        self.s = schema
        self.threads = {}

    def forget_all(self):
        self.threads = {}

    def thread(self, tid):
        return self.threads.setdefault(tid, {"cwd": b"", "fds": {}})

    @staticmethod
    def base_of(t, dirfd):
        return t["cwd"] if dirfd == AT_FDCWD else t["fds"].get(dirfd, b"")

    @staticmethod
    def join(base, rel):
        return base + rel if base.endswith(b"/") else base + b"/" + rel

    def forget_fds(self, first, last):
        for t in self.threads.values():
            t["fds"] = {fd: p for fd, p in t["fds"].items() if not first <= fd <= last}

    def forget_other_cwds(self, keep):
        for t in self.threads.values():
            if t is not keep:
                t["cwd"] = b""

    def apply(self, ev, info):
        t = self.thread(ev["tid"])
        names = [p["name"] for p in info["params"]]
        values = ev["params"]
        rel = self.s.type_ids["fsrelpath"]
        for i, p in enumerate(info["params"][:len(values)]):
            v = values.get(p["name"])
            if p["type"] != rel or not isinstance(v, bytes) or not v or v.startswith(b"/"):
                continue
            idx = p.get("dirfd", len(names))
            if idx >= len(names) or not is_int(values.get(names[idx])):
                continue
            base = self.base_of(t, values[names[idx]])
            if base:
                values[p["name"]] = self.join(base, v)
        self.learn(ev, info, t)
        if info["name"] == "procexit":
            self.threads.pop(ev["tid"], None)
        if info["name"] == "drop":
            self.threads = {}

    def learn(self, ev, info, t):
        if ev["dir"] == "E":
            return
        types = self.s.type_ids
        flags = info["flags"]
        values = ev["params"]
        params = info["params"][:len(values)]

        def int_param(name):
            v = values.get(name)
            return v if is_int(v) else None

        first = values.get(params[0]["name"]) if params else None
        returned_fd = bool(params) and params[0]["type"] == types["fd"] and is_int(first) and first >= 0
        if flags & self.s.event_flags["creates_fd"]:
            if returned_fd:
                self.forget_fds(first, first)
            for pair in ("fd1", "fd2"):
                fd = int_param(pair)
                if fd is not None:
                    self.forget_fds(fd, fd)
        res = int_param("res")
        succeeded = res == 0
        if flags & self.s.event_flags["destroys_fd"]:
            fd = int_param("fd")
            if succeeded and fd is not None:
                self.forget_fds(fd, fd)
        name = info["name"]
        if name == "close_range" and succeeded:
            lo, hi = int_param("first"), int_param("last")
            self.forget_fds(0 if lo is None else lo, (1 << 63) - 1 if hi is None else hi)
        if name in ("execve", "execveat") and succeeded:
            t["fds"] = {}
        if flags & self.s.event_flags["creates_fd"] and returned_fd:
            for p in params:
                v = values.get(p["name"])
                if p["type"] not in (types["fspath"], types["fsrelpath"]) or not isinstance(v, bytes):
                    continue
                path = b""
                if v.startswith(b"/"):
                    path = v
                elif p["type"] == types["fspath"] and t["cwd"]:
                    path = self.join(t["cwd"], v)
                if path:
                    t["fds"][first] = path
                break
        if res is None or res < 0:
            return
        if name in ("getcwd", "chdir"):
            v = values.get("path")
            if isinstance(v, bytes):
                if v.startswith(b"/"):
                    t["cwd"] = v
                else:
                    t["cwd"] = self.join(t["cwd"], v) if name == "chdir" and t["cwd"] else b""
            if name != "getcwd":
                self.forget_other_cwds(t)
        elif name == "fchdir":
            fd = int_param("fd")
            t["cwd"] = self.base_of(t, fd) if fd is not None else b""
            self.forget_other_cwds(t)


# The kernel's command names: at most 15 bytes (not characters) before the NUL.
COMM_MAX = 15
PR_SET_NAME = 15


class Threads:
    """Process id and command name of each thread, as the events tell them."""

    def __init__(self, schema):
        self.s = schema
        self.table = {}

    def learn(self, ev, info):
        if ev["dir"] == "E":
            return
        values = ev["params"]
        types = {p["name"]: p["type"] for p in info["params"]}
        pid, comm = values.get("pid"), values.get("comm")
        if "pid" in values and "comm" in values and types.get("pid") == self.s.type_ids["pid"] \
                and is_int(pid) and isinstance(comm, bytes):
            self.table[ev["tid"]] = (pid, comm)
            return
        if info["name"] == "prctl" and values.get("res") == 0 and values.get("option") in ("PR_SET_NAME", PR_SET_NAME):
            name = values.get("arg2_str")
            if isinstance(name, bytes) and ev["tid"] in self.table:
                self.table[ev["tid"]] = (self.table[ev["tid"]][0], name[:COMM_MAX])

    def forget_exited(self, ev):
        if ev["name"] == "procexit":
            self.table.pop(ev["tid"], None)


class PassMerge:
    """The tool's merge of a file of passes (its stream_merge): each pass's
    items wait in a heap by (timestamp, arrival) until the start of the pass
    after them minus the window; a loss record goes after its CPU's last
    event, never before what has left."""

    def __init__(self, window):
        self.window = window
        self.heap, self.seq = [], 0
        self.start = self.limit = self.emitted = 0
        self.last = {}
        self.finished = False

    def push(self, ts, item):
        heapq.heappush(self.heap, (ts, self.seq, item))
        self.seq += 1

    def event(self, cpu, ts, item):
        self.last[cpu] = ts
        self.push(ts, item)

    def loss(self, cpu, counters):
        ts = max(self.last.get(cpu, self.start), self.emitted)
        self.push(ts, ("loss", ts, cpu, counters))

    def end_pass(self):
        self.limit = max(self.limit, self.start - self.window if self.start > self.window else 0)

    def pop(self):
        if not self.heap or (not self.finished and self.heap[0][0] > self.limit):
            return None
        ts, _, item = heapq.heappop(self.heap)
        self.emitted = max(self.emitted, ts)
        return item


def main(argv):
    ap = argparse.ArgumentParser(description="Decode a morvo capture file to JSON lines.")
    ap.add_argument("--schema", required=True, help="the JSON document morvo-schema prints")
    ap.add_argument("capture", help="a file written by morvo-capture -w, or - for standard input")
    ap.add_argument("--out", help="write the JSON lines here instead of standard output")
    ap.add_argument("--raw-paths", action="store_true", help="relative paths as recorded")
    ap.add_argument("--ts-string", action="store_true", help='"ts" as a string (it exceeds 2^53)')
    ap.add_argument("--fail-on-loss", action="store_true", help="end with status 3 at the first loss")
    args = ap.parse_args(argv)
    with open(args.schema, encoding="utf-8") as f:
        schema = Schema(json.load(f))
    dec = Decoder(schema)
    out = open(args.out, "w", encoding="utf-8") if args.out else sys.stdout
    status = 0
    events = lost = 0
    paths = Paths(schema)
    threads = Threads(schema)
    state = {"resolve": False}

    def emit_event(cpu, rec):
        ev = dec.event(cpu, rec)
        info = schema.events[ev["type"]]
        if state["resolve"]:
            paths.apply(ev, info)
        threads.learn(ev, info)
        known = threads.table.get(ev["tid"])
        line = {"ts": str(ev["ts"]) if args.ts_string else ev["ts"], "cpu": ev["cpu"], "tid": ev["tid"],
                "pid": known[0] if known else None, "comm": known[1] if known else None}
        for k, v in ev.items():
            if k not in ("ts", "cpu", "tid"):
                line[k] = v
        out.write(json.dumps(jsonable(line), ensure_ascii=False) + "\n")
        threads.forget_exited(ev)

    try:
        f = sys.stdin.buffer if args.capture == "-" else open(args.capture, "rb")
        try:
            frames = read_capture(f, schema)
            version, flags = next(frames)
            state["resolve"] = bool(flags & schema.capture["flag_all_syscalls"]) and not args.raw_paths
            # Version 1 files hold the CPUs in the order they were read: put
            # in time order through the tool's window. Version 2 ones are in
            # order. Version 3 ones are merged pass by pass as the tool does.
            window, seq, newest = [], 0, 0
            merge = PassMerge(schema.window)
            in_pass, threads_due = [False], []

            def emit_loss(ts, cpu, counters):
                nonlocal lost, status
                paths.forget_all()
                obj, n = loss_object(schema, ts, cpu, counters, args.ts_string)
                lost += n
                out.write(json.dumps(obj, ensure_ascii=False) + "\n")
                if args.fail_on_loss and n:
                    status = 3
                    return False
                return True

            def drain_merge():
                nonlocal events
                while True:
                    item = merge.pop()
                    if item is None:
                        return True
                    if item[0] == "thread":
                        threads.table[item[1]] = (item[2], item[3])
                    elif item[0] == "loss":
                        if not emit_loss(item[1], item[2], item[3]):
                            return False
                    else:
                        emit_event(item[1], item[2])
                        events += 1

            def end_merge():
                if in_pass[0]:
                    merge.end_pass()
                for t in threads_due:
                    merge.push(2 ** 64 - 1, t)
                threads_due.clear()
                merge.finished = True
                return drain_merge()

            try:
                for frame in frames:
                    if version >= 3:
                        if frame[0] == "thread" and in_pass[0]:
                            threads_due.append(frame)
                        elif frame[0] == "thread":
                            threads.table[frame[1]] = (frame[2], frame[3])
                        elif frame[0] == "pass":
                            if in_pass[0]:
                                merge.end_pass()
                            merge.start, in_pass[0] = frame[1], True
                        elif frame[0] == "loss":
                            merge.loss(frame[2], frame[3])
                        else:
                            records = frame[2] if frame[0] == "block" else [frame[2]]
                            for rec in records:
                                ts = EVENT_HEADER.unpack_from(rec, 0)[0]
                                for t in threads_due:
                                    merge.event(frame[1], ts, t)
                                threads_due.clear()
                                merge.event(frame[1], ts, ("event", frame[1], rec))
                        if not drain_merge():
                            break
                    elif frame[0] == "thread":
                        threads.table[frame[1]] = (frame[2], frame[3])
                    elif frame[0] == "loss":
                        if not emit_loss(frame[1], frame[2], frame[3]):
                            break
                    elif version >= 2:
                        emit_event(frame[1], frame[2])
                        events += 1
                    else:
                        ts = EVENT_HEADER.unpack_from(frame[2], 0)[0]
                        newest = max(newest, ts)
                        heapq.heappush(window, (ts, seq, frame[1], frame[2]))
                        seq += 1
                        while window and window[0][0] + schema.window <= newest:
                            _, _, cpu, rec = heapq.heappop(window)
                            emit_event(cpu, rec)
                            events += 1
            except Damaged:
                # What was read before the damage leaves first, as the tool has it.
                if status == 0:
                    end_merge()
                raise
            if status == 0:
                end_merge()
            while window and status == 0:
                _, _, cpu, rec = heapq.heappop(window)
                emit_event(cpu, rec)
                events += 1
        finally:
            if f is not sys.stdin.buffer:
                f.close()
    except Damaged as e:
        sys.stderr.write("morvo_decode: %s: %s\n" % (args.capture, e))
        status = 1
    except OSError as e:
        sys.stderr.write("morvo_decode: %s\n" % e)
        status = 1
    finally:
        try:
            out.flush()
        except OSError as e:
            sys.stderr.write("morvo_decode: %s\n" % e)
            status = 1
        if out is not sys.stdout:
            out.close()
    sys.stderr.write("morvo_decode: %d events, %d lost\n" % (events, lost))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
