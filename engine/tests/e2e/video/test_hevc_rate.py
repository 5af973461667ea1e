"""Bit-rate changes on a software HEVC stream (NOLT_ENCODER=software): a headset mirrors a monitor
of its own Xvfb server, on which a painter keeps drawing noise (costly enough that the encoder
spends the whole rate), and lowers, then raises the stream's bit rate. Judged on what arrives:
no key picture (HEVC IRAP, NAL types 16 to 23) after the first, since none was asked for; the
bytes per second of the stream's own pictures, counted by their capture times from one second
after each change on, near the new rate; and ffmpeg decodes the whole stream without a word."""

from __future__ import annotations

import itertools
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "x11"))

import nolt_client as nc  # noqa: E402
from engine_process import EngineProcess  # noqa: E402
from stream_harness import decode, hevc_types, split_pictures  # noqa: E402
from x11_screen import XScreen  # noqa: E402
from xvfb import Xvfb  # noqa: E402

WIDTH, HEIGHT, FPS = 640, 360, 6
MAIN_NAME = "\\\\.\\DISPLAY1"
# (bit rate in kbit/s, seconds it holds): opened at the first, then changed to the others.
RATES = [(3000, 3.0), (1000, 3.0), (2400, 3.0)]
# Pictures a phase needs from one second after its change on, to measure its rate.
MIN_PICTURES = 8


class Painter(threading.Thread):
    """Draws a noise picture over the whole screen FPS times a second until stopped, cycling
    through a few made in advance (each unlike the one before, and cheap to draw)."""

    def __init__(self, display: str):
        super().__init__(daemon=True)
        self.display = display
        self.stopped = threading.Event()

    def run(self) -> None:
        # Noise costs more than any rate here at the finest quantiser, even when a loaded
        # machine captures only a few pictures a second, and less than the lowest one at the
        # coarsest.
        pictures = [os.urandom(WIDTH * HEIGHT * 4) for _ in range(8)]
        screen = XScreen(self.display)
        try:
            period = 1 / FPS
            due = time.monotonic()
            for n in itertools.count():
                if self.stopped.is_set():
                    break
                screen.draw(0, 0, WIDTH, HEIGHT, pictures[n % len(pictures)])
                screen.release_pictures()
                due += period
                self.stopped.wait(max(0.0, due - time.monotonic()))
        finally:
            screen.close()


@unittest.skipIf(shutil.which("Xvfb") is None or shutil.which("xrandr") is None,
                 "Xvfb or xrandr is not installed")
class HevcRateChange(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb(width=WIDTH, height=HEIGHT).start()
        self.addCleanup(self.xvfb.stop)
        screen = XScreen(self.xvfb.display)
        screen.set_monitor(MAIN_NAME, WIDTH, HEIGHT, 0, 0, primary=True, output="screen")
        screen.move_pointer(WIDTH - 1, HEIGHT - 1)
        screen.close()
        self.painter = Painter(self.xvfb.display)
        self.painter.start()
        self.addCleanup(self.painter.join, 10)
        self.addCleanup(self.painter.stopped.set)
        self.engine = EngineProcess(mode="headless", args=["--auto-approve"],
                                    env={"NOLT_ENCODER": "software",
                                         "DISPLAY": self.xvfb.display})
        self.engine.__enter__()
        self.addCleanup(self.engine.__exit__, None, None, None)
        self.client = nc.HeadsetClient("127.0.0.1", self.engine.port, timeout=20)
        self.addCleanup(self.client.close)
        self.assertEqual(self.client.pair()["status"], "ok")
        tmp = tempfile.TemporaryDirectory(prefix="nolt-hevc-rate-")
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name

    def collect_phase(self, stream_id: int, since_us: int, hold: float,
                      records: list[nc.VideoRecord]) -> None:
        """Adds pictures to `records` until `hold` seconds of capture time have passed since
        `since_us` and enough of them were captured from one second after it on (a loaded
        machine captures fewer pictures than the frame rate)."""
        deadline = time.monotonic() + 60
        late = 0
        while time.monotonic() < deadline:
            record = self.client.recv_video(stream_id, timeout=20)
            records.append(record)
            late += record.capture_us >= since_us + 1_000_000
            if record.capture_us >= since_us + hold * 1_000_000 and late >= MIN_PICTURES:
                return
        self.fail(f"only {late} pictures a second after the change")

    def test_rate_changes_keep_one_stream_and_follow_the_new_rate(self):
        reply = self.client.request("CREATE_DISPLAY", sourceType="existing")
        self.assertEqual(reply["type"], "DISPLAYS", reply)
        mirror = [d for d in reply["displays"] if d["sourceType"] == "existing"]
        self.assertEqual(len(mirror), 1, reply)
        first_rate, first_hold = RATES[0]
        opened = self.client.request("OPEN_STREAM", displayId=mirror[0]["displayId"],
                                     codec="hevc", maxFps=FPS, bitrateKbps=first_rate)
        self.assertEqual(opened["type"], "STREAM_OPENED", opened)
        self.assertEqual(opened["pixelSize"], {"width": WIDTH, "height": HEIGHT})
        stream_id = opened["streamId"]

        records = [self.client.recv_video(stream_id, timeout=20)]
        phases = [(first_rate, records[0].capture_us)]
        self.collect_phase(stream_id, records[0].capture_us, first_hold, records)
        for rate, hold in RATES[1:]:
            changed_at = int(time.time() * 1_000_000)
            self.client.send_request("SET_STREAM_PARAMS", streamId=stream_id, bitrateKbps=rate)
            phases.append((rate, changed_at))
            self.collect_phase(stream_id, changed_at, hold, records)
        self.client.request("CLOSE_STREAM", streamId=stream_id)

        # One stream: frame numbers without gaps, and a key picture only at the start.
        self.assertEqual([r.frame_no for r in records], list(range(len(records))))
        self.assertEqual(records[0].flags, 3)
        unasked = [(r.frame_no, t) for r in records[1:] for t in hevc_types(r.data)
                   if 16 <= t <= 23]
        self.assertEqual(unasked, [], "key pictures nobody asked for")
        self.assertFalse(any(r.key_frame for r in records[1:]))

        # From one second after each change until the next one, the stream runs near the rate
        # it was given (the first phase after its key picture has drained likewise).
        for n, (rate, since) in enumerate(phases):
            until = phases[n + 1][1] if n + 1 < len(phases) else records[-1].capture_us + 1
            start = since + 1_000_000
            window = [r for r in records if start <= r.capture_us < until]
            # A loaded machine may capture fewer pictures than the frame rate; the rate is
            # spread over those that come.
            self.assertGreaterEqual(len(window), MIN_PICTURES, f"phase {rate} kbit/s")
            seconds = (until - start) / 1_000_000
            kbps = sum(len(r.data) for r in window) * 8 / 1000 / seconds
            seen = f"{kbps:.0f} kbit/s in {len(window)} pictures over {seconds:.2f} s"
            self.assertGreater(kbps, 0.5 * rate, f"{seen} after asking for {rate}")
            self.assertLess(kbps, 1.5 * rate, f"{seen} after asking for {rate}")

        path = os.path.join(self.tmp, "stream.hevc")
        nc.write_elementary_stream(records, path)
        data, errors = decode(path, "hevc")
        self.assertEqual(errors, "")
        self.assertEqual(len(split_pictures(data, WIDTH, HEIGHT)), len(records))


if __name__ == "__main__":
    unittest.main()
