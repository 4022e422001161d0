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
  listflood            LIST (and MLSD) sends listing lines without end
  listempty            LIST (and MLSD) sends an empty listing and 226, as vsftpd does for an anonymous
                       login's uploads that it may not show (also with --tls-cert)
  stall:NAME:BYTES     the data connection of an upload of NAME is no longer read after BYTES
  dataflood:NAME       on the data connection of an upload of NAME, the server sends bytes back
                       as fast as the client takes them
  slowdata:RATE        every data connection is read at most RATE bytes a second, as over a
                       slow link (the other data connection faults do not act with it)
  ctlflood:PREFIX      after the command, continuation lines of a reply that never ends
  onecmdperread        the control connection is handled one command per read: of what came in
                       one read, the first complete command is handled and the rest (more
                       commands, the start of the next one) is lost without a word, as by a
                       server that reads into a buffer, takes one line and empties the buffer
  early503             a command that came in the same read behind another one, before that one
                       was answered, is answered "503 Bad sequence of commands." and not done
Both of the last two only concern commands written together ("PASV\r\nSTOR x\r\n" in one
packet); a client that waits for each answer before the next command sees a sound server.
Faults that act the first time (or the first COUNT times) in the life of the server process, so
that a client that reconnects finds a sound server:
  datareset:NAME:BYTES:COUNT  the data connection of an upload of NAME is reset (a TCP RST) once
                       BYTES have come, the first COUNT times; what came is kept in the file
  datalost:NAME:BYTES:COUNT  of an upload of NAME only the first BYTES reach the file, the
                       rest is lost as on a path that cut the data connection on its way, and
                       the server answers 226 all the same; the first COUNT times
  once421:PREFIX       the command is answered "421 ..." and the control connection closed
  once425:PREFIX       the command is answered "425 Can't open data connection." and not done
  oncesilent:PREFIX    the command gets no answer; the connection stays open
  mkdlost:PREFIX       an MKD whose line starts with PREFIX makes the directory, and then the
                       control connection is reset (a TCP RST) instead of the answer
  twice:PREFIX         the command is answered, and its last answer comes once more just after
                       the next command arrives (before that one is answered): the replies and
                       the commands are out of step from then on
  refuse450:PREFIX:COUNT  the command is answered "450 Requested file action not taken. File
                       busy." and not done, the first COUNT times
  mid452:NAME:BYTES:COUNT  an upload of NAME is cut once BYTES have reached the file: the file
                       keeps exactly those BYTES, the server closes the data connection and
                       answers "452 Requested action not taken. Insufficient storage space in
                       system."; the first COUNT times (an upload of BYTES or fewer is not cut
                       and does not count)
And every time:
  always421:PREFIX     the command is answered "421 ..." and the control connection closed
  refuse553:PREFIX     the command is answered "553 Requested action not taken." and not done
  refuse552:PREFIX     the command is answered "552 Exceeded storage allocation." and not done
  nolist               LIST, NLST and MLSD are answered "502 Command not implemented."
  nomlst               FEAT does not offer MLST (a client that goes by it lists with LIST)
  sizereply:TEXT       SIZE of anything is answered "213 TEXT" (sizereply:garbage, sizereply:-5)
  sizeplus:N           SIZE of a file is answered with its true size plus N (sizeplus:1,
                       sizeplus:4294967296); other SIZE answers as usual
  short:NAME           an upload of NAME (short:* of any file) that brought at least one byte
                       is stored one byte short (its last byte is lost), answered 226 all the
                       same
  samelength:NAME      an upload of NAME (samelength:* of any file) that brought at least one
                       byte is stored with its last byte changed (the same length), answered
                       226 all the same; with --hash the digests tell, the sizes do not
  after421:PREFIX      once an upload (STOR, APPE) of the session has been answered 226, the
                       first command whose line starts with PREFIX is answered "421 Service not
                       available, closing control connection." and the control connection
                       closed: a server that takes one upload per session (after421:STOR lets
                       PASV and SIZE pass; "after421:" closes at the command after the upload)

Not a fault: --hash makes the server prove what it holds, as servers with a digest module do
(also with --tls-cert, and with any --fault). FEAT lists "HASH SHA-256*;SHA-1;MD5;CRC32",
XSHA256, XSHA1, XMD5 and XCRC; "OPTS HASH <algorithm>" chooses one (any case; "200 SHA-256",
"501 Unknown algorithm." for another, "OPTS HASH" alone names the chosen one);
"HASH <path>" is answered "213 SHA-256 0-<size> <hex> <path>" (the path as given) and
"XSHA256 <path>", "XSHA1", "XMD5", "XCRC" "250 <hex>" (lower case; CRC-32 as 8 digits); a path
that is not a file gets "550 <path>: No such file or directory.". The digest is of the file on
the server's disk as it is when the command comes.
"""
import argparse
import logging
import os
import signal
import hashlib
import socket
import struct
import sys
import zlib

from pyftpdlib import handlers
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, DTPHandler, ThrottledDTPHandler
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


def tls_handler(certfile, required, no_close_notify=False, data_certfile=None):
    """The TLS handler (needs python3-openssl) with the certificate and key in `certfile`;
    with `data_certfile` the data connections show that other certificate."""
    from pyftpdlib.handlers import TLS_FTPHandler, TLS_DTPHandler

    class TlsCodePageHandler(CodePage, TLS_FTPHandler):
        def ftp_LIST(self, path):
            # Of the faults, only this one acts over TLS.
            if fault("listempty"):
                self.push_dtp_data(b"", cmd="LIST")
                return path
            return TLS_FTPHandler.ftp_LIST(self, path)

        def ftp_MLSD(self, path):
            if fault("listempty"):
                self.push_dtp_data(b"", cmd="MLSD")
                return path
            return TLS_FTPHandler.ftp_MLSD(self, path)

    if no_close_notify:
        class CuttingDTPHandler(TLS_DTPHandler):
            """A broken server: data connections end without close_notify."""
            def close(self):
                self._error = True
                super().close()
        TLS_DTPHandler = CuttingDTPHandler
    if data_certfile:
        from OpenSSL import SSL

        data_context = SSL.Context(TLS_FTPHandler.ssl_protocol)
        data_context.use_certificate_chain_file(data_certfile)
        data_context.use_privatekey_file(data_certfile)

        class OtherCertDTPHandler(TLS_DTPHandler):
            """A server (or a man in the middle) whose data connections are not the control
            connection's: another certificate, no resumed session."""
            def secure_connection(self, ssl_context):
                super().secure_connection(data_context)
        TLS_DTPHandler = OtherCertDTPHandler
    TlsCodePageHandler.certfile = certfile
    TlsCodePageHandler.tls_control_required = required
    TlsCodePageHandler.tls_data_required = required
    TLS_DTPHandler.ac_in_buffer_size = DTPHandler.ac_in_buffer_size
    TlsCodePageHandler.dtp_handler = TLS_DTPHandler
    return TlsCodePageHandler


FAULTS = []


ACTED = {}  # how often a fault of the first-times kind has acted in this server process


def fault_once(kind, prefix, times=1):
    """fault(kind, prefix=prefix), as long as it has acted fewer than `times` times."""
    f = fault(kind, prefix=prefix)
    if not f or ACTED.get(":".join(f), 0) >= times:
        return None
    ACTED[":".join(f)] = ACTED.get(":".join(f), 0) + 1
    return f


def acts(f, times):
    """True (and counted) while fault `f` (its parts) has acted fewer than `times` times."""
    key = ":".join(f)
    if ACTED.get(key, 0) >= times:
        return False
    ACTED[key] = ACTED.get(key, 0) + 1
    return True


def fault_for_file(kind, name):
    """fault(kind) for the file NAME, or for every file ("*")."""
    return fault(kind, name=name) or fault(kind, name="*")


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
        reset = fault("datareset", name=self._upload_name()) if self.receive else None
        if reset and self.tot_bytes_received >= int(reset[2]) and not self._closed:
            key = ":".join(reset)
            if ACTED.get(key, 0) < int(reset[3]):
                ACTED[key] = ACTED.get(key, 0) + 1
                if self.file_obj is not None:
                    self.file_obj.flush()
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                # As a server whose data connection was reset says on the control connection.
                self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
                self.close()
                return
        lost = fault("datalost", name=self._upload_name()) if self.receive else None
        if lost and self.file_obj is not None and self.tot_bytes_received > int(lost[2]):
            key = ":".join(lost)
            if not getattr(self, "_losing", False) and ACTED.get(key, 0) < int(lost[3]):
                ACTED[key] = ACTED.get(key, 0) + 1
                self._losing = True
            if getattr(self, "_losing", False):
                # What came beyond BYTES never reaches the file (the position counts on).
                self.file_obj.flush()
                self.file_obj.truncate(int(lost[2]))
        cut = fault("mid452", name=self._upload_name()) if self.receive else None
        if (cut and self.file_obj is not None and not self._closed
                and self.tot_bytes_received >= int(cut[2]) and acts(cut, int(cut[3]))):
            # Exactly BYTES stay in the file; the rest of this read and the data connection go.
            self.file_obj.flush()
            self.file_obj.truncate(int(cut[2]))
            self._resp = ("452 Requested action not taken. Insufficient storage space in system.",
                          logging.debug)
            self.close()
            return
        if self.receive and fault("dataflood", name=self._upload_name()):
            junk = b"Z" * 65536
            try:
                for _ in range(64):  # up to 4 MB per block received
                    if self.socket.send(junk) <= 0:
                        break
            except (BlockingIOError, OSError):
                pass

    # The base class hands its own handle_read to the I/O loop under this name.
    handle_read_event = handle_read

    def close(self):
        # A finished upload is spoilt (short:, samelength:) before its 226 goes out.
        if (not self._closed and self.receive and self.transfer_finished
                and self.file_obj is not None and self.tot_bytes_received > 0):
            name = self._upload_name()
            short = fault_for_file("short", name)
            same = fault_for_file("samelength", name)
            if short or same:
                self.file_obj.flush()
                path = self.file_obj.name
                size = os.path.getsize(path)
                if short:
                    os.truncate(path, size - 1)
                else:
                    with open(path, "r+b") as f:
                        f.seek(size - 1)
                        last = f.read(1)
                        f.seek(size - 1)
                        f.write(bytes([last[0] ^ 0xFF]))
        DTPHandler.close(self)


class FaultyHandler(CodePageHandler):
    """The control connection of --fault."""

    # Which read of the control connection a command came in. asynchat's handle_read takes one
    # recv() and calls found_terminator for every complete line in it, so a command "came
    # together" with the one before when its first byte was in the read where that one ended.
    _reads = 0            # reads of the control connection so far
    _line_from = 0        # the read in which the line being collected began
    _last_end = -1        # the read in which the previous command ended
    _handled_in = -1      # onecmdperread: the read whose one command was handled

    def handle_read(self):
        self._reads += 1
        CodePageHandler.handle_read(self)
        if fault("onecmdperread") and self._handled_in == self._reads:
            # The rest of this read, a part of a line included, is gone.
            self.ac_in_buffer = b""
            self._in_buffer = []
            self._in_buffer_len = 0

    def collect_incoming_data(self, data):
        if not self._in_buffer:
            self._line_from = self._reads
        CodePageHandler.collect_incoming_data(self, data)

    def found_terminator(self):
        began = self._line_from if self._in_buffer else self._reads
        behind = began == self._last_end
        self._last_end = self._reads
        if behind and fault("onecmdperread"):
            logging.info("lost (one command per read): %r", self._take_line())
            return
        if behind and fault("early503"):
            logging.info("refused (came before the answer to the one before): %r", self._take_line())
            self.respond("503 Bad sequence of commands.")
            return
        self._handled_in = self._reads
        CodePageHandler.found_terminator(self)

    def _take_line(self):
        """The line collected so far, which is then forgotten."""
        line = b"".join(self._in_buffer).decode(self.encoding, "replace")
        self._in_buffer = []
        self._in_buffer_len = 0
        return line

    def pre_process_command(self, line, cmd, arg):
        repeat = getattr(self, "_repeat", None)
        if repeat:
            # The answer to the command before, once more, now that this one has arrived.
            self._repeat = None
            self.push(repeat + "\r\n")
        self._twice = bool(fault_once("twice", line))
        if fault("silent", prefix=line) or fault_once("oncesilent", line):
            return
        if fault_once("once421", line) or fault("always421", prefix=line):
            self.respond("421 Service not available, closing control connection.")
            self.close_when_done()
            return
        if cmd == "MKD" and fault_once("mkdlost", line):
            self._lose_answer = True  # the directory is made below; respond() drops the line
        if fault_once("once425", line):
            self.respond("425 Can't open data connection.")
            return
        if getattr(self, "_uploaded", False) and fault("after421", prefix=line):
            self._uploaded = False
            self.respond("421 Service not available, closing control connection.")
            self.close_when_done()
            return
        busy = fault("refuse450", prefix=line)
        if busy and acts(busy, int(busy[2])):
            self.respond("450 Requested file action not taken. File busy.")
            return
        if cmd in ("LIST", "NLST", "MLSD") and fault("nolist"):
            self.respond("502 Command not implemented.")
            return
        if fault("refuse553", prefix=line):
            self.respond("553 Requested action not taken.")
            return
        if fault("refuse552", prefix=line):
            self.respond("552 Requested file action aborted. Exceeded storage allocation.")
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
        if cmd in ("STOR", "APPE"):
            self._storing = True
        if cmd in ("STOR", "APPE") and fault("longclose", name=os.path.basename(arg)):
            self._longclose = True
        CodePageHandler.pre_process_command(self, line, cmd, arg)

    def respond(self, resp, logfun=logging.debug):
        if getattr(self, "_lose_answer", False):
            self._lose_answer = False
            logging.info("answer lost (connection reset): %r", resp)
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close()
            return
        if resp.startswith("226") and getattr(self, "_storing", False):
            self._uploaded = True  # for after421:
        if resp[:1] in ("2", "4", "5"):
            self._storing = False
        if getattr(self, "_twice", False):
            self._repeat = resp  # the last answer to that command is sent again later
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

    def ftp_LIST(self, path):
        if fault("listempty"):
            self.push_dtp_data(b"", cmd="LIST")
            return path
        if fault("listflood"):
            def endless():
                while True:
                    yield b"-rw-r--r--   1 owner    group        1000 Jan 02 03:03 flood.pdf\r\n" * 1000
            self.push_dtp_data(handlers.BufferedIteratorProducer(endless()), isproducer=True, cmd="LIST")
            return path
        return CodePageHandler.ftp_LIST(self, path)

    def ftp_MLSD(self, path):
        # The listing faults act on MLSD as on LIST.
        if fault("listempty"):
            self.push_dtp_data(b"", cmd="MLSD")
            return path
        if fault("listflood"):
            def endless():
                while True:
                    yield b"type=file;size=1000;modify=20270102030300; flood.pdf\r\n" * 1000
            self.push_dtp_data(handlers.BufferedIteratorProducer(endless()), isproducer=True, cmd="MLSD")
            return path
        return CodePageHandler.ftp_MLSD(self, path)

    def ftp_FEAT(self, line):
        if not fault("nomlst"):
            return CodePageHandler.ftp_FEAT(self, line)
        # pyftpdlib offers MLST where its table of commands has it.
        self.proto_cmds = {c: v for c, v in type(self).proto_cmds.items() if c not in ("MLST", "MLSD")}
        try:
            return CodePageHandler.ftp_FEAT(self, line)
        finally:
            del self.proto_cmds

    def ftp_SIZE(self, path):
        reply = fault("sizereply")
        if reply:
            self.respond("213 " + ":".join(reply[1:]))
            return
        plus = fault("sizeplus")
        if plus and self._current_type != "a" and self.fs.isfile(self.fs.realpath(path)):
            self.respond("213 %d" % (self.fs.getsize(path) + int(plus[1])))
            return
        return CodePageHandler.ftp_SIZE(self, path)

    def ftp_CWD(self, path):
        if fault("cwd250") and not self.fs.isdir(path):
            self.respond('250 "%s" is the current directory.' % self.fs.fs2ftp(path))
            return path
        return CodePageHandler.ftp_CWD(self, path)


HASH_ALGORITHMS = {  # as FEAT and the replies name them: the X-command, the digest
    "SHA-256": ("XSHA256", hashlib.sha256),
    "SHA-1": ("XSHA1", hashlib.sha1),
    "MD5": ("XMD5", hashlib.md5),
    "CRC32": ("XCRC", None),
}


def file_digest(path, algorithm):
    """The lower-case hex digest of the file at `path` (CRC-32: 8 digits)."""
    make = HASH_ALGORITHMS[algorithm][1]
    h = make() if make else None
    crc = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            if h:
                h.update(block)
            else:
                crc = zlib.crc32(block, crc)
    return h.hexdigest() if h else "%08x" % crc


class HashCommands:
    """--hash: HASH (with OPTS HASH) and the X-commands, over the file on the server's disk."""
    _hash_algorithm = "SHA-256"

    def ftp_FEAT(self, line):
        saved = self._extra_feats
        self._extra_feats = saved + [
            "HASH " + ";".join(a + ("*" if a == self._hash_algorithm else "") for a in HASH_ALGORITHMS)
        ] + [x for x, _ in HASH_ALGORITHMS.values()]
        try:
            return super().ftp_FEAT(line)
        finally:
            self._extra_feats = saved

    def ftp_OPTS(self, line):
        words = line.split(" ", 1)
        if words[0].upper() != "HASH":
            return super().ftp_OPTS(line)
        if len(words) == 2:
            chosen = [a for a in HASH_ALGORITHMS if a == words[1].strip().upper()]
            if not chosen:
                self.respond("501 Unknown algorithm.")
                return
            self._hash_algorithm = chosen[0]
        self.respond("200 " + self._hash_algorithm)

    def _digest(self, name, algorithm):
        """The digest of the file `name` (as the client gave it), or None after a 550."""
        path = self.fs.ftp2fs(name)
        if not self.fs.validpath(path) or not self.fs.isfile(self.fs.realpath(path)):
            self.respond("550 %s: No such file or directory." % name)
            return None
        return file_digest(path, algorithm), self.fs.getsize(path)

    def ftp_HASH(self, name):
        got = self._digest(name, self._hash_algorithm)
        if got:
            self.respond("213 %s 0-%d %s %s" % (self._hash_algorithm, got[1], got[0], name))

    def _x_command(self, name, algorithm):
        got = self._digest(name, algorithm)
        if got:
            self.respond("250 " + got[0])

    def ftp_XSHA256(self, name):
        self._x_command(name, "SHA-256")

    def ftp_XSHA1(self, name):
        self._x_command(name, "SHA-1")

    def ftp_XMD5(self, name):
        self._x_command(name, "MD5")

    def ftp_XCRC(self, name):
        self._x_command(name, "CRC32")


def hashing(handler):
    """`handler` with --hash's commands."""
    cls = type("Hashing" + handler.__name__, (HashCommands, handler), {})
    cls.proto_cmds = dict(handler.proto_cmds)
    for cmd in ["HASH"] + [x for x, _ in HASH_ALGORITHMS.values()]:
        cls.proto_cmds[cmd] = dict(perm=None, auth=True, arg=True,
                                   help="Syntax: %s <SP> file-name (digest of the file)." % cmd)
    return cls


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
    ap.add_argument("--tls-data-cert", metavar="PEM",
                    help="with --tls-cert: data connections show this other certificate")
    ap.add_argument("--log-commands", action="store_true",
                    help="log every command received (stderr)")
    ap.add_argument("--hash", action="store_true",
                    help="offer HASH, XSHA256, XSHA1, XMD5 and XCRC (see the top of this file)")
    ap.add_argument("--fault", action="append", default=[],
                    help="misbehave (see the top of this file); may be repeated")
    args = ap.parse_args()

    os.makedirs(args.root, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    FAULTS.extend(args.fault)
    DTPHandler.ac_in_buffer_size = args.buffer
    if args.tls_cert:
        handler = tls_handler(args.tls_cert, args.tls_required, args.tls_no_close_notify,
                              args.tls_data_cert)
    elif args.fault:
        handler = FaultyHandler
        handler.dtp_handler = FaultyDTPHandler
        for f in args.fault:
            if f.startswith("slowdata:"):
                ThrottledDTPHandler.read_limit = int(f.split(":")[1])
                handler.dtp_handler = ThrottledDTPHandler
    else:
        handler = CodePageHandler
        handler.dtp_handler = DTPHandler
    if args.hash:
        handler = hashing(handler)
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
