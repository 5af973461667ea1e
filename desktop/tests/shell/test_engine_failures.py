"""A missing engine and an engine that dies are reported to the page as the shell's error texts;
a restart from the page brings one engine back."""
import os
import shutil
import signal
import unittest

import shell_harness as harness


class EngineFailures(unittest.TestCase):
    def setUp(self):
        self.session = harness.ShellSession()

    def tearDown(self):
        outputs = [program.error_output() for program in self.session.started
                   if not program.stderr.closed]
        self.session.close()
        if hasattr(self, "_outcome") and not self._outcome.success:
            for output in outputs:
                print(output)

    def test_missing_engine_is_a_spawn_failure(self):
        # The program alone in a folder: no nolt-engine beside it.
        folder = os.path.join(self.session.home, "alone")
        os.makedirs(folder)
        program_path = os.path.join(folder, os.path.basename(harness.TESTPAGE_BIN))
        shutil.copy2(harness.TESTPAGE_BIN, program_path)
        program = self.session.start(program=program_path)
        page = harness.Page(program.process.pid)
        status = page.wait_line("status: ", lambda v: v != "none", "the engine state")
        self.assertEqual(status, "error=engine_spawn_failed: No such file or directory "
                                 "(os error 2) state=none")
        self.assertEqual(page.press_and_read("Send refresh"), "error engine_not_running")
        self.assertEqual(page.press_and_read("Restart engine"),
                         "error engine_spawn_failed: No such file or directory (os error 2)")
        self.session.tray.click("Quit Kivo (Remove Displays)")
        self.assertEqual(program.wait_exit(), 0)

    def test_engine_that_dies_is_reported_and_can_be_restarted(self):
        program = self.session.start(program=harness.TESTPAGE_BIN)
        page = harness.Page(program.process.pid)
        page.wait_line("loaded: ", lambda v: v == "yes", "the page to load")
        first = harness.wait_until(lambda: program.engines(), "the engine")[0]

        # Killed from outside: no exit code.
        os.kill(first, signal.SIGKILL)
        self.assertEqual(page.wait_line("last terminated: ", lambda v: v != "none"),
                         "engine_terminated: exit code none")
        self.assertEqual(page.press_and_read("Engine state"),
                         'ok "engine_terminated: exit code none"')
        self.assertEqual(page.press_and_read("Send refresh"), "error engine_not_running")

        # A restart from the page starts exactly one new engine.
        self.assertEqual(page.press_and_read("Restart engine"), "ok null")
        engines = harness.wait_until(lambda: program.engines(), "the new engine")
        self.assertEqual(len(engines), 1)
        self.assertNotEqual(engines[0], first)
        self.assertEqual(page.press_and_read("Engine state"), "ok null")

        # The engine told to quit by the page ends by itself with code 0.
        self.assertRegex(page.press_and_read("Send quit"), r"^ok \d+$")
        self.assertEqual(page.wait_line("last terminated: ",
                                        lambda v: v.endswith("exit code 0")),
                         "engine_terminated: exit code 0")
        harness.wait_until(lambda: not harness.is_alive(engines[0]), "the engine to end")

        self.session.tray.click("Quit Kivo (Remove Displays)")
        self.assertEqual(program.wait_exit(), 0)

    def test_real_page_banner_restarts_a_dead_engine(self):
        program = self.session.start()
        page = harness.Page(program.process.pid)
        first = harness.wait_until(lambda: program.engines(), "the engine")[0]
        harness.wait_until(lambda: page.has_button("Displays"), "the page")

        os.kill(first, signal.SIGKILL)
        harness.wait_until(lambda: page.shows("The streaming engine isn’t running"),
                           "the engine banner")
        self.assertTrue(page.shows("Engine stopped"))

        page.press("Restart")
        engines = harness.wait_until(lambda: program.engines(), "the new engine")
        self.assertEqual(len(engines), 1)
        self.assertNotEqual(engines[0], first)
        harness.wait_until(lambda: not page.shows("The streaming engine isn’t running"),
                           "the banner to go")

        self.session.tray.click("Quit Kivo (Remove Displays)")
        self.assertEqual(program.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
