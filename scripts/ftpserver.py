#!/usr/bin/python3
"""A real FTP server for ZVP's demo and tests (pyftpdlib).

Prints "PORT <number>" on stdout once it listens, so that a caller that asked for port 0
learns which port it got.

With --tls-cert it speaks explicit FTP over TLS (AUTH TLS, PBSZ, PROT P); with --tls-required
it also refuses the login on a control connection in clear text and data connections without
PROT P, as a hardened print-shop server does.

File names on the control connection are read and written in the code page the client speaks
(windows-1250 by default, as the print shop's deployment file sets it), so that a name with
Polish letters lands on the disk under the same name.

For tests and benchmarks of broken servers, --fault makes this real server misbehave in one
way (repeatable; PREFIX is the start of a command line, NAME a file name):
  silent:PREFIX        the command gets no answer; the connection stays open
  nocode:PREFIX        the command is answered with a line without a reply code, then nothing
  extra:PREFIX         with the command's answer, one more final line nobody asked for
  longclose:NAME       the answer to an upload of NAME comes after 8000 continuation lines,
                       then the server closes the control connection
  cwd250               CWD of a directory that does not exist is answered 250 (and not moved)
  stall:NAME:BYTES     the data connection of an upload of NAME is no longer read after BYTES
  dataflood:NAME       on the data connection of an upload of NAME, the server sends bytes back
                       as fast as the client takes them
  ctlflood:PREFIX      after the command, continuation lines of a reply that never ends
"""
import argparse
import logging
import os
import signal
import sys

from pyftpdlib import handlers
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, DTPHandler
from pyftpdlib.servers import FTPServer


class CodePage:
    """Commands and replies in `encoding` instead of UTF-8."""
    encoding = "cp1250"

    def decode(self, raw):
        return raw.decode(self.encoding, self.unicode_errors)

    def push(self, s):
        handlers.asynchat.async_chat.push(self, s.encode(self.encoding, self.unicode_errors))


class CodePageHandler(CodePage, FTPHandler):
    pass


def tls_handler(certfile, required, no_close_notify=False):
    """The TLS handler (needs python3-openssl) with the certificate and key in `certfile`."""
    from pyftpdlib.handlers import TLS_FTPHandler, TLS_DTPHandler

    class TlsCodePageHandler(CodePage, TLS_FTPHandler):
        pass

    if no_close_notify:
        class CuttingDTPHandler(TLS_DTPHandler):
            """A broken server: data connections end without close_notify."""
            def close(self):
                self._error = True
                super().close()
        TLS_DTPHandler = CuttingDTPHandler
    TlsCodePageHandler.certfile = certfile
    TlsCodePageHandler.tls_control_required = required
    TlsCodePageHandler.tls_data_required = required
    TLS_DTPHandler.ac_in_buffer_size = DTPHandler.ac_in_buffer_size
    TlsCodePageHandler.dtp_handler = TLS_DTPHandler
    return TlsCodePageHandler


FAULTS = []


def fault(kind, *, prefix=None, name=None):
    for f in FAULTS:
        parts = f.split(":")
        if parts[0] != kind:
            continue
        if prefix is not None and not prefix.startswith(parts[1]):
            continue
        if name is not None and parts[1] != name:
            continue
        return parts
    return None


class FaultyDTPHandler(DTPHandler):
    """Data connections that stop reading, or send bytes back during an upload."""

    def _upload_name(self):
        f = self.file_obj
        return os.path.basename(getattr(f, "name", "")) if f is not None else ""

    def readable(self):
        stall = fault("stall", name=self._upload_name()) if self.receive else None
        if stall and self.tot_bytes_received >= int(stall[2]):
            return False
        return DTPHandler.readable(self)

    def handle_read(self):
        DTPHandler.handle_read(self)
        if self.receive and fault("dataflood", name=self._upload_name()):
            junk = b"Z" * 65536
            try:
                for _ in range(64):  # up to 4 MB per block received
                    if self.socket.send(junk) <= 0:
                        break
            except (BlockingIOError, OSError):
                pass


class FaultyHandler(CodePageHandler):
    """The control connection of --fault."""

    def pre_process_command(self, line, cmd, arg):
        if fault("silent", prefix=line):
            return
        if fault("nocode", prefix=line):
            self.push("Prosze czekac\r\n")
            return
        if fault("ctlflood", prefix=line):
            def flood():
                if self._closed:
                    timer.cancel()
                    return
                self.push("150-Jeszcze chwila, serwer mowi i mowi\r\n" * 2000)
            timer = self.ioloop.call_every(0.005, flood)
            return
        self._extra = bool(fault("extra", prefix=line))
        if cmd in ("STOR", "APPE") and fault("longclose", name=os.path.basename(arg)):
            self._longclose = True
        CodePageHandler.pre_process_command(self, line, cmd, arg)

    def respond(self, resp, logfun=logging.debug):
        if getattr(self, "_extra", False):
            self._extra = False
            resp += "\r\n200 Extra line nobody asked for"  # in the same packet
        if getattr(self, "_longclose", False) and resp.startswith("226"):
            self._longclose = False
            self.push("226-The file is stored; the details:\r\n" + " detail\r\n" * 8000)
            CodePageHandler.respond(self, resp, logfun)
            self.close_when_done()
            return
        CodePageHandler.respond(self, resp, logfun)

    def ftp_CWD(self, path):
        if fault("cwd250") and not self.fs.isdir(path):
            self.respond('250 "%s" is the current directory.' % self.fs.fs2ftp(path))
            return path
        return CodePageHandler.ftp_CWD(self, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="klient")
    ap.add_argument("--password", default="demo123")
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--encoding", default="cp1250",
                    help="code page of names on the control connection")
    ap.add_argument("--buffer", type=int, default=262144,
                    help="receive buffer of the data connection, bytes")
    ap.add_argument("--tls-cert", metavar="PEM",
                    help="certificate and private key (PEM): offer explicit TLS")
    ap.add_argument("--tls-required", action="store_true",
                    help="with --tls-cert: no login and no data connection without TLS")
    ap.add_argument("--tls-no-close-notify", action="store_true",
                    help="a broken server for tests: data connections end without close_notify")
    ap.add_argument("--log-commands", action="store_true",
                    help="log every command received (stderr)")
    ap.add_argument("--fault", action="append", default=[],
                    help="misbehave (see the top of this file); may be repeated")
    args = ap.parse_args()

    os.makedirs(args.root, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    FAULTS.extend(args.fault)
    DTPHandler.ac_in_buffer_size = args.buffer
    if args.tls_cert:
        handler = tls_handler(args.tls_cert, args.tls_required, args.tls_no_close_notify)
    elif args.fault:
        handler = FaultyHandler
        handler.dtp_handler = FaultyDTPHandler
    else:
        handler = CodePageHandler
        handler.dtp_handler = DTPHandler
    handler.encoding = args.encoding
    handler.authorizer = authorizer
    handler.banner = "ZVP test server ready."

    level = logging.WARNING if args.quiet else logging.INFO
    if args.log_commands:
        level = logging.DEBUG
    logging.basicConfig(level=level, stream=sys.stderr)
    server = FTPServer((args.host, args.port), handler)
    server.max_cons = 64
    port = server.socket.getsockname()[1]
    print(f"PORT {port}", flush=True)

    def stop(*_):
        server.close_all()
        sys.exit(0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
