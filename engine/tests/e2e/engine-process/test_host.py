"""Host lifecycle seen from outside: identity across restarts, the listener and its port."""

import json
import os
import socket
import unittest

from engine_harness import EngineTestCase, free_port, headless_port


def connect(port, family=socket.AF_INET):
    address = ("127.0.0.1", port) if family == socket.AF_INET else ("::1", port)
    return socket.create_connection(address, timeout=5)


class Identity(EngineTestCase):
    def ready_of(self, *args, **env):
        code, stdout, stderr = self.run_engine(
            ["--engine", "--state-dir", self.state_dir(), "--port", "0", "--no-advertise", *args],
            stdin=b'{"cmd":"quit"}\n', **env)
        self.assertEqual(code, 0, stderr)
        return json.loads(stdout.splitlines()[0])

    def test_restart_keeps_host_id_and_key(self):
        first = self.ready_of()
        key_path = os.path.join(self.state_dir(), "host-identity.dpapi")
        with open(key_path, "rb") as f:
            key = f.read()
        second = self.ready_of()
        self.assertEqual(first["hostId"], second["hostId"])
        with open(key_path, "rb") as f:
            self.assertEqual(f.read(), key)
        self.assertEqual(oct(os.stat(key_path).st_mode & 0o777), "0o600")

    def test_name_option_and_computername(self):
        self.assertEqual(self.ready_of("--name", "")["hostName"], "")
        self.assertEqual(self.ready_of(COMPUTERNAME="BOX-7")["hostName"], "BOX-7")
        self.assertEqual(self.ready_of("--name", "Kitchen", COMPUTERNAME="BOX-7")["hostName"], "Kitchen")


class Listener(EngineTestCase):
    def test_taken_port_falls_back_to_the_systems_choice(self):
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as taken:
            taken.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            taken.bind(("::", 0))
            taken.listen()
            busy = taken.getsockname()[1]
            process = self.headless("--port", str(busy))
            port = headless_port(process)
            self.assertNotEqual(port, busy)
            with connect(port):
                pass
            process.kill()
            process.wait(10)
            log = process.stderr.read().decode()
        self.assertIn(f"[NOLT] info  listen on port {busy} failed: Address already in use\n", log)
        self.assertIn(f"listening on port {port} ", log)

    def test_quick_restart_gets_the_same_port(self):
        port = free_port()
        process = self.headless("--port", str(port))
        self.assertEqual(headless_port(process), port)
        # The engine closes the connection first (an empty frame is a protocol error),
        # leaving its side in TIME_WAIT.
        client = connect(port)
        client.settimeout(5)
        client.sendall(b"\x00\x00\x00\x00")
        self.assertEqual(client.recv(1), b"")
        client.close()
        process.kill()
        process.wait(10)
        again = self.headless("--port", str(port))
        self.assertEqual(headless_port(again), port)

    def test_ipv4_and_ipv6_headsets_reach_one_listener(self):
        process = self.headless("--port", "0")
        port = headless_port(process)
        for family in (socket.AF_INET, socket.AF_INET6):
            with connect(port, family) as client:
                client.settimeout(5)
                # An empty frame is refused: the engine closes, which shows it was reached.
                client.sendall(b"\x00\x00\x00\x00")
                self.assertEqual(client.recv(1), b"")


if __name__ == "__main__":
    unittest.main()
