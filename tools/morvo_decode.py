#!/usr/bin/env python3
"""Reference decoder of morvo capture files, written against the exported schema only.

    morvo_decode.py --schema SCHEMA.json CAPTURE [--out FILE]

SCHEMA.json is what `morvo-schema` prints; CAPTURE a file written by
`morvo-capture -w`. Prints one JSON object per event, the same objects that
`morvo-capture -r CAPTURE --json` prints. Everything it knows about events,
parameter types, their wire encodings and flag names comes from the schema
document: a decoder in another language needs nothing else. Standard
library only.

Exit status: 0 when the whole file was decoded; 1 when the file is damaged
(every whole event before the damage is printed) or cannot be read.
"""

import argparse
import json
import socket
import struct
import sys

CAPTURE_MAGIC = b"MORVOCAP"
CAPTURE_FORMAT_VERSION = 1
CAPTURE_HEADER_SIZE = 64
FRAME_PREFIX = 4
# ts u64, tid u64, len u32, type u16, nparams u32; then one u16 length per parameter.
EVENT_HEADER = struct.Struct("<QqIHI")


class Damaged(Exception):
    pass


class Schema:
    def __init__(self, doc):
        self.events = doc["events"]
        self.tables = doc["tables"]
        self.dynamic = doc["dynamic_tables"]
        self.types = {t["id"]: t for t in doc["types"]}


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
            return {"family": "unix", "path": json_text(text_of(b[1:]))}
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
            return {"family": "unix", "src_id": src, "dst_id": dst, "path": json_text(text_of(b[17:]))}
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
            return json_text(text_of(b))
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


def read_capture(f, schema):
    """Yields (cpu, record) for every whole frame; raises Damaged at the first bad one."""
    head = f.read(CAPTURE_HEADER_SIZE)
    if len(head) < 16 or head[:8] != CAPTURE_MAGIC:
        raise Damaged("not a morvo capture file")
    version, header_size = struct.unpack_from("<II", head, 8)
    if version != CAPTURE_FORMAT_VERSION:
        raise Damaged("capture format version %d, this decoder reads version %d"
                      % (version, CAPTURE_FORMAT_VERSION))
    if len(head) < CAPTURE_HEADER_SIZE or header_size < CAPTURE_HEADER_SIZE:
        raise Damaged("truncated file header")
    cpus = struct.unpack_from("<I", head, 24)[0]
    if len(f.read(header_size - CAPTURE_HEADER_SIZE)) != header_size - CAPTURE_HEADER_SIZE:
        raise Damaged("truncated file header")
    offset = header_size
    while True:
        first = f.read(FRAME_PREFIX + EVENT_HEADER.size)
        if not first:
            return
        if len(first) < FRAME_PREFIX + EVENT_HEADER.size:
            raise Damaged("truncated event at byte offset %d" % offset)
        cpu = struct.unpack_from("<I", first, 0)[0]
        _, _, length, etype, nparams = EVENT_HEADER.unpack_from(first, FRAME_PREFIX)
        where = "corrupt event at byte offset %d" % offset
        if cpu >= cpus:
            raise Damaged("%s: cpu %d of a %d-CPU capture" % (where, cpu, cpus))
        if length < EVENT_HEADER.size:
            raise Damaged("%s: length %d shorter than the header" % (where, length))
        if etype >= len(schema.events):
            raise Damaged("%s: event type out of range" % where)
        if nparams != len(schema.events[etype]["params"]):
            raise Damaged("%s: parameter count differs from the schema" % where)
        if length < EVENT_HEADER.size + 2 * nparams:
            raise Damaged("%s: length shorter than the header and its length slots" % where)
        rest = f.read(length - EVENT_HEADER.size)
        if len(rest) != length - EVENT_HEADER.size:
            raise Damaged("truncated event at byte offset %d" % offset)
        rec = first[FRAME_PREFIX:] + rest
        total = EVENT_HEADER.size + 2 * nparams + sum(
            struct.unpack_from("<%dH" % nparams, rec, EVENT_HEADER.size))
        if total != length:
            raise Damaged("%s: parameter lengths add up to %d bytes, the record has %d"
                          % (where, total, length))
        offset += FRAME_PREFIX + length
        yield cpu, rec


def main(argv):
    ap = argparse.ArgumentParser(description="Decode a morvo capture file to JSON lines.")
    ap.add_argument("--schema", required=True, help="the JSON document morvo-schema prints")
    ap.add_argument("capture", help="a file written by morvo-capture -w")
    ap.add_argument("--out", help="write the JSON lines here instead of standard output")
    args = ap.parse_args(argv)
    with open(args.schema, encoding="utf-8") as f:
        schema = Schema(json.load(f))
    dec = Decoder(schema)
    out = open(args.out, "w", encoding="utf-8") if args.out else sys.stdout
    status = 0
    try:
        with open(args.capture, "rb") as f:
            for cpu, rec in read_capture(f, schema):
                out.write(json.dumps(dec.event(cpu, rec), ensure_ascii=False) + "\n")
    except Damaged as e:
        sys.stderr.write("morvo_decode: %s: %s\n" % (args.capture, e))
        status = 1
    except OSError as e:
        sys.stderr.write("morvo_decode: %s\n" % e)
        status = 1
    finally:
        if out is not sys.stdout:
            out.close()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
