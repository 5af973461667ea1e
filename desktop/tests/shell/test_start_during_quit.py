"""A start while the program is quitting is not handed to the program that is going away: it
waits for that program to end and then runs by itself, window shown, engine started."""
import glob
import os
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


class StartDuringQuit(unittest.TestCase):
    def setUp(self):
        self.session = harness.ShellSession()
        self.first = self.session.start(program=harness.TESTPAGE_BIN)
        self.display = self.session.window()
        self.stopped = None

    def tearDown(self):
        if self.stopped is not None and harness.is_alive(self.stopped):
            os.kill(self.stopped, signal.SIGCONT)
        self.display.close()
        outputs = [program.error_output() for program in self.session.started if program.stderr]
        self.session.close()
        if hasattr(self, "_outcome") and not self._outcome.success:
            for output in outputs:
                print(output)

    def test_second_start_during_quit_runs_once_the_first_has_ended(self):
        harness.Page(self.first.process.pid).wait_line("loaded: ", lambda v: v == "yes",
                                                       "the page to load")
        first_engines = harness.wait_until(self.first.engines, "the first program's engine")
        [lock] = harness.wait_until(
            lambda: glob.glob(os.path.join(self.session.home, "run", "*", "instance.lock")),
            "the instance lock")
        socket = os.path.join(os.path.dirname(lock), "instance.sock")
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


if __name__ == "__main__":
    unittest.main()
