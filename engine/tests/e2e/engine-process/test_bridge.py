"""The desktop bridge over standard input and output of the real engine."""

import json
import os
import time
import unittest

from engine_harness import EngineTestCase, compact_sorted


class BridgeLines(EngineTestCase):
    def start(self, *args, **kwargs):
        bridge = self.bridge(*args, **kwargs)
        ready = bridge.next_event()
        self.assertEqual(ready["event"], "ready", ready)
        first_state = bridge.next_event()
        self.assertEqual(first_state["event"], "state")
        return bridge, ready, first_state

    def result_then_state(self, bridge):
        """The next result line (raw) and the state line that follows it, skipping notifier states."""
        while True:
            raw = bridge.next_raw()
            self.assertIsNotNone(raw)
            if json.loads(raw)["event"] == "result":
                break
        state = bridge.next_event()
        self.assertEqual(state["event"], "state", state)
        return raw, state

    def test_ready_then_state_with_compact_sorted_lines(self):
        bridge = self.bridge()
        ready_raw = bridge.next_raw()
        ready = json.loads(ready_raw)
        self.assertEqual(list(ready), ["event", "hostId", "hostName", "port"])
        self.assertEqual(ready_raw, (compact_sorted(ready) + "\n").encode())
        self.assertEqual(ready["hostName"], "Windows PC")
        self.assertRegex(ready["hostId"], r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertGreater(ready["port"], 0)

        state_raw = bridge.next_raw()
        state = json.loads(state_raw)
        self.assertEqual(state_raw, (compact_sorted(state) + "\n").encode())
        snapshot = state["state"]
        self.assertEqual(snapshot["hostId"], ready["hostId"])
        self.assertEqual(snapshot["port"], ready["port"])
        self.assertIs(snapshot["listening"], True)
        self.assertEqual(snapshot["platform"], "windows")
        self.assertEqual(snapshot["maxDisplays"], 8)
        self.assertIsNone(snapshot["pendingPairing"])
        self.assertEqual(len(snapshot["presets"]), 5)
        self.assertEqual(len(snapshot["profiles"]), 6)
        self.assertEqual(snapshot["presets"][0], {"aspect": "16:9", "height": 1080, "key": "standard",
                                                  "name": "Standard", "tier": "mvp", "width": 1920})

    def test_each_command_gets_a_result_then_a_state(self):
        bridge, _, _ = self.start()
        cases = [
            ({"cmd": "refresh", "id": 1}, {"event": "result", "id": 1, "ok": True}),
            ({"cmd": "refresh"}, {"event": "result", "id": None, "ok": True}),
            ({"cmd": "refresh", "id": {"z": [1, "x"], "a": None}},
             {"event": "result", "id": {"a": None, "z": [1, "x"]}, "ok": True}),
            ({"cmd": "Quit", "id": "q"},
             {"error": "bad_request: unknown command Quit", "event": "result", "id": "q", "ok": False}),
            ({"cmd": "updateDisplayMode", "id": 2},
             {"error": "bad_request: unknown preset ", "event": "result", "id": 2, "ok": False}),
            ({"cmd": "respondPairing", "deviceId": "nobody", "approve": True, "id": 3},
             {"event": "result", "id": 3, "ok": True}),
            ({"cmd": "revokeClient", "identityKey": "AAAA", "id": 4},
             {"event": "result", "id": 4, "ok": True}),
            ({"cmd": "requestScreenCapture", "id": 5}, {"event": "result", "id": 5, "ok": True}),
        ]
        for command, expected in cases:
            bridge.send(json.dumps(command) + "\n")
            raw, _ = self.result_then_state(bridge)
            self.assertEqual(raw, (compact_sorted(expected) + "\n").encode(), command)

    def test_display_commands_act_on_real_state(self):
        bridge, _, _ = self.start()
        bridge.send(json.dumps({"cmd": "createDisplay", "preset": "standard",
                                "sourceType": "test", "id": 1}) + "\n")
        raw, state = self.result_then_state(bridge)
        self.assertIs(json.loads(raw)["ok"], True, raw)
        displays = state["state"]["displays"]
        self.assertEqual(len(displays), 1)
        display_id = displays[0]["displayId"]
        self.assertTrue(display_id.startswith("test-"), display_id)

        # Without the virtual display driver a virtual display is refused openly.
        bridge.send(json.dumps({"cmd": "createDisplay", "preset": "standard", "id": 2}) + "\n")
        raw, state = self.result_then_state(bridge)
        result = json.loads(raw)
        self.assertIs(result["ok"], False, result)
        self.assertTrue(result["error"].startswith("unsupported: "), result)
        self.assertEqual(len(state["state"]["displays"]), 1)

        for command, code in (({"cmd": "deleteDisplay", "displayId": "vd-1"}, "not_found: "),
                              ({"cmd": "deleteDisplay", "displayId": display_id}, None)):
            bridge.send(json.dumps(command) + "\n")
            raw, state = self.result_then_state(bridge)
            result = json.loads(raw)
            if code is None:
                self.assertIs(result["ok"], True, result)
            else:
                self.assertTrue(result["error"].startswith(code), result)
        self.assertEqual(state["state"]["displays"], [])

    def test_malformed_lines_get_no_reply(self):
        bridge, _, _ = self.start()
        for line in ["", "   \t", "not json", '{"cmd":"refresh"}{"cmd":"refresh"}',
                     '{"cmd":"refresh"} x', "[1,2]", "42", '{"cmd":5}', '{"id":1}',
                     "[" * 128 + "]" * 128]:
            bridge.send(line + "\n")
        bridge.send('{"cmd":"refresh","id":"after"}\r\n')
        raw, _ = self.result_then_state(bridge)
        self.assertEqual(json.loads(raw)["id"], "after")

    def test_quit_answers_without_a_state_line_and_exits_0(self):
        bridge, _, _ = self.start()
        bridge.send('{"cmd":"quit","id":9}\n')
        while True:
            event = bridge.next_event()
            if event["event"] == "result":
                break
        self.assertEqual(event, {"event": "result", "id": 9, "ok": True})
        self.assertIsNone(bridge.next_raw())
        self.assertEqual(bridge.wait(), 0)

    def test_end_of_input_exits_0_without_further_lines(self):
        bridge, _, _ = self.start()
        bridge.send('{"cmd":"refresh","id":1}')  # a last line without a line feed counts
        bridge.close_input()
        raw, _ = self.result_then_state(bridge)
        self.assertEqual(json.loads(raw)["id"], 1)
        remaining = []
        while (line := bridge.next_raw()) is not None:
            remaining.append(json.loads(line)["event"])
        self.assertTrue(all(e == "state" for e in remaining), remaining)  # notifier only
        self.assertEqual(bridge.wait(), 0)

    def test_a_line_that_is_not_utf8_ends_engine_mode(self):
        bridge, _, _ = self.start()
        bridge.send(b'{"cmd":"refresh","id":"\xff"}\n{"cmd":"refresh","id":2}\n')
        self.assertEqual(bridge.wait(), 0)
        while (line := bridge.next_raw()) is not None:
            self.assertEqual(json.loads(line)["event"], "state")

    def test_fatal_start_failure(self):
        blocker = os.path.join(self.root, "file")
        with open(blocker, "w") as f:
            f.write("x")
        bridge = self.bridge(state_dir=blocker + "/state")
        raw = bridge.next_raw()
        self.assertEqual(raw, (compact_sorted(
            {"error": f"cannot create {blocker}/state: Not a directory", "event": "fatal"}) + "\n").encode())
        self.assertIsNone(bridge.next_raw())
        self.assertEqual(bridge.wait(), 1)

    def test_notifier_writes_state_every_three_seconds(self):
        bridge, _, first = self.start()
        started = time.monotonic()
        state = bridge.next_event(timeout=6)
        elapsed = time.monotonic() - started
        self.assertEqual(state, first)  # nothing changed: an identical line
        self.assertGreater(elapsed, 2.0)

    def test_a_vanished_desktop_program_is_an_ordinary_write_error(self):
        bridge, _, _ = self.start()
        bridge.process.stdout.close()  # nobody reads our output any more
        time.sleep(0.2)
        for i in range(20):
            bridge.send(json.dumps({"cmd": "refresh", "id": i}) + "\n")
        bridge.close_input()
        # Not killed by SIGPIPE: it reads to the end of input and exits normally.
        self.assertEqual(bridge.wait(), 0)


if __name__ == "__main__":
    unittest.main()
