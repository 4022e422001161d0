#!/usr/bin/python3
"""Starts the Linux-side servers and helper programs of ZVP's Windows tests under Wine.

A Windows program under Wine can start a Linux program, but never gets its output and cannot
end it. So the test wrapper (tests/windows/run-tests) starts this broker on the Linux side and
hands its address to the Windows tests (ZVP_TEST_BROKER=127.0.0.1:PORT); their support classes
(tests/support/ServerBroker.cpp) ask it to start, stop and inspect the servers.

One JSON object per line each way, on loopback only. Requests ("op"):
  ping                                   -> {"ok": true}
  start  program args stderr ready timeout_ms
         starts the program (its standard error appended to the Linux file `stderr`, none when
         empty) and waits for a line of its standard output that matches the regular
         expression `ready`  -> {"ok", "id", "pid", "captured": group 1}; else the process is
         ended and {"ok": false, "error", "output"}
  stop   id terminate                    -> SIGKILL (terminate: SIGTERM, SIGKILL after 5 s)
  run    program args cwd timeout_ms     -> {"ok", "exit", "output"} (both channels)
  holds_open pid path                    -> {"ok", "open"}: process `pid` has `path` open
Every process a connection had started is killed when that connection closes: the test
program ended, however it ended.

Only the programs named on the command line (--allow, by absolute path or name on PATH) may be
started, with their arguments as a list (no shell).
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading


class Broker:
    def __init__(self, allowed):
        self.allowed = allowed
        self.lock = threading.Lock()
        self.next_id = 1
        self.processes = {}  # id -> (Popen, owner)

    def program(self, name):
        path = name if os.path.isabs(name) else shutil.which(name)
        if not path:
            raise ValueError("no program %r here" % name)
        real = os.path.realpath(path)
        if real not in self.allowed:
            raise ValueError("the broker does not start %s" % name)
        return path

    def start(self, owner, req):
        program = self.program(req["program"])
        args = [str(a) for a in req.get("args", [])]
        stderr_path = req.get("stderr") or ""
        ready = re.compile(req.get("ready") or ".")
        timeout = min(float(req.get("timeout_ms", 15000)) / 1000.0, 120.0)
        err = open(stderr_path, "ab") if stderr_path else subprocess.DEVNULL
        try:
            proc = subprocess.Popen([program] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=err, start_new_session=True)
        finally:
            if stderr_path:
                err.close()
        with self.lock:
            pid_id = self.next_id
            self.next_id += 1
            self.processes[pid_id] = (proc, owner)
        # Standard output is read to its end in the background (a full pipe would stop the
        # server); the first line that matches answers the request.
        found = threading.Event()
        state = {"captured": None, "output": []}

        def reader():
            for raw in proc.stdout:
                line = raw.decode("utf-8", "replace")
                if not found.is_set():
                    state["output"].append(line)
                    m = ready.search(line)
                    if m:
                        state["captured"] = m.group(1) if m.groups() else m.group(0)
                        found.set()
            found.set()

        threading.Thread(target=reader, daemon=True).start()
        found.wait(timeout)
        if state["captured"] is None:
            self.stop(pid_id, False)
            return {"ok": False, "error": "%s did not get ready within %.0f s (exit %s)"
                    % (os.path.basename(program), timeout, proc.poll()), "output": "".join(state["output"])}
        return {"ok": True, "id": pid_id, "pid": proc.pid, "captured": state["captured"]}

    def stop(self, pid_id, terminate):
        with self.lock:
            entry = self.processes.pop(pid_id, None)
        if not entry:
            return {"ok": True}
        proc = entry[0]
        if proc.poll() is None:
            try:
                os.kill(proc.pid, signal.SIGTERM if terminate else signal.SIGKILL)
                proc.wait(5)
            except subprocess.TimeoutExpired:
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait(5)
            except ProcessLookupError:
                pass
        return {"ok": True, "exit": proc.poll()}

    def stop_owned(self, owner):
        with self.lock:
            ids = [i for i, (_, o) in self.processes.items() if o is owner]
        for i in ids:
            self.stop(i, False)

    def stop_all(self):
        with self.lock:
            ids = list(self.processes)
        for i in ids:
            self.stop(i, False)

    def run(self, req):
        program = self.program(req["program"])
        args = [str(a) for a in req.get("args", [])]
        timeout = min(float(req.get("timeout_ms", 60000)) / 1000.0, 300.0)
        try:
            done = subprocess.run([program] + args, cwd=req.get("cwd") or "/", stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            return {"ok": False, "error": "timed out", "output": (e.output or b"").decode("utf-8", "replace")}
        return {"ok": True, "exit": done.returncode, "output": done.stdout.decode("utf-8", "replace")}

    @staticmethod
    def holds_open(req):
        wanted = os.path.realpath(req["path"])
        fds = "/proc/%d/fd" % int(req["pid"])
        try:
            for fd in os.listdir(fds):
                try:
                    if os.readlink(os.path.join(fds, fd)) == wanted:
                        return {"ok": True, "open": True}
                except OSError:
                    pass
        except OSError:
            pass
        return {"ok": True, "open": False}

    def answer(self, owner, req):
        op = req.get("op")
        if op == "ping":
            return {"ok": True}
        if op == "start":
            return self.start(owner, req)
        if op == "stop":
            return self.stop(int(req["id"]), bool(req.get("terminate")))
        if op == "run":
            return self.run(req)
        if op == "holds_open":
            return self.holds_open(req)
        return {"ok": False, "error": "unknown request %r" % op}

    def serve(self, conn):
        owner = object()
        buffer = b""
        try:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                buffer += chunk
                while b"\n" in buffer:
                    line, buffer = buffer.split(b"\n", 1)
                    try:
                        reply = self.answer(owner, json.loads(line))
                    except Exception as e:  # a bad request is answered, not fatal
                        reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
                    conn.sendall(json.dumps(reply).encode() + b"\n")
        except OSError:
            pass
        finally:
            conn.close()
            self.stop_owned(owner)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port-file", required=True, help="where the listening port is written")
    parser.add_argument("--allow", action="append", default=[], help="a program that may be started")
    args = parser.parse_args()
    allowed = set()
    for name in args.allow:
        path = name if os.path.isabs(name) else shutil.which(name)
        if not path:
            sys.exit("broker: no program %s" % name)
        allowed.add(os.path.realpath(path))
    broker = Broker(allowed)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.getsockname()[1])
    os.replace(tmp, args.port_file)

    def end(*_):
        broker.stop_all()
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=broker.serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
