"""The USB link as the device offers it to a test: a Unix stream socket standing in for the bulk
endpoints of the vendor interface.

Every accepted connection is one USB attachment. It carries the raw device frames both ways, in
the same framing as the Wi-Fi stream but plain (USB has neither TLS nor datagram encryption). The
USB peer of the tests (the umockdev fixture) connects when it plugs the device in and closes the
connection when it unplugs it.

A restarting device is off the bus: its attachments end and the socket accepts none until it is
back, so the USB peer sees the device go and come back as a host sees a real controller reset.
"""

import asyncio
import os
import socket
import stat

# What the host has not read yet waits in the device, a few KiB before its endpoint, not in the
# hundreds of KiB a Unix socket and asyncio would hold: a download (which waits for its link to
# take each message) then goes at the host's pace, and what the device sends next, a heartbeat or
# a reply, comes at most this far behind it. The fault usb_deep_buffers keeps the system's depths.
ENDPOINT_BUFFER = 16 * 1024


class UsbListener:
    def __init__(self, device, path):
        self.device = device
        self.path = path
        self._server = None
        device.restart_hooks.append(self._on_restart)

    async def start(self):
        # A socket file left by a simulator that did not stop cleanly is taken over; anything
        # else at that path is somebody's file and stays.
        try:
            if stat.S_ISSOCK(os.lstat(self.path).st_mode):
                os.unlink(self.path)
        except FileNotFoundError:
            pass
        self._server = await asyncio.start_unix_server(self._client, path=self.path)

    def stop(self):
        if self._server is not None:
            self._server.close()
            self._server = None
            try:
                os.unlink(self.path)
            except OSError:
                pass

    async def _on_restart(self, restarting):
        if restarting:
            self.stop()
            ended = self.device.drop_links(kind="usb")
            self.device.say("USB: off the bus while restarting, %d attachment(s) ended" % ended)
        elif self._server is None:
            await self.start()
            self.device.say("USB: back on the bus, socket %s accepts again" % self.path)

    async def _client(self, reader, writer):
        device = self.device
        sock = writer.get_extra_info("socket")
        if not device.state.faults["usb_deep_buffers"]:
            if sock is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, ENDPOINT_BUFFER)
            writer.transport.set_write_buffer_limits(high=ENDPOINT_BUFFER)
        link = device.add_link(writer, None, kind="usb")
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                device.on_stream_data(link, data)
        except (ConnectionError, OSError):
            pass
        finally:
            device.remove_link(link)
            writer.close()
