// A Media Source view of one lvbridge stream: fragmented MP4 over a WebSocket, for browsers
// where WebRTC cannot be set up. Playback is kept near the newest frame (a live view, not a
// recording): when it falls more than LAG_S behind, it jumps ahead.
const LAG_S = 0.5;
const KEEP_S = 10;

export class MseError extends Error {
  constructor(reason) {
    super(reason);
    this.status = 0;
  }
}

export class MsePlayer {
  constructor(video, path) {
    this.video = video;
    this.path = path;
    this.socket = null;
    this.source = null;
    this.buffer = null;
    this.pending = [];
    this.onfailed = null;
  }

  start() {
    return new Promise((resolve, reject) => {
      const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
      const socket = new WebSocket(`${scheme}//${location.host}/mse${this.path}`);
      socket.binaryType = 'arraybuffer';
      this.socket = socket;
      let started = false;
      socket.onmessage = (event) => {
        if (typeof event.data === 'string') {
          const codec = JSON.parse(event.data).codec;
          const type = `video/mp4; codecs="${codec}"`;
          if (!window.MediaSource || !MediaSource.isTypeSupported(type)) {
            reject(new MseError(`this browser cannot play ${codec} from a media source`));
            socket.close();
            return;
          }
          this.open(type);
          started = true;
          resolve();
          return;
        }
        this.pending.push(event.data);
        this.feed();
      };
      socket.onclose = (event) => {
        if (!started) reject(new MseError(event.reason || 'the stream socket closed'));
        else if (this.onfailed) {
          const f = this.onfailed;
          this.onfailed = null;
          f(new MseError('the stream socket closed'));
        }
      };
    });
  }

  open(type) {
    this.source = new MediaSource();
    this.video.src = URL.createObjectURL(this.source);
    this.source.addEventListener('sourceopen', () => {
      this.buffer = this.source.addSourceBuffer(type);
      this.buffer.mode = 'segments';
      this.buffer.addEventListener('updateend', () => this.feed());
      this.feed();
    });
  }

  feed() {
    const b = this.buffer;
    if (!b || b.updating || !this.pending.length) return;
    const ranges = b.buffered;
    if (ranges.length) {
      const end = ranges.end(ranges.length - 1);
      if (end - this.video.currentTime > LAG_S) this.video.currentTime = end - 0.05;
      if (this.video.currentTime - ranges.start(0) > KEEP_S * 2) {
        b.remove(ranges.start(0), this.video.currentTime - KEEP_S);
        return;
      }
    }
    const chunk = this.pending.length === 1 ? this.pending[0] : concat(this.pending);
    this.pending = [];
    try {
      b.appendBuffer(chunk);
    } catch (e) {
      if (this.onfailed) this.onfailed(new MseError(String(e)));
    }
    if (this.video.paused) this.video.play().catch(() => {});
  }

  close() {
    this.onfailed = null;
    if (this.socket) this.socket.close();
    this.socket = null;
    this.buffer = null;
    this.pending = [];
    if (this.video.src) {
      URL.revokeObjectURL(this.video.src);
      this.video.removeAttribute('src');
      this.video.load();
    }
  }
}

function concat(chunks) {
  const total = chunks.reduce((n, c) => n + c.byteLength, 0);
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(new Uint8Array(c), at);
    at += c.byteLength;
  }
  return out.buffer;
}
