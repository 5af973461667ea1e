"""The desktop arrangement on an X screen whose main monitor comes from its output (as on a real
desktop), beside a virtual monitor of the driver stand-in: SET_ARRANGEMENT moves the output's
CRTC and the virtual monitor's rectangle, and a layout the X server refuses leaves everything
where it was. xrandr judges what the screen shows. Streams of the main monitor (a mirror) and
of the virtual display follow their monitors to where the arrangement put them: ffmpeg decodes
what the headset receives.

Xvfb 21.1 has one output ("screen") on one CRTC, so the screen here has a single output."""

from __future__ import annotations

import re
import shutil
import subprocess
import unittest

from engine_process import EngineProcess
from key_pictures import wait_key_picture
from nolt_client import HeadsetClient
from vdd_standin import RuntimeDir, VddStandin, list_monitors, wait_monitors
from x11_screen import ArgbCursor, XScreen, bgrx_to_nv12
from xvfb import Xvfb

VIRTUAL = "\\\\.\\DISPLAY2"  # the stand-in's first monitor (the screen has one output)
REFUSED = "display configuration failed (ChangeDisplaySettingsEx = -1)"


def xrandr(display: str, *args: str) -> str:
    return subprocess.run(["xrandr", "--display", display, *args], check=True,
                          capture_output=True, text=True).stdout


def output_geometry(display: str) -> tuple[int, int, int, int]:
    """(x, y, width, height) of the output's CRTC, as xrandr prints it."""
    match = re.search(r"^screen connected (?:primary )?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)",
                      xrandr(display), re.M)
    assert match, xrandr(display)
    width, height, x, y = (int(v) for v in match.groups())
    return x, y, width, height


def screen_size(display: str) -> tuple[int, int]:
    match = re.search(r"current (\d+) x (\d+)", xrandr(display))
    assert match
    return int(match.group(1)), int(match.group(2))


@unittest.skipIf(shutil.which("Xvfb") is None or shutil.which("xrandr") is None,
                 "Xvfb or xrandr is not installed")
class ArrangementWithAnOutput(unittest.TestCase):
    def setUp(self):
        # At most 3840 x 1080: room for two 1920 x 1080 monitors side by side, not one above
        # the other.
        self.xvfb = Xvfb(width=3840, height=1080).start()
        self.addCleanup(self.xvfb.stop)
        display = self.xvfb.display
        xrandr(display, "--newmode", "1920x1080", "0", "1920", "0", "0", "0", "1080", "0", "0",
               "0")
        xrandr(display, "--addmode", "screen", "1920x1080")
        xrandr(display, "--output", "screen", "--mode", "1920x1080", "--primary")
        self.runtime = RuntimeDir()
        self.addCleanup(self.runtime.__exit__)
        self.standin = VddStandin(display, self.runtime.path,
                                  args=["--attach-delay-ms", "100"]).start()
        self.addCleanup(self.standin.stop)
        self.engine = EngineProcess(
            mode="headless", args=["--auto-approve", "--virtual-displays", "standard"],
            env={"DISPLAY": display, "XDG_RUNTIME_DIR": self.runtime.path,
                 "NOLT_ENCODER": "pcm"}).start(30)
        self.addCleanup(self.engine.cleanup)
        self.addCleanup(self.engine.stop)
        self.engine.wait_log(r"virtual display vd-\S+ created: .*DISPLAY2 1920x1080@60", 30)
        self.client = HeadsetClient("127.0.0.1", self.engine.port)
        self.addCleanup(self.client.close)
        self.assertEqual(self.client.pair()["status"], "ok")
        [listed] = self.client.request("LIST_DISPLAYS")["displays"]
        self.virtual_id = listed["displayId"]

    def arrange(self, x: float, y: float) -> dict:
        return self.client.request("SET_ARRANGEMENT", arrangement=[
            {"displayId": "physical:1", "x": 0, "y": 0, "w": 1.0, "h": 0.5625},
            {"displayId": self.virtual_id, "x": x, "y": y, "w": 1.0, "h": 0.5625}])

    def shown(self) -> dict:
        return {m.name: (m.x, m.y, m.width, m.height) for m in list_monitors(self.xvfb.display)}

    def test_the_output_and_the_virtual_monitor_move_together_or_not_at_all(self):
        display = self.xvfb.display
        # The stand-in put the virtual monitor right of the output, growing the screen.
        wait_monitors(display, lambda ms: any(m.name == VIRTUAL for m in ms))
        self.assertEqual(self.shown(), {"screen": (0, 0, 1920, 1080),
                                         VIRTUAL: (1920, 0, 1920, 1080)})

        # The virtual display left of the main one: the root window keeps its origin, so the
        # output's CRTC moves right and the virtual monitor to the left edge.
        mark = self.engine.log_mark()
        self.assertEqual(self.arrange(-1.0, 0)["type"], "OK")
        self.engine.wait_log(rf"arrangement applied: physical:1=\(0,0\) "
                             rf"{self.virtual_id}=\(-1920,0\)", after=mark)
        self.assertEqual(self.shown(), {"screen": (1920, 0, 1920, 1080),
                                        VIRTUAL: (0, 0, 1920, 1080)})
        self.assertEqual(output_geometry(display), (1920, 0, 1920, 1080))
        self.assertEqual(screen_size(display), (3840, 1080))
        caps = self.client.request("CAPABILITIES")
        self.assertEqual([(d["id"], d["main"]) for d in caps["physicalDisplays"]],
                         [("physical:1", True)])

        # Above it needs a screen 2160 pixels high: the X server refuses, nothing moves.
        refused = self.arrange(0, 1.0)
        self.assertEqual((refused["type"], refused.get("code"), refused.get("message")),
                         ("ERROR", "internal", REFUSED), refused)
        self.assertEqual(self.shown(), {"screen": (1920, 0, 1920, 1080),
                                        VIRTUAL: (0, 0, 1920, 1080)})
        self.assertEqual(output_geometry(display), (1920, 0, 1920, 1080))
        self.assertEqual(screen_size(display), (3840, 1080))

        # And back to the right.
        self.assertEqual(self.arrange(1.0, 0)["type"], "OK")
        self.assertEqual(self.shown(), {"screen": (0, 0, 1920, 1080),
                                        VIRTUAL: (1920, 0, 1920, 1080)})
        self.assertEqual(output_geometry(display), (0, 0, 1920, 1080))

    def test_streams_follow_the_arranged_monitors(self):
        display = self.xvfb.display
        wait_monitors(display, lambda ms: any(m.name == VIRTUAL for m in ms))
        screen = XScreen(display)
        self.addCleanup(screen.close)
        # The monitors fill the screen, so the pointer is always over one: a transparent one
        # leaves the pictures alone.
        screen.set_root_cursor(ArgbCursor(1, 1, 0, 0, (0,)))
        reply = self.client.request("CREATE_DISPLAY", sourceType="existing")
        [mirror] = [d for d in reply["displays"] if d["sourceType"] == "existing"]
        streams = {}
        for name, display_id in (("screen", mirror["displayId"]), (VIRTUAL, self.virtual_id)):
            opened = self.client.request("OPEN_STREAM", displayId=display_id, codec="h264",
                                         maxFps=30)
            self.assertEqual(opened["type"], "STREAM_OPENED", opened)
            streams[name] = opened["streamId"]

        def fill(colour: tuple[int, int, int]) -> bytes:
            return bytes((*colour, 255)) * (1920 * 1080)

        def solid_nv12(colour: tuple[int, int, int]) -> bytes:
            # One 2 x 2 block: its four Y bytes, then its U and V.
            block = bgrx_to_nv12(bytes((*colour, 255)) * 4, 2, 2)
            return block[:1] * (1920 * 1080) + block[4:6] * (960 * 540)

        def check(colours: dict) -> None:
            """Each monitor filled with its colour reaches its stream whole: nothing of the
            other monitor shows. Only the monitor looked at is drawn on (again before each
            look), so drawing elsewhere cannot stand in for following it."""
            shown = {m.name: m for m in list_monitors(display)}
            for name, colour in colours.items():
                monitor = shown[name]
                expected = solid_nv12(colour)
                picture, width, height = wait_key_picture(
                    self.client, streams[name], lambda p, *_: p == expected,
                    between=lambda: screen.draw(monitor.x, monitor.y, 1920, 1080, fill(colour)))
                self.assertEqual((width, height), (1920, 1080))
                self.assertTrue(picture == expected, f"{name} at {monitor} did not arrive")
                screen.release_pictures()

        check({"screen": (200, 40, 10), VIRTUAL: (10, 220, 90)})
        self.assertEqual(self.arrange(-1.0, 0)["type"], "OK")
        self.assertEqual(self.shown(), {"screen": (1920, 0, 1920, 1080),
                                        VIRTUAL: (0, 0, 1920, 1080)})
        check({"screen": (30, 60, 230), VIRTUAL: (240, 200, 20)})


if __name__ == "__main__":
    unittest.main()
