#!/usr/bin/python3
"""Plays the maker's file storage for a person trying the program: writes a version catalogue that
offers a newer Pelto release, with its two firmware files, and serves them over HTTPS on
127.0.0.1 with a certificate of its own.

usage: serve_catalogue.py [--folder DIR] [--port N] [--write-only]

DIR (default /tmp/nimbrel-storage) receives:

    cert.pem, key.pem                            the server's certificate (CN and address
                                                 127.0.0.1), made by openssl once and kept
    nimbrel/versionInfo.data                     the catalogue: Pelto 1.0.0 (operating system
                                                 1.3.0, wireless 1.0.0) and 2.0.0 (1.4.0, 1.1.0)
    nimbrel/firmware/os/pelto-os-1.4.0.fwb       the two firmware files of 2.0.0 (fixed bytes,
    nimbrel/firmware/wireless/pelto-wireless-1.1.0.feb   encrypted as the storage serves them)

The catalogue names the firmware files below "nimbrel/", where the program looks for them.

The catalogue and the firmware files are encrypted with the keys the program builds from its
seed words: NIMBREL_CATALOGUE_SEEDS and NIMBREL_FIRMWARE_SEEDS when set (the program must then
see the same values), its built-in words otherwise. Then it serves DIR on https://127.0.0.1:PORT/
(default 8443; 0 picks a free port), prints the storage address the program takes in
NIMBREL_STORAGE_BASE_URL on stdout, and one line per request on stderr. The program trusts the
certificate once it is in the system's certificate store (README.md, "Device Updates").

Debian's /usr/bin/python3 with python3-cryptography, and openssl.
"""
import argparse
import hashlib
import http.server
import json
import os
import random
import ssl
import subprocess
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

# The program's built-in seed words for each file kind: three for the key, three for the IV.
CATALOGUE_SEEDS = [0x3a61c0d5, 0x12f7b9e4, 0x7c0d2a91, 0x5be8413f, 0x29d6c37a, 0x0e9f5b12]
FIRMWARE_SEEDS = [0x6d2b90e1, 0x1a4f7c33, 0x04e1d8b7, 0x73c5a219, 0x2f08e6d4, 0x58b3147c]

OS_FILE = "firmware/os/pelto-os-1.4.0.fwb"
WIRELESS_FILE = "firmware/wireless/pelto-wireless-1.1.0.feb"
CATALOGUE_FILE = "nimbrel/versionInfo.data"


def seed_words(variable, defaults):
    """The six words of `variable` ("a,b,c,d,e,f", decimal or 0x-hex), as the program reads them:
    anything else gives the defaults."""
    parts = [p.strip() for p in os.environ.get(variable, "").split(",") if p.strip()]
    if len(parts) != 6:
        return defaults
    words = []
    for part in parts:
        try:
            value = int(part, 10) if part.startswith("-") else int(part, 0)
        except ValueError:
            return defaults
        if value < -(1 << 31) or value > 0xFFFFFFFF:
            return defaults
        words.append(value & 0xFFFFFFFF)
    return words


def mt19937(seed):
    """Python's own MT19937 with the state filled as the program's generator fills it: word 0 the
    seed, each next word the one before times 6069."""
    state = [seed & 0xFFFFFFFF]
    for _ in range(623):
        state.append((state[-1] * 6069) & 0xFFFFFFFF)
    generator = random.Random()
    generator.setstate((3, tuple(state + [624]), None))
    return generator


def scramble(block, seed):
    """One pass: generator A seeded with `seed`, B with A's first output; per 32-bit little-endian
    word, k from A and c from B: c mod 4 picks XOR k, rotate left by k mod 32, add k, or nothing."""
    a = mt19937(seed)
    b = mt19937(a.getrandbits(32))
    out = bytearray(block)
    for i in range(0, len(out) - len(out) % 4, 4):
        w = int.from_bytes(out[i:i + 4], "little")
        k = a.getrandbits(32)
        c = b.getrandbits(32)
        if c % 4 == 0:
            w ^= k
        elif c % 4 == 1:
            r = k % 32
            w = ((w << r) | (w >> (32 - r))) & 0xFFFFFFFF
        elif c % 4 == 2:
            w = (w + k) & 0xFFFFFFFF
        out[i:i + 4] = w.to_bytes(4, "little")
    return bytes(out)


def key_block(length, words):
    block = bytes((0x5C + 37 * i) & 0xFF for i in range(length))
    for seed in words:
        block = scramble(block, seed)
    return block


def key_and_iv(variable, defaults):
    words = seed_words(variable, defaults)
    return key_block(32, words[0:3]), key_block(16, words[3:6])


def encrypt(plain, key, iv):
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plain) + padder.finalize()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return encryptor.update(padded) + encryptor.finalize()


def write(folder, relative, data):
    path = os.path.join(folder, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def catalogue(os_digest, wireless_digest):
    return {
        "Version": 1,
        "Devices": {"Pelto": {"LatestVersion": "2.0.0", "Versions": {
            "1.0.0": {"PeltoOS": "1.3.0", "PeltoWireless": "1.0.0"},
            "2.0.0": {"PeltoOS": "1.4.0", "PeltoWireless": "1.1.0"}}}},
        "Components": {
            "PeltoOS": {"LatestVersion": "1.4.0", "Versions": {
                "1.4.0": {"file": OS_FILE, "sha256": os_digest}}},
            "PeltoWireless": {"LatestVersion": "1.1.0", "Versions": {
                "1.1.0": {"file": WIRELESS_FILE, "sha256": wireless_digest}}}},
    }


def write_storage(folder):
    """Writes the catalogue and the firmware files it names into `folder`."""
    key, iv = key_and_iv("NIMBREL_FIRMWARE_SEEDS", FIRMWARE_SEEDS)
    digests = []
    # Large enough that each upload outlasts the program's first state poll after a restart, in
    # which it learns the device's address: a device lost before that is dialled at the Direct
    # address instead of the one it was reached at.
    for relative, size in ((OS_FILE, 200003), (WIRELESS_FILE, 100001)):
        # The same bytes on every run, so a program that loaded the catalogue before still finds
        # the digests it names.
        plain = random.Random(size).getrandbits(8 * size).to_bytes(size, "little")
        served = encrypt(plain, key, iv)
        write(folder, "nimbrel/" + relative, served)
        digests.append(hashlib.sha256(served).hexdigest())
    key, iv = key_and_iv("NIMBREL_CATALOGUE_SEEDS", CATALOGUE_SEEDS)
    body = encrypt(json.dumps(catalogue(*digests)).encode(), key, iv)
    # The catalogue file ends with the SHA-256 digest of what comes before it.
    write(folder, CATALOGUE_FILE, body + hashlib.sha256(body).digest())


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    if not (os.path.isfile(cert) and os.path.isfile(key)):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "30",
                        "-keyout", key, "-out", cert], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return cert, key


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        sys.stderr.write("%s\n" % (fmt % args))


def main():
    parser = argparse.ArgumentParser(
        description="Write a version catalogue offering Pelto 2.0.0 and serve it over HTTPS.")
    parser.add_argument("--folder", default="/tmp/nimbrel-storage")
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--write-only", action="store_true",
                        help="write the files and the certificate, do not serve them")
    options = parser.parse_args()

    folder = os.path.abspath(options.folder)
    os.makedirs(folder, exist_ok=True)
    write_storage(folder)
    cert, key = make_certificate(folder)
    if options.write_only:
        return 0

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    handler = lambda *a, **kw: Handler(*a, directory=folder, **kw)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), handler)
    server.daemon_threads = True
    # The handshake runs in the request's own thread, not in the accepting loop.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    print("https://127.0.0.1:%d" % server.server_address[1], flush=True)
    sys.stderr.write("serving %s with the certificate %s; Ctrl-C stops\n" % (folder, cert))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
