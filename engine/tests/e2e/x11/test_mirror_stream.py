"""Monitors and screen capture against a real X server: a headset sees the physical displays
of two RandR monitors, creates a mirror of the main one and streams it with the test encoder
(NOLT_ENCODER=pcm); ffmpeg decodes what arrives, and every key picture must equal, byte for
byte, the NV12 conversion of the picture drawn on the monitor (x11_screen.bgrx_to_nv12), with
the pointer drawn over it where XTest put it (x11_screen.with_pointer). The mirror follows its
monitor when it moves or grows."""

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
from key_pictures import next_key_picture, wait_key_picture  # noqa: E402
from stream_harness import decode, split_pictures  # noqa: E402
from x11_screen import (XScreen, bgrx_to_nv12, known_cursor, known_picture,  # noqa: E402
                        with_pointer)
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

    def open_mirror(self) -> int:
        reply = self.client.request("CREATE_DISPLAY", sourceType="existing")
        [mirror] = [d for d in reply["displays"] if d["sourceType"] == "existing"]
        opened = self.client.request("OPEN_STREAM", displayId=mirror["displayId"],
                                     codec="h264", maxFps=30)
        self.assertEqual(opened["type"], "STREAM_OPENED", opened)
        return opened["streamId"]

    def test_pointer_in_the_mirror(self):
        cursor = known_cursor()
        self.screen.set_root_cursor(cursor)
        x, y, w, h = MAIN
        picture = known_picture(w, h, 5)
        self.screen.draw(x, y, w, h, picture)
        self.screen.move_pointer(x + 200, y + 100)
        stream_id = self.open_mirror()

        def pointer_at(px: int, py: int) -> bytes:
            return bgrx_to_nv12(with_pointer(picture, w, h, cursor, px, py), w, h)

        shown, _, _ = next_key_picture(self.client, stream_id)
        self.assertTrue(shown == pointer_at(200, 100), "the pointer is not where XTest put it")

        # Moving the pointer alone makes a new picture (a key frame of the old one would still
        # show it at the old place); at the monitor's edge only its part on the monitor shows.
        for px, py in ((400, 300), (638, 1)):
            self.screen.move_pointer(x + px, y + py)
            expected = pointer_at(px, py)
            shown, _, _ = wait_key_picture(self.client, stream_id, lambda p, *_: p == expected)
            self.assertTrue(shown == expected, f"no picture with the pointer at {px}, {py}")

        # On the other monitor the pointer is not in the mirror.
        self.screen.move_pointer(100, 600)
        plain = bgrx_to_nv12(picture, w, h)
        shown, _, _ = wait_key_picture(self.client, stream_id, lambda p, *_: p == plain)
        self.assertTrue(shown == plain, "the pointer on the other monitor shows in the mirror")

    def test_pointer_moved_during_a_grab(self):
        """While a button is held over a window that takes presses (a drag) or another client
        holds a grab (an open menu), the picture made for a drawing just after the pointer
        moved shows it at its new place."""
        cursor = known_cursor()
        self.screen.set_root_cursor(cursor)
        x, y, w, h = MAIN
        picture = known_picture(w, h, 5)
        self.screen.draw(x, y, w, h, picture)
        self.screen.move_pointer(x + 200, y + 100)
        stream_id = self.open_mirror()

        def pointer_at(drawn: bytes, px: int, py: int) -> bytes:
            return bgrx_to_nv12(with_pointer(drawn, w, h, cursor, px, py), w, h)

        first = pointer_at(picture, 200, 100)
        shown, _, _ = wait_key_picture(self.client, stream_id, lambda p, *_: p == first)
        self.assertTrue(shown == first, "the pointer is not where XTest put it")

        place = (200, 100)
        for seed, grab, moved in ((6, "active", (400, 250)), (7, "button", (100, 300))):
            with self.subTest(grab=grab):
                holder = XScreen(self.xvfb.display)
                self.addCleanup(holder.close)
                if grab == "active":
                    holder.grab_pointer()
                else:
                    holder.hold_button_over_window(x, y, w, h)
                self.screen.move_pointer(x + moved[0], y + moved[1])
                time.sleep(0.1)
                drawn = known_picture(w, h, seed)
                self.screen.draw(x, y, w, h, drawn)
                expected = pointer_at(drawn, *moved)
                stale = pointer_at(drawn, *place)
                shown, _, _ = wait_key_picture(self.client, stream_id,
                                               lambda p, *_: p in (expected, stale))
                self.assertTrue(shown == expected,
                                "the pointer shows where it was before the grab"
                                if shown == stale else "the drawing never arrived")
                if grab == "button":
                    holder.release_button()
                holder.close()
                place = moved

    def test_mirror_follows_its_monitor(self):
        stream_id = self.open_mirror()
        first = self.draw_main(1)
        wait_key_picture(self.client, stream_id, lambda p, *_: p == first)

        # Moved below its old place: what is drawn there arrives.
        moved = (640, 360, 640, 360)
        self.screen.move_monitor(MAIN_NAME, 640, 360, 640, 360, primary=True)
        picture = known_picture(640, 360, 2)
        expected = bgrx_to_nv12(picture, 640, 360)
        shown, _, _ = wait_key_picture(
            self.client, stream_id, lambda p, *_: p == expected,
            between=lambda: self.screen.draw(*moved[:2], 640, 360, picture))
        self.assertTrue(shown == expected, "nothing drawn at the monitor's new place arrived")

        # Grown to the whole screen: all of it arrives, scaled to the mirror's size. The left
        # half is drawn in one colour and the right half in another.
        self.screen.move_monitor(MAIN_NAME, 1280, 720, 0, 0, primary=True)
        halves = b"".join((bytes((200, 40, 10, 255)) * 640 + bytes((10, 220, 90, 255)) * 640)
                          for _ in range(720))
        left_y = bgrx_to_nv12(bytes((200, 40, 10, 255)) * 4, 2, 2)[0]
        right_y = bgrx_to_nv12(bytes((10, 220, 90, 255)) * 4, 2, 2)[0]

        def both_halves(p: bytes, width: int, height: int) -> bool:
            rows = (10, 180, 350)
            return (width, height) == (640, 360) and all(
                p[r * 640 + c] == left_y for r in rows for c in (5, 150, 300)) and all(
                p[r * 640 + c] == right_y for r in rows for c in (340, 500, 634))

        shown, width, height = wait_key_picture(
            self.client, stream_id, both_halves,
            between=lambda: self.screen.draw(0, 0, 1280, 720, halves))
        self.assertTrue(both_halves(shown, width, height),
                        "the grown monitor did not arrive whole")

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
