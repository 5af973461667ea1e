"""The program with its window, tray and page: the page loads under its policy, commands reach
the engine and come back, refused calls say why, closing hides, a second start shows the window
and "quit" from the tray ends the program and its engine."""
import base64
import hashlib
import os
import unittest

import shell_harness as harness

PAGE_DIR = os.environ.get("NOLTBOX_PAGE_DIR",
                          os.path.join(os.path.dirname(__file__), "page"))
CONFIGURED_POLICY = ("default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                     "connect-src ipc: http://ipc.localhost")


def script_digest(name):
    with open(os.path.join(PAGE_DIR, name), "rb") as script:
        text = script.read().replace(b"\r\n", b"\n")
    return "'sha256-" + base64.b64encode(hashlib.sha256(text).digest()).decode() + "'"


class WindowTrayPage(unittest.TestCase):
    def setUp(self):
        self.session = harness.ShellSession()
        self.program = self.session.start(program=harness.TESTPAGE_BIN)
        self.page = harness.Page(self.program.process.pid)
        self.display = self.session.window()
        self.page.wait_line("loaded: ", lambda v: v == "yes", "the page to load")

    def tearDown(self):
        self.display.close()
        error_output = self.program.error_output() if self.program.stderr else ""
        self.session.close()
        if error_output.strip() and hasattr(self, "_outcome") and not self._outcome.success:
            print(error_output)

    def test_window_tray_page_commands_close_second_start_and_quit(self):
        # Window and tray.
        harness.wait_until(lambda: self.display.viewable("Kivo"), "the window")
        self.assertEqual(self.display.size("Kivo"), (1000, 700))
        self.assertEqual(self.session.tray.menu(), [
            (2, "Open Kivo"), (3, "Check for Updates…"), (4, "Quit Kivo (Remove Displays)")])
        self.assertEqual(self.session.tray.title, "Kivo")
        self.assertEqual(self.session.tray.item_id, "main")

        # The page loaded with no policy violation and reached the shell.
        self.assertEqual(self.page.line("violations: "), "0")
        self.assertEqual(self.page.line("version: "), "0.2.0")
        harness.wait_until(lambda: self.program.engines(), "the engine")

        # A command reaches the engine and its result comes back under the shell's id.
        answer = self.page.press_and_read("Send refresh")
        self.assertRegex(answer, r"^ok \d+$")
        command_id = int(answer.split()[1])
        result = self.page.wait_line("last result: ", lambda v: f'"id":{command_id},' in v)
        self.assertIn('"ok":true', result)
        self.assertEqual(self.page.line("order: "), "ok")

        # The policy arrives as a real header, with the two script digests (main.js first).
        self.page.press("Inline script")
        policy = self.page.wait_line("policy: ", lambda v: v != "none")
        directive, text = policy.split(" | ", 1)
        self.assertIn(directive, ("script-src-elem", "script-src"))
        self.assertEqual(text, CONFIGURED_POLICY + "; script-src 'self' " +
                         script_digest("main.js") + " " + script_digest("i18n.js"))
        self.assertEqual(self.page.line("violations: "), "0")

        # The update flow answers the page: nothing pending (the endpoint is out of reach, or
        # has nothing newer), or the pending update's details.
        self.assertRegex(self.page.press_and_read("Update state"), r'^ok (null|\{.*"version")')

        # Refused calls say why, as plain texts.
        self.assertEqual(self.page.press_and_read("Forbidden command"),
                         "error Command plugin:window|hide not allowed by ACL")
        self.assertEqual(self.page.press_and_read("Unknown command"),
                         "error Command no_such_command not found")
        self.assertIn("surrogate", self.page.press_and_read("Lone surrogate"))
        self.assertEqual(self.page.press_and_read("Send a number"), "error command must be an object")

        # Navigation away from the page is refused: the page stays and still answers.
        self.page.press("Navigate away")
        self.assertRegex(self.page.press_and_read("Send refresh"), r"^ok \d+$")

        # Launch at login: an autostart entry that starts the program hidden.
        entry = os.path.join(self.session.home, "config", "autostart", "Kivo.desktop")
        self.assertEqual(self.page.press_and_read("Enable login launch"), "ok null")
        with open(entry) as text:
            exec_line = [line for line in text.read().splitlines() if line.startswith("Exec=")]
        self.assertEqual(exec_line, [f"Exec={self.program.program} --hidden"])
        self.assertEqual(self.page.press_and_read("Query login launch"), "ok true")
        self.assertEqual(self.page.press_and_read("Disable login launch"), "ok null")
        self.assertFalse(os.path.exists(entry))

        # Closing hides the window; the program and its engine go on.
        engines = self.program.engines()
        self.assertTrue(self.display.request_close("Kivo"))
        harness.wait_until(lambda: not self.display.viewable("Kivo"), "the window to hide")
        self.assertIsNone(self.program.process.poll())
        self.assertEqual(self.program.engines(), engines)

        # A second start shows the window of the first and ends at once, starting no engine.
        second = self.session.start()
        self.assertEqual(second.wait_exit(), 0)
        harness.wait_until(lambda: self.display.viewable("Kivo"), "the window to show again")
        self.assertEqual(self.program.engines(), engines)

        # "quit" from the tray ends the program with code 0 and leaves no engine behind.
        self.session.tray.click("Quit Kivo (Remove Displays)")
        self.assertEqual(self.program.wait_exit(), 0)
        for pid in engines:
            harness.wait_until(lambda: not harness.is_alive(pid), "the engine to end")


if __name__ == "__main__":
    unittest.main()
