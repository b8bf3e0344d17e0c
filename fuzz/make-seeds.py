#!/usr/bin/env python3
"""Makes the fuzz seed corpus in fuzz/seeds from real streams and real conversations.

Streams come from ffmpeg's encoders and from lvsim (through lvctl live); protocol packets are
recorded by a loopback relay between lvctl and lvsim. Each seed is kept small. Run again after
a format changes: python3 fuzz/make-seeds.py BUILD_DIR (a build with lvsim and lvctl).
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEEDS = os.path.join(ROOT, "fuzz", "seeds")
MAX_SEED = 64 * 1024


def ffmpeg(args, out):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i"] + args + [out], check=True)
    with open(out, "rb") as f:
        return f.read()


def encode(tmp, codec, size, frames=3, extra=()):
    src = "testsrc=size=%s:rate=5" % size
    fmt = {"libx264": ("h264", "h264"), "libx265": ("hevc", "h265"), "mpeg4": ("m4v", "m4v")}[codec]
    out = os.path.join(tmp, "%s-%s.%s" % (codec, size, fmt[1]))
    args = [src, "-frames:v", str(frames), "-c:v", codec, "-g", "2"] + list(extra)
    if codec == "libx265":
        args += ["-x265-params", "log-level=error"]
    if codec == "mpeg4":
        args += ["-q:v", "20"]
    return ffmpeg(args + ["-f", fmt[0]], out)


def packet_stream(es, width, height, fps=25):
    """MPEG-4 in numbered 1024-byte slices behind 16-byte 00 00 01 F2 headers."""
    out = bytearray()
    for seq, off in enumerate(range(0, len(es), 1024)):
        piece = es[off:off + 1024].ljust(1024, b"\0")
        out += bytes([0, 0, 1, 0xF2, 0, fps << 3])
        out += struct.pack("<HII", ((width // 16) << 3) | ((height // 16) << 9), 0, seq)
        out += piece
        if seq % 2 == 1:  # an A-law audio packet between the video ones
            out += bytes([0, 0, 1, 0xF0, 0x0E, 0x02]) + struct.pack("<HII", 80, 0, 0) + b"\xd5" * 80
    return bytes(out)


# The player's targets read a few leading bytes as their settings: the piece size (Demuxer:
# 1 byte; Decode: 1 byte, then the picture cap), and for Parsers the parser, piece size,
# holding buffer and ASF packet size (5 bytes). Every stream is saved with fitting ones.
PARSER_INDEX = {"startcode": 0, "zxav": 1, "mpeg4": 2, "avi": 3, "packet": 4, "program": 5, "asf": 6}
ASF_PACKET_SIZE = 3200  # ffmpeg's ASF muxer's packet size


def save_stream(name, data, kind):
    data = data[:MAX_SEED - 8]
    save("player_Demuxer", name, bytes([0x7F]) + data)
    save("player_Decode", name, bytes([0x3F, 0x00]) + data)
    save("player_Parsers", name, bytes([PARSER_INDEX[kind], 0x7F, 0xFF]) + struct.pack("<H", ASF_PACKET_SIZE) + data)
    if kind in ("startcode", "zxav"):
        save("lvsim_DeviceInput", name, data)


def save(group, name, data):
    os.makedirs(os.path.join(SEEDS, group), exist_ok=True)
    with open(os.path.join(SEEDS, group, name), "wb") as f:
        f.write(data[:MAX_SEED])


class Relay:
    """Forwards one port to another and keeps both directions' bytes of every connection."""

    def __init__(self, target_port):
        self.target = target_port
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.conversations = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            device = socket.create_connection(("127.0.0.1", self.target))
            record = {"up": bytearray(), "down": bytearray()}
            self.conversations.append(record)
            for a, b, key in ((client, device, "up"), (device, client, "down")):
                threading.Thread(target=self.pump, args=(a, b, record[key]), daemon=True).start()

    @staticmethod
    def pump(src, dst, keep):
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            if not data:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            if len(keep) < 4 * MAX_SEED:
                keep += data
            try:
                dst.sendall(data)
            except OSError:
                return


def packets(stream):
    out = []
    off = 0
    while off + 20 <= len(stream):
        length = struct.unpack_from("<I", stream, off + 16)[0]
        if off + 20 + length > len(stream):
            break
        out.append(stream[off:off + 20 + length])
        off += 20 + length
    return out


def start_sim(build, args):
    sim = subprocess.Popen([os.path.join(build, "tools", "lvsim", "lvsim"), "--listen", "127.0.0.1:0"] + args,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = sim.stdout.readline()  # "listening ADDR:PORT"
    return sim, int(line.strip().rsplit(":", 1)[1])


def device_seeds(build, tmp):
    lvctl = os.path.join(build, "tools", "lvctl", "lvctl")
    env = dict(os.environ, LIVEVIEW_PASSWORD="kelpo", LIVEVIEW_DEFAULT_PASSWORD="kelpo")
    for codec in ("h264", "h265", "mpeg4"):
        for fmt in ("startcode", "zxav"):
            sim, port = start_sim(build, ["--codec", codec, "--format", fmt, "--size", "64x48", "--fps", "5",
                                          "--frames", "4", "--audio"])
            relay = Relay(port)
            out = os.path.join(tmp, "live-%s-%s" % (codec, fmt))
            subprocess.run([lvctl, "live", "127.0.0.1", "--port", str(relay.port), "--seconds", "3",
                            "--output", out], env=env, check=False, stderr=subprocess.DEVNULL)
            sim.terminate()
            sim.wait()
            with open(out, "rb") as f:
                stream = f.read()
            save_stream("lvsim-%s-%s" % (codec, fmt), stream, fmt)
            if codec == "h264" and fmt == "startcode":
                for i, conv in enumerate(relay.conversations):
                    save("protocol_Assembler", "down-%d" % i, bytes(conv["down"]))
                    save("protocol_Assembler", "up-%d" % i, bytes(conv["up"]))
                    for j, p in enumerate(packets(bytes(conv["down"]))[:6]):
                        save("protocol_Answers", "answer-%d-%d" % (i, j), p[20:])
                    for j, p in enumerate(packets(bytes(conv["up"]))[:6]):
                        save("lvsim_DeviceInput", "request-%d-%d" % (i, j), p[20:])


def device_lists():
    save("app_DeviceList", "two-entries",
         b"<DevIpInfo>\n    <INFO>\n        <ip>10.0.0.10</ip>\n        <port>8000</port>\n"
         b"        <user>admin</user>\n        <psw>kelpo</psw>\n        <logined>1</logined>\n"
         b"    </INFO>\n    <INFO>\n        <ip>cam.local</ip>\n        <port>34567</port>\n"
         b"        <user>op&lt;&amp;&gt;</user>\n        <psw></psw>\n        <logined>0</logined>\n"
         b"    </INFO>\n</DevIpInfo>\n")
    save("app_DeviceList", "declaration-comment-cdata",
         b"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved -->\n<DevIpInfo><INFO><ip><![CDATA[a<b]]></ip>"
         b"<user>u&#x01;&#x7F;</user><psw>QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0MTIzNDU2Nzg=</psw></INFO></DevIpInfo>\r\n")
    # Around the size limit (1 MiB), through the target's repetition form: 0xFE, a 24-bit
    # little-endian length, then the text repeated to that length.
    entry = b"<INFO><ip>10.0.0.1</ip><port>1</port><user>u</user><psw>p</psw></INFO>\n"
    for name, length in (("size-at-limit", 1 << 20), ("size-over-limit", (1 << 20) + 1)):
        save("app_DeviceList", name, b"\xfe" + struct.pack("<I", length)[:3] + entry)
    # Right at the depth limit (16) and just over it.
    for depth in (16, 17):
        inner = b"<a>" * (depth - 3) + b"</a>" * (depth - 3)
        save("app_DeviceList", "depth-%d" % depth,
             b"<DevIpInfo><INFO>" + inner + b"<ip>x</ip></INFO></DevIpInfo>")


def bridge_configs():
    # The shipped example and the configurations the lvbridge tests write; the target's folder
    # holds "clients" and "cam.password".
    with open(os.path.join(ROOT, "tools", "lvbridge", "lvbridge.example.json"), "rb") as f:
        save("lvbridge_Config", "example", f.read())
    good = (b'{"name": "cam", "address": "127.0.0.1", "port": 34567, "password_file": "cam.password", '
            b'"channels": [1, 2]}')
    cases = {
        "good": b'{"clients_file": "clients", "devices": [' + good + b']}',
        "basic-two-devices": b'{"auth": "basic", "clients_file": "clients", "devices": [' + good + b", " +
                             good.replace(b'"cam"', b'"cam_2"').replace(b"[1, 2]", b"[25]") + b"]}",
        "not-json": b'{"devices": [',
        "not-an-object": b"[1, 2]",
        "every-device-problem": b'{"clients_file": "clients", "devices": [{"name": "../etc", "address": '
                                b'"cam.example", "port": 70000, "password": "kelpo", "channels": [1, 1, 26]}]}',
        "missing-password-file": b'{"clients_file": "clients", "devices": [' +
                                 good.replace(b"cam.password", b"nowhere") + b"]}",
        "no-clients-file-bad-auth": b'{"auth": "none", "devices": [' + good + b"]}",
        "duplicate-names-no-channels": b'{"clients_file": "clients", "devices": [' + good + b", " +
                                       good.replace(b"[1, 2]", b"[]") + b'], "extra": 1}',
        "no-devices": b'{"clients_file": "clients", "devices": []}',
    }
    for name, text in cases.items():
        save("lvbridge_Config", name, text)


def viewer_devices(build):
    # Written by the viewer's own save (under the target's fixed key), and the size limit
    # through the target's repetition form: 0xFE, a 24-bit length, head 0x00 unit 0x00 tail.
    maker = os.path.join(build, "app", "fuzz", "make-viewer-device-seeds")
    subprocess.run([maker, os.path.join(SEEDS, "app_ViewerDevices")], check=True)
    entry = b'{"name": "c", "host": "10.0.0.1", "port": 1},'
    for name, length in (("size-at-limit", 1 << 20), ("size-over-limit", (1 << 20) + 1)):
        save("app_ViewerDevices", name, b"\xfe" + struct.pack("<I", length)[:3] +
             b'{"devices": [\0' + entry + b'\0{}]}')


def viewer_ini():
    # The viewer's settings as it writes them, odd values, and files at and one byte past the
    # size limit (256 KiB) made of many keys.
    geometry = b"@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3\\0\\0\\0\\0\\0\\0\\0\\0\\x3\\x1f\\0\\0\\x2W)"
    typical = (b"[General]\nlayout=9\ntiles=front:1, front:2, , yard:1\ngeometry=" + geometry +
               b"\nstate=@ByteArray(\\0\\0\\0\\xff\\0\\0\\0\\0\\xfd)\n\n"
               b"[recording]\nfolder=/tmp/rec\nsplitMB=1024\nsplitHourly=true\n\n"
               b"[snapshot]\nasDrawn=false\n\n[sound]\nmuted=false\nvolume=55\n")
    odd = (b"[General]\nlayout=-2147483648\ntiles=@Variant(\\0\\0\\0\\x7f)\n"
           b"[recording]\nsplitMB=18446744073709551615\nfolder=\"\\x1b[31m\"\n"
           b"[sound]\nvolume=99999999999\nmuted=@Invalid()\n[\n=\n%%%=\\\n")
    save("app_ViewerIni", "typical", typical)
    save("app_ViewerIni", "odd-values", odd)
    save("app_ViewerIni", "empty", b"")
    keys = b"".join(b"k%06d=v\n" % i for i in range(40000))
    limit = 256 * 1024
    body = b"[General]\n" + keys
    # Past the usual seed size on purpose: the limit is the case.
    for name, data in (("size-at-limit", body[:limit - 1] + b"\n"),
                       ("size-over-limit", body[:limit] + b"\n")):
        with open(os.path.join(SEEDS, "app_ViewerIni", name), "wb") as f:
            f.write(data)


def session_answers():
    # A device's answers to a login, a monitor start and a claim, then one stream packet's body,
    # separated by FF FE: as lvsim answers, and hostile variants of each.
    sep = b"\xff\xfe"
    login = b'{ "AliveInterval" : 20, "ChannelNum" : 4, "DeviceType " : "DVR", "ExtraChannel" : 0, ' \
            b'"Ret" : 100, "SessionID" : "0x00001234" }\n'
    ok = b'{ "Name" : "OPMonitor", "Ret" : 100, "SessionID" : "0x00001234" }\n'
    stream = b"\x00\x00\x01\xfc" + bytes(range(64))
    cases = {
        "live": login + sep + ok + sep + ok + sep + stream,
        "login-refused": login.replace(b"100", b"203"),
        "claim-refused": login + sep + ok + sep + ok.replace(b"100", b"106") + sep,
        "monitor-refused": login + sep + ok.replace(b"100", b"102") + sep + ok + sep + stream,
        "channels-absurd": login.replace(b": 4,", b": 2147483647,") + sep + ok + sep + ok,
        "channels-at-bound": login.replace(b": 4,", b": 1024,") + sep + ok + sep + ok,
        "channels-zero": login.replace(b": 4,", b": 0,") + sep + ok + sep + ok + sep + stream,
        "login-too-long": b'{ "Ret" : 100, "ChannelNum" : 4, "X" : "' + b"x" * 200 + b'" }',
        "wrong-types": b'{ "Ret" : "100", "ChannelNum" : [4], "AliveInterval" : {} }' + sep +
                       b'{ "Ret" : 1e400 }' + sep + b"[[[[",
    }
    for name, data in cases.items():
        save("devclient_SessionAnswers", name, data)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "test")
    with tempfile.TemporaryDirectory() as tmp:
        for codec, size in (("libx264", "64x48"), ("libx265", "64x48"), ("mpeg4", "64x48")):
            # Elementary streams: start-code framing is the parser for H.264 and H.265 alike.
            save_stream("%s-%s" % (codec, size), encode(tmp, codec, size),
                        "mpeg4" if codec == "mpeg4" else "startcode")
        # The packet stream at every size its probe accepts, so that the demuxer reaches it.
        for size in ("176x144", "352x288", "704x576", "720x480", "352x240"):
            w, h = (int(v) for v in size.split("x"))
            es = encode(tmp, "mpeg4", size, frames=2, extra=("-q:v", "31"))
            save_stream("packet-%s" % size, packet_stream(es, w, h), "packet")
        save_stream("program-stream",
             ffmpeg(["testsrc=size=64x48:rate=5", "-frames:v", "3", "-c:v", "mpeg4", "-f", "mpeg"],
                    os.path.join(tmp, "ps.mpg")), "program")
        save_stream("avi-mpeg4",
             ffmpeg(["testsrc=size=64x48:rate=5", "-frames:v", "3", "-c:v", "mpeg4", "-f", "avi"],
                    os.path.join(tmp, "s.avi")), "avi")
        save_stream("asf-mpeg4",
             ffmpeg(["testsrc=size=64x48:rate=5", "-frames:v", "3", "-c:v", "msmpeg4", "-f", "asf"],
                    os.path.join(tmp, "s.asf")), "asf")
        device_seeds(build, tmp)
    device_lists()
    bridge_configs()
    viewer_devices(build)
    viewer_ini()
    session_answers()


if __name__ == "__main__":
    main()
