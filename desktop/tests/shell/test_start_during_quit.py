"""A start while the program is quitting is not handed to the program that is going away: it
waits for that program to end and then runs by itself, window shown, engine started. A quit
that hangs ends within a few seconds all the same, so such a start is never turned away."""
import glob
import os
import shutil
import signal
import unittest

import shell_harness as harness


def holds_open(pid, path):
    """Whether process `pid` has `path` open."""
    try:
        descriptors = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for descriptor in descriptors:
        try:
            if os.readlink(f"/proc/{pid}/fd/{descriptor}") == path:
                return True
        except OSError:
            continue
    return False


# An engine that leaves a process behind holding its output open, as an engine's own child
# could: once the engine has been ended, the program still waits for the end of that output
# when it quits, for as long as the holder lives.
HOLDING_ENGINE = """#!/bin/sh
sleep 600 &
echo $! >> "$HOME/holders"
exec "$NOLT_ENGINE_BIN" "$@"
"""


def instance_files(home):
    [lock] = harness.wait_until(
        lambda: glob.glob(os.path.join(home, "run", "*", "instance.lock")), "the instance lock")
    return lock, os.path.join(os.path.dirname(lock), "instance.sock")


class StartDuringQuit(unittest.TestCase):
    def setUp(self):
        self.session = harness.ShellSession()
        self.display = self.session.window()
        self.stopped = None
        self.first = None

    def tearDown(self):
        if self.stopped is not None and harness.is_alive(self.stopped):
            os.kill(self.stopped, signal.SIGCONT)
        try:
            with open(os.path.join(self.session.home, "holders")) as holders:
                for pid in holders.read().split():
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
        except FileNotFoundError:
            pass
        self.display.close()
        outputs = [program.error_output() for program in self.session.started if program.stderr]
        self.session.close()
        if hasattr(self, "_outcome") and not self._outcome.success:
            for output in outputs:
                print(output)

    def test_second_start_during_quit_runs_once_the_first_has_ended(self):
        self.first = self.session.start(program=harness.TESTPAGE_BIN)
        harness.Page(self.first.process.pid).wait_line("loaded: ", lambda v: v == "yes",
                                                       "the page to load")
        first_engines = harness.wait_until(self.first.engines, "the first program's engine")
        lock, socket = instance_files(self.session.home)
        self.assertTrue(os.path.exists(socket))

        # Quitting begins: the first program gives up its socket before it stops its engine
        # (at least 400 ms). It is held still right there, so the second start surely comes
        # while the first still holds the lock.
        self.session.tray.click("Quit Kivo (Remove Displays)")
        harness.wait_until(lambda: not os.path.exists(socket), "the first to give up its socket",
                           step=0.01)
        os.kill(self.first.process.pid, signal.SIGSTOP)
        self.stopped = self.first.process.pid
        harness.wait_until(lambda: harness.process_state(self.first.process.pid) == "T",
                           "the first program to be held in the middle of its quit")
        second = self.session.start(program=harness.TESTPAGE_BIN)
        harness.wait_until(lambda: holds_open(second.process.pid, lock),
                           "the second start to try the lock")
        self.assertIsNone(second.process.poll())  # it waits; nothing was handed over
        os.kill(self.first.process.pid, signal.SIGCONT)
        self.stopped = None

        self.assertEqual(self.first.wait_exit(), 0)
        for pid in first_engines:
            harness.wait_until(lambda: not harness.is_alive(pid), "the first engine to end")

        # The second start runs by itself: its window is shown, its page loads, it has an
        # engine, and it answers a later start as the instance.
        harness.Page(second.process.pid).wait_line("loaded: ", lambda v: v == "yes",
                                                   "the second program's page")
        harness.wait_until(lambda: self.display.viewable("Kivo"), "the second program's window")
        harness.wait_until(second.engines, "the second program's engine")
        self.assertIsNone(second.process.poll())
        harness.wait_until(lambda: os.path.exists(socket), "the second program's socket")
        third = self.session.start(program=harness.TESTPAGE_BIN)
        self.assertEqual(third.wait_exit(), 0)
        self.assertIsNone(second.process.poll())
        self.assertEqual(len(second.engines()), 1)

    def test_a_quit_that_hangs_ends_and_a_start_meanwhile_runs_by_itself(self):
        folder = os.path.join(self.session.home, "holding")
        os.makedirs(folder)
        program_path = os.path.join(folder, os.path.basename(harness.TESTPAGE_BIN))
        shutil.copy2(harness.TESTPAGE_BIN, program_path)
        with open(os.path.join(folder, "nolt-engine"), "w") as engine:
            engine.write(HOLDING_ENGINE)
        os.chmod(os.path.join(folder, "nolt-engine"), 0o755)
        self.first = self.session.start(program=program_path)
        harness.Page(self.first.process.pid).wait_line("loaded: ", lambda v: v == "yes",
                                                       "the page to load")
        harness.wait_until(self.first.engines, "the first program's engine")
        lock, socket = instance_files(self.session.home)

        # The quit ends the engine, then hangs waiting for the output that its holder keeps
        # open. A start made meanwhile waits for the lock.
        self.session.tray.click("Quit Kivo (Remove Displays)")
        harness.wait_until(lambda: not os.path.exists(socket), "the first to give up its socket",
                           step=0.01)
        second = self.session.start(program=harness.TESTPAGE_BIN)

        # The hanging quit is cut short: the first program ends, saying so, and the second
        # runs by itself with one engine.
        self.assertEqual(self.first.wait_exit(), 0)
        self.assertIn("noltbox: quitting did not end within 5 s; ending now",
                      self.first.error_output())
        harness.Page(second.process.pid).wait_line("loaded: ", lambda v: v == "yes",
                                                   "the second program's page")
        harness.wait_until(second.engines, "the second program's engine")
        harness.wait_until(lambda: os.path.exists(socket), "the second program's socket")
        self.assertIsNone(second.process.poll())
        self.assertEqual(len(second.engines()), 1)


if __name__ == "__main__":
    unittest.main()
