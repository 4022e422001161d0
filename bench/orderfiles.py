"""What the program writes as an order's start.txt and koniec.txt, rebuilt here from the list,
the settings and the files' sizes as order/OrderManifest.cpp builds them, so that a benchmark
can check them byte for byte on the server (bench/soak.py, bench/verify.py).

start.txt (windows-1250, CR LF):
  EMAIL
  Firma COMPANY przesyła pliki do drukarni
  (empty)
  -------------------------------
  Pliki znajdują się tu: ftp://LOGIN@INTERNAL/zamowienia/ORDER_DIR
  -------------------------------
  Wykaz plików:
  NAME (rozmiar: SIZE)            one per file, in the list's order; SIZE in groups of three
  -------------------------------  digits with a no-break space between them
  [(empty) Dodatkowe informacje: (empty) NOTE]    only with a note
koniec.txt: EMAIL, "Firma COMPANY zakończyła przesyłanie plików", an empty line.
"""
import ipaddress
import os

CRLF = "\r\n"
RULE = "-" * 31 + CRLF
NBSP = "\u00a0"


def size_text(n):
    digits = str(abs(n))
    groups = []
    while digits:
        groups.insert(0, digits[-3:])
        digits = digits[:-3]
    return ("-" if n < 0 else "") + NBSP.join(groups)


def url_host(host):
    try:
        if not host.startswith("[") and ipaddress.ip_address(host).version == 6:
            return "[%s]" % host
    except ValueError:
        pass
    return host


def start_text(email, company, login, internal, order_dir, entries, note=""):
    """entries: (file name, size) in the list's order."""
    t = email + CRLF
    t += "Firma " + company + " przesyła pliki do drukarni" + CRLF
    t += CRLF + RULE
    t += "Pliki znajdują się tu: ftp://" + login + "@" + url_host(internal) + "/zamowienia/" + order_dir + CRLF
    t += RULE
    t += "Wykaz plików:" + CRLF
    for name, size in entries:
        t += name + " (rozmiar: " + size_text(size) + ")" + CRLF
    t += RULE
    if note:
        t += CRLF + "Dodatkowe informacje:" + CRLF + CRLF + note.replace("\u2029", CRLF) + CRLF
    return t.encode("cp1250")


def end_text(email, company):
    return (email + CRLF + "Firma " + company + " zakończyła przesyłanie plików" + CRLF + CRLF).encode("cp1250")


def start_bytes_for(settings, order_dir, paths, note=""):
    """start.txt for the files PATHS as they are now; settings: email, company, login, internal."""
    return start_text(settings["email"], settings["company"], settings["login"], settings["internal"], order_dir,
                      [(os.path.basename(p), os.path.getsize(p)) for p in paths], note)


def end_bytes_for(settings):
    return end_text(settings["email"], settings["company"])


def marker_problems(folder, settings, order_dir, paths):
    """What is wrong with start.txt and koniec.txt in FOLDER (empty: nothing)."""
    problems = []
    for name, want in (("start.txt", start_bytes_for(settings, order_dir, paths)),
                       ("koniec.txt", end_bytes_for(settings))):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            problems.append("%s is missing" % name)
            continue
        with open(path, "rb") as f:
            have = f.read()
        if have != want:
            at = next((i for i in range(min(len(have), len(want))) if have[i] != want[i]), min(len(have), len(want)))
            problems.append("%s differs from what the program writes (%d bytes, %d expected, first difference "
                            "at byte %d: %r)" % (name, len(have), len(want), at, have[at:at + 40]))
    return problems
