#!/usr/bin/env python3
"""lvbridge's cost for browsers, in one run: 16 WebRTC viewers of 4 streams (one lvsim device of
four channels, 640x360 H.264 at 1 Mbit/s; four headless chromium pages, each viewing the four
streams), then the same 4 streams to 16 RTSP clients (ffmpeg copying, no decoding) for
comparison. Prints lvbridge's CPU over each window (from /proc, in cores), the frames the
viewers showed, and the glass-to-glass delay (the pictures' timecode read back in the browser).

  bench/lvbridge_web.py [BUILD_DIR] [SECONDS]        (default build/release, 20)"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "lvbridge", "tests", "browser"))
import browser_test as bt  # noqa: E402
import cdp  # noqa: E402

VIEW_ALL = """(async () => {
  const paths = ['/cam/1', '/cam/2', '/cam/3', '/cam/4'];
  window.videos = [];
  for (const path of paths) {
    const video = document.createElement('video');
    video.muted = true; video.autoplay = true; video.width = 320;
    document.body.append(video);
    const pc = new RTCPeerConnection({bundlePolicy: 'max-bundle'});
    pc.addTransceiver('video', {direction: 'recvonly'});
    pc.ontrack = (e) => { video.srcObject = new MediaStream([e.track]); };
    await pc.setLocalDescription(await pc.createOffer());
    await new Promise((r) => setTimeout(r, 300));
    const answer = await fetch('/whep' + path, {method: 'POST',
      headers: {'Content-Type': 'application/sdp'}, body: pc.localDescription.sdp});
    await pc.setRemoteDescription({type: 'answer', sdp: await answer.text()});
    window.videos.push(video);
  }
  return window.videos.length;
})()"""

FRAMES = "window.videos.map(v => v.getVideoPlaybackQuality().totalVideoFrames)"


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    bt.ARGS = type("Args", (), {"lvbridge": os.path.join(build, "tools/lvbridge/lvbridge"),
                                "lvsim": os.path.join(build, "tools/lvsim/lvsim"),
                                "screenshots": None, "lsan_suppressions": None})()
    sim = bt.start_sim(["--channels", "4", "--size", "640x360", "--bitrate", "1M"])
    bridge = bt.Bridge([("cam", sim.port, [1, 2, 3, 4])])
    pid = bridge.child.proc.pid
    browsers = []
    try:
        for _ in range(4):
            b = cdp.Browser(width=800, height=600)
            b.open(bridge.http + "/api/streams", (bt.USER, bt.PASSWORD))
            b.wait_for("document.readyState === 'complete'", 20)
            b.eval(VIEW_ALL, timeout=60)
            browsers.append(b)
        for b in browsers:
            b.wait_for("window.videos.every(v => v.getVideoPlaybackQuality().totalVideoFrames > 10)", 60)
        sessions = sum(s["webrtc_clients"] for s in bridge.status()["streams"])
        before = [b.eval(FRAMES) for b in browsers]
        cpu0, t0 = cpu_seconds(pid), time.monotonic()
        time.sleep(seconds)  # the measuring window itself
        cpu1, t1 = cpu_seconds(pid), time.monotonic()
        after = [b.eval(FRAMES) for b in browsers]
        shown = [a - b for pa, pb in zip(after, before) for a, b in zip(pa, pb)]
        browsers[0].eval(bt.TIMECODE_JS)
        samples = browsers[0].eval("lvMeasureDelay(window.videos[0], 100)", timeout=60)
        delays = sorted(s["delayMs"] for s in samples)
        print("webrtc: %d sessions of 4 streams, lvbridge %.3f cores over %.0f s; frames shown per "
              "viewer %d..%d (%.1f fps each); glass-to-glass median %.0f ms, 90th %.0f ms"
              % (sessions, (cpu1 - cpu0) / (t1 - t0), t1 - t0, min(shown), max(shown),
                 statistics.mean(shown) / (t1 - t0), statistics.median(delays),
                 delays[int(len(delays) * 0.9)]))
        for b in browsers:
            b.close()
        browsers = []
        rtsp_port = bridge.child.wait_line("listening rtsp=").split("rtsp=")[1].split()[0]
        clients = []
        for i in range(16):
            url = "rtsp://%s:%s@%s/cam/%d" % (bt.USER, bt.PASSWORD, rtsp_port, i % 4 + 1)
            clients.append(subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error",
                                             "-rtsp_transport", "tcp", "-i", url, "-c", "copy",
                                             "-f", "null", "-"], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and sum(
                s["clients"] for s in bridge.status()["streams"]) < 16:
            time.sleep(0.2)
        time.sleep(2)  # past the clients' start-up
        cpu0, t0 = cpu_seconds(pid), time.monotonic()
        time.sleep(seconds)
        cpu1, t1 = cpu_seconds(pid), time.monotonic()
        print("rtsp: %d clients of 4 streams, lvbridge %.3f cores over %.0f s"
              % (sum(s["clients"] for s in bridge.status()["streams"]), (cpu1 - cpu0) / (t1 - t0),
                 t1 - t0))
        for c in clients:
            c.terminate()
            c.wait()
    finally:
        for b in browsers:
            b.close()
        bridge.stop()
        sim.stop()


if __name__ == "__main__":
    main()
