"""Session files built record by record, as the recording library writes them (docs/sessions.md), for the
reader's tests, the fuzz seeds and the memory benchmark. Fields and result items are given already
encoded, so that a test can write any value, including ones the format refuses.

    files = SessionFile()
    number = files.call(1, "vyi_get_cash_pb", *request(b"cash"))
    files.event(1, number, b"tick", b"x")
    files.result(1, integer(0), response(2, 1, b"r"))
    data = files.closed()
"""

import struct
import zlib

import csdk_standin

MAGIC = b"CSDKSESS"


def uv(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def sv(value):
    return uv(((value << 1) ^ (value >> 63)) & (2**64 - 1))


def opt(data):
    return b"\0" if data is None else uv(len(data) + 1) + data


def frame(body):
    return struct.pack("<II", len(body), zlib.crc32(body)) + body


def preamble(version=1, reserved=0):
    return MAGIC + struct.pack("<HH", version, reserved)


# Call fields, as the journal writes them.

def text(data):
    return "N" if data is None else "x" + data.hex()


def number(value):
    return "i%d" % value


def request(data, length=None):
    return (text(data), number(len(data) if length is None else length))


# Result items.

def integer(value):
    return b"i" + sv(value)


def real(value):
    return b"d" + struct.pack("<d", value)


def returned_text(data):
    return b"t" + opt(data)


def response(state, length, data=b""):
    return b"r" + bytes([state]) + sv(length) + (uv(len(data)) + data if state == 2 else b"")


def address(state, data=b""):
    return b"a" + bytes([state]) + (opt(data) if state == 2 else b"")


class SessionFile:
    """A session's records, numbered as the recorder numbers them."""

    def __init__(self, functions=None, flags=0, core=b"/recorded/libdadaz3-o.so"):
        self.functions = list(functions if functions is not None else csdk_standin.function_names())
        self.bodies = [b"H" + uv(flags) + opt(core) + uv(len(self.functions)) +
                       b"".join(opt(name.encode()) for name in self.functions)]
        self.calls = self.events = 0

    def add(self, body):
        self.bodies.append(body)

    def call(self, thread, fn, *fields):
        """Adds a call record; returns its number, which events inside it carry."""
        self.calls += 1
        self.add(b"C" + uv(thread) + uv(self.functions.index(fn)) + "".join("\t" + field for field in fields).encode())
        return self.calls

    def result(self, thread, *items):
        self.add(b"R" + uv(thread) + b"".join(items))

    def event(self, thread, call, type_, payload=b"", length=None):
        self.events += 1
        length = len(payload or b"") if length is None else length
        self.add(b"E" + uv(thread) + uv(call) + opt(type_) + opt(payload) + sv(length))

    def closed(self, preamble_bytes=None):
        """The file's bytes, with the closing record."""
        end = b"Z" + struct.pack("<QQ", self.calls, self.events)
        return (preamble_bytes or preamble()) + b"".join(frame(body) for body in self.bodies + [end])

    def cut(self):
        """The file's bytes without the closing record, as a killed recording leaves it."""
        return preamble() + b"".join(frame(body) for body in self.bodies)


def mended(data):
    """data with each whole frame's checksum made right, so that a change to a body reaches the
    body's checks (the fuzz target tries every input this way too)."""
    data, offset = bytearray(data), 12
    while offset + 8 <= len(data):
        size = struct.unpack_from("<I", data, offset)[0]
        if size > len(data) - offset - 8:
            break
        struct.pack_into("<I", data, offset + 4, zlib.crc32(data[offset + 8:offset + 8 + size]))
        offset += 8 + size
    return bytes(data)
