#!/usr/bin/python3
"""Where a client's round trips go, from the event log of bench/delayrelay.py (--log).

For each file of an upload (from one STOR the client wrote to the next) it gives the time in
round trips and, for the files asked with --show (the third by default), every event of the
client's control and data connections in between, with its time after the STOR in round trips:
what the client wrote (">"), what it was handed ("<"), its connects and closes. A client that
waits shows as a step of one round trip between something it was handed and what it writes.

  rtt.py LOG [--rtt-ms 40] [--show 3] [--show 10]
"""
import argparse
import re
import statistics

LINE = re.compile(r"^\s*([\d.]+) (\S+)\s+(\S+)\s*(.*)$")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("log")
    p.add_argument("--rtt-ms", type=float, default=40.0)
    p.add_argument("--show", type=int, action="append")
    args = p.parse_args()
    events = []
    for line in open(args.log, encoding="utf-8", errors="replace"):
        m = LINE.match(line)
        if m:
            events.append((float(m.group(1)), m.group(2), m.group(3), m.group(4)))
    # A STOR shows in clear; over TLS the control connection shows only records, and the file's
    # start is its data connection's connect.
    stor = [i for i, e in enumerate(events) if e[2] == ">" and "STOR " in e[3] and "STOR start.txt" not in e[3]
            and "STOR koniec.txt" not in e[3]]
    marker = "STOR"
    if not stor:
        marker = "data connect"
        stor = [i for i, e in enumerate(events) if e[1].startswith("d") and e[2] == "connect"]
    rtt = args.rtt_ms
    periods = [(events[b][0] - events[a][0]) / rtt for a, b in zip(stor, stor[1:])]
    if periods:
        print("%d files (from one %s to the next): median %.2f round trips (min %.2f, max %.2f), %.1f ms"
              % (len(periods), marker, statistics.median(periods), min(periods), max(periods),
                 statistics.median(periods) * rtt))
    for n in args.show or [3]:
        if n >= len(stor):
            continue
        a, b = stor[n - 1], stor[n]
        print("file %d, times in round trips after its %s:" % (n, marker))
        t0 = events[a][0]
        for t, conn, what, rest in events[a:b + 1]:
            print("  %6.2f  %-4s %-13s %s" % ((t - t0) / rtt, conn, what, rest[:70]))


if __name__ == "__main__":
    main()
