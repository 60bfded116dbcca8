"""Stand-in for the stream side of a Pelto that ends its connection with a reset, for the Wi-Fi
link tests.

Shares no code with the host: TLS is Python's own ssl module (OpenSSL underneath).

Usage: stream_reset_peer.py tls CERT KEY | stream_reset_peer.py plain
Listens on 127.0.0.1 (any free port), prints {"event": "ready", "port": n}, accepts one
connection (over TLS: completes the handshake) and prints {"event": "accepted"}. It never reads
what the host sends. Commands arrive on stdin, one JSON object per line:
    {"send": hex}     the bytes (over TLS: as application data); answered with
                      {"event": "sent", "bytes": n} once the host's system has acknowledged
                      every byte, so that they wait in its receive queue
    {"reset": true}   closes with SO_LINGER 0, no TLS close alert: the system sends a reset
                      (RST) and throws away nothing the host already has; answered with
                      {"event": "reset"}
    {"received": true} answered with {"event": "received", "bytes": n}: what the host sent that
                      waits unread here (over TLS, encrypted)
    {"quit": true}
"""
import fcntl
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


def main():
    tls = sys.argv[1] == "tls"
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    emit({"event": "ready", "port": server.getsockname()[1]})
    conn, _ = server.accept()
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        conn = context.wrap_socket(conn, server_side=True)
    emit({"event": "accepted"})
    for line in sys.stdin:
        command = json.loads(line)
        if command.get("quit"):
            break
        if "send" in command:
            data = bytes.fromhex(command["send"])
            conn.sendall(data)
            deadline = time.monotonic() + 30
            while unacknowledged(conn) > 0 and time.monotonic() < deadline:
                time.sleep(0.005)
            if unacknowledged(conn) > 0:
                emit({"event": "error", "what": "bytes not acknowledged"})
            else:
                emit({"event": "sent", "bytes": len(data)})
        elif command.get("received"):
            count = fcntl.ioctl(conn.fileno(), termios.FIONREAD, struct.pack("i", 0))
            emit({"event": "received", "bytes": struct.unpack("i", count)[0]})
        elif command.get("reset"):
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            # Over TLS, close() without unwrap() sends no close alert.
            conn.close()
            emit({"event": "reset"})
    return 0


if __name__ == "__main__":
    sys.exit(main())
