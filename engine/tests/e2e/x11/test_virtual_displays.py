"""Virtual displays through the driver stand-in on an Xvfb server of the test's own: the engine
adds, lists, resets and removes RandR monitors through the stand-in, the stand-in's faults give
the engine's error texts, and the stand-in's watchdog drops the monitors of a killed engine.
A streamed virtual display keeps its stream when its monitor moves and through mode changes.
xrandr judges what the X screen shows, ffmpeg and ffprobe what the headset receives."""

from __future__ import annotations

import json
import os
import random
import signal
import socket
import tempfile
import threading
import unittest

import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "video"))

import nolt_client as nc  # noqa: E402
from engine_process import EngineProcess  # noqa: E402
from key_pictures import wait_key_picture  # noqa: E402
from stream_harness import decode, split_pictures  # noqa: E402
from x11_screen import XScreen, bgrx_to_nv12, known_picture  # noqa: E402
from nolt_client import HeadsetClient, Identity  # noqa: E402
from vdd_standin import (RuntimeDir, VddStandin, list_monitors, set_monitor,  # noqa: E402
                         wait_monitors)
from xvfb import Xvfb  # noqa: E402

VIRTUAL = "\\\\.\\DISPLAY2"  # the first monitor the stand-in adds (one output: DISPLAY1)
NOT_INSTALLED = "the SudoVDA virtual display driver is not installed (see windows/README.md)"
NOT_ATTACHED = ("the virtual display was added but Windows did not attach it to the desktop "
                "(check Settings > System > Display)")


def stored_display_dir(width: int = 1280, height: int = 720) -> str:
    """A state folder whose topology holds one virtual display, restored at start."""
    state_dir = tempfile.mkdtemp(prefix="nolt-e2e-")
    topology = {"displays": [{"displayId": "vd-11111111", "name": "XR Display 1",
                              "sourceType": "virtual", "width": width, "height": height,
                              "fps": 60, "serial": 1}],
                "nextSerial": 2}
    with open(os.path.join(state_dir, "topology.json"), "w") as f:
        json.dump(topology, f)
    return state_dir


def paired_client(engine: EngineProcess) -> HeadsetClient:
    client = HeadsetClient("127.0.0.1", engine.port, Identity.generate())
    client.connect()
    client.handshake()
    engine.wait_pending_pairing(client.device_id, sas=client.sas)
    engine.respond_pairing(client.device_id, True, sas=client.sas)
    assert client.wait_pair_result()["status"] == "ok"
    return client


def virtual_monitors(display: str) -> list:
    return [m for m in list_monitors(display) if m.name.startswith("\\\\.\\DISPLAY")]


def stream_closings(client: HeadsetClient) -> list:
    """The STREAM_CLOSED messages among those the client has queued."""
    messages = [json.loads(r.payload) for r in client.queued() if r.type == nc.CONTROL_RECORD]
    return [m for m in messages if m.get("type") == "STREAM_CLOSED"]


class Painter:
    """Draws small patches of changing colour at random places of a region, on a connection of
    its own, until stopped: drawing going on whatever the engine does meanwhile."""

    def __init__(self, display: str, region: tuple[int, int, int, int]):
        self.display, self.region = display, region
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.drawn = 0

    def _run(self) -> None:
        screen = XScreen(self.display)
        rng = random.Random(7)
        x0, y0, width, height = self.region
        try:
            while not self.stop_event.is_set():
                patch = bytes((rng.randrange(256), rng.randrange(256), rng.randrange(256),
                               255)) * (64 * 64)
                screen.draw(x0 + rng.randrange(width - 64), y0 + rng.randrange(height - 64),
                            64, 64, patch)
                screen.release_pictures()
                self.drawn += 1
                self.stop_event.wait(0.005)
        finally:
            screen.close()

    def __enter__(self) -> "Painter":
        self.thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop_event.set()
        self.thread.join(10)


class VirtualDisplayTest(unittest.TestCase):
    """One X server for the class; each test has its own runtime folder and stand-in."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb(width=3840, height=2160).start()
        # One physical monitor in the top-left corner; the rest of the screen is free.
        set_monitor(cls.xvfb.display, "phys", 1920, 1080, 0, 0, output="screen")

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()

    def setUp(self):
        self.runtime = RuntimeDir()
        self.addCleanup(self.runtime.__exit__)
        self.engines: list[EngineProcess] = []

    def start_standin(self, *args: str) -> VddStandin:
        standin = VddStandin(self.xvfb.display, self.runtime.path,
                             args=["--attach-delay-ms", "150", *args]).start()
        self.addCleanup(standin.stop)
        return standin

    def start_engine(self, mode: str = "engine", state_dir: str | None = None,
                     args: tuple = ()) -> EngineProcess:
        env = {"DISPLAY": self.xvfb.display, "XDG_RUNTIME_DIR": self.runtime.path,
               "NOLT_ENCODER": "pcm"}
        engine = EngineProcess(mode=mode, state_dir=state_dir, env=env, args=args).start(30)
        self.addCleanup(engine.cleanup)
        self.addCleanup(engine.stop)
        return engine

    def test_restored_display_is_added_reset_and_removed(self):
        standin = self.start_standin()
        engine = self.start_engine(state_dir=stored_display_dir())
        engine.wait_log(r"virtual display vd-11111111 created: .*DISPLAY2 1280x720@60")
        [monitor] = virtual_monitors(self.xvfb.display)
        self.assertEqual((monitor.name, monitor.width, monitor.height), (VIRTUAL, 1280, 720))
        self.assertGreaterEqual(monitor.x, 1920)  # beside the physical monitor, not on it

        client = paired_client(engine)
        self.addCleanup(client.close)
        [listed] = client.request("LIST_DISPLAYS")["displays"]
        self.assertEqual((listed["displayId"], listed["state"]), ("vd-11111111", "active"))
        state = engine.wait_state(lambda s: s.get("virtualDisplaySupported") is not None)
        self.assertEqual(state["virtualDisplayStatus"] == "",
                         state["virtualDisplaySupported"])

        # A mode change removes the monitor and adds it in the new size.
        changed = client.request("UPDATE_DISPLAY_MODE", confirm=True, displayId="vd-11111111",
                                 pixelSize=[1920, 1080])
        self.assertEqual(changed["displays"][0]["pixelSize"], {"width": 1920, "height": 1080})
        self.assertEqual(changed["displays"][0]["state"], "active")
        [monitor] = virtual_monitors(self.xvfb.display)
        self.assertEqual((monitor.width, monitor.height), (1920, 1080))

        deleted = client.request("DELETE_DISPLAY", confirm=True, displayId="vd-11111111")
        self.assertEqual(deleted["displays"], [])
        standin.wait_log(r"request 0x222004: ok")
        wait_monitors(self.xvfb.display, lambda ms: not any(m.name == VIRTUAL for m in ms))

    def test_headset_creates_a_virtual_display(self):
        self.start_standin()
        engine = self.start_engine()
        client = paired_client(engine)
        self.addCleanup(client.close)
        info = client.request("CAPABILITIES", capabilities={})
        if not info["screenCapturePermission"]:
            self.skipTest("virtual displays need screen capture, which this build lacks")
        self.assertTrue(info["virtualDisplaySupported"])
        reply = client.request("CREATE_DISPLAY", preset="standard", timeout=15)
        [display] = reply["displays"]
        self.assertRegex(display["displayId"], r"^vd-[0-9a-f]{8}$")
        self.assertEqual(display["state"], "active")
        [monitor] = virtual_monitors(self.xvfb.display)
        self.assertEqual((monitor.width, monitor.height), (1920, 1080))
        physical_ids = [p["id"] for p in reply["physicalDisplays"]]
        self.assertNotIn("physical:2", physical_ids)  # the engine's own monitor is not physical

    def test_virtual_display_is_streamed(self):
        """What is drawn on the virtual monitor reaches the headset: the decoded key picture
        equals the NV12 conversion of the drawn picture, byte for byte."""
        self.start_standin()
        engine = self.start_engine()
        client = paired_client(engine)
        self.addCleanup(client.close)
        reply = client.request("CREATE_DISPLAY", pixelSize=[640, 360], timeout=15)
        [display] = reply["displays"]
        self.assertEqual(display["state"], "active", reply)
        [monitor] = virtual_monitors(self.xvfb.display)
        self.assertEqual((monitor.width, monitor.height), (640, 360))

        screen = XScreen(self.xvfb.display)
        self.addCleanup(screen.close)
        picture = known_picture(640, 360, 7)
        screen.draw(monitor.x, monitor.y, 640, 360, picture)
        expected = bgrx_to_nv12(picture, 640, 360)

        opened = client.request("OPEN_STREAM", displayId=display["displayId"], codec="h264",
                                maxFps=30)
        self.assertEqual(opened["type"], "STREAM_OPENED", opened)
        records = client.collect_video(opened["streamId"], 2, timeout=30)
        self.assertTrue(records[0].key_frame)
        with tempfile.TemporaryDirectory(prefix="nolt-vd-stream-") as tmp:
            path = os.path.join(tmp, "virtual.h264")
            nc.write_elementary_stream(records, path)
            data, errors = decode(path)
        self.assertEqual(errors, "")
        pictures = split_pictures(data, 640, 360)
        self.assertTrue(pictures[0] == expected, "the streamed picture differs from the drawn one")

    def open_virtual_stream(self, width: int, height: int) -> tuple[HeadsetClient, str, int]:
        self.start_standin()
        engine = self.start_engine()
        client = paired_client(engine)
        self.addCleanup(client.close)
        reply = client.request("CREATE_DISPLAY", pixelSize=[width, height], timeout=15)
        [display] = reply["displays"]
        self.assertEqual(display["state"], "active", reply)
        opened = client.request("OPEN_STREAM", displayId=display["displayId"], codec="h264",
                                maxFps=30)
        self.assertEqual(opened["type"], "STREAM_OPENED", opened)
        return client, display["displayId"], opened["streamId"]

    def assert_drawn_picture_arrives(self, client: HeadsetClient, stream_id: int, seed: int):
        """A picture drawn on the virtual monitor reaches the headset at the monitor's size."""
        [monitor] = virtual_monitors(self.xvfb.display)
        screen = XScreen(self.xvfb.display)
        self.addCleanup(screen.close)
        picture = known_picture(monitor.width, monitor.height, seed)
        expected = bgrx_to_nv12(picture, monitor.width, monitor.height)
        size = (monitor.width, monitor.height)
        shown, width, height = wait_key_picture(
            client, stream_id, lambda p, w, h: (w, h) == size and p == expected,
            between=lambda: screen.draw(monitor.x, monitor.y, *size, picture))
        self.assertEqual((width, height), size)
        self.assertTrue(shown == expected, f"the picture drawn on {monitor} did not arrive")

    def test_streamed_display_follows_its_monitor(self):
        """Moved (by xrandr) and then enlarged by a mode change, the streamed virtual display
        still delivers what is drawn on it, at its new size."""
        client, display_id, stream_id = self.open_virtual_stream(640, 360)
        self.assert_drawn_picture_arrives(client, stream_id, 1)

        screen = XScreen(self.xvfb.display)
        self.addCleanup(screen.close)
        screen.move_monitor(VIRTUAL, 640, 360, 2600, 1200)
        self.assert_drawn_picture_arrives(client, stream_id, 2)

        changed = client.request("UPDATE_DISPLAY_MODE", confirm=True, displayId=display_id,
                                 pixelSize=[960, 540], timeout=15)
        self.assertEqual(changed["type"], "DISPLAYS", changed)
        self.assert_drawn_picture_arrives(client, stream_id, 3)
        self.assertEqual(stream_closings(client), [])

    def test_repeated_mode_changes_keep_the_stream(self):
        """16 mode changes at random moments (so some fall on the capture's once-a-second
        check of its monitor), with drawing going on all the while: the stream stays open and
        ends at the last size."""
        client, display_id, stream_id = self.open_virtual_stream(640, 360)
        sizes = [(800, 450), (960, 540), (640, 360)]
        seed = random.randrange(1 << 30)
        rng = random.Random(seed)
        # The stand-in puts the monitor beside the physical one, at (1920, 0), each time.
        with Painter(self.xvfb.display, (1920, 0, 960, 540)) as painter:
            for i in range(16):
                threading.Event().wait(rng.uniform(0, 1.0))
                width, height = sizes[i % len(sizes)]
                changed = client.request("UPDATE_DISPLAY_MODE", confirm=True,
                                         displayId=display_id, pixelSize=[width, height],
                                         timeout=20)
                self.assertEqual(changed["type"], "DISPLAYS", f"{changed} (seed {seed})")
                self.assertEqual(stream_closings(client), [], f"change {i + 1} (seed {seed})")
                client.discard_queued_video()
        self.assertGreater(painter.drawn, 16)
        self.assertEqual(stream_closings(client), [], f"seed {seed}")
        [monitor] = virtual_monitors(self.xvfb.display)
        self.assertEqual((monitor.width, monitor.height), sizes[15 % len(sizes)])
        self.assert_drawn_picture_arrives(client, stream_id, 4)
        self.assertEqual(stream_closings(client), [], f"seed {seed}")

    def test_mode_change_of_an_inactive_display_keeps_it_inactive(self):
        standin = self.start_standin()
        engine = self.start_engine(state_dir=stored_display_dir(), args=("--no-restore",))
        client = paired_client(engine)
        self.addCleanup(client.close)
        refused = client.request("UPDATE_DISPLAY_MODE", confirm=True, displayId="vd-11111111",
                                 pixelSize=[1920, 1080])
        self.assertEqual((refused["type"], refused["code"], refused["message"]),
                         ("ERROR", "not_found", "virtual display is not active"))
        [listed] = client.request("LIST_DISPLAYS")["displays"]
        self.assertEqual((listed["state"], listed["pixelSize"]["width"]), ("inactive", 1280))
        self.assertEqual(virtual_monitors(self.xvfb.display), [])
        self.assertFalse(any("0x222000" in line for line in standin.log_lines))
        self.assertFalse(any("rollback" in line for line in engine.log_lines))

    def test_driver_faults_give_the_engine_errors(self):
        cases = [
            (["--protocol", "0.1.4"],
             "unsupported: unsupported SudoVDA protocol 0.1.4 (this engine speaks 0.2)"),
            (["--protocol", "1.0.0"],
             "unsupported: unsupported SudoVDA protocol 1.0.0 (this engine speaks 0.2)"),
            (["--fail-add"],
             "internal: SudoVDA could not add a 1280x720 display: Input/output error"),
            (["--never-attach"], f"internal: {NOT_ATTACHED}"),
            (None, f"unsupported: {NOT_INSTALLED}"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                standin = None
                if args is not None:
                    standin = VddStandin(self.xvfb.display, self.runtime.path, args=args).start()
                try:
                    engine = self.start_engine(mode="headless", state_dir=stored_display_dir())
                    engine.wait_log("failed to restore display vd-11111111: " + _escape(text))
                    engine.stop()
                    self.assertEqual(virtual_monitors(self.xvfb.display), [])
                finally:
                    if standin is not None:
                        standin.stop()

    def test_untrusted_sockets_are_refused(self):
        # A socket whose daemon is gone (killed, its socket left behind).
        standin = self.start_standin()
        standin.kill()
        [path] = self.runtime.socket_paths()
        engine = self.start_engine(mode="headless", state_dir=stored_display_dir())
        engine.wait_log("failed to restore display vd-11111111: internal: cannot open the "
                        + _escape(f"SudoVDA device: no daemon is listening on {path} "
                                  "(a stale socket)"))
        engine.stop()

        # A socket that others may write to is not trusted either.
        os.chmod(path, 0o666)
        engine = self.start_engine(mode="headless", state_dir=stored_display_dir())
        engine.wait_log(_escape(f"cannot open the SudoVDA device: {path} is open to other "
                                "users (mode 666)"))
        engine.stop()

        # A fresh stand-in replaces the stale socket.
        os.unlink(path)
        self.start_standin()
        engine = self.start_engine(mode="headless", state_dir=stored_display_dir())
        engine.wait_log("virtual display vd-11111111 created")

    def test_failed_ping_ends_in_the_watchdog(self):
        # Pings fail after the second one: the engine logs it, the stand-in's watchdog drops the
        # monitor, and the display is no longer active.
        standin = self.start_standin("--watchdog", "1", "--fail-pings-after", "2")
        engine = self.start_engine(state_dir=stored_display_dir())
        engine.wait_log(r"virtual display vd-11111111 created")
        engine.wait_log(r"\[NOLT\] error SudoVDA ping failed: Input/output error")
        standin.wait_log(r"watchdog: no ping in time")
        wait_monitors(self.xvfb.display, lambda ms: not any(m.name == VIRTUAL for m in ms))
        client = paired_client(engine)
        self.addCleanup(client.close)
        [listed] = client.request("LIST_DISPLAYS")["displays"]
        self.assertEqual(listed["state"], "inactive")
        engine.stop()

    def test_killed_engine_loses_its_monitors_by_the_watchdog(self):
        standin = self.start_standin("--watchdog", "1")
        engine = self.start_engine(state_dir=stored_display_dir())
        engine.wait_log(r"virtual display vd-11111111 created")
        self.assertEqual(len(virtual_monitors(self.xvfb.display)), 1)
        engine.process.send_signal(signal.SIGKILL)
        engine.wait_exit()
        standin.wait_log(r"watchdog: no ping in time, dropping every monitor")
        wait_monitors(self.xvfb.display, lambda ms: not any(m.name == VIRTUAL for m in ms))

    def test_engine_quit_removes_its_monitors(self):
        self.start_standin()
        engine = self.start_engine(state_dir=stored_display_dir())
        engine.wait_log(r"virtual display vd-11111111 created")
        self.assertEqual(engine.stop(), 0)
        self.assertEqual(virtual_monitors(self.xvfb.display), [])


def _escape(text: str) -> str:
    """A regex for the text as the engine logs it (backslashes doubled)."""
    import re
    return re.escape(text.replace("\\", "\\\\"))


if __name__ == "__main__":
    unittest.main()
