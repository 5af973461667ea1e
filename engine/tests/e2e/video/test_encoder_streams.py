"""Streams through the real encoders: libx264/libx265 with NOLT_ENCODER=software (ffmpeg decodes
them without a complaint, the first unit carries the parameter sets, a key-frame request is
answered with an IDR picture), and NOLT_ENCODER=hardware on a machine without a hardware
encoder (the headset hears why the stream could not start)."""

import time
import unittest

import nolt_client as nc
from stream_harness import StreamCase, decode, h264_types, hevc_types, split_pictures

KEY_TYPES = {"h264": lambda t: t == 5, "hevc": lambda t: 16 <= t <= 23}
PARAMETER_SETS = {"h264": {7, 8}, "hevc": {32, 33, 34}}
NAL_TYPES = {"h264": h264_types, "hevc": hevc_types}


class SoftwareEncoderTest(StreamCase):
    encoder = "software"

    def stream_and_decode(self, codec):
        client = self.paired_client()
        display = self.create_test_display(client, 640, 360)
        opened = self.open_stream(client, display["displayId"], codec=codec, maxFps=30)
        self.assertEqual(opened["codec"], codec)
        stream_id = opened["streamId"]
        records = client.collect_video(stream_id, 10, timeout=30, contiguous=True)

        first = records[0]
        self.assertEqual(first.flags, 3)
        types = NAL_TYPES[codec](first.data)
        self.assertTrue(PARAMETER_SETS[codec] <= set(types), types)
        self.assertTrue(any(KEY_TYPES[codec](t) for t in types), types)
        self.assertFalse(any(r.key_frame for r in records[1:]), "no key frame was asked for")

        # A key-frame request gets an IDR picture within the next frames.
        client.send_control({"type": "REQUEST_KEYFRAME", "streamId": stream_id})
        more = client.collect_video(stream_id, 15, timeout=30, contiguous=True)
        keyed = [r for r in more if r.key_frame]
        self.assertTrue(keyed, "no key frame followed the request")
        self.assertTrue(any(KEY_TYPES[codec](t) for t in NAL_TYPES[codec](keyed[0].data)))
        self.assertEqual(keyed[0].flags & 3, 3)

        path = self.path(f"stream.{codec}")
        nc.write_elementary_stream(records + more, path)
        data, errors = decode(path, codec)
        self.assertEqual(errors, "")
        self.assertEqual(len(split_pictures(data, 640, 360)), len(records) + len(more))
        client.request("CLOSE_STREAM", streamId=stream_id)

    def test_h264_stream_decodes_cleanly(self):
        self.stream_and_decode("h264")

    def test_hevc_stream_decodes_cleanly(self):
        self.stream_and_decode("hevc")


class HardwareEncoderTest(StreamCase):
    encoder = "hardware"

    def test_without_a_hardware_encoder_the_stream_fails_to_start(self):
        client = self.paired_client()
        display = self.create_test_display(client, 640, 360)
        mark = self.engine.log_mark()
        reply = client.request("OPEN_STREAM", displayId=display["displayId"], codec="h264")
        self.assertEqual(reply["type"], "ERROR", reply)
        self.assertEqual(reply["code"], "unsupported")
        self.assertTrue(reply["message"].startswith("no usable h264 encoder: "), reply)
        self.engine.wait_log(r"stream \d+ failed to start: no usable h264 encoder", after=mark)
        listed = client.request("LIST_DISPLAYS")["displays"]
        self.assertEqual([d["streamId"] for d in listed if d["displayId"] == display["displayId"]],
                         [None])


if __name__ == "__main__":
    unittest.main()
