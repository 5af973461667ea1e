"""What a user does to an X server in these tests, through Xlib and XTest: screenshots of
regions, clicks, and RandR monitors set with xrandr."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import re
import subprocess
import tempfile
import time


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to the pixel layout.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class X11Session:
    ZPIXMAP = 2

    def __init__(self, display_name: str):
        self.name = display_name
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        x, t = self.xlib, self.xtst
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x.XBlackPixel.restype = ctypes.c_ulong
        x.XBlackPixel.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                     ctypes.c_ulong]
        x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int)]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                           ctypes.c_ulong]
        self.display = x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open {display_name}")

    def close(self) -> None:
        if self.display:
            self.xlib.XCloseDisplay(self.display)
            self.display = None

    def grey_region(self, left: int, top: int, width: int, height: int) -> bytes:
        """The region as a binary PGM (the green channel: the markers are black, white, grey)."""
        root = self.xlib.XDefaultRootWindow(self.display)
        image = self.xlib.XGetImage(self.display, root, left, top, width, height,
                                    0xFFFFFFFF, self.ZPIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            info = image.contents
            assert info.bits_per_pixel == 32, info.bits_per_pixel
            raw = ctypes.string_at(info.data, info.bytes_per_line * height)
            rows = [raw[r * info.bytes_per_line:r * info.bytes_per_line + width * 4][1::4]
                    for r in range(height)]
        finally:
            self.xlib.XFree(image.contents.data)
            self.xlib.XFree(image)
        return f"P5 {width} {height} 255\n".encode() + b"".join(rows)

    def click(self, x: int, y: int, button: int = 1, press: bool = True,
              release: bool = True) -> None:
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        if press:
            self.xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
        if release:
            self.xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
        self.xlib.XSync(self.display, 0)

    def cover(self, left: int, top: int, width: int, height: int) -> int:
        """Maps a black window of another client over the region, raised above every other
        window, and gives it the keyboard focus, as a newly opened application window would
        have."""
        x = self.xlib
        black = x.XBlackPixel(self.display, x.XDefaultScreen(self.display))
        window = x.XCreateSimpleWindow(self.display, x.XDefaultRootWindow(self.display), left, top,
                                       width, height, 0, black, black)
        x.XMapRaised(self.display, window)
        x.XSync(self.display, 0)
        x.XSetInputFocus(self.display, window, 2, 0)  # RevertToParent, CurrentTime
        x.XSync(self.display, 0)
        return window

    def top_window(self) -> int:
        """The topmost child of the root window in the stacking order."""
        x = self.xlib
        root, parent = ctypes.c_ulong(0), ctypes.c_ulong(0)
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint(0)
        if not x.XQueryTree(self.display, x.XDefaultRootWindow(self.display), ctypes.byref(root),
                            ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
            raise RuntimeError("XQueryTree failed")
        try:
            return children[count.value - 1] if count.value else 0
        finally:
            if children:
                x.XFree(children)

    def focused(self) -> int:
        window, revert = ctypes.c_ulong(0), ctypes.c_int(0)
        self.xlib.XGetInputFocus(self.display, ctypes.byref(window), ctypes.byref(revert))
        return window.value

    def xrandr(self, *args: str) -> str:
        return subprocess.run(["xrandr", "-d", self.name, *args], check=True,
                              capture_output=True, text=True).stdout

    def output_geometry(self) -> tuple[int, int, int, int]:
        """(x, y, width, height) of the output's CRTC (Xvfb's one output, "screen")."""
        m = re.search(r"^screen connected (?:primary )?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)",
                      self.xrandr(), re.M)
        assert m, self.xrandr()
        width, height, x, y = (int(v) for v in m.groups())
        return x, y, width, height

    def monitors(self) -> dict[str, tuple[int, int, int, int]]:
        """name -> (x, y, width, height) of the RandR monitors."""
        found = {}
        for line in self.xrandr("--listmonitors").splitlines()[1:]:
            m = re.match(r"\s*\d+: [+*]*(\S+) (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)", line)
            if m:
                found[m.group(1)] = (int(m.group(4)), int(m.group(5)),
                                     int(m.group(2)), int(m.group(3)))
        return found


def process_cpu_seconds(pid: int) -> float:
    """User and system CPU time of a process so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_qr_codes(pgm: bytes) -> list[str]:
    """The texts zbarimg finds in a picture."""
    with tempfile.NamedTemporaryFile(suffix=".pgm") as picture:
        picture.write(pgm)
        picture.flush()
        result = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable",
                                 picture.name], capture_output=True)
    return sorted(result.stdout.decode().split())


def wait_for(predicate, timeout: float = 10.0, interval: float = 0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)
