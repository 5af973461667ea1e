"""The cursor follower against a real X server with two RandR monitors: a headset hears which
display holds the mouse cursor, moved with XTest as a user would move it."""

from __future__ import annotations

import shutil
import time
import unittest

from engine_process import EngineProcess
from nolt_client import HeadsetClient
from x11_screen import XScreen
from xvfb import Xvfb


@unittest.skipIf(shutil.which("Xvfb") is None or shutil.which("xrandr") is None,
                 "Xvfb or xrandr is not installed")
class CursorFollower(unittest.TestCase):
    def test_cursor_messages(self):
        xvfb = Xvfb(width=1920, height=1080).start()
        self.addCleanup(xvfb.stop)
        screen = XScreen(xvfb.display)
        self.addCleanup(screen.close)
        # Left holds the screen's output (\\.\DISPLAY1); the main monitor is on the right.
        screen.set_monitor("Left", 960, 1080, 0, 0, output="screen")
        screen.set_monitor("\\\\.\\DISPLAY4", 960, 1080, 960, 0, primary=True)
        screen.move_pointer(100, 100)
        with EngineProcess(mode="headless", args=["--auto-approve"],
                           env={"DISPLAY": xvfb.display}) as engine:
            client = HeadsetClient("127.0.0.1", engine.port)
            self.addCleanup(client.close)
            self.assertEqual(client.pair()["status"], "ok")
            # The follower announces the display under the cursor once a headset is ready.
            cursor = client.wait_control(lambda m: m.get("type") == "CURSOR")
            self.assertEqual(cursor, {"type": "CURSOR", "displayId": "physical:1"})

            # Moving within the display sends nothing more.
            screen.move_pointer(800, 600)
            time.sleep(0.3)
            self.assertEqual(client.request("PING")["type"], "PONG")
            self.assertEqual([r for r in client.queued()], [])

            # Onto the other monitor, and back.
            screen.move_pointer(1500, 500)
            cursor = client.wait_control(lambda m: m.get("type") == "CURSOR")
            self.assertEqual(cursor, {"type": "CURSOR", "displayId": "physical:4"})
            screen.move_pointer(10, 1000)
            cursor = client.wait_control(lambda m: m.get("type") == "CURSOR")
            self.assertEqual(cursor, {"type": "CURSOR", "displayId": "physical:1"})

            # SET_ARRANGEMENT answers OK, then where the cursor is.
            request_id = client.send_request("SET_ARRANGEMENT", arrangement=[
                {"displayId": "physical:1", "x": 0, "y": 0, "w": 1.0, "h": 0.56}])
            self.assertEqual(client.recv_control(), {"type": "OK", "replyTo": request_id})
            self.assertEqual(client.recv_control(), {"type": "CURSOR", "displayId": "physical:1"})

            info = client.request("CAPABILITIES")
            monitors = {m["id"]: m for m in info["physicalDisplays"]}
            self.assertEqual({(m["id"], m["width"], m["height"], m["main"])
                              for m in monitors.values()},
                             {("physical:1", 960, 1080, False), ("physical:4", 960, 1080, True)})


if __name__ == "__main__":
    unittest.main()
