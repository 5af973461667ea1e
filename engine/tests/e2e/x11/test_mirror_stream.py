"""Monitors and screen capture against a real X server: a headset sees the physical displays
of two RandR monitors, creates a mirror of the main one and streams it with the test encoder
(NOLT_ENCODER=pcm); ffmpeg decodes what arrives, and every key picture must equal, byte for
byte, the NV12 conversion of the picture drawn on the monitor (x11_screen.bgrx_to_nv12)."""

from __future__ import annotations

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "video"))

import nolt_client as nc  # noqa: E402
from engine_process import EngineProcess  # noqa: E402
from stream_harness import decode, split_pictures  # noqa: E402
from x11_screen import XScreen, bgrx_to_nv12, known_picture  # noqa: E402
from xvfb import Xvfb  # noqa: E402

# Screen 1280 x 720: "Left" holds the screen's output (\\.\DISPLAY1), the main monitor is a
# 640 x 360 monitor named like a Windows device at (640, 0).
MAIN = (640, 0, 640, 360)
MAIN_NAME = "\\\\.\\DISPLAY4"


@unittest.skipIf(shutil.which("Xvfb") is None or shutil.which("xrandr") is None,
                 "Xvfb or xrandr is not installed")
class MirrorStream(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb(width=1280, height=720).start()
        self.addCleanup(self.xvfb.stop)
        self.screen = XScreen(self.xvfb.display)
        self.addCleanup(self.screen.close)
        self.screen.set_monitor("Left", 640, 720, 0, 0, output="screen")
        x, y, w, h = MAIN
        self.screen.set_monitor(MAIN_NAME, w, h, x, y, primary=True)
        # The pointer rests on the other monitor, out of the captured picture.
        self.screen.move_pointer(100, 600)
        self.tmp = tempfile.TemporaryDirectory(prefix="nolt-x11-")
        self.addCleanup(self.tmp.cleanup)
        self.engine = EngineProcess(mode="headless", args=["--auto-approve"],
                                    env={"NOLT_ENCODER": "pcm", "DISPLAY": self.xvfb.display})
        self.engine.__enter__()
        self.addCleanup(self.engine.__exit__, None, None, None)
        self.client = nc.HeadsetClient("127.0.0.1", self.engine.port, timeout=20)
        self.addCleanup(self.client.close)
        self.client.connect()
        self.client.handshake()
        self.assertEqual(self.client.wait_pair_result()["status"], "ok")

    def draw_main(self, seed: int) -> bytes:
        x, y, w, h = MAIN
        picture = known_picture(w, h, seed)
        self.screen.draw(x, y, w, h, picture)
        return bgrx_to_nv12(picture, w, h)

    def test_physical_displays_and_capture(self):
        info = self.client.request("CAPABILITIES", capabilities={})
        self.assertTrue(info["screenCapturePermission"], info)
        physical = {d["id"]: d for d in info["physicalDisplays"]}
        self.assertEqual(physical, {
            "physical:1": {"id": "physical:1", "name": "Display", "width": 640, "height": 720,
                           "widthMm": 160, "heightMm": 180, "main": False},
            "physical:4": {"id": "physical:4", "name": "Display", "width": 640, "height": 360,
                           "widthMm": 160, "heightMm": 90, "main": True},
        })

        first = self.draw_main(1)
        reply = self.client.request("CREATE_DISPLAY", sourceType="existing")
        self.assertEqual(reply["type"], "DISPLAYS", reply)
        mirror = [d for d in reply["displays"] if d["sourceType"] == "existing"]
        self.assertEqual(len(mirror), 1, reply)
        self.assertEqual(mirror[0]["pixelSize"], {"width": 640, "height": 360})
        opened = self.client.request("OPEN_STREAM", displayId=mirror[0]["displayId"],
                                     codec="h264", maxFps=30)
        self.assertEqual(opened["type"], "STREAM_OPENED", opened)
        stream_id = opened["streamId"]
        records = self.client.collect_video(stream_id, 3, timeout=30)

        # A new picture on the main monitor reaches the headset with the next key frame.
        second = self.draw_main(2)
        time.sleep(0.2)
        self.client.send_request("REQUEST_KEYFRAME", streamId=stream_id)
        deadline = time.monotonic() + 30
        seen_second = False
        while not seen_second and time.monotonic() < deadline:
            batch = self.client.collect_video(stream_id, 1, timeout=30)
            records += batch
            if batch[0].key_frame and len(records) > 3:
                pictures = self.decode_pictures(records)
                seen_second = pictures[-1] == second
        self.assertTrue(seen_second, "the second picture never arrived")

        pictures = self.decode_pictures(records)
        self.assertTrue(records[0].key_frame)
        self.assertTrue(pictures[0] == first, "the first picture differs from the reference")
        for record, picture in zip(records, pictures):
            self.assertIn(picture, (first, second), f"frame {record.frame_no} is neither picture")

    def decode_pictures(self, records) -> list[bytes]:
        path = os.path.join(self.tmp.name, "mirror.h264")
        nc.write_elementary_stream(records, path)
        data, errors = decode(path)
        self.assertEqual(errors, "")
        pictures = split_pictures(data, 640, 360)
        self.assertEqual(len(pictures), len(records))
        return pictures


if __name__ == "__main__":
    unittest.main()
