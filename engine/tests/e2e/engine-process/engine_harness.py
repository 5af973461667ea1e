"""Starts the real nolt-engine (NOLT_ENGINE_BIN) for the process-level tests of this folder.

Every run gets a private HOME (the engine's per-user secret lives there) and no APPDATA, so the
tests never touch the real home folder. `run_engine` runs to the end with a given input;
`Bridge` keeps an engine-mode process open, reading its output lines on a thread.
"""

from __future__ import annotations

import json
import os
import queue
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BINARY = os.environ.get("NOLT_ENGINE_BIN", "")


class EngineTestCase(unittest.TestCase):
    """A test case with a temporary folder that serves as HOME and holds state directories."""

    def setUp(self):
        if not BINARY:
            self.skipTest("NOLT_ENGINE_BIN is not set")
        self.root = tempfile.mkdtemp(prefix="nolt-process-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("APPDATA", "NOLT_ENCODER", "XDG_CONFIG_HOME")}
        env["HOME"] = self.home
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        for key, value in extra.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def state_dir(self, name="state"):
        return os.path.join(self.root, name)

    def run_engine(self, args, stdin=b"", timeout=20, cwd=None, **env):
        """Runs to the end; returns (exit code, stdout bytes, stderr text)."""
        done = subprocess.run([BINARY, *args], input=stdin, capture_output=True, timeout=timeout,
                              env=self.env(**env), cwd=cwd or self.root)
        return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")

    def bridge(self, *args, state_dir=None, **env):
        bridge = Bridge([BINARY, "--engine", "--state-dir", state_dir or self.state_dir(),
                         "--port", "0", "--no-advertise", *args], self.env(**env), self.root)
        self.addCleanup(bridge.kill)
        return bridge

    def headless(self, *args, state_dir=None, **env):
        process = subprocess.Popen(
            [BINARY, "--headless", "--state-dir", state_dir or self.state_dir(), "--no-advertise",
             *args],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=self.env(**env), cwd=self.root)

        def stop():
            if process.poll() is None:
                process.kill()
            process.wait(10)
            process.stdout.close()
            process.stderr.close()

        self.addCleanup(stop)
        return process


def headless_port(process, timeout=20):
    """Reads the headless port line; returns the port."""
    line = read_line_with_timeout(process.stdout, timeout)
    prefix = b"nolt-engine headless: port "
    if not line.startswith(prefix):
        raise AssertionError(f"unexpected headless output {line!r}")
    return int(line[len(prefix):].strip())


def read_line_with_timeout(stream, timeout):
    result = queue.Queue()
    threading.Thread(target=lambda: result.put(stream.readline()), daemon=True).start()
    return result.get(timeout=timeout)


class Bridge:
    """An engine-mode process: send raw lines, collect stdout lines (bytes) as they come."""

    def __init__(self, argv, env, cwd):
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, cwd=cwd)
        self.lines: queue.Queue[bytes | None] = queue.Queue()
        self.stderr_text = ""
        threading.Thread(target=self._read_stdout, daemon=True).start()
        self._stderr_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr_reader.start()

    def _read_stdout(self):
        try:
            for line in self.process.stdout:
                self.lines.put(line)
        except (ValueError, OSError):
            pass  # the test closed our end
        self.lines.put(None)

    def _read_stderr(self):
        data = self.process.stderr.read()
        self.stderr_text = data.decode("utf-8", "replace")

    def send(self, raw: bytes | str):
        if isinstance(raw, str):
            raw = raw.encode()
        self.process.stdin.write(raw)
        self.process.stdin.flush()

    def command(self, cmd, **members):
        self.send(json.dumps({"cmd": cmd, **members}) + "\n")

    def close_input(self):
        self.process.stdin.close()

    def next_raw(self, timeout=10) -> bytes | None:
        """The next line with its line feed; None at the end of output."""
        return self.lines.get(timeout=timeout)

    def next_event(self, timeout=10, skip_notifier_states=False):
        while True:
            raw = self.next_raw(timeout)
            if raw is None:
                return None
            event = json.loads(raw)
            if skip_notifier_states and event.get("event") == "state":
                continue
            return event

    def expect_no_line(self, seconds):
        """Fails when a line (other than the end of output) arrives within `seconds`."""
        try:
            raw = self.lines.get(timeout=seconds)
        except queue.Empty:
            return
        if raw is not None:
            raise AssertionError(f"unexpected line {raw!r}")
        self.lines.put(None)

    def wait(self, timeout=10):
        return self.process.wait(timeout)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)
        self._stderr_reader.join(10)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except (BrokenPipeError, OSError, ValueError):
                pass


def free_port():
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
        probe.bind(("::", 0))
        return probe.getsockname()[1]


def compact_sorted(value):
    """The engine's line form of a JSON value, written independently."""
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
