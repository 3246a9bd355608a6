#!/usr/bin/env python3
"""Writes a copy of a PNG with an Adobe RGB (1998)-like matrix profile embedded.

The pixel values stay as they are; only the iCCP chunk says they are in a wide
gamut. A colour-managed viewer (Velmora's panes among them) then shows the
picture more saturated than one that reads the values as sRGB. Standard library
only.

    python3 scripts/make_wide_gamut_sample.py [IN.png] [OUT.png]

Defaults: resources/samples/sample.png -> sample-wide-gamut.png in the current folder.
"""
import struct
import sys
import zlib
from pathlib import Path


def s15(v):
    return struct.pack(">i", int(round(v * 65536)))


def xyz_tag(x, y, z):
    return b"XYZ " + b"\0" * 4 + s15(x) + s15(y) + s15(z)


def text_desc(text):
    ascii_text = text.encode("ascii") + b"\0"
    return (b"desc" + b"\0" * 4 + struct.pack(">I", len(ascii_text)) + ascii_text +
            struct.pack(">II", 0, 0) + struct.pack(">HB", 0, 0) + b"\0" * 67)


def matrix_profile():
    # Adobe RGB (1998) primaries adapted to D50, gamma 563/256.
    tags = [
        (b"desc", text_desc("Velmora wide-gamut test (Adobe RGB-like)")),
        (b"cprt", b"text" + b"\0" * 4 + b"Public domain\0"),
        (b"wtpt", xyz_tag(0.9642, 1.0, 0.8249)),
        (b"rXYZ", xyz_tag(0.6097, 0.3111, 0.0195)),
        (b"gXYZ", xyz_tag(0.2053, 0.6257, 0.0609)),
        (b"bXYZ", xyz_tag(0.1492, 0.0632, 0.7446)),
        (b"rTRC", b"curv" + b"\0" * 4 + struct.pack(">IH", 1, 563) + b"\0\0"),
    ]
    shared = {b"gTRC": b"rTRC", b"bTRC": b"rTRC"}
    table_size = 4 + 12 * (len(tags) + len(shared))
    offset = 128 + table_size
    entries, data, where = [], b"", {}
    for sig, body in tags:
        while len(body) % 4:
            body += b"\0"
        where[sig] = (offset + len(data), len(body))
        data += body
    for sig, _ in tags:
        entries.append(sig + struct.pack(">II", *where[sig]))
    for sig, same in shared.items():
        entries.append(sig + struct.pack(">II", *where[same]))
    table = struct.pack(">I", len(entries)) + b"".join(entries)
    size = 128 + len(table) + len(data)
    header = (struct.pack(">I", size) + b"none" + struct.pack(">I", 0x02100000) + b"mntrRGB XYZ " +
              struct.pack(">6H", 2026, 12, 20, 0, 0, 0) + b"acsp" + b"\0" * 4 +
              struct.pack(">I", 0) + b"\0" * 8 + b"\0" * 8 + struct.pack(">I", 0) +
              s15(0.9642) + s15(1.0) + s15(0.8249) + b"vlmr")
    header += b"\0" * (128 - len(header))
    return header + table + data


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def main():
    here = Path(__file__).resolve().parent.parent
    source = Path(sys.argv[1]) if len(sys.argv) > 1 else here / "resources/samples/sample.png"
    target = Path(sys.argv[2]) if len(sys.argv) > 2 else Path("sample-wide-gamut.png")
    png = source.read_bytes()
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{source}: not a PNG file")
    out, at = [png[:8]], 8
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        whole = png[at:at + 12 + length]
        at += 12 + length
        if kind in (b"iCCP", b"sRGB", b"gAMA", b"cHRM"):
            continue  # the new profile alone says what the values mean
        out.append(whole)
        if kind == b"IHDR":
            out.append(chunk(b"iCCP", b"Adobe RGB-like\0\0" + zlib.compress(matrix_profile())))
    target.write_bytes(b"".join(out))
    print(f"wrote {target}")


if __name__ == "__main__":
    main()
