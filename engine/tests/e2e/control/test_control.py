"""Control messages and display operations against the real engine: a paired headset test
client drives the control protocol, the desktop bridge drives the display commands, and each
side sees what the other changed."""

from __future__ import annotations

import json
import os
import unittest

from engine_process import EngineProcess
from nolt_client import HeadsetClient, Identity, PeerClosed

NO_CAPTURE = ("Windows.Graphics.Capture is not available (needs Windows 10 1903 or later)")


def paired_client(engine: EngineProcess) -> HeadsetClient:
    client = HeadsetClient("127.0.0.1", engine.port, Identity.generate())
    client.connect()
    client.handshake()
    engine.wait_pending_pairing(client.device_id, sas=client.sas)
    engine.respond_pairing(client.device_id, True, sas=client.sas)
    assert client.wait_pair_result()["status"] == "ok"
    return client


class ControlMessages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # No X display: this engine has no screen capture, whatever the test runner has.
        cls.engine = EngineProcess(mode="engine", env={"DISPLAY": ""}).start()
        cls.client = paired_client(cls.engine)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.engine.stop()
        cls.engine.cleanup()

    def tearDown(self):
        # Each test starts with no displays.
        listed = self.client.request("LIST_DISPLAYS")
        for display in listed["displays"]:
            self.client.request("DELETE_DISPLAY", confirm=True, displayId=display["displayId"])
        self.drain()

    def drain(self):
        """Forgets the broadcasts that arrived so far (a PING marks the end)."""
        self.client.request("PING")
        self.client._inbox.clear()

    def test_ping(self):
        reply = self.client.request("PING", t0=1234)
        self.assertEqual(reply["type"], "PONG")
        self.assertEqual(reply["t0"], 1234)
        self.assertGreater(reply["t1"], 1_600_000_000_000_000)
        self.client.send_control({"type": "PING"})
        pong = self.client.wait_control(lambda m: m.get("type") == "PONG")
        self.assertIsNone(pong["t0"])
        self.assertNotIn("replyTo", pong)

    def test_capabilities(self):
        info = self.client.request("CAPABILITIES", capabilities={"maxPixelRate": 41472000})
        self.assertEqual(set(info), {"type", "hostName", "osVersion", "virtualDisplaySupported",
                                     "screenCapturePermission", "codecs", "maxDisplays",
                                     "presets", "profiles", "physicalDisplays", "replyTo"})
        self.assertEqual(info["type"], "HOST_INFO")
        self.assertEqual(info["hostName"], self.engine.host_name)
        self.assertEqual(info["maxDisplays"], 8)
        self.assertEqual(info["presets"], ["standard", "tall", "ultrawide-lite", "ultrawide",
                                           "super-ultrawide"])
        self.assertEqual(info["profiles"], ["triple-standard", "wide-developer",
                                            "single-ultrawide", "super-ultrawide",
                                            "five-displays", "eight-displays"])
        self.assertIsInstance(info["physicalDisplays"], list)

    def test_create_change_and_delete(self):
        request_id = self.client.send_request("CREATE_DISPLAY", preset="standard",
                                              sourceType="test", layoutSlot="center")
        broadcast = self.client.recv_control()
        reply = self.client.recv_control()
        self.assertEqual(broadcast["type"], "DISPLAYS")
        self.assertNotIn("replyTo", broadcast)
        self.assertEqual(reply["replyTo"], request_id)
        [display] = reply["displays"]
        self.assertRegex(display["displayId"], r"^test-[0-9a-f]{8}$")
        self.assertRegex(display["name"], r"^XR Test Standard \d+$")
        self.assertEqual(display["pixelSize"], {"width": 1920, "height": 1080})
        self.assertEqual(display["nominalAspect"], "16:9")
        self.assertEqual(display["refreshTargetFps"], 60)
        self.assertEqual(display["state"], "active")
        self.assertIsNone(display["streamId"])
        self.assertEqual(display["xrPresentation"], {"shape": "flat-quad", "layoutSlot": "center"})
        display_id = display["displayId"]

        changed = self.client.request("UPDATE_DISPLAY_MODE", confirm=True, displayId=display_id,
                                      pixelSize=[2560, 1440], refreshTargetFps=30)
        self.assertEqual(changed["displays"][0]["pixelSize"], {"width": 2560, "height": 1440})
        self.assertEqual(changed["displays"][0]["refreshTargetFps"], 30)
        bad = self.client.request("UPDATE_DISPLAY_MODE", confirm=True, displayId=display_id,
                                  pixelSize=[641, 360])
        self.assertEqual((bad["code"], bad["message"]),
                         ("bad_request", "unsupported pixel size 641x360"))

        refused = self.client.request("DELETE_DISPLAY", displayId=display_id)
        self.assertEqual((refused["type"], refused["code"], refused["message"]),
                         ("ERROR", "confirm_required", "DELETE_DISPLAY requires confirm:true"))
        deleted = self.client.request("DELETE_DISPLAY", confirm=True, displayId=display_id)
        self.assertEqual(deleted["displays"], [])
        missing = self.client.request("DELETE_DISPLAY", confirm=True, displayId=display_id)
        self.assertEqual(missing["message"], f"no such display {display_id}")

    def test_virtual_and_mirror_need_screen_capture(self):
        # This machine has no screen capture: the errors name what is missing.
        virtual = self.client.request("CREATE_DISPLAY", preset="standard")
        self.assertEqual((virtual["code"], virtual["message"]),
                         ("unsupported",
                          f"virtual displays are not supported on this PC: {NO_CAPTURE}"))
        mirror = self.client.request("CREATE_DISPLAY", sourceType="existing")
        self.assertEqual(mirror["message"],
                         f"existing displays are not supported on this PC: {NO_CAPTURE}")
        wrong = self.client.request("CREATE_DISPLAY", preset="standard", sourceType="Test")
        self.assertEqual(wrong["message"], "unknown sourceType Test")

    def test_profiles(self):
        reply = self.client.request("APPLY_PROFILE", profile="triple-standard", sourceType="test")
        self.assertEqual([d["xrPresentation"]["layoutSlot"] for d in reply["displays"]],
                         ["center", "left", "right"])
        self.drain()
        again = self.client.request("APPLY_PROFILE", profile="triple-standard", sourceType="test")
        self.assertEqual(len(again["displays"]), 3)
        self.client.request("CREATE_DISPLAY", preset="tall", sourceType="test")
        too_many = self.client.request("APPLY_PROFILE", profile="eight-displays",
                                       sourceType="test")
        self.assertEqual((too_many["code"], too_many["message"]),
                         ("limit_reached", "profile needs 5 more displays; limit is 8"))
        unknown = self.client.request("APPLY_PROFILE", profile="nine", sourceType="test")
        self.assertEqual(unknown["message"], "unknown profile nine")

    def test_layouts(self):
        layout = {"displays": [{"id": "a", "x": 1.5, "z": -2}], "version": 1}
        self.assertEqual(self.client.request("SAVE_LAYOUT", name="desk", layout=layout)["type"],
                         "OK")
        restored = self.client.request("RESTORE_LAYOUT", name="desk")
        self.assertEqual((restored["type"], restored["name"], restored["layout"]),
                         ("LAYOUT", "desk", layout))
        self.assertIsNone(self.client.request("RESTORE_LAYOUT", name="nothing")["layout"])
        self.assertIn("desk", self.client.request("LIST_LAYOUTS")["names"])
        refused = self.client.request("SAVE_LAYOUT", name="x" * 129, layout=1)
        self.assertEqual(refused["message"], "name and layout are required")
        with open(os.path.join(self.engine.state_dir, "layouts.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["desk"], layout)

    def test_markers_and_arrangement_without_monitors(self):
        markers = self.client.request("SHOW_MARKER", show=True)
        self.assertEqual(markers, {"type": "MARKERS", "names": [], "markers": [],
                                   "markerSizeMm": 80.0, "replyTo": markers["replyTo"]})
        ok = self.client.request("SET_ARRANGEMENT", arrangement=[
            {"displayId": "physical:1", "x": 0, "y": 0, "w": 1, "h": 0.5}])
        self.assertEqual(ok["type"], "OK")

    def test_unknown_and_silent_messages(self):
        self.client.send_control({"type": "HELLO", "id": 900})
        self.client.send_control({"type": "REQUEST_KEYFRAME", "id": 901, "streamId": 5})
        self.client.send_control({"type": "METRICS", "id": 902, "fps": 90})
        pong = self.client.request("PING")
        self.assertEqual(pong["type"], "PONG")
        self.assertEqual(self.client.queued(), [])

    def test_bridge_display_commands_show_in_state(self):
        engine = self.engine
        mark = engine.mark()
        result = engine.command("createDisplay", preset="ultrawide-lite", sourceType="test")
        self.assertTrue(result["ok"], result)
        # The state line right after the result shows the display as the snapshot gives it.
        state_line = engine.wait_line(lambda l: isinstance(l, dict) and
                                      l.get("event") == "state", after=engine.lines.index(result))
        [display] = state_line["state"]["displays"]
        self.assertEqual(set(display), {"displayId", "name", "sourceType", "width", "height",
                                        "fps", "state", "streaming", "layoutSlot"})
        self.assertEqual((display["sourceType"], display["width"], display["height"],
                          display["fps"], display["state"], display["streaming"],
                          display["layoutSlot"]),
                         ("test", 2560, 1080, 60, "active", False, None))
        self.assertRegex(display["name"], r"^XR Test Ultrawide Lite \d+$")
        # The headset hears of it through the broadcast.
        broadcast = self.client.wait_control(lambda m: m.get("type") == "DISPLAYS")
        self.assertEqual(broadcast["displays"][0]["displayId"], display["displayId"])

        result = engine.command("updateDisplayMode", preset="standard",
                                displayId=display["displayId"])
        self.assertTrue(result["ok"], result)
        state = engine.wait_state(lambda s: s["displays"] and s["displays"][0]["width"] == 1920,
                                  after=mark)
        self.assertEqual(state["displays"][0]["height"], 1080)

        result = engine.command("createDisplay", preset="standard")
        self.assertEqual(result["error"], f"unsupported: virtual displays are not supported on "
                                          f"this PC: {NO_CAPTURE}")
        result = engine.command("applyProfile", profile="nope", sourceType="test")
        self.assertEqual(result["error"], "bad_request: unknown profile nope")
        result = engine.command("deleteDisplay", displayId=display["displayId"])
        self.assertTrue(result["ok"], result)
        engine.wait_state(lambda s: s["displays"] == [], after=engine.lines.index(result))
        result = engine.command("deleteDisplay", displayId=display["displayId"])
        self.assertEqual(result["error"], f"not_found: no such display {display['displayId']}")

    def test_clients_in_state(self):
        state = self.engine.wait_state(lambda s: any(c["deviceId"] == self.client.device_id
                                                     for c in s["clients"]))
        [client] = [c for c in state["clients"] if c["deviceId"] == self.client.device_id]
        self.assertEqual((client["name"], client["streamCount"], client["droppedFrames"]),
                         ("Test Headset", 0, 0))


class MalformedControl(unittest.TestCase):
    def test_invalid_control_message_ends_the_connection(self):
        with EngineProcess(mode="headless", args=["--auto-approve"]) as engine:
            client = HeadsetClient("127.0.0.1", engine.port)
            self.assertEqual(client.pair()["status"], "ok")
            self.assertEqual(client.request("PING")["type"], "PONG")
            client.send_record(16, b'{"type":"PING","id":1,"id":2}')
            self.assertTrue(client.wait_closed(10))
            client.close()


class HeadlessDisplays(unittest.TestCase):
    def test_test_displays_at_start(self):
        with EngineProcess(mode="headless",
                           args=["--auto-approve", "--test-displays",
                                 "standard,,bogus,standard,tall"]) as engine:
            engine.wait_log(r"^unknown preset bogus$")
            client = HeadsetClient("127.0.0.1", engine.port)
            self.assertEqual(client.pair()["status"], "ok")
            displays = client.request("LIST_DISPLAYS")["displays"]
            self.assertEqual([(d["sourceType"], d["pixelSize"]["width"]) for d in displays],
                             [("test", 1920), ("test", 1920), ("test", 2560)])
            client.close()
            state_dir = engine.state_dir
            engine.stop()
            # Started again with the same request: the stored displays are enough.
            with EngineProcess(mode="headless", state_dir=state_dir,
                               args=["--auto-approve", "--test-displays", "standard,standard",
                                     "--mirror"]) as again:
                again.wait_log(r"failed to create mirror display: unsupported: existing "
                               r"displays are not supported on this PC")
                client = HeadsetClient("127.0.0.1", again.port)
                self.assertEqual(client.pair()["status"], "ok")
                self.assertEqual(len(client.request("LIST_DISPLAYS")["displays"]), 3)
                client.close()


if __name__ == "__main__":
    unittest.main()
