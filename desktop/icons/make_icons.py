#!/usr/bin/env python3
"""Draws the Kivo icon (a blue disc holding a white visor shape) into the five icon files.

Run once after changing the drawing; the files are kept in the repository.
"""
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent


def pixel(x, y, size):
    # Coordinates in 0..1, sampled at the pixel centre with 4x4 supersampling for soft edges.
    blue = (37, 99, 235)
    white = (255, 255, 255)
    cover_disc = cover_visor = 0
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / size
            v = (y + (sy + 0.5) / 4) / size
            if (u - 0.5) ** 2 + (v - 0.5) ** 2 <= 0.47 ** 2:
                cover_disc += 1
                # A rounded visor: a wide ellipse with a notch for the nose.
                in_visor = ((u - 0.5) / 0.32) ** 2 + ((v - 0.5) / 0.17) ** 2 <= 1
                notch = ((u - 0.5) / 0.07) ** 2 + ((v - 0.66) / 0.1) ** 2 <= 1
                if in_visor and not notch:
                    cover_visor += 1
    alpha = round(255 * cover_disc / 16)
    if cover_disc == 0:
        return (0, 0, 0, 0)
    t = cover_visor / cover_disc
    rgb = tuple(round(b * (1 - t) + w * t) for b, w in zip(blue, white))
    return rgb + (alpha,)


def png(size):
    rows = b""
    for y in range(size):
        rows += b"\x00" + b"".join(bytes(pixel(x, y, size)) for x in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = data = b""
    for size, image in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset)
        data += image
        offset += len(image)
    return header + entries + data


def icns(images):
    body = b"".join(kind + struct.pack(">I", 8 + len(image)) + image for kind, image in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    small, medium, large = png(32), png(128), png(256)
    (HERE / "32x32.png").write_bytes(small)
    (HERE / "128x128.png").write_bytes(medium)
    (HERE / "128x128@2x.png").write_bytes(large)
    (HERE / "icon.icns").write_bytes(icns([(b"ic07", medium), (b"ic08", large)]))
    (HERE / "icon.ico").write_bytes(ico([(32, small), (256, large)]))


if __name__ == "__main__":
    main()
