"""Stand-in for the stream side of a Pelto that ends its connection with a reset or with the end of
its stream, for the Wi-Fi link tests.

Shares no code with the host: TLS is Python's own ssl module (OpenSSL underneath).

Usage: stream_reset_peer.py tls CERT KEY | stream_reset_peer.py plain
Listens on 127.0.0.1 (any free port), prints {"event": "ready", "port": n}, accepts one
connection (over TLS: completes the handshake) and prints {"event": "accepted"}. It never reads
what the host sends. Commands arrive on stdin, one JSON object per line:
    {"send": hex}     the bytes (over TLS: as application data); answered with
                      {"event": "sent", "bytes": n} once the host's system has acknowledged
                      every byte, so that they wait in its receive queue
    {"send": hex, "withhold": n}
                      the same, but the last n bytes of what goes on the wire (over TLS: of
                      the encrypted records) are kept back, so a frame or a record is only
                      partly in
    {"rest": true}    sends what was kept back; answered as "send" is
    {"end": true}     ends its side of the stream (FIN, no TLS close alert), as a device that has
                      said its last word does; it still takes in what the host sends (see
                      "received"); answered with {"event": "ended"}
    {"reset": true}   closes with SO_LINGER 0, no TLS close alert: the system sends a reset
                      (RST) and throws away nothing the host already has; answered with
                      {"event": "reset"}
    {"received": true} answered with {"event": "received", "bytes": n}: what the host sent that
                      waits unread here (over TLS, encrypted)
    {"read": true}    takes in what the host sent that waits here, without waiting for more;
                      answered with {"event": "read", "hex": ...}: the bytes (over TLS,
                      decrypted by this end)
    {"drain": true}   answered with {"event": "draining"}, then takes in everything the host
                      sends until the host's end of the stream and answers with
                      {"event": "drained", "bytes": n, "sha256": hex}: the count and digest of
                      what came (over TLS, decrypted by this end)
    {"quit": true}
"""
import fcntl
import hashlib
import json
import socket
import ssl
import struct
import sys
import termios
import time


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def unacknowledged(sock):
    # Linux SIOCOUTQ (the same number as TIOCOUTQ): bytes sent and not yet acknowledged.
    count = fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, struct.pack("i", 0))
    return struct.unpack("i", count)[0]


class TlsEnd:
    """The device's TLS end over memory buffers, so its records are bytes this script sends as
    it likes (all of them, or all but a tail)."""

    def __init__(self, conn, cert, key):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                conn.sendall(self.outgoing.read())
                data = conn.recv(65536)
                if not data:
                    raise ConnectionError("the host left during the handshake")
                self.incoming.write(data)
        conn.sendall(self.outgoing.read())  # the last handshake flight, session tickets

    def wire(self, data):
        self.tls.write(data)
        return self.outgoing.read()


def send_on(conn, wire):
    conn.sendall(wire)
    deadline = time.monotonic() + 30
    while unacknowledged(conn) > 0 and time.monotonic() < deadline:
        time.sleep(0.005)
    if unacknowledged(conn) > 0:
        emit({"event": "error", "what": "bytes not acknowledged"})
    else:
        emit({"event": "sent", "bytes": len(wire)})


def read_waiting(conn, tls):
    raw = b""
    conn.setblocking(False)
    try:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            raw += chunk
    except (BlockingIOError, ConnectionResetError):
        pass
    finally:
        conn.setblocking(True)
    if not tls:
        return raw
    tls.incoming.write(raw)
    plain = b""
    try:
        while True:
            plain += tls.tls.read(65536)
    except (ssl.SSLWantReadError, ssl.SSLZeroReturnError):
        pass
    return plain


def drain(conn, tls):
    digest = hashlib.sha256()
    count = 0

    def take(plain):
        nonlocal count
        digest.update(plain)
        count += len(plain)

    def decrypt():
        try:
            while True:
                plain = tls.tls.read(65536)
                if not plain:  # the host's close alert
                    break
                take(plain)
        except (ssl.SSLWantReadError, ssl.SSLZeroReturnError, ssl.SSLEOFError):
            pass

    conn.setblocking(True)
    while True:
        if tls:
            decrypt()  # also what the handshake's last read took along
        try:
            data = conn.recv(1 << 20)
        except ConnectionResetError:
            data = b""
        if not data:
            break
        if tls:
            tls.incoming.write(data)
        else:
            take(data)
    if tls:
        tls.incoming.write_eof()
        decrypt()
    return count, digest.hexdigest()


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    emit({"event": "ready", "port": server.getsockname()[1]})
    conn, _ = server.accept()
    tls = TlsEnd(conn, sys.argv[2], sys.argv[3]) if sys.argv[1] == "tls" else None
    emit({"event": "accepted"})
    kept = b""
    for line in sys.stdin:
        command = json.loads(line)
        if command.get("quit"):
            break
        if "send" in command:
            data = bytes.fromhex(command["send"])
            wire = tls.wire(data) if tls else data
            withhold = min(int(command.get("withhold", 0)), len(wire))
            kept = wire[len(wire) - withhold:]
            send_on(conn, wire[:len(wire) - withhold])
        elif command.get("rest"):
            send_on(conn, kept)
            kept = b""
        elif command.get("received"):
            count = fcntl.ioctl(conn.fileno(), termios.FIONREAD, struct.pack("i", 0))
            # The handshake's last read may have taken the host's first records along.
            taken = tls.incoming.pending if tls else 0
            emit({"event": "received", "bytes": struct.unpack("i", count)[0] + taken})
        elif command.get("read"):
            emit({"event": "read", "hex": read_waiting(conn, tls).hex()})
        elif command.get("drain"):
            emit({"event": "draining"})
            count, digest = drain(conn, tls)
            emit({"event": "drained", "bytes": count, "sha256": digest})
        elif command.get("end"):
            conn.shutdown(socket.SHUT_WR)
            emit({"event": "ended"})
        elif command.get("reset"):
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            # Over TLS no close alert is sent: the connection just ends.
            conn.close()
            emit({"event": "reset"})
    return 0


if __name__ == "__main__":
    sys.exit(main())
