"""A screen locker's window, as the marker tests need one: full-screen, override-redirect
(placed by itself, beside any window manager), black, and raising itself whenever anything
covers any part of it (every VisibilityNotify other than Unobscured).

Run as a program with DISPLAY set, it prints "ready <window id>" once the window is mapped;
each line read from standard input is answered with the number of raises so far; the end of
its input destroys the window and ends it. With --ordinary the window is an ordinary one (an
application that keeps itself on top). SelfRaisingWindow runs it for a test."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import select
import subprocess
import sys

VISIBILITY_NOTIFY = 15
VISIBILITY_UNOBSCURED = 0
VISIBILITY_CHANGE_MASK = 1 << 16
CW_OVERRIDE_REDIRECT = 1 << 9


class XSetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


class XVisibilityEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("state", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("visibility", XVisibilityEvent),
                ("pad", ctypes.c_long * 24)]


def run(override_redirect: bool) -> None:
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the X display")
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XBlackPixel.restype = ctypes.c_ulong
    x.XBlackPixel.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                      ctypes.c_ulong]
    x.XChangeWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                          ctypes.POINTER(XSetWindowAttributes)]
    for name in ("XSelectInput",):
        getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    for name in ("XMapRaised", "XRaiseWindow", "XDestroyWindow"):
        getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    screen = x.XDefaultScreen(display)
    black = x.XBlackPixel(display, screen)
    window = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 0, 0,
                                   x.XDisplayWidth(display, screen),
                                   x.XDisplayHeight(display, screen), 0, black, black)
    attributes = XSetWindowAttributes(override_redirect=1 if override_redirect else 0)
    x.XChangeWindowAttributes(display, window, CW_OVERRIDE_REDIRECT, ctypes.byref(attributes))
    x.XSelectInput(display, window, VISIBILITY_CHANGE_MASK)
    x.XMapRaised(display, window)
    x.XSync(display, 0)
    print("ready", window, flush=True)

    raises = 0
    connection = x.XConnectionNumber(display)
    stdin = sys.stdin.fileno()
    while True:
        while x.XPending(display) > 0:
            event = XEvent()
            x.XNextEvent(display, ctypes.byref(event))
            if (event.type == VISIBILITY_NOTIFY
                    and event.visibility.state != VISIBILITY_UNOBSCURED):
                x.XRaiseWindow(display, window)
                raises += 1
        x.XFlush(display)
        ready, _, _ = select.select([connection, stdin], [], [])
        if stdin in ready:
            if not os.read(stdin, 4096):
                break
            print(raises, flush=True)
    x.XDestroyWindow(display, window)
    x.XSync(display, 0)
    x.XCloseDisplay(display)


class SelfRaisingWindow:
    """The window above, in a process of its own on the given display."""

    def __init__(self, display: str, override_redirect: bool = True):
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__)]
            + ([] if override_redirect else ["--ordinary"]),
            env={**os.environ, "DISPLAY": display},
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if line[:1] != ["ready"]:
            self.close()
            raise RuntimeError("the self-raising window did not start")
        self.window = int(line[1])

    def raises(self) -> int:
        self.process.stdin.write("count\n")
        self.process.stdin.flush()
        return int(self.process.stdout.readline())

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


if __name__ == "__main__":
    run(override_redirect="--ordinary" not in sys.argv[1:])
