"""A start with --hidden keeps the window hidden while tray and engine run; a Japanese user gets
the Japanese tray labels and the page, given the same languages, reads in Japanese; "open" shows the window."""
import unittest

import shell_harness as harness


class HiddenJapaneseStart(unittest.TestCase):
    def setUp(self):
        self.session = harness.ShellSession()

    def tearDown(self):
        self.session.close()

    def test_hidden_start_in_japanese(self):
        program = self.session.start("--hidden", language="ja_JP.UTF-8")
        page = harness.Page(program.process.pid)
        display = self.session.window()
        try:
            self.assertEqual([label for _, label in self.session.tray.menu()],
                             ["Kivo を開く", "アップデートを確認", "終了（ディスプレイを取り外す）"])
            harness.wait_until(lambda: program.engines(), "the engine")
            self.assertFalse(display.viewable("Kivo"))

            self.session.tray.click("Kivo を開く")
            harness.wait_until(lambda: display.viewable("Kivo"), "the window to show")
            # The real page, told the user's languages, reads in Japanese.
            harness.wait_until(lambda: page.has_button("ディスプレイ"), "the Japanese page")
            self.assertTrue(page.has_button("設定"))

            engines = program.engines()
            self.session.tray.click("終了（ディスプレイを取り外す）")
            self.assertEqual(program.wait_exit(), 0)
            for pid in engines:
                harness.wait_until(lambda: not harness.is_alive(pid), "the engine to end")
        finally:
            display.close()


if __name__ == "__main__":
    unittest.main()
