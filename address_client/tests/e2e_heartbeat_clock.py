"""The UDP heartbeat, and the clock guard of the loop under clock jumps."""

import bed
from korvalink_case import Case, reply, wait_for, PORT_HEARTBEAT, PORT_OWN, PUBLIC_IP, SERVICE_NAME

TARGET = "192.0.2.71"
CODE = "HBcode-0123456789abc"[:20]


def heartbeat_reply(code=CODE, target=TARGET, extra=""):
    hip = f" HIP:{target}" if target else ""
    return f"IP:{PUBLIC_IP} SI:600 MI:0 HI:1 RI:1 HB:{code}{hip}{extra}\n"


class HeartBeat(Case):
    def random_lookups(self):
        return [n for n in self.bed.queries() if n.endswith(bed.RANDOM_LOOKUP_NAME[5:])]

    def run_heartbeats(self, *args, code=CODE, target=TARGET):
        """Runs a daemon for at least four cycles with heartbeats due in each."""
        self.service.journal.clear()
        self.bed.clear_syslog()
        self.service.default(bed.PORT_PUSH, reply(heartbeat_reply(code, target)))
        daemon = self.start_debug("-LOGHeartBeat=1", *args)
        self.requests(1)
        seen = len(self.random_lookups())
        wait_for(lambda: len(self.random_lookups()) >= seen + 4, 20, "four cycles")
        self.stop_by_pidfile(daemon)
        return self.service.requests(PORT_HEARTBEAT), daemon.stdout_texts()

    def test_only_a_20_character_code_to_a_valid_target_is_sent(self):
        self.service.listen(TARGET, PORT_HEARTBEAT, udp=True)
        self.serve_registration()
        logged = f"Sending a HeartBeat: {CODE}  [{TARGET}]"
        sent, texts = self.run_heartbeats()
        self.assertGreaterEqual(len(sent), 3)
        self.assertTrue(all(d["data"] == CODE.encode() for d in sent))
        self.assertGreaterEqual(texts.count(logged), 3)
        cases = [([], CODE[:19], TARGET), ([], CODE + "x", TARGET), ([], CODE, None),
                 (["-UseHeartBeat=0"], CODE, TARGET)]
        for args, code, target in cases:
            with self.subTest(args=args, code=code, target=target):
                sent, texts = self.run_heartbeats(*args, code=code, target=target)
                self.assertEqual(sent, [])
                self.assertFalse([t for t in texts if t.startswith("Sending a HeartBeat")])

    def test_without_a_udp_protocol_entry_nothing_is_sent_but_the_line_is_logged(self):
        self.service.listen(TARGET, PORT_HEARTBEAT, udp=True)
        self.serve_registration()
        self.remove_protocol_entry("udp")
        sent, texts = self.run_heartbeats()
        self.assertEqual(sent, [])
        self.assertIn(f"Sending a HeartBeat: {CODE}  [{TARGET}]", texts)


class ClockGuard(Case):
    def test_a_jump_back_of_400_makes_the_guarded_activities_due_and_250_does_not(self):
        names = [f"{p}.{SERVICE_NAME}" for p in bed.CHECK_NAME_PREFIXES]
        check_server = "192.0.2.61"
        self.service.listen(check_server, PORT_OWN)
        self.service.default(PORT_OWN, reply(PUBLIC_IP))
        self.service.listen(TARGET, PORT_HEARTBEAT, udp=True)
        self.bed.update_names({SERVICE_NAME: PUBLIC_IP})
        periods = f"IP:{PUBLIC_IP} SI:1000 MI:1000 HI:1000 RI:1000 CI:1000 HB:{CODE} HIP:{TARGET} MIP:{check_server}\n"
        # The exchange after the jump fails, so its good-reply stamps do not hide the address
        # check and the random lookup that follow it in the same cycle.
        self.serve_registration(replies=[periods, "no address\n"], default=periods)
        daemon = self.start("debug", faketime=(0, 1))
        self.requests(1)
        cycles = self.watch_cycles()

        def counts():
            return {"account": len(self.bed.queries(SERVICE_NAME)),
                    "heartbeat": len(self.service.requests(PORT_HEARTBEAT)),
                    "registration": len(self.service.plain_requests()),
                    "address check": len(self.service.requests(PORT_OWN)),
                    "random lookup": len([n for n in self.bed.queries() if n.endswith(bed.RANDOM_LOOKUP_NAME[5:])]),
                    "dns difference": len(self.bed.queries(names[0]))}

        self.wait_cycles(cycles, 2)  # the first cycle's work is done
        before = counts()
        self.bed.set_clock(-250)
        self.wait_cycles(cycles, 3)  # three idle cycles on the set-back clock
        self.assertEqual(counts(), before)
        self.bed.set_clock(-400)
        wait_for(lambda: counts()["registration"] > before["registration"], 20, "the registration", self.describe)
        wait_for(lambda: counts()["random lookup"] > before["random lookup"], 20, "the random lookup")
        after = counts()
        for activity in ("account", "heartbeat", "registration", "address check", "random lookup"):
            self.assertGreater(after[activity], before[activity], activity)
        self.assertEqual(after["dns difference"], before["dns difference"])
        self.stop_by_pidfile(daemon)
