"""An Xvfb server of a test's own, on a display number the server picks itself.

    with Xvfb(width=3840, height=2160) as x:
        env = {**os.environ, "DISPLAY": x.display}

-displayfd lets concurrent test runs never collide on a display number; -noreset keeps the
server (and its RandR monitors) alive when the last client disconnects.
"""

from __future__ import annotations

import os
import subprocess
from typing import Optional


class Xvfb:
    def __init__(self, width: int = 1920, height: int = 1080, depth: int = 24):
        self.width, self.height, self.depth = width, height, depth
        self.process: Optional[subprocess.Popen] = None
        self.display: Optional[str] = None

    def start(self, timeout: float = 15.0) -> "Xvfb":
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
                 "-screen", "0", f"{self.width}x{self.height}x{self.depth}"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.close(write_end)
        with os.fdopen(read_end, "rb") as reader:
            number = self._read_display_number(reader, timeout)
        self.display = f":{number}"
        return self

    def _read_display_number(self, reader, timeout: float) -> str:
        import select
        ready, _, _ = select.select([reader], [], [], timeout)
        text = reader.readline().decode().strip() if ready else ""
        if not text.isdigit():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        return text

    def env(self, base: Optional[dict] = None) -> dict:
        return {**(base if base is not None else os.environ), "DISPLAY": self.display}

    def stop(self) -> None:
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self) -> "Xvfb":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()
