"""Answers the asker has already, or is about to hear from someone else, are not sent: a query
listing the engine's pointer record as a known answer gets no answer for it; a query marked
truncated waits 400-500 ms for the known answers that follow it; and an answer another responder
multicasts while the engine's own waits is not multicast again. The engine's answers are read
with python3-zeroconf in the other namespace.
"""

from __future__ import annotations

import unittest

from mdns_fixture import NamespacedTest


class Suppression(NamespacedTest):
    def test_known_and_duplicate_answers_are_not_sent(self):
        name = "Studio PC"
        instance = f"{name}._nolt._tcp.local."
        asker = self.peer("suppress", self.net.peer_address, self.net.engine_address, instance)
        asker.next("listening")
        self.engine("--name", name)

        results = {}
        for _ in range(5):
            experiment = asker.next("experiment", timeout=60)
            results[experiment["name"]] = experiment["delays"]
        # Without anything held back, the engine answers (the control of what follows).
        self.assertEqual(len(results["plain"]), 1, results)
        self.assertEqual(results["known answer"], [], results)
        # A truncated query alone is answered once its wait is over.
        self.assertEqual(len(results["truncated"]), 1, results)
        self.assertGreaterEqual(results["truncated"][0], 0.4, results)
        self.assertEqual(results["truncated, known answer next"], [], results)
        self.assertEqual(results["truncated, another responder answers"], [], results)


if __name__ == "__main__":
    unittest.main()
