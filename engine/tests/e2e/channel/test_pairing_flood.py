"""A flood of pairing requests from many loopback source addresses against the real engine, as
a hostile peer on the local network would send them: each connection finishes the handshake
with a key and device id of its own and then waits for the user. The requests waiting stay
bounded (2 per address, 16 in all), and with them the engine's threads and memory (read from
/proc); the snapshot keeps showing the oldest request, a trusted headset still gets in during
the flood, and once the flood is gone a new headset pairs. The headsets are the independent
Python client (nolt_client); Linux routes all of 127/8 to the loopback interface."""

import concurrent.futures
import os
import re
import threading
import time
import unittest

import nolt_client as nc
from engine_process import EngineProcess

PER_ADDRESS = 2
IN_ALL = 16
DENIED = {"reason": "denied", "status": "denied", "type": "PAIR_RESULT"}

# 60 addresses, three requests each: the third from an address meets the per-address bound
# while the queue has room, and once 16 wait every further request meets the total bound.
FLOOD_ADDRESSES = [f"127.77.{i}.1" for i in range(1, 61)]
REQUESTS_PER_ADDRESS = 3
WORKERS = 8


def proc_status(pid):
    """(threads, resident kB) of a process, from /proc/<pid>/status."""
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return int(fields["Threads"][0]), int(fields["VmRSS"][0])


class Sampler:
    """Reads the engine's thread count and resident memory every 20 ms on a thread of its
    own and keeps the highest values."""

    def __init__(self, pid):
        self.pid = pid
        self.max_threads, self.max_rss_kb = proc_status(pid)
        self._stop = False
        self._thread = None

    def __enter__(self):
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop = True
        self._thread.join(timeout=5)

    def _run(self):
        while not self._stop:
            threads, rss = proc_status(self.pid)
            self.max_threads = max(self.max_threads, threads)
            self.max_rss_kb = max(self.max_rss_kb, rss)
            time.sleep(0.02)


class PairingFloodTest(unittest.TestCase):
    def setUp(self):
        # A sanitizer build holds freed memory back for a while (256 MB by default), which
        # would read as growth here; keep that small so resident memory shows what stays.
        asan = ":".join(o for o in (os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=1") if o)
        self.engine = EngineProcess(mode="engine", env={"ASAN_OPTIONS": asan})
        self.engine.__enter__()
        self.addCleanup(self.engine.__exit__, None, None, None)
        self.clients = []
        self.addCleanup(lambda: [c.close() for c in self.clients])

    def client(self, source, **kwargs):
        client = nc.HeadsetClient("127.0.0.1", self.engine.port, source=source, **kwargs)
        self.clients.append(client)
        return client

    def pair_with_approval(self, client):
        client.connect()
        sas = client.handshake()
        self.engine.wait_pending_pairing(client.device_id, sas=sas)
        self.assertTrue(self.engine.respond_pairing(client.device_id, True, sas=sas)["ok"])
        return client.wait_pair_result()

    def flood_request(self, source):
        """One flood connection: the handshake, then the PAIR_RESULT if one comes at once.
        Gives (client, result or None while it waits)."""
        client = self.client(source, device_name="Flood")
        client.connect()
        client.handshake()
        try:
            return client, client.wait_pair_result(timeout=0.5)
        except TimeoutError:
            return client, None

    def settle(self, waiting, deadline):
        """Moves clients that were refused late from `waiting` to the refused list; stops once
        no more than the bound waits or at the deadline."""
        refused = []
        while len(waiting) > IN_ALL - 1 and time.monotonic() < deadline:
            for entry in list(waiting):
                try:
                    refused.append((entry, entry[1].wait_pair_result(timeout=0.05)))
                    waiting.remove(entry)
                except TimeoutError:
                    pass
        return refused

    def threads_now(self):
        return proc_status(self.engine.process.pid)[0]

    def test_flood_of_pairing_requests_stays_bounded(self):
        engine = self.engine
        pid = engine.process.pid

        # A headset paired before the flood, so it can come back during it.
        trusted_identity = nc.Identity.generate()
        trusted = self.client("127.0.0.1", identity=trusted_identity, device_name="Trusted")
        self.assertEqual(self.pair_with_approval(trusted)["newlyPaired"], True)
        trusted.close()
        engine.wait_log(r"connection \d+ closed \(Trusted\): peer closed")
        baseline_threads, baseline_rss_kb = proc_status(pid)

        # The oldest request, which the user is looking at.
        oldest = self.client("127.0.0.2", device_name="Oldest")
        oldest.connect()
        oldest_sas = oldest.handshake()
        shown = engine.wait_pending_pairing(oldest.device_id, sas=oldest_sas)
        self.assertEqual(shown, {"deviceId": oldest.device_id, "name": "Oldest",
                                 "sas": oldest_sas})
        flood_mark = engine.mark()
        log_mark = engine.log_mark()

        sources = [a for a in FLOOD_ADDRESSES for _ in range(REQUESTS_PER_ADDRESS)]
        with Sampler(pid) as sampler, \
                concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
            futures = [pool.submit(self.flood_request, source) for source in sources]
            # The trusted headset comes back while the flood runs: it does not wait.
            concurrent.futures.wait(futures[:len(futures) // 3])
            again = self.client("127.0.0.1", identity=trusted_identity, device_name="Trusted")
            self.assertEqual(again.pair(),
                             {"newlyPaired": False, "status": "ok", "type": "PAIR_RESULT"})
            self.assertEqual(again.request("PING", t0=7)["t0"], 7)
            outcomes = [(source, *future.result()) for source, future in zip(sources, futures)]

            waiting = [(source, client) for source, client, result in outcomes if result is None]
            refused = [((source, client), result)
                       for source, client, result in outcomes if result is not None]
            refused += self.settle(waiting, time.monotonic() + 10)

        # At most 16 wait (the oldest and 15 of the flood), at most 2 from one address.
        self.assertEqual(len(waiting), IN_ALL - 1, [s for s, _ in waiting])
        per_address = {}
        for source, _ in waiting:
            per_address[source] = per_address.get(source, 0) + 1
        self.assertLessEqual(max(per_address.values()), PER_ADDRESS, per_address)
        # Every other request was refused the way a denial is, and its connection closed.
        self.assertEqual(len(refused), len(sources) - (IN_ALL - 1))
        for (source, client), result in refused:
            self.assertEqual(result, DENIED, source)
            self.assertTrue(client.wait_closed(timeout=5), source)
        for source, client in waiting:
            self.assertFalse(client.wait_closed(timeout=0.01), source)

        # Threads: what the bounds allow (16 waiting, 32 in their handshake) and the trusted
        # session, never one per request. Memory: no growth in proportion to the flood (with a
        # waiting thread per request, this flood grew it by about 80 MB).
        self.assertLessEqual(sampler.max_threads, baseline_threads + IN_ALL + 32 + 2,
                             (baseline_threads, sampler.max_threads))
        self.assertLess(sampler.max_rss_kb - baseline_rss_kb, 48 * 1024,
                        (baseline_rss_kb, sampler.max_rss_kb))

        # The snapshot showed the oldest request all along, and still does (a refresh is
        # answered with a fresh state line).
        refresh_mark = engine.mark()
        self.assertTrue(engine.command("refresh")["ok"])
        engine.wait_state(lambda s: True, after=refresh_mark)
        states = [line["state"] for line in engine.lines[flood_mark:]
                  if isinstance(line, dict) and line.get("event") == "state"]
        for state in states:
            self.assertEqual(state["pendingPairing"], shown)

        # Refusals are logged once per address, not once per request.
        refused_addresses = {source for (source, _), _ in refused}
        for source in refused_addresses:
            engine.wait_log(r"refusing pairing requests from ::ffff:%s: " % re.escape(source),
                            after=log_mark)
        refusal_lines = [line for line in engine.log_lines[log_mark:]
                         if "refusing pairing requests from" in line]
        self.assertEqual(len(refusal_lines), len(refused_addresses), refusal_lines)
        self.assertTrue(any("waiting from this address" in l for l in refusal_lines),
                        refusal_lines)

        # The flood goes away: its requests vanish, and so do their threads.
        for _, client in waiting:
            client.close()
        oldest.close()
        again.close()
        engine.wait_state(lambda s: s["pendingPairing"] is None, after=flood_mark)
        deadline = time.monotonic() + 10
        while self.threads_now() > baseline_threads + 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertLessEqual(self.threads_now(), baseline_threads + 2)

        # A new headset pairs as usual.
        newcomer = self.client("127.0.0.3", device_name="Newcomer")
        self.assertEqual(self.pair_with_approval(newcomer),
                         {"newlyPaired": True, "status": "ok", "type": "PAIR_RESULT"})
        self.assertEqual(newcomer.request("PING", t0=8)["t0"], 8)


if __name__ == "__main__":
    unittest.main()
