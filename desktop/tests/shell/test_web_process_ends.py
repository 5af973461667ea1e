"""The page's web process ends under the program (here: killed): the window loads the page
again, says why in the program's log, and the page that comes back still drives the engine and
receives each event once, through its own handlers."""
import os
import signal
import unittest

import shell_harness as harness

NAME = "XR Test Standard 1"  # the engine names a display by its source, preset and serial
RELOAD_LINE = "noltbox: the page's web process ended (crashed); loading the page again"


class WebProcessEnds(unittest.TestCase):
    def setUp(self):
        self.session = harness.ShellSession()
        self.program = self.session.start()

    def tearDown(self):
        error_output = self.program.error_output() if self.program.stderr else ""
        self.session.close()
        if error_output.strip() and hasattr(self, "_outcome") and not self._outcome.success:
            print(error_output)

    def test_killed_web_process_brings_the_page_back_working(self):
        page = harness.Page(self.program.process.pid)
        page.wait_shows("Add One at a Time (0 / 8)", "the engine's state")
        # Off its start view: the displays view shown again later means the page loaded anew.
        page.press("Settings")
        page.wait_gone("Add One at a Time", "the displays view to hide")
        [web] = harness.web_processes(self.program.process.pid)

        os.kill(web, signal.SIGKILL)
        harness.wait_until(lambda: not harness.is_alive(web), "the web process to end")

        harness.wait_until(lambda: RELOAD_LINE in self.program.error_output(), "the log line")
        harness.wait_until(lambda: [pid for pid in harness.web_processes(self.program.process.pid)
                                    if pid != web], "a new web process")
        page.wait_shows("Add One at a Time (0 / 8)", "the page to read the engine's state again")
        self.assertTrue(page.shows("No displays yet."))
        self.assertIsNone(self.program.process.poll())
        # Every end said so in one line and loaded the page again (now and then WebKit reports
        # the end of the page's next web process as well; the page still comes back).
        lines = [line for line in self.program.error_output().splitlines()
                 if "web process ended" in line]
        self.assertTrue(lines)
        self.assertEqual(set(lines), {RELOAD_LINE}, lines)

        # A command from the new page reaches the engine and its answer comes back.
        page.press("Settings")
        page.set_check_box("Create test patterns", True)
        page.press("Displays")
        page.press("Standard 1920×1080")
        page.wait_shows(NAME, "the new display's card")
        self.assertTrue(page.shows("Add One at a Time (1 / 8)"))


class WebProcessEndsOnTheTestPage(unittest.TestCase):
    """The test page counts what its handlers receive."""

    def setUp(self):
        self.session = harness.ShellSession()
        self.program = self.session.start(program=harness.TESTPAGE_BIN)

    def tearDown(self):
        error_output = self.program.error_output() if self.program.stderr else ""
        self.session.close()
        if error_output.strip() and hasattr(self, "_outcome") and not self._outcome.success:
            print(error_output)

    def test_after_the_reload_events_reach_the_new_page_once(self):
        page = harness.Page(self.program.process.pid)
        page.wait_line("loaded: ", lambda v: v == "yes", "the page to load")
        harness.wait_until(self.program.engines, "the engine")
        self.assertRegex(page.press_and_read("Send refresh"), r"^ok \d+$")
        [web] = harness.web_processes(self.program.process.pid)

        os.kill(web, signal.SIGKILL)
        harness.wait_until(lambda: [pid for pid in harness.web_processes(self.program.process.pid)
                                    if pid != web], "a new web process")
        # The page that came back: no call made yet, its subscription in place.
        page.wait_line("call: ", lambda v: v == "none", "the page to load again")
        page.wait_line("loaded: ", lambda v: v == "yes", "the new page to subscribe")
        self.assertEqual(page.line("ready events: "), "0")

        # The restart's events reach the new page's handler, each once.
        self.assertEqual(page.press_and_read("Restart engine"), "ok null")
        page.wait_line("last terminated: ", lambda v: v.startswith("engine_terminated: "),
                       "the old engine's end")
        page.wait_line("ready events: ", lambda v: v == "1", "the new engine's ready")
        answer = page.press_and_read("Send refresh")
        self.assertRegex(answer, r"^ok \d+$")
        command_id = int(answer.split()[1])
        page.wait_line("last result: ", lambda v: f'"id":{command_id},' in v, "the result")
        self.assertEqual(page.line("ready events: "), "1")
        self.assertEqual(page.line("order: "), "ok")


if __name__ == "__main__":
    unittest.main()
