#!/usr/bin/env python3
"""Reads save-state files as an outside tool would, checking every CRC and
the payload hash, and compares the chunks of two files.

Usage: read_save_state.py FILE            prints the chunks, checks the file
       read_save_state.py FILE OTHER      also fails unless every chunk is
                                          byte-identical, in the same order
Exit status 0 when every check passes; the failures are printed.
"""
import ctypes
import ctypes.util
import struct
import sys
import zlib

HEADER = struct.Struct("<8sII64sII64sQQQQII")
MAGIC = b"HLVRSTAT"
FLAG_COMPRESSED = 1
FLAG_THUMBNAIL = 2
FNV_BASIS = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3


def fnv1a64(data):
    h = FNV_BASIS
    for b in data:
        h = ((h ^ b) * FNV_PRIME) & 0xFFFFFFFFFFFFFFFF
    return h


def lz4_decompress(block, size):
    lib = ctypes.CDLL(ctypes.util.find_library("lz4") or "liblz4.so.1")
    out = ctypes.create_string_buffer(size)
    n = lib.LZ4_decompress_safe(block, out, len(block), size)
    if n != size:
        raise ValueError("LZ4 block does not decode to the payload size")
    return out.raw


class SaveState:
    def __init__(self, path):
        with open(path, "rb") as f:
            raw = f.read()
        if len(raw) < HEADER.size:
            raise ValueError("shorter than the header")
        (magic, self.version, self.flags, game, self.elf_entry, _, overlay, self.capture_time,
         payload_size, stored_size, payload_hash, self.chunk_count, header_crc) = HEADER.unpack_from(raw)
        if magic != MAGIC:
            raise ValueError("bad magic")
        if zlib.crc32(raw[:188]) != header_crc:
            raise ValueError("header CRC-32 mismatch")
        self.game_id = game.split(b"\0")[0].decode()
        self.overlay = overlay.split(b"\0")[0].decode()
        stored = raw[HEADER.size:]
        if len(stored) != stored_size:
            raise ValueError("stored size mismatch")
        payload = lz4_decompress(stored, payload_size) if self.flags & FLAG_COMPRESSED else stored
        if len(payload) != payload_size:
            raise ValueError("payload size mismatch")
        if fnv1a64(payload) != payload_hash:
            raise ValueError("payload FNV-1a mismatch")
        self.chunks = []
        at = 0
        for _ in range(self.chunk_count):
            tag, version, length, crc = struct.unpack_from("<4sIII", payload, at)
            data = payload[at + 16:at + 16 + length]
            if len(data) != length:
                raise ValueError("chunk %r runs past the payload" % tag)
            if (zlib.crc32(data) if length else 0) != crc:
                raise ValueError("chunk %r CRC-32 mismatch" % tag)
            self.chunks.append((tag.decode(), version, data))
            at += 16 + length
        if at != payload_size:
            raise ValueError("bytes after the last chunk")

    def thumbnail(self):
        for tag, _, data in self.chunks:
            if tag == "THMB":
                width, height = struct.unpack_from("<II", data)
                alpha = set(data[8 + 3::4])
                return width, height, alpha
        return None


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__)
        return 2
    states = [SaveState(p) for p in argv[1:]]
    first = states[0]
    for tag, version, data in first.chunks:
        print("%s v%d %d bytes crc %08x" % (tag, version, len(data), zlib.crc32(data)))
    thumb = first.thumbnail()
    print("game '%s' overlay '%s' thumbnail %s" % (
        first.game_id, first.overlay,
        "none" if thumb is None else "%dx%d alpha %s" % (thumb[0], thumb[1], sorted(thumb[2]))))
    if len(states) == 1:
        return 0
    other = states[1]
    a = {t: d for t, _, d in first.chunks}
    b = {t: d for t, _, d in other.chunks}
    failures = 0
    for tag in sorted(set(a) | set(b)):
        if a.get(tag) != b.get(tag):
            failures += 1
            da, db = a.get(tag, b""), b.get(tag, b"")
            k = next((i for i in range(min(len(da), len(db))) if da[i] != db[i]), min(len(da), len(db)))
            print("chunk %s differs: %d vs %d bytes, first difference at %d" % (tag, len(da), len(db), k))
    if [t for t, _, _ in first.chunks] != [t for t, _, _ in other.chunks]:
        failures += 1
        print("chunk order differs")
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, ValueError, struct.error) as e:
        print("error: %s" % e)
        sys.exit(1)
