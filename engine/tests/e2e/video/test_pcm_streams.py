"""Test displays streamed with the uncompressed test encoder (NOLT_ENCODER=pcm): every picture
ffmpeg decodes must equal, byte for byte, the test pattern computed independently in
pattern_reference; plus the stream requests' replies and the congestion rule."""

import time
import unittest

import nolt_client as nc
from pattern_reference import read_clock_line, test_picture
from stream_harness import (StreamCase, baseline_sps_size, decode, h264_types, split_pictures)

DAY_US = 86_400_000_000


class PictureChecks:
    def check_pictures(self, records, width, height, label, exact=True):
        """Decodes the records and compares every picture with the reference. A key unit
        carries a new picture; the units after it repeat it (every macroblock skipped)."""
        self.assertTrue(records[0].key_frame, "the units must start with a key frame")
        path = self.path("stream.h264")
        nc.write_elementary_stream(records, path)
        data, errors = decode(path)
        self.assertEqual(errors, "")
        pictures = split_pictures(data, width, height)
        self.assertEqual(len(pictures), len(records))

        for before, after in zip(records, records[1:]):
            if after.frame_no != before.frame_no + 1:
                self.assertTrue(after.key_frame, f"frame {after.frame_no} after a gap from "
                                f"{before.frame_no} is not a key frame")

        expected = None
        last_counter = -1
        for record, picture in zip(records, pictures):
            if record.key_frame:
                self.assertEqual(record.flags & 3, 3, "key units carry their parameter sets")
                self.assertEqual(h264_types(record.data), [7, 8, 5])
                shown = read_clock_line(picture, width, height)
                self.assertIsNotNone(shown, f"frame {record.frame_no}: clock line unreadable")
                counter, time_of_day = shown
                capture_time_of_day = record.capture_us % DAY_US // 1000 * 1000
                if exact:
                    self.assertEqual(counter, record.frame_no)
                    self.assertEqual(time_of_day, capture_time_of_day)
                else:
                    # Pictures lost to a size change are counted by the source but never
                    # delivered; a key frame made again from the last picture carries a newer
                    # capture time.
                    self.assertLess((capture_time_of_day - time_of_day) % DAY_US, 2_000_000)
                if exact:
                    self.assertGreater(counter, last_counter)
                else:
                    # A key frame asked for during congestion may be made from the picture
                    # already sent, so its counter can repeat, never go back.
                    self.assertGreaterEqual(counter, last_counter)
                last_counter = counter
                expected = test_picture(width, height, label, counter, time_of_day)
            else:
                self.assertEqual(h264_types(record.data), [1])
            self.assertTrue(picture == expected,
                            f"frame {record.frame_no}: picture differs from the reference")


class PcmStreamTest(PictureChecks, StreamCase):
    encoder = "pcm"

    def stream_and_check(self, width, height, fps, count, congestion_possible=False):
        """Streams a new test display and checks its pictures. A 1920 x 1080 key unit of the
        test encoder is close to 3 MiB, so the congestion rule may drop the frame after it
        while the key unit is still being written; the frames then have gaps, and a key frame
        asked for meanwhile may repeat the last picture."""
        client = self.paired_client()
        display = self.create_test_display(client, width, height)
        opened = self.open_stream(client, display["displayId"], maxFps=fps)
        self.assertEqual(opened["pixelSize"], {"width": width, "height": height})
        self.assertEqual(opened["fps"], fps)
        self.assertEqual(opened["codec"], "h264")
        records = client.collect_video(opened["streamId"], count, timeout=60,
                                       contiguous=not congestion_possible)
        self.assertEqual(records[0].frame_no, 0)
        self.assertEqual(records[0].flags, 3)
        self.assertGreaterEqual(records[0].pts_us, 1)
        self.check_pictures(records, width, height, display["serial"],
                            exact=not congestion_possible)
        client.request("CLOSE_STREAM", streamId=opened["streamId"])

    def test_640x360_pictures_equal_the_reference(self):
        self.stream_and_check(640, 360, 30, 20)

    def test_1920x1080_pictures_equal_the_reference(self):
        self.stream_and_check(1920, 1080, 10, 7, congestion_possible=True)

    def test_size_that_is_not_a_multiple_of_16_is_cropped(self):
        self.stream_and_check(650, 370, 30, 10)

    def test_scaled_stream_encodes_the_scaled_picture(self):
        client = self.paired_client()
        display = self.create_test_display(client, 1366, 768)
        opened = self.open_stream(client, display["displayId"], maxFps=20)
        stream_id = opened["streamId"]
        self.assertEqual(opened["pixelSize"], {"width": 1366, "height": 768})
        reply = client.request("SET_STREAM_PARAMS", streamId=stream_id, scale=0.5)
        self.assertEqual(reply["type"], "OK", reply)

        # 1366 x 768 at 0.5: 683 made even, 384. Units of the old size may still arrive.
        deadline = time.monotonic() + 20
        while True:
            record = client.recv_video(stream_id, timeout=max(0.1, deadline - time.monotonic()))
            if record.key_frame and baseline_sps_size(record.data) == (682, 384):
                break
        records = [record] + client.collect_video(stream_id, 7, timeout=30)
        self.check_pictures(records, 682, 384, display["serial"], exact=False)

    def test_stream_requests_and_their_errors(self):
        client = self.paired_client()
        display = self.create_test_display(client, 1920, 1080)
        display_id = display["displayId"]

        def error(message_type, **fields):
            reply = client.request(message_type, **fields)
            self.assertEqual(reply["type"], "ERROR", reply)
            return reply["code"], reply["message"]

        self.assertEqual(error("OPEN_STREAM", displayId="test-none", codec="h264"),
                         ("not_found", "no such display"))
        self.assertEqual(error("OPEN_STREAM", displayId=display_id, codec="H264"),
                         ("bad_request", "codec must be h264 or hevc"))
        self.assertEqual(error("OPEN_STREAM", displayId=display_id),
                         ("bad_request", "codec must be h264 or hevc"))
        # The test encoder writes H.264 only, so the codec list has no HEVC.
        self.assertEqual(error("OPEN_STREAM", displayId=display_id, codec="hevc"),
                         ("unsupported", "no hevc encoder is available on this PC"))
        self.assertEqual(error("CLOSE_STREAM", streamId=12345), ("not_found", "no such stream"))
        self.assertEqual(error("SET_STREAM_PARAMS", streamId=-1), ("not_found", "no such stream"))
        self.assertEqual(error("SET_STREAM_PARAMS", streamId=12345, scale=0.2),
                         ("bad_request", "scale must be 0.25\u20131.0"))

        opened = self.open_stream(client, display_id, maxFps=0, bitrateKbps=100)
        self.assertEqual((opened["fps"], opened["bitrateKbps"]), (1, 500))
        stream_id = opened["streamId"]
        listed = client.request("LIST_DISPLAYS")["displays"]
        self.assertEqual([d["streamId"] for d in listed if d["displayId"] == display_id],
                         [stream_id])

        # Stream ids are 32 bits wide: a larger id whose low 32 bits are this stream's names
        # no stream, and leaves the stream alone.
        beyond = stream_id + 2**32
        self.assertEqual(error("CLOSE_STREAM", streamId=beyond), ("not_found", "no such stream"))
        self.assertEqual(error("SET_STREAM_PARAMS", streamId=beyond, paused=True),
                         ("not_found", "no such stream"))
        client.send_control({"type": "REQUEST_KEYFRAME", "streamId": beyond})  # never answered
        listed = client.request("LIST_DISPLAYS")["displays"]
        self.assertEqual([d["streamId"] for d in listed if d["displayId"] == display_id],
                         [stream_id])
        client.discard_queued_video()
        self.assertEqual(client.recv_video(stream_id, timeout=10).stream_id, stream_id)

        # Another headset may not touch the stream.
        other = self.paired_client()
        reply = other.request("CLOSE_STREAM", streamId=stream_id)
        self.assertEqual((reply["type"], reply["message"]), ("ERROR", "no such stream"))
        other.send_control({"type": "REQUEST_KEYFRAME", "streamId": 999})  # never answered
        self.assertEqual(other.request("PING", t0=1)["type"], "PONG")
        self.assertFalse(any(r.type == nc.CONTROL_RECORD and
                             nc._parse_control(r.payload)["type"] == "ERROR"
                             for r in other.queued()))

        # A second OPEN_STREAM for the display, by the other headset, supersedes the first.
        second = self.open_stream(other, display_id, codec="h264", maxFps=500)
        self.assertEqual(second["fps"], 60)
        self.assertEqual(second["bitrateKbps"], 20000)
        closed = client.wait_control(lambda m: m["type"] == "STREAM_CLOSED", timeout=10)
        self.assertEqual(closed, {"type": "STREAM_CLOSED", "streamId": stream_id,
                                  "reason": "superseded"})

        # Its own stream: OK and no STREAM_CLOSED.
        reply = other.request("SET_STREAM_PARAMS", streamId=second["streamId"], scale=1.0,
                              maxFps=120)
        self.assertEqual(reply["type"], "OK", reply)
        reply = other.request("CLOSE_STREAM", streamId=second["streamId"])
        self.assertEqual(reply["type"], "OK", reply)
        self.assertEqual(other.request("PING", t0=2)["type"], "PONG")
        self.assertFalse(any(r.type == nc.CONTROL_RECORD and
                             nc._parse_control(r.payload)["type"] == "STREAM_CLOSED"
                             for r in other.queued()))

    def test_deleting_a_display_closes_its_stream(self):
        client = self.paired_client()
        display = self.create_test_display(client, 640, 360)
        opened = self.open_stream(client, display["displayId"], maxFps=5)
        client.request("DELETE_DISPLAY", displayId=display["displayId"], confirm=True)
        closed = client.wait_control(lambda m: m["type"] == "STREAM_CLOSED", timeout=10)
        self.assertEqual(closed["reason"], "display deleted")
        self.assertEqual(closed["streamId"], opened["streamId"])

    def test_budget_allows_exactly_its_pixel_rate(self):
        client = self.paired_client()
        displays = [self.create_test_display(client, 1920, 1080) for _ in range(3)]
        client.request("CAPABILITIES", capabilities={"maxPixelRate": 41472000})
        first = self.open_stream(client, displays[0]["displayId"], maxFps=1)
        self.open_stream(client, displays[1]["displayId"], maxFps=1)
        reply = client.request("OPEN_STREAM", displayId=displays[2]["displayId"], codec="h264",
                               maxFps=1)
        self.assertEqual((reply["type"], reply["code"], reply["message"]),
                         ("ERROR", "budget_exceeded",
                          "too many displays for this device (even at 10 fps)"))
        # A paused stream does not count.
        client.request("SET_STREAM_PARAMS", streamId=first["streamId"], paused=True)
        self.open_stream(client, displays[2]["displayId"], maxFps=1)
        for display in displays:
            client.request("DELETE_DISPLAY", displayId=display["displayId"], confirm=True)


class CongestionTest(PictureChecks, StreamCase):
    encoder = "pcm"
    engine_args = ("--verbose",)

    def test_a_client_that_stops_reading_loses_frames_until_a_key_frame(self):
        # 1280 x 720 key units of the test encoder are about 1.4 MB: well under the 3 MiB
        # that starts drop mode, so one alone does not start it again.
        client = self.paired_client(recv_buffer=32 * 1024)
        display = self.create_test_display(client, 1280, 720)
        opened = self.open_stream(client, display["displayId"], maxFps=30)
        stream_id = opened["streamId"]

        mark = self.engine.log_mark()
        time.sleep(3)  # not reading: the engine's backlog passes 3 MiB
        self.engine.wait_log(r"stream %d: congestion, dropping until keyframe \(backlog \d+\)"
                             % stream_id, after=mark)

        records = client.collect_video(stream_id, 60, timeout=60)
        gaps = [i + 1 for i, (a, b) in enumerate(zip(records, records[1:]))
                if b.frame_no != a.frame_no + 1]
        self.assertTrue(gaps, "no frame was dropped")
        # check_pictures checks that every gap ends with a key frame; after the first one
        # the stream goes on without gaps for a while.
        resumed = records[gaps[0]:]
        self.assertTrue(any(b.frame_no == a.frame_no + 1 for a, b in zip(resumed, resumed[1:])),
                        "the stream never recovered from drop mode")
        start = next(i for i, r in enumerate(records) if r.key_frame)
        self.check_pictures(records[start:], 1280, 720, display["serial"], exact=False)


if __name__ == "__main__":
    unittest.main()
