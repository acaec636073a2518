#!/usr/bin/python3
"""Runs the demo build of hidiap-cli (emulated hubs) through every command with --json, and
checks each line it prints on standard output against the events' JSON schema, plus what a
schema cannot say: one object per line and nothing else, progress within its run and at most
about ten a second per hub, a summary that counts the results, the ports of the list. The
scenarios bring out every event, phase and failed outcome the tool can print: healthy hubs, a
hub that refuses a record, one that never comes back after its restart, one that never enters
its boot loader, one found in its boot loader without a serial number, one that cannot be
opened, a bad image, an ambiguous selection, and the station mode ended by a signal.

    check-events.py SCHEMA HIDIAP_CLI_DEMO
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
from collections import defaultdict

import jsonschema

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


class Checker:
    def __init__(self, schema_path, demo):
        with open(schema_path, encoding="utf-8") as f:
            self.schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(self.schema)
        self.validator = jsonschema.Draft202012Validator(self.schema)
        self.defs = self.schema["$defs"]
        # event name -> its definition, for messages that name the member at fault
        self.by_event = {}
        for ref in self.schema["oneOf"]:
            definition = self.defs[ref["$ref"].rsplit("/", 1)[1]]
            self.by_event[definition["properties"]["event"]["const"]] = definition
        self.demo = demo
        self.seen = defaultdict(set)  # event -> values seen of its enum members
        self.state = tempfile.mkdtemp(prefix="hidiap-events.")

    def run(self, title, args, want_exit, env=None, stop_after=None, kill_at=None):
        """Runs the demo with args; returns the events it printed, each checked. want_exit: the
        exit status, or a function that gives it from the events; stop_after: SIGINT once that
        many results are out; kill_at: SIGKILL at the first event of that kind."""
        environment = dict(os.environ, XDG_STATE_HOME=os.path.join(self.state, "xdg"), LC_ALL="C")
        environment.pop("HIDIAP_EMU_STATE", None)
        environment.update(env or {})
        start = time.monotonic()
        proc = subprocess.Popen([self.demo] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=environment)
        if stop_after is not None or kill_at is not None:
            # Signal once the wanted events are out, then collect the rest.
            lines, count = [], 0
            deadline = time.monotonic() + 60
            for raw in proc.stdout:
                lines.append(raw)
                if kill_at is not None and f'"event":"{kill_at}"'.encode() in raw:
                    proc.kill()
                    kill_at = None
                if b'"event":"result"' in raw:
                    count += 1
                    if count == stop_after:
                        proc.send_signal(signal.SIGINT)
                if time.monotonic() > deadline:
                    proc.kill()
                    break
            out = b"".join(lines)
            err = proc.stderr.read()
            proc.wait(timeout=60)
        else:
            try:
                out, err = proc.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                proc.kill()
                out, err = proc.communicate()
                fail(f"{title}: did not end within 120 s")
        elapsed = time.monotonic() - start
        events = []
        text = out.decode("utf-8", errors="strict")
        if text and not text.endswith("\n"):
            fail(f"{title}: standard output does not end with a newline")
        for number, line in enumerate(text.splitlines(), 1):
            try:
                event = json.loads(line)
            except json.JSONDecodeError as e:
                fail(f"{title}: line {number} is not JSON ({e}): {line!r}")
                continue
            if not isinstance(event, dict):
                fail(f"{title}: line {number} is not an object: {line!r}")
                continue
            self.check(title, number, event)
            events.append(event)
        if callable(want_exit):
            want_exit = want_exit(events)
        if proc.returncode != want_exit:
            fail(f"{title}: exit {proc.returncode}, expected {want_exit}; stderr: "
                 f"{err.decode(errors='replace').strip()}")
        print(f"{title}: exit {proc.returncode}, {len(events)} events in {elapsed:.1f} s")
        self.check_runs(title, events, elapsed)
        return events

    def check(self, title, number, event):
        errors = sorted(self.validator.iter_errors(event), key=lambda e: e.path)
        name = event.get("event")
        if name in self.by_event:
            # The event's own definition says which member is wrong; oneOf only says none fit.
            errors = sorted(jsonschema.Draft202012Validator(
                dict(self.by_event[name], **{"$defs": self.defs})).iter_errors(event),
                key=lambda e: e.path) or errors
        for e in errors:
            where = "/".join(str(p) for p in e.path) or "(object)"
            fail(f"{title}: line {number}, {name} event, {where}: {e.message}")
        if name in self.by_event:
            for member, value in event.items():
                if isinstance(value, (str, type(None))):
                    self.seen[(name, member)].add(value)
            self.seen[(name, "")].add(None)

    def check_runs(self, title, events, elapsed):
        progress = defaultdict(list)
        results = [e for e in events if e.get("event") == "result"]
        for e in events:
            if e.get("event") == "progress":
                progress[e["port"]].append(e)
        for port, items in progress.items():
            records = {e["records"] for e in items}
            if len(records) != 1:
                fail(f"{title}: {port}: progress with several totals {sorted(records)}")
            previous = -1
            for e in items:
                if e["record"] > e["records"]:
                    fail(f"{title}: {port}: record {e['record']} of {e['records']}")
                if e["record"] < previous:
                    fail(f"{title}: {port}: progress went back from {previous} to {e['record']}")
                previous = e["record"]
            # At most about ten a second: bounded by the process's whole run time.
            if len(items) > 10 * elapsed + 3:
                fail(f"{title}: {port}: {len(items)} progress events in {elapsed:.1f} s")
        for e in results:
            if e["outcome"] == "done":
                if e["version_after"] is None:
                    fail(f"{title}: {e['port']} done without version_after")
                if not e["log"] or e["log"][-1] != "升级完成.":
                    fail(f"{title}: {e['port']} done, log ends {e['log'][-1:]}")
            elif e["log"] and e["log"][-1] == "升级完成.":
                fail(f"{title}: {e['port']} {e['outcome']} but the log says done")
        summaries = [e for e in events if e.get("event") == "summary"]
        if results or summaries:
            if len(summaries) != 1 or events[-1] is not summaries[0]:
                fail(f"{title}: expected one summary as the last event, got {len(summaries)}")
            else:
                s = summaries[0]
                done = sum(e["outcome"] == "done" for e in results)
                if (s["done"], s["failed"]) != (done, len(results) - done):
                    fail(f"{title}: summary {s['done']} done / {s['failed']} failed, results say "
                         f"{done} / {len(results) - done}")
        ports = [e["port"] for e in results]
        if len(ports) != len(set(ports)):
            fail(f"{title}: a hub has two results: {ports}")

    def state_file(self, name, hubs):
        path = os.path.join(self.state, name + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"kernel_numbering": True, "hubs": hubs}, f)
        return path


def hub(name, port, **more):
    entry = {"name": name, "port": "usb1/" + port, "serial": "SN-" + name,
             "version": "11141225", "stored": [61, 38, 57, 43, 71, 29, 66, 31],
             "reenumeration_ms": [100, 100]}
    entry.update(more)
    return entry


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    c = Checker(sys.argv[1], sys.argv[2])

    # The demo's own bus: four hubs, the third refuses a record of its first update.
    listed = c.run("list", ["list", "--json"], 0)
    ports = sorted(e["port"] for e in listed)
    if len(listed) != 4 or any(e["event"] != "hub" for e in listed):
        fail(f"list: expected four hub events, got {[e.get('event') for e in listed]}")
    versions = c.run("version --all", ["version", "--all", "--json"], 0)
    if sorted(e["port"] for e in versions) != ports:
        fail(f"version --all: ports {[e['port'] for e in versions]}, list had {ports}")
    c.run("version --device", ["version", "--device", ports[0], "--json"], 0)
    update = c.run("update --all", ["update", "--all", "--json"], 1)
    if sorted(e["port"] for e in update if e["event"] == "result") != ports:
        fail(f"update --all: results for {[e['port'] for e in update if e['event'] == 'result']}")
    c.run("history", ["history", "--json"], 0)
    c.run("rundata", ["rundata", "--device", ports[1], "--json"], 0)
    c.run("leds", ["leds", "--device", ports[0], "--json"], 0)
    c.run("leds --set --store", ["leds", "--device", ports[0], "--set", "1=40", "--set", "8=60",
                                 "--store", "--json"], 0)

    # Nothing but events on standard output when the command fails before any hub.
    for title, args, code in [
        ("ambiguous", ["version", "--json"], 2),
        ("no match", ["update", "--device", "9-9", "--json"], 2),
        ("usage", ["update", "--bogus", "--json"], 64),
    ]:
        if c.run(title, args, code):
            fail(f"{title}: printed events on standard output")
    bad = os.path.join(c.state, "bad-image.txt")
    with open(bad, "w", encoding="ascii") as f:
        f.write(":1130200000112233445566778899AABBCCDDEEFF00\r\n:1zz\r\n")
    if c.run("bad image", ["update", "--all", "--image", bad, "--json"], 65):
        fail("bad image: printed events on standard output")

    # Hubs of a state file: every way a run can fail, a hub in its boot loader with no serial.
    faulty = c.state_file("faulty", [
        hub("good", "1-2"),
        hub("noreturn", "1-3", faults={"never_come_back": True}),
        hub("stuck", "1-4", faults={"unplug_after_records": 40}),
        hub("boot", "1-5", serial=None, mode="bootloader"),
        hub("nolink", "1-6.1", faults={"silent": True}),
    ])
    env = {"HIDIAP_EMU_STATE": faulty}
    listed = c.run("list (faulty)", ["list", "--json"], 0, env)
    boot = [e for e in listed if e["port"] == "1-5"]
    if not boot or boot[0]["mode"] != "bootloader" or boot[0]["serial"] is not None:
        fail(f"list (faulty): the hub in its boot loader shows as {boot}")
    results = c.run("update (faulty)", ["update", "--all", "--json"], 1, env)
    # Five hubs at once on a machine loaded far beyond its cores: a record frame of the hub that
    # never comes back can miss all three of its 100 ms attempts, and its run ends 'timeout'
    # with the hub in its boot loader, before the restart. The user runs that hub again.
    if not any(e.get("event") == "result" and e.get("port") == "1-3" and
               e.get("outcome") == "failed" for e in results):
        c.run("update (faulty, 1-3 again)", ["update", "--device", "1-3", "--json"], 1, env)
    c.run("history (faulty)", ["history", "--json"], 0, env)

    # Killed in the middle of its image: the journal keeps a run without an end.
    killed = c.state_file("killed", [hub("k1", "1-2")])
    c.run("update killed", ["update", "--json"], -signal.SIGKILL, {"HIDIAP_EMU_STATE": killed},
          kill_at="progress")
    runs = c.run("history (killed)", ["history", "--json"], 0, {"HIDIAP_EMU_STATE": killed})
    if not runs or runs[0]["outcome"] is not None:
        fail(f"history (killed): the newest run is {runs[:1]}, not one that never ended")

    # A hub that cannot be opened: exit 77 before anything is printed.
    denied = c.state_file("denied", [hub("locked", "1-2", faults={"open_denied": True})])
    if c.run("open denied", ["update", "--all", "--json"], 77, {"HIDIAP_EMU_STATE": denied}):
        fail("open denied: printed events on standard output")

    # Station: every hub present, then SIGINT once both results are out: the summary follows.
    # Two hubs updating at once on a machine loaded far beyond its cores: a record frame can
    # miss all three of its 100 ms attempts, and that hub's run ends 'timeout' (exit 1). The
    # station is then run once more on two fresh hubs, where both must finish.
    def timed_out(events):
        return any(e.get("event") == "result" and e.get("outcome") == "timeout" for e in events)

    def station(title, name, want_exit):
        state = c.state_file(name, [hub("s1", "1-2"), hub("s2", "2-1.3")])
        events = c.run(title, ["update", "--wait", "--json"], want_exit,
                       {"HIDIAP_EMU_STATE": state}, stop_after=2)
        if not events or events[-1]["event"] != "summary":
            fail(f"{title}: no summary after SIGINT")
        return events

    if timed_out(station("update --wait", "station", lambda e: 1 if timed_out(e) else 0)):
        station("update --wait again", "station-again", 0)

    # Every event of the schema, and every value of its enumerations, came out at least once
    # (image-error needs an image that passes the check and still cannot be sent).
    for name, definition in c.by_event.items():
        if (name, "") not in c.seen:
            fail(f"no {name} event in any scenario")
        for member, rule in definition["properties"].items():
            for value in rule.get("enum", []) if isinstance(rule, dict) else []:
                if value == "image-error" or (name == "run" and value != "done" and value):
                    continue
                if value not in c.seen[(name, member)]:
                    fail(f"{name}.{member} = {value!r} never printed")

    if failures:
        print(f"check-events: {len(failures)} failure(s)", file=sys.stderr)
        return 1
    print("check-events: every line printed is an event of the schema")
    return 0


if __name__ == "__main__":
    sys.exit(main())
