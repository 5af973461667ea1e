"""The X requests the display tests make on their own Xvfb server: RandR monitors (xrandr),
pointer moves and buttons (XTest), pointer grabs, the pointer's image (Xcursor) and drawing
pictures onto the root window (Xlib), plus the NV12 conversion of a B, G, R, X picture and the pointer drawn over one, both
written from their definitions (not libswscale, not the engine's code)."""

from __future__ import annotations

import ctypes
import ctypes.util
import subprocess
from dataclasses import dataclass


BUTTON_PRESS_MASK = 1 << 2
BUTTON_RELEASE_MASK = 1 << 3
POINTER_MOTION_MASK = 1 << 6


class _XcursorImage(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint), ("size", ctypes.c_uint), ("width", ctypes.c_uint),
                ("height", ctypes.c_uint), ("xhot", ctypes.c_uint), ("yhot", ctypes.c_uint),
                ("delay", ctypes.c_uint), ("pixels", ctypes.POINTER(ctypes.c_uint32))]


@dataclass(frozen=True)
class ArgbCursor:
    """A pointer image: 0xAARRGGBB pixels with premultiplied alpha, row by row, and the hot
    spot (the pixel on the pointer's position)."""
    width: int
    height: int
    hot_x: int
    hot_y: int
    pixels: tuple


def known_cursor() -> ArgbCursor:
    """12 x 12: an opaque white rim, a half-transparent red inside, a grey corner at three
    quarters and transparent pixels right of the diagonal, so a wrong hot spot, a lost alpha
    or a drawn transparent pixel shows."""
    pixels = []
    for y in range(12):
        for x in range(12):
            if x > y + 1:
                pixels.append(0x00000000)
            elif x == 0 or y == 11 or x == y + 1:
                pixels.append(0xFFFFFFFF)
            elif x < 3 and y > 7:
                pixels.append(0xC0606060)
            else:
                pixels.append(0x80800000)
    return ArgbCursor(12, 12, 3, 2, tuple(pixels))


class XScreen:
    def __init__(self, display: str):
        self.display_name = display
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        x = self.xlib
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XDefaultRootWindow",):
            getattr(x, name).restype = ctypes.c_ulong
            getattr(x, name).argtypes = [ctypes.c_void_p]
        x.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x.XDefaultVisual.restype = ctypes.c_void_p
        x.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XDefaultGC.restype = ctypes.c_void_p
        x.XDefaultGC.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCreateImage.restype = ctypes.c_void_p
        x.XCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                   ctypes.c_int, ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint,
                                   ctypes.c_int, ctypes.c_int]
        x.XPutImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_void_p,
                                ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        x.XDefineCursor.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        x.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint,
                                   ctypes.c_int, ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong,
                                   ctypes.c_ulong]
        x.XCreateWindow.restype = ctypes.c_ulong
        x.XCreateWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_int,
                                    ctypes.c_uint, ctypes.c_void_p, ctypes.c_ulong,
                                    ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        x.XFreeCursor.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.display = x.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open X display {display}")
        self._keep = []  # pixel buffers of images that Xlib still points at

    def set_monitor(self, name: str, width: int, height: int, x: int, y: int,
                    primary: bool = False, output: str = "none") -> None:
        geometry = f"{width}/{width // 4}x{height}/{height // 4}+{x}+{y}"
        subprocess.run(["xrandr", "-d", self.display_name, "--setmonitor",
                        ("*" if primary else "") + name, geometry, output], check=True,
                       capture_output=True)

    def delete_monitor(self, name: str) -> None:
        subprocess.run(["xrandr", "-d", self.display_name, "--delmonitor", name], check=True,
                       capture_output=True)

    def move_monitor(self, name: str, width: int, height: int, x: int, y: int,
                     primary: bool = False) -> None:
        """Sets a monitor of our own (not an output's) anew in another place or size: the
        server keeps a monitor's geometry when it is only set again."""
        self.delete_monitor(name)
        self.set_monitor(name, width, height, x, y, primary=primary)

    def set_root_cursor(self, cursor: ArgbCursor) -> None:
        """The pointer's image over the root window (and every window without one of its own)."""
        xcursor = ctypes.CDLL("libXcursor.so.1")
        xcursor.XcursorImageCreate.restype = ctypes.POINTER(_XcursorImage)
        xcursor.XcursorImageCreate.argtypes = [ctypes.c_int, ctypes.c_int]
        xcursor.XcursorImageLoadCursor.restype = ctypes.c_ulong
        xcursor.XcursorImageLoadCursor.argtypes = [ctypes.c_void_p,
                                                   ctypes.POINTER(_XcursorImage)]
        xcursor.XcursorImageDestroy.argtypes = [ctypes.POINTER(_XcursorImage)]
        image = xcursor.XcursorImageCreate(cursor.width, cursor.height)
        image.contents.xhot = cursor.hot_x
        image.contents.yhot = cursor.hot_y
        for i, pixel in enumerate(cursor.pixels):
            image.contents.pixels[i] = pixel
        made = xcursor.XcursorImageLoadCursor(self.display, image)
        xcursor.XcursorImageDestroy(image)
        self.xlib.XDefineCursor(self.display, self.xlib.XDefaultRootWindow(self.display), made)
        self.xlib.XFreeCursor(self.display, made)
        self.xlib.XSync(self.display, 0)

    def move_pointer(self, x: int, y: int) -> None:
        screen = self.xlib.XDefaultScreen(self.display)
        self.xtst.XTestFakeMotionEvent(self.display, screen, x, y, 0)
        self.xlib.XSync(self.display, 0)

    def grab_pointer(self) -> None:
        """Holds an active grab of the pointer, as a client with an open menu does."""
        x = self.xlib
        grabbed = x.XGrabPointer(self.display, x.XDefaultRootWindow(self.display), 0,
                                 BUTTON_PRESS_MASK | BUTTON_RELEASE_MASK | POINTER_MOTION_MASK,
                                 1, 1, 0, 0, 0)  # GrabModeAsync, no confinement or cursor
        x.XSync(self.display, 0)
        if grabbed != 0:
            raise RuntimeError(f"XGrabPointer: {grabbed}")

    def hold_button_over_window(self, x: int, y: int, width: int, height: int) -> None:
        """Maps an input-only window (it shows nothing) over the region that selects button
        presses, and holds the first button down with the pointer where it is (over the
        region): the server grabs the pointer for this client until the button goes up, as
        in a drag."""
        xl = self.xlib
        window = xl.XCreateWindow(self.display, xl.XDefaultRootWindow(self.display), x, y,
                                  width, height, 0, 0, 2, None, 0, None)  # InputOnly
        xl.XSelectInput(self.display, window, BUTTON_PRESS_MASK | BUTTON_RELEASE_MASK)
        xl.XMapRaised(self.display, window)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        xl.XSync(self.display, 0)

    def release_button(self) -> None:
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.xlib.XSync(self.display, 0)

    def draw(self, x: int, y: int, width: int, height: int, bgrx: bytes) -> None:
        x11 = self.xlib
        screen = x11.XDefaultScreen(self.display)
        buffer = ctypes.create_string_buffer(bgrx, len(bgrx))
        self._keep.append(buffer)
        image = x11.XCreateImage(self.display, x11.XDefaultVisual(self.display, screen),
                                 x11.XDefaultDepth(self.display, screen), 2, 0,
                                 ctypes.cast(buffer, ctypes.c_char_p), width, height, 32,
                                 width * 4)
        x11.XPutImage(self.display, x11.XDefaultRootWindow(self.display),
                      x11.XDefaultGC(self.display, screen), image, 0, 0, x, y, width, height)
        x11.XSync(self.display, 0)

    def release_pictures(self) -> None:
        """Lets go of the pixel buffers of pictures already drawn (XSync has sent them), for a
        caller that draws many."""
        self._keep.clear()

    def close(self) -> None:
        if self.display:
            self.xlib.XCloseDisplay(self.display)
            self.display = None


def known_picture(width: int, height: int, seed: int) -> bytes:
    """B, G, R, X pixels that vary in every channel, so a wrong channel order, a shifted row
    or a wrong chroma average shows."""
    out = bytearray(width * height * 4)
    for y in range(height):
        for x in range(width):
            i = 4 * (y * width + x)
            out[i] = (x * 3 + seed * 40) & 0xFF
            out[i + 1] = (y * 5 + x // 7 + seed) & 0xFF
            out[i + 2] = ((x ^ y) * 7 + seed * 13) & 0xFF
            out[i + 3] = 0xFF
    return bytes(out)


def with_pointer(bgrx: bytes, width: int, height: int, cursor: ArgbCursor, x: int,
                 y: int) -> bytes:
    """The picture with the pointer's hot spot at (x, y) of it: each colour channel becomes
    pointer + picture * (255 - alpha) / 255, rounded to nearest, at most 255 (premultiplied
    "over"); parts outside the picture are not drawn."""
    out = bytearray(bgrx)
    for cy in range(cursor.height):
        for cx in range(cursor.width):
            px, py = x - cursor.hot_x + cx, y - cursor.hot_y + cy
            if not (0 <= px < width and 0 <= py < height):
                continue
            argb = cursor.pixels[cy * cursor.width + cx]
            alpha = argb >> 24
            i = 4 * (py * width + px)
            for channel, shift in ((0, 0), (1, 8), (2, 16)):
                source = (argb >> shift) & 0xFF
                out[i + channel] = min(255, source + (out[i + channel] * (255 - alpha) + 127)
                                       // 255)
    return bytes(out)


def bgrx_to_nv12(bgrx: bytes, width: int, height: int) -> bytes:
    """Limited-range BT.709 NV12 of a picture of the stream's own size: Y per pixel; U and V
    from each 2 x 2 block's R, G and B averaged as (sum + 2) >> 2."""
    def y_of(r, g, b):
        return ((47 * r + 157 * g + 16 * b + 128) >> 8) + 16

    def u_of(r, g, b):
        return ((-26 * r - 86 * g + 112 * b + 128) >> 8) + 128

    def v_of(r, g, b):
        return ((112 * r - 102 * g - 10 * b + 128) >> 8) + 128

    out = bytearray(width * height + width * ((height + 1) // 2))
    for y in range(height):
        row = y * width * 4
        for x in range(width):
            b, g, r = bgrx[row + 4 * x], bgrx[row + 4 * x + 1], bgrx[row + 4 * x + 2]
            out[y * width + x] = y_of(r, g, b)
    for y in range(0, height, 2):
        below = y + 1 if y + 1 < height else y
        for i in range(width // 2):
            sums = [0, 0, 0]
            for yy in (y, below):
                for xx in (2 * i, 2 * i + 1):
                    p = 4 * (yy * width + xx)
                    sums[0] += bgrx[p + 2]
                    sums[1] += bgrx[p + 1]
                    sums[2] += bgrx[p]
            r, g, b = ((s + 2) >> 2 for s in sums)
            base = width * height + (y // 2) * width + 2 * i
            out[base] = u_of(r, g, b)
            out[base + 1] = v_of(r, g, b)
    return bytes(out)
