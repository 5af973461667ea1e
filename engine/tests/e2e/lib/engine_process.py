"""Runs the real nolt-engine binary for process-level tests.

    with EngineProcess(mode="engine") as engine:     # or mode="headless", args=["--auto-approve"]
        engine.port                                 # the port it bound (--port 0 by default)
        engine.command("refresh")                   # {"event": "result", "id": 1, "ok": true}
        engine.wait_pending_pairing(device_id, sas=client.sas)
        engine.respond_pairing(device_id, True, sas=client.sas)

The binary is taken from the environment variable NOLT_ENGINE_BIN. Standard output (bridge JSON
lines in engine mode; the "nolt-engine headless: port N" line in headless mode) and standard error
(the "[NOLT] ..." log) are read on threads; a test waits for a line matching a predicate. Every
line is kept, so `mark()` before an action and `after=` in a wait skip what came earlier.
The engine runs with --no-advertise unless `advertise=True`.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from typing import Any, Callable, Optional

HEADLESS_PORT_LINE = re.compile(r"^nolt-engine headless: port (\d+)$")


class EngineExited(RuntimeError):
    """The engine process ended while a test was waiting for it."""


class EngineProcess:
    def __init__(self, mode: str = "engine", *, state_dir: Optional[str] = None, port: int = 0,
                 args: tuple | list = (), env: Optional[dict] = None, advertise: bool = False,
                 binary: Optional[str] = None):
        if mode not in ("engine", "headless"):
            raise ValueError("mode is engine or headless")
        self.mode = mode
        self.binary = binary or os.environ.get("NOLT_ENGINE_BIN")
        if not self.binary:
            raise RuntimeError("NOLT_ENGINE_BIN is not set")
        self._own_state_dir = state_dir is None
        self.state_dir = state_dir or tempfile.mkdtemp(prefix="nolt-e2e-")
        self.requested_port = port
        self.extra_args = list(args)
        self.env = {**os.environ, **(env or {})}
        self.advertise = advertise

        self.process: Optional[subprocess.Popen] = None
        self.port: Optional[int] = None
        self.host_id: Optional[str] = None
        self.host_name: Optional[str] = None
        self.lines: list[Any] = []       # stdout: parsed JSON values, or the text when not JSON
        self.log_lines: list[str] = []   # stderr
        self._cond = threading.Condition()
        self._stdout_done = False
        self._next_id = 1
        self._threads: list[threading.Thread] = []

    # -- life --------------------------------------------------------------------------------

    def command_line(self) -> list[str]:
        argv = [self.binary, f"--{self.mode}", "--state-dir", self.state_dir,
                "--port", str(self.requested_port)]
        if not self.advertise:
            argv.append("--no-advertise")
        return argv + self.extra_args

    def start(self, timeout: float = 15.0) -> "EngineProcess":
        self.process = subprocess.Popen(
            self.command_line(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=self.env)
        self._threads = [
            threading.Thread(target=self._pump_stdout, name="engine-stdout", daemon=True),
            threading.Thread(target=self._pump_stderr, name="engine-stderr", daemon=True),
        ]
        for thread in self._threads:
            thread.start()
        try:
            self._wait_started(timeout)
        except BaseException:
            self.stop(timeout=5)
            raise
        return self

    def _wait_started(self, timeout: float) -> None:
        if self.mode == "engine":
            ready = self.wait_line(lambda l: isinstance(l, dict) and l.get("event") == "ready",
                                   timeout)
            self.port = ready["port"]
            self.host_id = ready["hostId"]
            self.host_name = ready["hostName"]
        else:
            line = self.wait_line(lambda l: isinstance(l, str) and
                                  HEADLESS_PORT_LINE.match(l) is not None, timeout)
            self.port = int(HEADLESS_PORT_LINE.match(line).group(1))

    def stop(self, timeout: float = 15.0) -> int:
        """Ends the engine ("quit" in engine mode, SIGTERM in headless mode; SIGKILL when it
        does not end in time) and returns its exit code."""
        if self.process is None:
            return -1
        if self.process.poll() is None:
            if self.mode == "engine":
                try:
                    self.send_line(json.dumps({"cmd": "quit", "id": "stop"}))
                except (OSError, ValueError):  # standard input already closed
                    pass
            else:
                self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._join_pumps()
        return self.process.returncode

    def close_stdin(self) -> None:
        """Ends the engine's standard input (the desktop program going away)."""
        self.process.stdin.close()

    def wait_exit(self, timeout: float = 15.0) -> int:
        code = self.process.wait(timeout)
        self._join_pumps()
        return code

    def _join_pumps(self) -> None:
        for thread in self._threads:
            thread.join(5)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass

    def cleanup(self) -> None:
        if self._own_state_dir:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self) -> "EngineProcess":
        try:
            return self.start()
        except BaseException:
            self.cleanup()
            raise

    def __exit__(self, *exc) -> None:
        try:
            self.stop()
        finally:
            self.cleanup()

    # -- reading -----------------------------------------------------------------------------

    def _pump_stdout(self) -> None:
        for raw in self.process.stdout:
            text = raw.decode("utf-8", errors="replace").rstrip("\n")
            try:
                value: Any = json.loads(text)
            except ValueError:
                value = text
            with self._cond:
                self.lines.append(value)
                self._cond.notify_all()
        with self._cond:
            self._stdout_done = True
            self._cond.notify_all()

    def _pump_stderr(self) -> None:
        for raw in self.process.stderr:
            with self._cond:
                self.log_lines.append(raw.decode("utf-8", errors="replace").rstrip("\n"))
                self._cond.notify_all()

    def mark(self) -> int:
        """The number of stdout lines so far, for `after=` in the waits."""
        with self._cond:
            return len(self.lines)

    def wait_line(self, predicate: Callable[[Any], bool], timeout: float = 10.0,
                  after: int = 0) -> Any:
        """The first stdout line at index >= `after` that matches."""
        deadline = time.monotonic() + timeout
        index = after
        with self._cond:
            while True:
                while index < len(self.lines):
                    line = self.lines[index]
                    index += 1
                    if predicate(line):
                        return line
                if self._stdout_done:
                    raise EngineExited(f"engine output ended; exit code {self.process.poll()}; "
                                       f"log tail: {self.log_lines[-10:]}")
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"no matching engine line within {timeout} s; "
                                       f"last lines: {self.lines[-3:]}")
                self._cond.wait(remaining)

    def wait_log(self, pattern: str, timeout: float = 10.0, after: int = 0) -> str:
        """The first standard-error line at index >= `after` that matches the regex."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        index = after
        with self._cond:
            while True:
                while index < len(self.log_lines):
                    line = self.log_lines[index]
                    index += 1
                    if regex.search(line):
                        return line
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"no log line matching {pattern!r} within {timeout} s; "
                                       f"log tail: {self.log_lines[-10:]}")
                self._cond.wait(remaining)

    def log_mark(self) -> int:
        with self._cond:
            return len(self.log_lines)

    def wait_state(self, predicate: Callable[[dict], bool], timeout: float = 10.0,
                   after: int = 0) -> dict:
        """The "state" object of the first state line that matches."""
        line = self.wait_line(lambda l: isinstance(l, dict) and l.get("event") == "state" and
                              predicate(l.get("state")), timeout, after)
        return line["state"]

    def latest_state(self) -> Optional[dict]:
        with self._cond:
            for line in reversed(self.lines):
                if isinstance(line, dict) and line.get("event") == "state":
                    return line["state"]
        return None

    # -- commands ----------------------------------------------------------------------------

    def send_line(self, text: str) -> None:
        """Writes one raw line to the engine's standard input."""
        self.process.stdin.write(text.encode("utf-8") + b"\n")
        self.process.stdin.flush()

    def send_command(self, cmd: str, **members) -> int:
        """Sends a bridge command with a fresh numeric id; returns the id."""
        command_id = self._next_id
        self._next_id += 1
        self.send_line(json.dumps({**members, "cmd": cmd, "id": command_id}))
        return command_id

    def wait_result(self, command_id: Any, timeout: float = 10.0) -> dict:
        return self.wait_line(lambda l: isinstance(l, dict) and l.get("event") == "result" and
                              l.get("id") == command_id, timeout)

    def command(self, cmd: str, timeout: float = 10.0, **members) -> dict:
        """Sends a command and returns its "result" line (ok or not)."""
        return self.wait_result(self.send_command(cmd, **members), timeout)

    def wait_pending_pairing(self, device_id: str, sas: Optional[str] = None,
                             timeout: float = 10.0) -> dict:
        """The snapshot's "pendingPairing" once it shows this device (and this code)."""
        def matches(state: dict) -> bool:
            pending = state.get("pendingPairing") if isinstance(state, dict) else None
            return isinstance(pending, dict) and pending.get("deviceId") == device_id and \
                (sas is None or pending.get("sas") == sas)
        return self.wait_state(matches, timeout)["pendingPairing"]

    def respond_pairing(self, device_id: str, approve: bool, sas: Optional[str] = None,
                        timeout: float = 10.0) -> dict:
        members = {"deviceId": device_id, "approve": approve}
        if sas is not None:
            members["sas"] = sas
        return self.command("respondPairing", timeout, **members)
