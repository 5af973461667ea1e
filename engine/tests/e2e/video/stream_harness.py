"""Shared steps of the video tests: an engine with a paired headset, test displays, streams,
and ffmpeg decoding of what arrives."""

from __future__ import annotations

import os
import subprocess
import tempfile
import unittest
from typing import Optional

import nolt_client as nc
from engine_process import EngineProcess


class StreamCase(unittest.TestCase):
    """One headless engine per test class, started with the encoder setting `encoder`."""

    encoder = "pcm"
    engine_args: tuple = ()

    @classmethod
    def setUpClass(cls):
        cls.engine = EngineProcess(mode="headless", args=["--auto-approve", *cls.engine_args],
                                   env={"NOLT_ENCODER": cls.encoder})
        cls.engine.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.engine.__exit__(None, None, None)

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="nolt-video-")
        self.addCleanup(self.tmp.cleanup)

    def paired_client(self, **connect_args) -> nc.HeadsetClient:
        client = nc.HeadsetClient("127.0.0.1", self.engine.port, timeout=20)
        self.addCleanup(client.close)
        client.connect(**connect_args)
        client.handshake()
        result = client.wait_pair_result()
        self.assertEqual(result["status"], "ok", result)
        return client

    def create_test_display(self, client: nc.HeadsetClient, width: int, height: int,
                            fps: int = 60) -> dict:
        """A new test display of that size; its descriptor with "serial" added (read from its
        default name, "XR Test Display {serial}")."""
        before = {d["displayId"] for d in client.request("LIST_DISPLAYS")["displays"]}
        reply = client.request("CREATE_DISPLAY", sourceType="test",
                               pixelSize={"width": width, "height": height},
                               refreshTargetFps=fps)
        self.assertEqual(reply["type"], "DISPLAYS", reply)
        created = [d for d in reply["displays"] if d["displayId"] not in before]
        self.assertEqual(len(created), 1, reply)
        display = dict(created[0])
        display["serial"] = int(display["name"].split()[-1])
        return display

    def open_stream(self, client: nc.HeadsetClient, display_id: str, codec: str = "h264",
                    **fields) -> dict:
        reply = client.request("OPEN_STREAM", displayId=display_id, codec=codec, **fields)
        self.assertEqual(reply["type"], "STREAM_OPENED", reply)
        return reply

    def path(self, name: str) -> str:
        return os.path.join(self.tmp.name, name)


def decode(path: str, codec: str = "h264") -> tuple[bytes, str]:
    """The pictures ffmpeg decodes from an elementary stream, as NV12, and what it printed."""
    result = subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-f", "hevc" if codec == "hevc" else "h264",
         "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "nv12", "-"],
        capture_output=True, timeout=120)
    return result.stdout, result.stderr.decode(errors="replace")


def nv12_size(width: int, height: int) -> int:
    return width * height + width * ((height + 1) // 2)


def split_pictures(data: bytes, width: int, height: int) -> list[bytes]:
    size = nv12_size(width, height)
    if len(data) % size:
        raise AssertionError(f"{len(data)} bytes is not a whole number of {width}x{height} pictures")
    return [data[i:i + size] for i in range(0, len(data), size)]


def nal_units(data: bytes) -> list[bytes]:
    """The NAL units of an Annex B access unit (header byte first), start codes removed."""
    units, starts, i = [], [], 0
    while i + 3 <= len(data):
        if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
            starts.append(i + 3)
            i += 3
        else:
            i += 1
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(data)
        units.append(data[start:end].rstrip(b"\x00") if n + 1 < len(starts) else data[start:end])
    return [u for u in units if u]


def h264_types(data: bytes) -> list[int]:
    return [u[0] & 0x1F for u in nal_units(data)]


def hevc_types(data: bytes) -> list[int]:
    return [(u[0] >> 1) & 0x3F for u in nal_units(data)]


class _Bits:
    def __init__(self, rbsp: bytes):
        self.data, self.pos = rbsp, 0

    def u(self, n: int) -> int:
        value = 0
        for _ in range(n):
            value = value << 1 | (self.data[self.pos // 8] >> (7 - self.pos % 8)) & 1
            self.pos += 1
        return value

    def ue(self) -> int:
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.u(zeros)


def _rbsp(nal: bytes) -> bytes:
    out, zeros = bytearray(), 0
    for byte in nal[1:]:
        if zeros >= 2 and byte == 3:
            zeros = 0
            continue
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


def baseline_sps_size(access_unit: bytes) -> Optional[tuple[int, int]]:
    """Width and height from the Baseline-profile SPS of an access unit (the test encoder's
    form), cropping applied; None when the unit has no SPS."""
    for nal in nal_units(access_unit):
        if nal[0] & 0x1F != 7:
            continue
        bits = _Bits(_rbsp(nal))
        profile = bits.u(8)
        if profile != 66:
            raise AssertionError(f"SPS profile {profile}, expected Baseline")
        bits.u(16)   # constraint flags and level
        bits.ue()    # seq_parameter_set_id
        bits.ue()    # log2_max_frame_num_minus4
        if bits.ue() != 2:
            raise AssertionError("pic_order_cnt_type is not 2")
        bits.ue()    # max_num_ref_frames
        bits.u(1)    # gaps_in_frame_num_value_allowed_flag
        mb_width, mb_height = bits.ue() + 1, bits.ue() + 1
        if bits.u(1) != 1:
            raise AssertionError("frame_mbs_only_flag is not 1")
        bits.u(1)    # direct_8x8_inference_flag
        left = right = top = bottom = 0
        if bits.u(1):
            left, right, top, bottom = bits.ue(), bits.ue(), bits.ue(), bits.ue()
        return 16 * mb_width - 2 * (left + right), 16 * mb_height - 2 * (top + bottom)
    return None
