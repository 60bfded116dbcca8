#!/usr/bin/python3
"""Announces a robot's SSH service over mDNS, as the program's "Robot discovery" page looks for
one: an "_ssh._tcp.local." service whose TXT record carries "orvane_device_type" and
"orvane_device_serial".

usage: announce_robot.py [--name robot-1] [--type sorvyn] [--serial 1234] [--port 22]
                         [--address A]

The service points at this machine (its first IPv4 address that is not loopback, unless
--address says otherwise) and PORT, so "SSH" on the page reaches this machine's own SSH server
when one runs. Ctrl-C (or SIGTERM) withdraws the announcement (an mDNS goodbye) and ends.

Debian's /usr/bin/python3 with python3-zeroconf (scripts/install-deps.sh installs it).
"""
import argparse
import signal
import socket
import sys
import threading

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def first_address():
    """The address this machine sends from toward a multicast group (no packet is sent)."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.connect(("224.0.0.251", 5353))
        return probe.getsockname()[0]
    except OSError:
        return None
    finally:
        probe.close()


def main():
    parser = argparse.ArgumentParser(description="Announce a robot's SSH service over mDNS.")
    parser.add_argument("--name", default="robot-1", help="service and host name")
    parser.add_argument("--type", default="sorvyn", help="orvane_device_type")
    parser.add_argument("--serial", default="1234", help="orvane_device_serial")
    parser.add_argument("--port", type=int, default=22)
    parser.add_argument("--address")
    options = parser.parse_args()

    address = options.address or first_address()
    if not address or address.startswith("127."):
        sys.exit("announce_robot.py: no network address to announce; give one with --address")
    info = ServiceInfo("_ssh._tcp.local.", "%s._ssh._tcp.local." % options.name,
                       port=options.port,
                       properties={"orvane_device_type": options.type,
                                   "orvane_device_serial": options.serial},
                       server="%s.local." % options.name, parsed_addresses=[address])
    zc = Zeroconf(ip_version=IPVersion.V4Only)
    zc.register_service(info)
    print("announcing %s._ssh._tcp.local. at %s port %d; Ctrl-C ends"
          % (options.name, address, options.port), flush=True)
    done = threading.Event()
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda *_: done.set())
    try:
        while not done.wait(0.5):
            pass
    finally:
        zc.unregister_service(info)
        zc.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
