"""Command line, usage text, exit codes, default state directories and the log format."""

import os
import re
import subprocess
import unittest

from engine_harness import BINARY, EngineTestCase, headless_port

USAGE_FIRST_LINE = "nolt-engine — Kivo 配信エンジン（Windows）"
USAGE_LAST_LINE = "環境変数 NOLT_ENCODER=hardware|software|pcm でエンコーダの選び方を固定できる。"


class UsageAndExitCodes(EngineTestCase):
    def check_usage(self, stdout):
        text = stdout.decode("utf-8")
        self.assertEqual(len(text), 790)  # 789 characters and one more line break
        lines = text.split("\n")
        self.assertEqual(lines[0], USAGE_FIRST_LINE)
        self.assertEqual(lines[17], USAGE_LAST_LINE)
        self.assertEqual(lines[18:], ["", ""])
        for line in lines[2:16]:
            if line.lstrip().startswith("--") and " / " not in line:
                self.assertRegex(line, r"^.{27}\S", line)
                self.assertEqual(line[26], " ", line)

    def test_help_wins_over_everything(self):
        for args in (["--help"], ["-h"], ["--engine", "--help"], ["--headless", "-h", "--port", "x"]):
            code, stdout, stderr = self.run_engine(args)
            self.assertEqual(code, 0, args)
            self.check_usage(stdout)
            self.assertEqual(stderr, "")

    def test_without_a_mode_the_usage_text_ends_with_code_2(self):
        for args in ([], ["--port", "0"], ["--engine=1"], ["--Headless"]):
            code, stdout, _ = self.run_engine(args)
            self.assertEqual(code, 2, args)
            self.check_usage(stdout)

    def test_engine_wins_over_headless(self):
        code, stdout, _ = self.run_engine(
            ["--headless", "--engine", "--state-dir", self.state_dir(), "--port", "0",
             "--no-advertise"])
        self.assertEqual(code, 0)
        self.assertTrue(stdout.startswith(b'{"event":"ready"'), stdout[:80])


class HeadlessMode(EngineTestCase):
    def test_port_zero_prints_the_chosen_port_and_logs_it(self):
        process = self.headless("--port", "0")
        port = headless_port(process)
        self.assertGreater(port, 0)
        process.kill()
        process.wait(10)
        log = process.stderr.read().decode()
        self.assertRegex(log, rf'\[NOLT\] info  listening on port {port} as "Windows PC" \[[0-9a-f-]{{36}}\]\n')
        self.assertEqual(process.stdout.read(), b"")  # the only line on standard output

    def test_headless_keeps_a_plain_key_file(self):
        process = self.headless("--port", "0")
        headless_port(process)
        files = sorted(os.listdir(self.state_dir()))
        self.assertEqual(files, ["host-identity.key", "host.json"])
        self.assertEqual(os.path.getsize(os.path.join(self.state_dir(), "host-identity.key")), 32)

    def test_display_requests_fail_one_by_one_without_stopping_the_start(self):
        process = self.headless("--port", "0", "--test-displays", "standard,,bogus,standard",
                                "--mirror")
        headless_port(process)
        process.kill()
        process.wait(10)
        lines = [l for l in process.stderr.read().decode().splitlines() if not l.startswith("[NOLT]")]
        # Test displays need no platform; a mirror needs screen capture, which is missing here.
        self.assertEqual(lines[0], "unknown preset bogus")
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[1].startswith("failed to create mirror display: unsupported: "),
                        lines[1])

    def test_start_failure_goes_to_standard_error_with_code_1(self):
        blocker = os.path.join(self.root, "file")
        with open(blocker, "w") as f:
            f.write("x")
        code, stdout, stderr = self.run_engine(["--headless", "--state-dir", blocker + "/state"])
        self.assertEqual(code, 1)
        self.assertEqual(stdout, b"")
        self.assertEqual(stderr, f"cannot create {blocker}/state: Not a directory\n")


class DefaultStateDirectory(EngineTestCase):
    def run_until_ready(self, args, cwd=None, **env):
        code, _, stderr = self.run_engine(args, stdin=b'{"cmd":"quit"}\n', cwd=cwd, **env)
        self.assertEqual(code, 0, stderr)

    def headless_once(self, cwd=None, **env):
        process = self.headless_in(cwd, **env)
        headless_port(process)

    def headless_in(self, cwd, **env):
        import subprocess
        from engine_harness import BINARY
        process = subprocess.Popen([BINARY, "--headless", "--port", "0", "--no-advertise"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=self.env(**env),
                                   cwd=cwd or self.root)

        def stop():
            process.kill()
            process.wait(10)
            process.stdout.close()
        self.addCleanup(stop)
        return process

    def test_appdata_then_home_then_current_directory(self):
        appdata = os.path.join(self.root, "appdata")
        work = os.path.join(self.root, "work")
        os.makedirs(appdata)
        os.makedirs(work)
        self.run_until_ready(["--engine", "--port", "0", "--no-advertise"], APPDATA=appdata)
        self.assertTrue(os.path.isfile(os.path.join(appdata, "Noltbox", "host.json")))
        self.headless_once(APPDATA=appdata)
        self.assertTrue(os.path.isdir(os.path.join(appdata, "Noltbox-headless")))

        self.headless_once()
        self.assertTrue(os.path.isfile(os.path.join(self.home, "Noltbox-headless", "host.json")))

        self.headless_once(cwd=work, HOME=None)
        self.assertTrue(os.path.isfile(os.path.join(work, "Noltbox-headless", "host.json")))
        self.assertFalse(os.path.exists(os.path.join(self.home, ".nolt-engine")))


class LogFormat(EngineTestCase):
    def test_info_level_has_two_blanks_and_debug_needs_verbose(self):
        # Advertising on, in a network namespace of its own with nothing but loopback, so the
        # responder runs and reaches no network.
        if os.geteuid() != 0:
            self.skipTest("a network namespace of its own needs root")
        args = ["--engine", "--state-dir", self.state_dir(), "--port", "0"]
        run = lambda more: subprocess.run(["unshare", "--net", BINARY, *args, *more], input=b"",
                                          capture_output=True, timeout=20, env=self.env(),
                                          cwd=self.root).stderr.decode("utf-8", "replace")
        quiet = run([])
        self.assertRegex(quiet, r"^\[NOLT\] info  listening on port \d+ ")
        self.assertNotIn("debug", quiet)
        verbose = run(["--verbose"])
        self.assertRegex(verbose, r"(?m)^\[NOLT\] debug \S")
        for line in verbose.splitlines():
            self.assertRegex(line, r"^\[NOLT\] (info  |error |debug )\S")

    def test_a_name_with_a_line_break_cannot_forge_a_log_line(self):
        process = self.headless("--port", "0", "--name", "Box\n[NOLT] error forged")
        headless_port(process)
        process.kill()
        process.wait(10)
        log = process.stderr.read().decode()
        self.assertNotIn("\n[NOLT] error forged", log)
        self.assertIn('as "Box\\x0a[NOLT] error forged"', log)


if __name__ == "__main__":
    unittest.main()
