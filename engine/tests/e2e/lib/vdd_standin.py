"""The virtual display driver stand-in (engine/tools/nolt-vdd-standin) for process-level tests,
and the RandR monitors of an X display as xrandr reports them.

    with Xvfb(width=3840, height=2160) as x, RuntimeDir() as runtime:
        set_monitor(x.display, "phys", 1920, 1080, 0, 0, output="screen")
        with VddStandin(x.display, runtime.path, args=["--attach-delay-ms", "100"]) as standin:
            env = standin.env()            # DISPLAY and XDG_RUNTIME_DIR for the engine
            wait_monitors(x.display, lambda ms: len(ms) == 2)

The stand-in's socket lives in the runtime folder given (a fresh private one per test).
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass
from typing import Callable, Optional


def standin_binary() -> str:
    tools = os.environ.get("NOLT_TOOLS_DIR")
    if not tools:
        raise RuntimeError("NOLT_TOOLS_DIR is not set")
    return os.path.join(tools, "nolt-vdd-standin")


class RuntimeDir:
    """A private (0700) runtime folder of the test's own."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="nolt-run-")
        os.chmod(self.path, 0o700)

    def socket_paths(self) -> list[str]:
        return [os.path.join(self.path, name) for name in os.listdir(self.path)
                if name.endswith(".sock")]

    def __enter__(self) -> "RuntimeDir":
        return self

    def __exit__(self, *exc) -> None:
        shutil.rmtree(self.path, ignore_errors=True)


class VddStandin:
    def __init__(self, display: str, runtime_dir: str, args: tuple | list = ()):
        self.display = display
        self.runtime_dir = runtime_dir
        self.args = list(args)
        self.process: Optional[subprocess.Popen] = None
        self.log_lines: list[str] = []
        self._cond = threading.Condition()
        self._pump: Optional[threading.Thread] = None

    def env(self, base: Optional[dict] = None) -> dict:
        return {**(base if base is not None else os.environ), "DISPLAY": self.display,
                "XDG_RUNTIME_DIR": self.runtime_dir}

    def start(self, timeout: float = 10.0) -> "VddStandin":
        self.process = subprocess.Popen(
            [standin_binary(), *self.args], env=self.env(), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        self._pump = threading.Thread(target=self._read_log, daemon=True)
        self._pump.start()
        line = self.process.stdout.readline()
        if not line.startswith("nolt-vdd-standin: listening on "):
            self.stop()
            raise RuntimeError(f"the stand-in did not start: {line!r} {self.log_lines}")
        self.socket_path = line.strip().split(" on ", 1)[1]
        return self

    def _read_log(self) -> None:
        for line in self.process.stderr:
            with self._cond:
                self.log_lines.append(line.rstrip("\n"))
                self._cond.notify_all()

    def wait_log(self, pattern: str, timeout: float = 10.0) -> str:
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.log_lines:
                    if regex.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no stand-in log line matches {pattern!r}: "
                                       f"{self.log_lines}")
                self._cond.wait(left)

    def stop(self) -> int:
        """SIGTERM: the stand-in removes its monitors and its socket."""
        return self._end(signal.SIGTERM)

    def kill(self) -> int:
        """SIGKILL: monitors and socket stay behind, as after a crash."""
        return self._end(signal.SIGKILL)

    def _end(self, sig: int) -> int:
        if self.process is None:
            return -1
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self._pump is not None:
            self._pump.join(5)
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode

    def __enter__(self) -> "VddStandin":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()


@dataclass(frozen=True)
class Monitor:
    name: str
    width: int
    height: int
    x: int
    y: int


_MONITOR_LINE = re.compile(r"^\s*\d+: [+*]*(\S+) (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)")


def list_monitors(display: str) -> list[Monitor]:
    """The RandR monitors of the display, as `xrandr --listmonitors` prints them."""
    out = subprocess.run(["xrandr", "--display", display, "--listmonitors"], check=True,
                         capture_output=True, text=True).stdout
    monitors = []
    for line in out.splitlines()[1:]:
        match = _MONITOR_LINE.match(line)
        if match:
            name, w, h, x, y = match.groups()
            monitors.append(Monitor(name, int(w), int(h), int(x), int(y)))
    return monitors


def wait_monitors(display: str, predicate: Callable[[list[Monitor]], bool],
                  timeout: float = 10.0) -> list[Monitor]:
    deadline = time.monotonic() + timeout
    while True:
        monitors = list_monitors(display)
        if predicate(monitors):
            return monitors
        if time.monotonic() > deadline:
            raise TimeoutError(f"monitors never matched: {monitors}")
        time.sleep(0.1)


def set_monitor(display: str, name: str, width: int, height: int, x: int, y: int,
                output: str = "none") -> None:
    subprocess.run(["xrandr", "--display", display, "--setmonitor", name,
                    f"{width}/{width * 254 // 960}x{height}/{height * 254 // 960}+{x}+{y}",
                    output], check=True, capture_output=True)
