"""Key pictures of a captured stream, each decoded alone by ffmpeg with its size read by
ffprobe: the test encoder (NOLT_ENCODER=pcm) carries a whole picture only in key frames, so
asking for one shows what the engine captured last."""

from __future__ import annotations

import json
import os
import subprocess
import tempfile
import time

import nolt_client as nc


def probe_size(path: str) -> tuple[int, int]:
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height", "-of", "json", path], check=True,
                         capture_output=True, timeout=60).stdout
    stream = json.loads(out)["streams"][0]
    return stream["width"], stream["height"]


def decode_key_record(record: nc.VideoRecord) -> tuple[bytes, int, int]:
    """The NV12 picture of one key frame (with its parameter sets) and its size."""
    with tempfile.TemporaryDirectory(prefix="nolt-key-") as tmp:
        path = os.path.join(tmp, "key.h264")
        nc.write_elementary_stream([record], path)
        width, height = probe_size(path)
        result = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i", path,
                                 "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "nv12", "-"],
                                capture_output=True, timeout=60)
        if result.returncode != 0 or result.stderr:
            raise AssertionError(f"ffmpeg: {result.stderr.decode(errors='replace')}")
        return result.stdout, width, height


def next_key_picture(client: nc.HeadsetClient, stream_id: int,
                     timeout: float = 20) -> tuple[bytes, int, int]:
    """Asks for a key frame and decodes the first one that arrives."""
    client.discard_queued_video()
    client.send_request("REQUEST_KEYFRAME", streamId=stream_id)
    deadline = time.monotonic() + timeout
    while True:
        record = client.recv_video(stream_id, max(0.0, deadline - time.monotonic()))
        if record.key_frame and record.has_parameter_sets:
            return decode_key_record(record)


def wait_key_picture(client: nc.HeadsetClient, stream_id: int, accept, timeout: float = 30,
                     between=None) -> tuple[bytes, int, int]:
    """Key pictures until `accept(picture, width, height)` holds; the last one when it never
    does within the time-out. `between` runs before each new look (to draw again, say)."""
    deadline = time.monotonic() + timeout
    while True:
        if between is not None:
            between()
        picture, width, height = next_key_picture(client, stream_id)
        if accept(picture, width, height) or time.monotonic() > deadline:
            return picture, width, height
        time.sleep(0.2)
