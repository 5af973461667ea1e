"""The test display's picture, computed independently of the engine from the description of
the test pattern: limited-range BT.709 NV12, a static background (grid, border, colour bars,
resolution wedges, label, corner squares) and per picture a moving block and a clock line.

    picture = test_picture(width, height, label, counter, unix_us)   # NV12 bytes
    counter, unix_us = read_clock_line(nv12, width, height)          # from a decoded picture
"""

from __future__ import annotations

import re
from typing import Optional

FONT = {
    "0": (0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E),
    "1": (0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),
    "2": (0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F),
    "3": (0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E),
    "4": (0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02),
    "5": (0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E),
    "6": (0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E),
    "7": (0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),
    "8": (0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E),
    "9": (0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C),
    ".": (0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C),
    ":": (0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00),
    "#": (0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A),
    "x": (0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11),
}
DOT = 6
CELL = 36


def rgb_to_yuv(r: int, g: int, b: int) -> tuple[int, int, int]:
    # Python's >> on negative numbers rounds toward minus infinity, as the text asks.
    y = ((47 * r + 157 * g + 16 * b + 128) >> 8) + 16
    u = ((-26 * r - 86 * g + 112 * b + 128) >> 8) + 128
    v = ((112 * r - 102 * g - 10 * b + 128) >> 8) + 128
    return y, u, v


class Picture:
    """An NV12 picture: Y plane of width x height, then one U,V row per two picture rows."""

    def __init__(self, width: int, height: int):
        self.width = width
        self.height = height
        self.data = bytearray(width * height + width * ((height + 1) // 2))

    def fill_rect(self, x: int, y: int, w: int, h: int, colour: tuple[int, int, int]) -> None:
        W, H = self.width, self.height
        x0, x1 = min(max(x, 0), W), min(max(x + w, 0), W)
        y0, y1 = min(max(y, 0), H), min(max(y + h, 0), H)
        if x0 >= x1 or y0 >= y1:
            return
        luma = bytes([colour[0]]) * (x1 - x0)
        for row in range(y0, y1):
            self.data[row * W + x0:row * W + x1] = luma
        p0, p1 = x0 // 2, x1 - x1 // 2
        chroma = bytes([colour[1], colour[2]]) * (p1 - p0)
        for crow in range(y0 // 2, y1 - y1 // 2):
            start = W * (H + crow) + 2 * p0
            self.data[start:start + len(chroma)] = chroma

    def draw_text(self, text: str, x: int, y: int, colour: tuple[int, int, int]) -> None:
        for n, char in enumerate(text):
            glyph = FONT.get(char)
            if glyph is None:
                continue
            left = x + CELL * n
            for r, bits in enumerate(glyph):
                for c in range(5):
                    if bits & (0x10 >> c):
                        self.fill_rect(left + DOT * c, y + DOT * r, DOT, DOT, colour)

    def copy(self) -> "Picture":
        other = Picture.__new__(Picture)
        other.width, other.height, other.data = self.width, self.height, bytearray(self.data)
        return other


BARS_RGB = [(235, 235, 235), (235, 235, 16), (16, 235, 235), (16, 235, 16), (235, 16, 235),
            (235, 16, 16), (16, 16, 235)]
WEDGE = (222, 128, 128)
CLOCK = (235, 128, 128)

_backgrounds: dict[tuple[int, int, int], Picture] = {}


def background(width: int, height: int, label: int) -> Picture:
    key = (width, height, label)
    if key in _backgrounds:
        return _backgrounds[key]
    W, H = width, height
    p = Picture(W, H)
    p.fill_rect(0, 0, W, H, (16, 128, 128))
    p.fill_rect(0, 0, W, H, (33, 132, 127))
    for x in range(0, W, 120):
        p.fill_rect(x, 0, 2, H, (77, 136, 124))
    for y in range(0, H, 120):
        p.fill_rect(0, y, W, 2, (77, 136, 124))
    border = (115, 110, 206)
    p.fill_rect(0, 0, W, 2, border)
    p.fill_rect(0, H - 2, W, 2, border)
    p.fill_rect(0, 0, 2, H, border)
    p.fill_rect(W - 2, 0, 2, H, border)
    for n, rgb in enumerate(BARS_RGB):
        p.fill_rect(40 + 60 * n, 40, 60, 80, rgb_to_yuv(*rgb))
    for t in range(0, 117, 4):
        p.fill_rect(40 + t, H - 200, 2, 100, WEDGE)
        p.fill_rect(200, H - 200 + (t * 100) // 120, 120, 2, WEDGE)
    p.draw_text(f"#{label} {W}x{H}", 520, 60, WEDGE)
    corner = (199, 52, 151)
    for x, y in ((12, 12), (W - 36, 12), (12, H - 36), (W - 36, H - 36)):
        p.fill_rect(x, y, 24, 24, corner)
    _backgrounds[key] = p
    return p


def clock_text(counter: int, unix_us: int) -> str:
    hours = unix_us // 3_600_000_000 % 24
    minutes = unix_us // 60_000_000 % 60
    seconds = unix_us // 1_000_000 % 60
    millis = unix_us // 1000 % 1000
    return f"{counter} {hours:02}:{minutes:02}:{seconds:02}.{millis:03}"


def test_picture(width: int, height: int, label: int, counter: int, unix_us: int) -> bytes:
    p = background(width, height, label).copy()
    d = width - 40 if width - 40 >= 2 else 1
    p.fill_rect((8 * counter) % d, height // 2 - 90, 40, 60, (166, 166, 59))
    p.draw_text(clock_text(counter, unix_us), 40, height // 2, CLOCK)
    return bytes(p.data)


_GLYPH_BY_DOTS = {dots: char for char, dots in FONT.items()}
_CLOCK_LINE = re.compile(r"^(\d+) (\d\d):(\d\d):(\d\d)\.(\d\d\d)$")


def read_clock_line(nv12: bytes, width: int, height: int) -> Optional[tuple[int, int]]:
    """The counter and the time of day (as microseconds) that a picture's clock line shows,
    read from the lit dots of each character cell; None when it cannot be read."""
    top = height // 2
    text = []
    for n in range((width - 40) // CELL):
        left = 40 + CELL * n
        dots = []
        for r in range(7):
            bits = 0
            for c in range(5):
                x, y = left + DOT * c + DOT // 2, top + DOT * r + DOT // 2
                if y < height and nv12[y * width + x] == CLOCK[0]:
                    bits |= 0x10 >> c
            dots.append(bits)
        dots = tuple(dots)
        text.append(" " if not any(dots) else _GLYPH_BY_DOTS.get(dots, "?"))
    match = _CLOCK_LINE.match("".join(text).rstrip())
    if not match:
        return None
    counter, h, m, s, ms = (int(g) for g in match.groups())
    return counter, ((h * 60 + m) * 60 + s) * 1_000_000 + ms * 1000
