"""Alignment markers and desktop arrangement against a real X server: a headset asks for the
markers, zbarimg reads each code where its description says it is, a click on a close cross
closes them all, windows mapped later do not hide them and a screen locker is left on top;
an arrangement moves the RandR monitors and the output's CRTC. Skipped where Xvfb is
missing."""

from __future__ import annotations

import shutil
import time
import unittest

from engine_process import EngineProcess
from nolt_client import HeadsetClient
from self_raising_window import SelfRaisingWindow
from x11_tools import X11Session, process_cpu_seconds, read_qr_codes, wait_for
from xvfb import Xvfb

# Two 1920x1080 monitors of 527 x 296 mm side by side: each gets windows of 385 pixels flush
# in its corners.
WINDOW = 385
PX_PER_MM = 1920 / 527
CORNERS = {"A": (0, 0), "B": (1920 - WINDOW, 0), "C": (0, 1080 - WINDOW),
           "D": (1920 - WINDOW, 1080 - WINDOW)}
CROSS_SPAN = 42
# Named as Windows names them, so their display ids are physical:1 and physical:2.
LEFT, RIGHT = r"\\.\DISPLAY1", r"\\.\DISPLAY2"


def expected_markers() -> dict[str, tuple[int, int]]:
    """data -> root position of its window."""
    return {f"X{number}{corner}": (left + 1920 * (number - 1), top)
            for number in (1, 2) for corner, (left, top) in CORNERS.items()}


@unittest.skipIf(shutil.which("Xvfb") is None or shutil.which("xrandr") is None,
                 "Xvfb or xrandr is not installed")
class MarkersUnderXvfb(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb(width=3840, height=2160).start()
        self.addCleanup(self.xvfb.stop)
        self.x = X11Session(self.xvfb.display)
        self.addCleanup(self.x.close)
        self.x.xrandr("--setmonitor", LEFT, "1920/527x1080/296+0+0", "screen")
        self.x.xrandr("--setmonitor", RIGHT, "1920/527x1080/296+1920+0", "none")
        self.engine = EngineProcess(mode="headless", args=["--auto-approve"],
                                    env={"DISPLAY": self.xvfb.display}).start()
        self.addCleanup(self.engine.cleanup)
        self.addCleanup(self.engine.stop)
        self.client = HeadsetClient("127.0.0.1", self.engine.port)
        self.addCleanup(self.client.close)
        self.assertEqual(self.client.pair()["status"], "ok")

    def codes_at(self, left: int, top: int) -> list[str]:
        return read_qr_codes(self.x.grey_region(left, top, WINDOW, WINDOW))

    def assert_no_marker_closed(self):
        self.assertEqual(self.client.request("PING")["type"], "PONG")
        self.assertFalse([m for m in self.client.queued()
                          if getattr(m, "get", lambda k: None)("type") == "MARKER_CLOSED"])

    def test_codes_sit_where_the_descriptions_say_and_a_cross_closes_them_all(self):
        reply = self.client.request("SHOW_MARKER", show=True)
        self.assertEqual(reply["type"], "MARKERS")
        self.assertEqual(reply["names"], ["physical:1", "physical:2"])
        self.assertEqual(reply["markerSizeMm"], 80.0)
        expected = expected_markers()
        self.assertEqual([m["data"] for m in reply["markers"]], list(expected))
        self.engine.wait_log("showing 8 alignment markers")

        for marker in reply["markers"]:
            left, top = expected[marker["data"]]
            number = int(marker["data"][1])
            self.assertEqual(marker["displayId"], f"physical:{number}")
            # The description's offsets lead from the monitor's centre to this window's centre.
            centre_x = 960 + 1920 * (number - 1)
            self.assertAlmostEqual(marker["xM"], (left + WINDOW / 2 - centre_x) / PX_PER_MM, 6)
            self.assertAlmostEqual(marker["yM"], -(top + WINDOW / 2 - 540) / PX_PER_MM, 6)
            codes = wait_for(lambda: self.codes_at(left, top), timeout=5)
            self.assertEqual(codes, [marker["data"]], marker)
        # Nothing between the corners: the codes are where the descriptions say and nowhere else.
        self.assertEqual(read_qr_codes(self.x.grey_region(WINDOW, WINDOW, 1920 - 2 * WINDOW,
                                                          1080 - 2 * WINDOW)), [])

        # Clicks that miss the cross, and a press alone, close nothing.
        b_left, b_top = expected["X2B"]
        self.x.click(b_left + WINDOW - CROSS_SPAN - 1, b_top + CROSS_SPAN)
        self.x.click(b_left + WINDOW - CROSS_SPAN, b_top + CROSS_SPAN + 1)
        self.x.click(b_left + WINDOW - 5, b_top + 5, release=False)
        self.x.click(b_left + WINDOW - 5, b_top + 5, button=3)
        time.sleep(0.2)
        self.assert_no_marker_closed()
        self.assertEqual(self.codes_at(*expected["X1A"]), ["X1A"])
        self.x.click(b_left + WINDOW - 5, b_top + 5, press=False)  # ends the held press

        self.assertEqual(self.client.wait_control(lambda m: m.get("type") == "MARKER_CLOSED",
                                                  timeout=5), {"type": "MARKER_CLOSED"})
        self.engine.wait_log("alignment markers closed by the user")
        for data, (left, top) in expected.items():
            self.assertEqual(wait_for(lambda: not self.codes_at(left, top), timeout=5), True,
                             data)
        self.assert_no_marker_closed()

    def test_a_second_show_replaces_the_first_set_silently(self):
        first = self.client.request("SHOW_MARKER", show=True)
        second = self.client.request("SHOW_MARKER", show=True)
        self.assertEqual(first["markers"], second["markers"])
        left, top = expected_markers()["X1D"]
        self.assertEqual(wait_for(lambda: self.codes_at(left, top), timeout=5), ["X1D"])
        self.assert_no_marker_closed()
        closed = self.client.request("SHOW_MARKER", show=False)
        self.assertEqual(closed["markers"], [])
        self.assertEqual(wait_for(lambda: not self.codes_at(left, top), timeout=5), True)
        self.assert_no_marker_closed()

    def test_markers_stay_above_a_window_opened_after_them_without_taking_the_focus(self):
        reply = self.client.request("SHOW_MARKER", show=True)
        self.assertEqual(len(reply["markers"]), 8)
        left, top = expected_markers()["X2A"]
        self.assertEqual(wait_for(lambda: self.codes_at(left, top), timeout=5), ["X2A"])

        # A window of another application over the whole right monitor, raised and focused.
        window = self.x.cover(1920, 0, 1920, 1080)
        for data in ("X2A", "X2D"):
            corner = expected_markers()[data]
            self.assertEqual(wait_for(lambda: self.codes_at(*corner), timeout=5), [data])
        # Between the markers the window shows: it is mapped, above the desktop.
        between = self.x.grey_region(1920 + WINDOW, WINDOW, 200, 200).split(b"\n", 1)[1]
        self.assertEqual(set(between), {0})
        self.assertEqual(self.x.focused(), window)

        # A click on a marker (not on its cross) leaves the focus where it was.
        self.x.click(left + WINDOW // 2, top + WINDOW // 2)
        time.sleep(0.2)
        self.assertEqual(self.x.focused(), window)
        self.assert_no_marker_closed()

    def test_markers_give_way_to_a_window_that_raises_itself(self):
        # A screen locker over everything (the PC locked while its user wears the headset):
        # full screen, override-redirect, raising itself whenever anything covers it.
        locker = SelfRaisingWindow(self.xvfb.display)
        self.addCleanup(locker.close)
        reply = self.client.request("SHOW_MARKER", show=True)
        self.assertEqual(len(reply["markers"]), 8)
        self.engine.wait_log("showing 8 alignment markers")
        cpu_before = process_cpu_seconds(self.engine.process.pid)
        time.sleep(3)
        cpu = process_cpu_seconds(self.engine.process.pid) - cpu_before
        # The markers went up over it once when shown; it raised itself back once, and the
        # markers left it there.
        self.assertLessEqual(locker.raises(), 3)
        self.assertLess(cpu, 0.6, "the engine kept busy with the self-raising window")
        self.assertEqual(self.x.top_window(), locker.window)
        for data, corner in expected_markers().items():
            self.assertEqual(self.codes_at(*corner), [], data)

        # A window of another application, mapped meanwhile, covers the locker for a moment;
        # the markers go above that window but stay under the locker.
        self.x.cover(1920, 0, 1920, 1080)
        time.sleep(1)
        self.assertLessEqual(locker.raises(), 5)
        self.assertEqual(self.x.top_window(), locker.window)

        # Unlocked: every marker shows again, also above the window mapped after them.
        locker.close()
        for data, corner in expected_markers().items():
            self.assertEqual(wait_for(lambda: self.codes_at(*corner), timeout=5), [data])
        self.assert_no_marker_closed()

    def test_markers_raise_themselves_at_most_a_few_times_a_second(self):
        # An ordinary window that keeps itself on top, raising itself whenever covered: the
        # markers go above it again, but only a few times a second.
        window = SelfRaisingWindow(self.xvfb.display, override_redirect=False)
        self.addCleanup(window.close)
        self.assertEqual(len(self.client.request("SHOW_MARKER", show=True)["markers"]), 8)
        self.engine.wait_log("showing 8 alignment markers")
        raises_before = window.raises()
        cpu_before = process_cpu_seconds(self.engine.process.pid)
        time.sleep(3)
        cpu = process_cpu_seconds(self.engine.process.pid) - cpu_before
        self.assertLessEqual(window.raises() - raises_before, 16)
        self.assertLess(cpu, 0.6, "the engine kept busy with the self-raising window")
        self.assert_no_marker_closed()

    def test_arrangement_moves_the_monitors(self):
        # The output shows 1920 x 1080, the left monitor's size, so that monitor covers it whole
        # and moves with its CRTC.
        self.x.xrandr("--newmode", "1920x1080", "0", "1920", "0", "0", "0", "1080", "0", "0",
                      "0")
        self.x.xrandr("--addmode", "screen", "1920x1080")
        self.x.xrandr("--output", "screen", "--mode", "1920x1080")

        def arrange(other_x: float, other_y: float):
            return self.client.request("SET_ARRANGEMENT", arrangement=[
                {"displayId": "physical:1", "x": 0, "y": 0, "w": 1.0, "h": 0.56},
                {"displayId": "physical:2", "x": other_x, "y": other_y, "w": 1.0, "h": 0.56}])

        # Already in place: nothing moves, nothing is logged.
        mark = self.engine.log_mark()
        self.assertEqual(arrange(1.0, 0)["type"], "OK")
        self.assertEqual(self.x.monitors(), {LEFT: (0, 0, 1920, 1080), RIGHT: (1920, 0, 1920, 1080)})
        self.assertFalse([l for l in self.engine.log_lines[mark:] if "arrangement applied" in l])

        # The second display to the left of the main one: the layout keeps the root window's
        # origin, so the main monitor moves right of the other.
        moved = arrange(-1.0, 0)
        self.assertEqual(moved["type"], "OK", moved)
        self.engine.wait_log(r"arrangement applied: physical:1=\(0,0\) physical:2=\(-1920,0\)",
                             after=mark)
        self.assertEqual(self.x.monitors(), {LEFT: (1920, 0, 1920, 1080), RIGHT: (0, 0, 1920, 1080)})
        self.assertEqual(self.x.output_geometry(), (1920, 0, 1920, 1080))

        # Above it.
        self.assertEqual(arrange(0, 1.0)["type"], "OK")
        self.assertEqual(self.x.monitors(), {LEFT: (0, 1080, 1920, 1080), RIGHT: (0, 0, 1920, 1080)})
        self.assertEqual(self.x.output_geometry(), (0, 1080, 1920, 1080))
        caps = self.client.request("CAPABILITIES")
        positions = {d["id"]: d["main"] for d in caps["physicalDisplays"]}
        self.assertEqual(positions, {"physical:1": True, "physical:2": False})


if __name__ == "__main__":
    unittest.main()
