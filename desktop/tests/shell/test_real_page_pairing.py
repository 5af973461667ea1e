"""The real page in the real program, as a user meets a new headset: a headset (the Python test
client) asks to pair, the page's dialog shows the comparison code the headset shows too, and
"Codes Match — Allow" pairs it."""
import os
import sys
import unittest

import shell_harness as harness

sys.path.insert(0, os.environ.get("NOLT_E2E_LIB", ""))
from nolt_client import HeadsetClient, Identity  # noqa: E402


def listening_ports(pid):
    """TCP ports the process listens on, read from /proc (its socket inodes in /proc/net/tcp*)."""
    inodes = set()
    fd_dir = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # 0A: LISTEN
                    ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return sorted(ports)


class RealPagePairing(unittest.TestCase):
    def setUp(self):
        self.session = harness.ShellSession()

    def tearDown(self):
        self.session.close()

    def test_dialog_shows_the_code_and_allow_pairs(self):
        program = self.session.start()
        page = harness.Page(program.process.pid)
        engine = harness.wait_until(lambda: program.engines(), "the engine")[0]
        harness.wait_until(lambda: page.has_button("Displays"), "the page")
        port = harness.wait_until(lambda: listening_ports(engine), "the engine's port")[0]

        client = HeadsetClient("127.0.0.1", port, Identity.generate())
        self.addCleanup(client.close)
        client.connect()
        client.handshake()
        shown = f"{client.sas[:3]} {client.sas[3:]}"
        harness.wait_until(lambda: page.shows(shown), "the comparison code on the page")

        page.press("Codes Match — Allow")
        self.assertEqual(client.wait_pair_result()["status"], "ok")
        harness.wait_until(lambda: not page.shows(shown), "the dialog to close")

        self.session.tray.click("Quit Kivo (Remove Displays)")
        self.assertEqual(program.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
