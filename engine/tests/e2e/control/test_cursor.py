"""The cursor follower against a real X server: a headset hears which display holds the mouse
cursor. Skipped where Xvfb is not installed."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import time
import unittest

from engine_process import EngineProcess
from nolt_client import HeadsetClient


class XServer:
    """An Xvfb server with one 1920x1080 screen, and a way to move its pointer."""

    def __init__(self):
        self.name = f":{200 + os.getpid() % 500}"
        self.process = subprocess.Popen(
            ["Xvfb", self.name, "-screen", "0", "1920x1080x24", "-noreset", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong] + \
            [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + [ctypes.c_int] * 2
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = None
        deadline = time.monotonic() + 10
        while self.display is None and time.monotonic() < deadline:
            self.display = self.xlib.XOpenDisplay(self.name.encode()) or None
            if self.display is None:
                time.sleep(0.05)
        if self.display is None:
            self.close()
            raise RuntimeError("Xvfb did not start")

    def move_pointer(self, x: int, y: int) -> None:
        root = self.xlib.XDefaultRootWindow(self.display)
        self.xlib.XWarpPointer(self.display, 0, root, 0, 0, 0, 0, x, y)
        self.xlib.XSync(self.display, 0)

    def close(self) -> None:
        if self.display is not None:
            self.xlib.XCloseDisplay(self.display)
            self.display = None
        self.process.terminate()
        self.process.wait(10)


@unittest.skipIf(shutil.which("Xvfb") is None, "Xvfb is not installed")
class CursorFollower(unittest.TestCase):
    def test_cursor_messages(self):
        server = XServer()
        self.addCleanup(server.close)
        server.move_pointer(100, 100)
        with EngineProcess(mode="headless", args=["--auto-approve"],
                           env={"DISPLAY": server.name}) as engine:
            client = HeadsetClient("127.0.0.1", engine.port)
            self.addCleanup(client.close)
            self.assertEqual(client.pair()["status"], "ok")
            # The follower announces the display under the cursor once a headset is ready.
            cursor = client.wait_control(lambda m: m.get("type") == "CURSOR")
            self.assertEqual(cursor, {"type": "CURSOR", "displayId": "physical:1"})

            # Moving within the display sends nothing more.
            server.move_pointer(800, 600)
            time.sleep(0.3)
            pong = client.request("PING")
            self.assertEqual(pong["type"], "PONG")
            self.assertEqual([r for r in client.queued()], [])

            # SET_ARRANGEMENT answers OK, then where the cursor is.
            request_id = client.send_request("SET_ARRANGEMENT", arrangement=[
                {"displayId": "physical:1", "x": 0, "y": 0, "w": 1.0, "h": 0.56}])
            self.assertEqual(client.recv_control(), {"type": "OK", "replyTo": request_id})
            self.assertEqual(client.recv_control(), {"type": "CURSOR", "displayId": "physical:1"})

            info = client.request("CAPABILITIES")
            [monitor] = info["physicalDisplays"]
            self.assertEqual((monitor["id"], monitor["width"], monitor["height"], monitor["main"]),
                             ("physical:1", 1920, 1080, True))


if __name__ == "__main__":
    unittest.main()
