"""The two Wi-Fi transports as the device offers them: a TLS stream server and a UDP port.

Both can be taken down and brought back on the same port while the device runs (fault switches
"refuse_link" and "close_udp", and every restart). A real device keeps its port numbers to itself;
on a shared loopback any program may be given a freed port, and the device could then never open
it again. While down, a port is therefore held by a socket that takes nothing: connections are
refused and datagrams answered "port unreachable", as from a closed port.
"""

import asyncio
import socket
import ssl

# A fatal TLS alert record (handshake_failure), what a device that will not talk TLS sends back.
TLS_HANDSHAKE_FAILURE_ALERT = bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28])


def server_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # The host presents whatever certificate it has; the device does not ask for one.
    context.verify_mode = ssl.CERT_NONE
    return context


async def _closed_within(reader, seconds):
    """Reads and ignores until the peer closes; whether it did within `seconds`."""
    async def until_closed():
        try:
            while await reader.read(4096):
                pass
        except (ConnectionError, ssl.SSLError, OSError):
            pass
    try:
        await asyncio.wait_for(until_closed(), seconds)
        return True
    except asyncio.TimeoutError:
        return False


def _family(address):
    return socket.AF_INET6 if ":" in address else socket.AF_INET


def _placeholder(address, port, kind):
    """A socket bound to the port that takes nothing. Bound before the port's own socket closes
    (a listening TCP port is shared only through SO_REUSEPORT), so the port is never free; the
    kernel gives a port held by a bound socket to no bind to port 0 and to no outgoing connection."""
    sock = socket.socket(_family(address), kind)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind((address, port))
    if kind == socket.SOCK_DGRAM:
        # Connected to itself, it matches no datagram from anyone else: the sender is told the
        # port is unreachable.
        sock.connect(sock.getsockname()[:2])
    return sock


class TlsListener:
    def __init__(self, device, address, port, context):
        self.device = device
        self.address = address
        self.port = port
        self.context = context
        self._server = None
        self._held = None
        device.fault_hooks["refuse_link"] = self._on_refuse_link

    @property
    def listening(self):
        return self._server is not None

    async def start(self):
        self._server = await asyncio.start_server(self._client, self.address, self.port,
                                                  reuse_address=True, reuse_port=True)
        self.port = self._server.sockets[0].getsockname()[1]
        if self._held is not None:
            self._held.close()
            self._held = None

    def stop(self):
        if self._server is not None:
            self._held = _placeholder(self.address, self.port, socket.SOCK_STREAM)
            self._server.close()
            self._server = None

    async def _on_refuse_link(self, on):
        if on:
            self.stop()
            dropped = self.device.drop_links()
            self.device.say("TLS port %d closed, %d link(s) dropped" % (self.port, dropped))
        elif self._server is None:
            try:
                await self.start()
            except OSError as error:
                # Said where the test's log shows it: the device cannot be reached any more.
                self.device.say("TLS port %d cannot listen again: %s" % (self.port, error))
                raise
            self.device.say("TLS port %d listening again" % self.port)

    async def _client(self, reader, writer):
        device = self.device
        counters = device.counters["tls"]
        counters["accepted"] += 1
        peer = writer.get_extra_info("peername")
        faults = device.state.faults
        try:
            if faults["tls_stall_handshake"]:
                counters["stalled"] += 1
                device.say("TCP from %s: handshake left unanswered" % (peer,))
                while await reader.read(4096):
                    pass
                return
            if faults["tls_refuse_handshake"]:
                counters["refused_handshakes"] += 1
                device.say("TCP from %s: handshake refused" % (peer,))
                try:
                    await asyncio.wait_for(reader.read(4096), 5)
                except asyncio.TimeoutError:
                    pass
                writer.write(TLS_HANDSHAKE_FAILURE_ALERT)
                await writer.drain()
                return
            try:
                await writer.start_tls(self.context, ssl_handshake_timeout=30)
            except (ssl.SSLError, ConnectionError, OSError, asyncio.TimeoutError) as error:
                counters["handshake_failures"] += 1
                device.say("TLS handshake with %s failed: %s" % (peer, error))
                return
            counters["handshakes"] += 1
            if faults["tls_drop_after_handshake"]:
                # A device that takes the connection and goes away again before it has told who
                # it is: no link is registered, nothing is sent, the connection is closed, at once
                # or after holding it silently for tls_drop_after_ms (what the host sends meanwhile
                # is read and ignored). A host that closes first is counted.
                counters["dropped_after_handshake"] += 1
                hold = device.state["tls_drop_after_ms"]
                device.say("TLS up with %s: dropped before identifying, after %d ms" % (peer, hold))
                if hold > 0 and await _closed_within(reader, hold / 1000.0):
                    counters["host_closed_before_drop"] += 1
                    device.say("TLS with %s: closed by the host before the drop" % (peer,))
                return
            link = device.add_link(writer, peer)
            try:
                while True:
                    data = await reader.read(65536)
                    if not data:
                        break
                    device.on_stream_data(link, data)
            except (ConnectionError, ssl.SSLError, OSError):
                pass
            finally:
                device.remove_link(link)
        finally:
            writer.close()


class _DatagramProtocol(asyncio.DatagramProtocol):
    def __init__(self, device):
        self.device = device

    def datagram_received(self, data, addr):
        self.device.on_datagram(data, addr)

    def error_received(self, exc):
        # ICMP "port unreachable" after sending to a host that went away; nothing to do.
        self.device.say("UDP: %s" % exc)


class UdpEndpoint:
    def __init__(self, device, address, port):
        self.device = device
        self.address = address
        self.port = port
        self._held = None
        device.fault_hooks["close_udp"] = self._on_close_udp

    async def open(self):
        sock = socket.socket(_family(self.address), socket.SOCK_DGRAM)
        # The host binds its own end of the datagram path to the same port number on every
        # address; sharing the port lets both run on one machine (device on another loopback
        # address such as 127.0.0.2). A free port is picked before the port is shared: the
        # kernel picks for a sharing socket a port other sharing sockets hold as well, and two
        # devices (or a device and another test's host) would then take each other's datagrams.
        if self.port:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((self.address, self.port))
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.port = sock.getsockname()[1]
        transport, _ = await asyncio.get_running_loop().create_datagram_endpoint(
            lambda: _DatagramProtocol(self.device), sock=sock)
        self.device.udp_transport = transport
        if self._held is not None:
            self._held.close()
            self._held = None

    def close(self):
        if self.device.udp_transport is not None:
            self._held = _placeholder(self.address, self.port, socket.SOCK_DGRAM)
            self.device.udp_transport.close()
            self.device.udp_transport = None

    async def _on_close_udp(self, on):
        if on:
            self.close()
            self.device.say("UDP port %d closed" % self.port)
        elif self.device.udp_transport is None:
            try:
                await self.open()
            except OSError as error:
                self.device.say("UDP port %d cannot open again: %s" % (self.port, error))
                raise
            self.device.say("UDP port %d open again" % self.port)
