#!/usr/bin/env python3
"""A TCP proxy that sits between a program and a device and breaks what the device sends.

    fault_proxy.py --to 127.0.0.1:PORT [--listen 127.0.0.1:0] --fault KIND [options]

Prints "listening 127.0.0.1:PORT" on stdout once it accepts, then one line per event on
stderr ("fault_proxy: conn=N ..."). Faults act on the device-to-program direction of the N-th
connection (--conn, default every connection); the program-to-device direction passes as is.

  none          forward everything
  garbage       after --after-packets whole packets, --garbage-bytes random bytes (no 0xFF)
  badlength     after --after-packets whole packets, a header whose body_length is 0xFFFFFF00
  close-after   close both sides once --bytes bytes went to the program
  trickle       one byte every --trickle-ms milliseconds
  silent        accept and never speak (nothing is connected upstream)
  json          the JSON body of the packet after --after-packets whole packets (0: the login
                answer) made hostile as --json says: deep, bignum, negative, absurd, escapes,
                hugestring, wrongtype

It stops on SIGTERM or SIGINT.
"""

import argparse
import os
import random
import selectors
import signal
import socket
import struct
import sys
import threading
import time

HEADER_SIZE = 20
MARK = 0xFF
# Past this a header is not a packet of the device's stream; the rest is forwarded raw.
SANE_BODY = 16 << 20


def log(text):
    sys.stderr.write("fault_proxy: %s\n" % text)
    sys.stderr.flush()


def parse_hostport(text):
    host, _, port = text.rpartition(":")
    return host or "127.0.0.1", int(port)


class DeviceToProgram:
    """Cuts the device's bytes into packets so a fault lands on a packet boundary."""

    def __init__(self, args, conn_no, rng):
        self.args = args
        self.conn_no = conn_no
        self.rng = rng
        self.pending = bytearray()
        self.packets = 0
        self.sent = 0
        self.injected = False
        self.raw = False

    def active(self):
        return self.args.conn == 0 or self.args.conn == self.conn_no

    def inject(self):
        if self.args.fault == "garbage":
            junk = bytes(self.rng.randrange(0, 255) for _ in range(self.args.garbage_bytes))
            log("conn=%d injected garbage bytes=%d after packets=%d"
                % (self.conn_no, len(junk), self.packets))
            return junk
        header = bytearray(HEADER_SIZE)
        header[0] = MARK
        header[14:16] = struct.pack("<H", self.last_message_id)
        header[16:20] = struct.pack("<I", 0xFFFFFF00)
        log("conn=%d injected body_length=0xFFFFFF00 after packets=%d"
            % (self.conn_no, self.packets))
        return bytes(header)

    def hostile_json(self, packet):
        """The packet with its JSON body made hostile, its length field to match."""
        import json
        body = bytes(packet[HEADER_SIZE:]).rstrip(b"\x00\n")
        try:
            doc = json.loads(body.decode("utf-8", "replace"))
        except ValueError:
            doc = {}
        kind = self.args.json
        if kind == "deep":
            text = json.dumps(doc)[:-1] + ', "X": ' + "[" * 100000 + "]" * 100000 + "}"
        else:
            if kind == "bignum":
                doc.update({"ChannelNum": 18446744073709551616, "AliveInterval": -9223372036854775809,
                            "ExtraChannel": 1e308})
            elif kind == "negative":
                doc.update({"ChannelNum": -5, "ExtraChannel": -1, "AliveInterval": -20})
            elif kind == "absurd":
                doc.update({"ChannelNum": 2147483647, "ExtraChannel": 2147483647})
            elif kind == "wrongtype":
                doc.update({"ChannelNum": "9", "Ret": [], "SessionID": {"a": 1}})
            elif kind == "hugestring":
                doc["DeviceType "] = "D" * (8 << 20)
            text = json.dumps(doc)
            if kind == "escapes":
                text = text[:-1] + ', "DeviceType ": "\u001b]0;owned\u0007\u001b[2J\u009b31m"}'
        raw = text.encode()
        if kind == "escapes":
            raw = raw[:-1] + b', "SerialNo": "\xff\xfe\xc0\x80 bad utf-8"}'
        raw += b"\n"
        header = bytearray(packet[:HEADER_SIZE])
        header[16:20] = struct.pack("<I", len(raw))
        log("conn=%d made the JSON of packet %d hostile: %s (%d bytes)"
            % (self.conn_no, self.packets, kind, len(raw)))
        return bytes(header) + raw

    def feed(self, data):
        """Answers the bytes to send now, in order."""
        if self.active() and self.args.fault == "json" and not self.injected and not self.raw:
            self.pending += data
            out = []
            while not self.injected and len(self.pending) >= HEADER_SIZE:
                length = struct.unpack_from("<I", self.pending, 16)[0]
                if self.pending[0] != MARK or length > SANE_BODY:
                    self.raw = True
                    break
                if len(self.pending) < HEADER_SIZE + length:
                    break
                packet = bytes(self.pending[:HEADER_SIZE + length])
                del self.pending[:HEADER_SIZE + length]
                if self.packets == self.args.after_packets:
                    out.append(self.hostile_json(packet))
                    self.injected = True
                else:
                    out.append(packet)
                self.packets += 1
            if self.injected or self.raw:
                out.append(bytes(self.pending))
                self.pending.clear()
            return out
        if not self.active() or self.args.fault not in ("garbage", "badlength"):
            return [data]
        if self.injected or self.raw:
            return [data]
        self.pending += data
        out = []
        while not self.injected:
            if self.packets >= self.args.after_packets:
                out.append(self.inject())
                self.injected = True
                break
            if len(self.pending) < HEADER_SIZE:
                break
            length = struct.unpack_from("<I", self.pending, 16)[0]
            if self.pending[0] != MARK or length > SANE_BODY:
                self.raw = True
                break
            if len(self.pending) < HEADER_SIZE + length:
                break
            self.last_message_id = struct.unpack_from("<H", self.pending, 14)[0]
            out.append(bytes(self.pending[:HEADER_SIZE + length]))
            del self.pending[:HEADER_SIZE + length]
            self.packets += 1
        if self.injected or self.raw:
            out.append(bytes(self.pending))
            self.pending.clear()
        return out

    last_message_id = 0


class Proxy:
    def __init__(self, args):
        self.args = args
        self.conn_count = 0
        self.rng = random.Random(args.seed)
        self.stop = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(parse_hostport(args.listen))
        self.listener.listen(128)
        self.listener.settimeout(0.2)

    def serve(self):
        host, port = self.listener.getsockname()
        sys.stdout.write("listening %s:%d\n" % (host, port))
        sys.stdout.flush()
        while not self.stop.is_set():
            try:
                client, peer = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            self.conn_count += 1
            log("conn=%d connect peer=%s:%d" % (self.conn_count, peer[0], peer[1]))
            threading.Thread(target=self.handle, args=(client, self.conn_count),
                             daemon=True).start()
        self.listener.close()

    def handle(self, client, conn_no):
        args = self.args
        active = args.conn == 0 or args.conn == conn_no
        if args.fault == "silent" and active:
            # Read and drop what the program sends, answer nothing, until it gives up.
            client.settimeout(0.2)
            while not self.stop.is_set():
                try:
                    if not client.recv(65536):
                        break
                except socket.timeout:
                    continue
                except OSError:
                    break
            log("conn=%d closed by program (silent)" % conn_no)
            client.close()
            return
        try:
            device = socket.create_connection(parse_hostport(args.to), timeout=5)
        except OSError as e:
            log("conn=%d upstream failed: %s" % (conn_no, e))
            client.close()
            return
        device.settimeout(None)
        for s in (client, device):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        shaper = DeviceToProgram(args, conn_no, random.Random(self.rng.random()))
        sel = selectors.DefaultSelector()
        sel.register(client, selectors.EVENT_READ, "up")
        sel.register(device, selectors.EVENT_READ, "down")
        reason = "stopped"
        # A trickle reads one byte at a time, so the device feels the program's slowness.
        chunk = 1 if (args.fault == "trickle" and active) else 65536
        try:
            while not self.stop.is_set():
                ready = sel.select(0.2)
                done = False
                for key, _ in ready:
                    src = key.fileobj
                    data = src.recv(chunk)
                    if not data:
                        reason = "program-closed" if key.data == "up" else "device-closed"
                        done = True
                        break
                    if key.data == "up":
                        device.sendall(data)
                        continue
                    if not self.to_program(client, shaper, data, active):
                        reason = "close-after"
                        done = True
                        break
                if done:
                    break
        except OSError as e:
            reason = "socket-error %s" % e
        log("conn=%d end reason=%s bytes-to-program=%d" % (conn_no, reason, shaper.sent))
        sel.close()
        for s in (client, device):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def to_program(self, client, shaper, data, active):
        """False when the connection is to be closed."""
        args = self.args
        if args.fault == "close-after" and active:
            room = args.bytes - shaper.sent
            if room > 0:
                client.sendall(data[:room])
                shaper.sent += min(room, len(data))
            if shaper.sent >= args.bytes:
                log("conn=%d closing after bytes=%d" % (shaper.conn_no, shaper.sent))
                return False
            return True
        if args.fault == "trickle" and active:
            for i in range(len(data)):
                client.sendall(data[i:i + 1])
                shaper.sent += 1
                time.sleep(args.trickle_ms / 1000.0)
            return True
        for piece in shaper.feed(data):
            if piece:
                client.sendall(piece)
                shaper.sent += len(piece)
        return True


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--listen", default="127.0.0.1:0")
    p.add_argument("--to", help="the device, HOST:PORT (not needed for silent)")
    p.add_argument("--fault", required=True,
                   choices=["none", "garbage", "badlength", "close-after", "trickle", "silent", "json"])
    p.add_argument("--conn", type=int, default=0, help="the connection to break, 1.. (0: all)")
    p.add_argument("--after-packets", type=int, default=0)
    p.add_argument("--garbage-bytes", type=int, default=4096)
    p.add_argument("--bytes", type=int, default=0, help="for close-after")
    p.add_argument("--trickle-ms", type=float, default=10.0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--json", default="deep", help="for json: how the body is made hostile")
    args = p.parse_args()
    if args.fault != "silent" and not args.to:
        p.error("--to is needed for --fault %s" % args.fault)
    if not 0 < args.garbage_bytes <= (1 << 20):
        p.error("--garbage-bytes must be 1 .. 1048576")
    proxy = Proxy(args)
    signal.signal(signal.SIGTERM, lambda *_: proxy.stop.set())
    signal.signal(signal.SIGINT, lambda *_: proxy.stop.set())
    proxy.serve()
    log("exit")
    os._exit(0)


if __name__ == "__main__":
    main()
