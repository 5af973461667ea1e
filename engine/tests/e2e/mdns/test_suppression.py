"""Answers the asker has already, or is about to hear from someone else, are not sent: a query
listing the engine's pointer record as a known answer gets no answer for it; a query marked
truncated waits 400-500 ms for the known answers that follow it; and an answer another responder
multicasts while the engine's own waits is not multicast again, but a copy of it sent to the
engine alone holds nothing back, over IPv4 or IPv6. The engine's answers are read with
python3-zeroconf in the other namespace.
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

    def test_a_copy_sent_to_the_engine_alone_does_not_hold_its_answer_back(self):
        # Over IPv4 and IPv6 at once: the two families' answers are held and sent apart.
        name = "Studio PC"
        instance = f"{name}._nolt._tcp.local."
        askers = {
            "IPv4": self.peer("copies", "4", self.net.peer_address, instance),
            "IPv6": self.peer("copies", "6", self.net.peer_link, instance),
        }
        for asker in askers.values():
            asker.next("listening")
        self.engine("--name", name)

        for family, asker in askers.items():
            results: dict[str, list] = {}
            for _ in range(5):
                experiment = asker.next("experiment", timeout=60)
                results.setdefault(experiment["name"], []).append(experiment["delays"])
            # A copy that reached nobody but the engine stands for no answer: 3 of 3.
            self.assertEqual([len(delays) for delays in results["unicast copy"]], [1, 1, 1],
                             (family, results))
            self.assertEqual(len(results["truncated, unicast copy"][0]), 1, (family, results))
            self.assertGreaterEqual(results["truncated, unicast copy"][0][0], 0.4,
                                    (family, results))
            # One another responder multicast did answer the asker.
            self.assertEqual(results["truncated, multicast copy"], [[]], (family, results))


if __name__ == "__main__":
    unittest.main()
