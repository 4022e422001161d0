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
    args = ap.parse_args()

    os.makedirs(args.root, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    DTPHandler.ac_in_buffer_size = args.buffer
    if args.tls_cert:
        handler = tls_handler(args.tls_cert, args.tls_required, args.tls_no_close_notify)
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
