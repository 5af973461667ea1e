"""Records of another device under the engine's names, sent as raw datagrams from the other
namespace. Only a record with the name, type and class of one of the engine's own and other data
is a conflict, which makes the engine probe again and, when the other device defends the name,
take the next one ("Name (2)"). A record whose data does not fit its type (an A record of 2
bytes, TXT strings past the data, a malformed NSEC...) or a record of another type changes
nothing: no probe, the same name, and the engine keeps answering.
"""

from __future__ import annotations

import unittest

from mdns_fixture import NamespacedTest
from mdns_peer import kinds

CONFLICT = "TXT of the instance with other data"


class Conflicts(NamespacedTest):
    def test_only_a_record_of_our_name_and_type_with_other_data_renames(self):
        watch = self.peer("watch")
        watch.next("browsing")
        name = "Studio PC"
        engine = self.engine("--name", name)
        found = self.wait_added(watch, engine)
        instance, host = found["name"], found["server"]

        harmless = [kind for kind in kinds(instance, host) if kind != CONFLICT]
        injector = self.peer("inject", self.net.peer_address, self.net.engine_address,
                             instance, host, *harmless)
        for kind in harmless:
            injected = injector.next("injected", timeout=30)
            self.assertEqual(injected["kind"], kind)
            self.assertEqual(injected["probes"], 0, kind)
        resolved = self.peer("resolve", instance).next("resolved")
        self.assertEqual(resolved["name"], instance)
        self.assertEqual(resolved["server"], host)
        self.assertEqual(resolved["port"], engine.port)

        defender = self.peer("inject", self.net.peer_address, self.net.engine_address,
                             instance, host, CONFLICT)
        self.assertGreater(defender.next("injected", timeout=30)["probes"], 0)
        renamed = watch.next("added", timeout=30,
                             where=lambda e: e["name"] == f"{name} (2)._nolt._tcp.local.")
        self.assertEqual(renamed["server"], host)
        self.assertEqual(renamed["port"], engine.port)


if __name__ == "__main__":
    unittest.main()
