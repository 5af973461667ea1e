"""The headset side of stream_bench: starts a headless engine with the given encoder setting,
pairs, opens a stream of a test display and prints "stream SERIAL BITRATE_KBPS", after a
warm-up "measuring", and at the end one JSON line with what it measured:

  frames          video records that arrived in the measured window
  utime, stime    the engine's user and system CPU seconds in that window (/proc/PID/stat)
  seconds         the window's wall time
  threads         the engine's thread count during the window
  switches        the engine's context switches in that window, all threads together
  stream_cpu      user+system CPU seconds of the stream thread alone in that window
  latency_us      capture-to-arrival of every record of the window (arrival read here, capture
                  from the record), sorted
  bitrate_kbps    the stream's bit rate as the engine reported it
  serial          the test display's serial (its pictures' label)
  bytes           access-unit bytes that arrived in the window

Run by stream_bench; the engine binary and the test client library come from its arguments.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time


def engine_cpu(pid: int) -> tuple[float, float, int]:
    """User and system CPU seconds and the thread count of a process."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        text = f.read()
    fields = text[text.rindex(")") + 2:].split()
    ticks = os.sysconf("SC_CLK_TCK")
    # Fields from the state (the third of the line) on: utime is the 14th, stime the 15th,
    # num_threads the 20th of the whole line.
    return int(fields[11]) / ticks, int(fields[12]) / ticks, int(fields[17])


def thread_counters(pid: int) -> tuple[int, float]:
    """Context switches of all threads of a process, and the CPU seconds of its stream thread."""
    switches, stream_cpu = 0, 0.0
    ticks = os.sysconf("SC_CLK_TCK")
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status", encoding="ascii") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            with open(f"/proc/{pid}/task/{tid}/stat", encoding="ascii") as f:
                text = f.read()
        except FileNotFoundError:  # the thread ended meanwhile
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        if name.startswith("nolt-stream-"):
            fields = text[text.rindex(")") + 2:].split()
            stream_cpu += (int(fields[11]) + int(fields[12])) / ticks
    return switches, stream_cpu


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", required=True)
    parser.add_argument("--lib", required=True, help="folder of nolt_client.py")
    parser.add_argument("--encoder", required=True, help="NOLT_ENCODER value")
    parser.add_argument("--codec", default="h264")
    parser.add_argument("--width", type=int, required=True)
    parser.add_argument("--height", type=int, required=True)
    parser.add_argument("--fps", type=int, default=60)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--warmup", type=float, default=1.0)
    args = parser.parse_args()

    sys.path.insert(0, args.lib)
    import nolt_client as nc
    from engine_process import EngineProcess

    engine = EngineProcess(mode="headless", args=["--auto-approve"], binary=args.engine,
                           env={"NOLT_ENCODER": args.encoder})
    with engine:
        client = nc.HeadsetClient("127.0.0.1", engine.port, timeout=30)
        result = client.pair()
        if result.get("status") != "ok":
            raise SystemExit(f"pairing failed: {result}")
        before = {d["displayId"] for d in client.request("LIST_DISPLAYS")["displays"]}
        reply = client.request("CREATE_DISPLAY", sourceType="test",
                               pixelSize={"width": args.width, "height": args.height},
                               refreshTargetFps=args.fps)
        created = [d for d in reply.get("displays", []) if d["displayId"] not in before]
        if len(created) != 1:
            raise SystemExit(f"no test display: {reply}")
        display = created[0]
        opened = client.request("OPEN_STREAM", displayId=display["displayId"], codec=args.codec,
                                maxFps=args.fps)
        if opened.get("type") != "STREAM_OPENED":
            raise SystemExit(f"stream did not open: {opened}")
        stream_id = opened["streamId"]
        serial = int(display["name"].split()[-1])
        # The bench prepares its own pipeline meanwhile, and runs it while this one measures.
        print(f"stream {serial} {opened['bitrateKbps']}", flush=True)

        warm_until = time.monotonic() + args.warmup
        while time.monotonic() < warm_until:
            client.recv_video(stream_id, timeout=10)

        pid = engine.process.pid
        print("measuring", flush=True)
        user0, system0, threads = engine_cpu(pid)
        switches0, stream0 = thread_counters(pid)
        start = time.monotonic()
        end = start + args.seconds
        latencies, size = [], 0
        while time.monotonic() < end:
            record = client.recv_video(stream_id, timeout=10)
            arrival = time.time_ns() // 1000
            latencies.append(arrival - record.capture_us)
            size += len(record.data)
        user1, system1, _ = engine_cpu(pid)
        switches1, stream1 = thread_counters(pid)
        seconds = time.monotonic() - start
        client.request("CLOSE_STREAM", streamId=stream_id)
        client.close()

    engine.cleanup()
    latencies.sort()
    print(json.dumps({
        "frames": len(latencies), "utime": user1 - user0, "stime": system1 - system0,
        "seconds": seconds, "threads": threads, "latency_us": latencies,
        "switches": switches1 - switches0, "stream_cpu": stream1 - stream0,
        "bitrate_kbps": opened["bitrateKbps"], "serial": serial, "bytes": size,
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())
