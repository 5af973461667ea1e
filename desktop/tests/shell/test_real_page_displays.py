"""The real page in the real program with the real engine, as a user tries a display out: with
"Create test patterns" on, the preset tile "Standard" adds a test-pattern display, its card
shows its name and size, and "Remove", once confirmed, takes it away again. The engine's own
saved display list ("topology.json" in its state folder) has to agree with the page each time."""
import json
import os
import unittest

import shell_harness as harness
from gi.repository import Atspi

NAME = "XR Test Standard 1"  # the engine names a display by its source, preset and serial


class RealPageDisplays(unittest.TestCase):
    def setUp(self):
        self.session = harness.ShellSession()

    def tearDown(self):
        self.session.close()

    def saved_displays(self):
        # The program leaves the engine its default state folder, under APPDATA.
        path = os.path.join(self.session.home, "appdata", "Noltbox", "topology.json")
        with open(path, encoding="utf-8") as saved:
            return json.load(saved)["displays"]

    def test_add_a_test_display_see_it_and_remove_it(self):
        program = self.session.start()
        page = harness.Page(program.process.pid)
        page.wait_shows("Add One at a Time (0 / 8)", "the engine's state")
        self.assertTrue(page.shows("No displays yet."))

        page.press("Settings")
        page.set_check_box("Create test patterns", True)
        page.press("Displays")
        page.press("Standard 1920×1080")

        page.wait_shows(NAME, "the new display's card")
        self.assertTrue(page.shows("1920×1080 · Test pattern"))
        self.assertTrue(page.shows("Add One at a Time (1 / 8)"))
        self.assertFalse(page.shows("No displays yet."))
        # The engine saves its list before it reports it, so the file is current by now.
        [saved] = self.saved_displays()
        self.assertEqual((saved["name"], saved["sourceType"], saved["width"], saved["height"]),
                         (NAME, "test", 1920, 1080))

        page.press("Remove")
        page.wait_shows(f"Remove “{NAME}”?", "the confirmation")
        page.press("Remove", inside=Atspi.Role.DIALOG)

        page.wait_shows("Add One at a Time (0 / 8)", "the count to drop")
        page.wait_gone(NAME, "the card and the confirmation to go")
        self.assertTrue(page.shows("No displays yet."))
        self.assertEqual(self.saved_displays(), [])


if __name__ == "__main__":
    unittest.main()
