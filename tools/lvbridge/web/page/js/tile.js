// One tile of the grid: a stream's video with the states the desktop viewer shows
// (connecting, live, stalled, lost - reconnecting, refused with the reason), reconnecting
// with back-off. A tile plays one path; the page builds new tiles when the layout changes.
import { Backoff } from './backoff.js';
import { MsePlayer } from './mse.js';
import { WhepPlayer } from './whep.js';

const STALL_MS = 3000;
const CODEC_NAMES = { h264: 'H.264', h265: 'H.265', mpeg4: 'MPEG-4' };

export class Tile {
  // channel: {device, channel, main, sub} with main and sub stream entries of /api/streams.
  // transport: 'webrtc' (falling back to the media source when WebRTC cannot be set up) or
  // 'mse'.
  constructor(channel, useSub, transport = 'webrtc') {
    this.transport = transport;
    this.channel = channel;
    this.entry = useSub && channel.sub ? channel.sub : channel.main;
    this.backoff = new Backoff();
    this.player = null;
    this.timer = null;
    this.closed = false;
    this.lastFrames = 0;
    this.lastFrameAt = 0;
    this.fps = 0;
    this.deviceState = '';

    this.root = document.createElement('div');
    this.root.className = 'tile';
    this.video = document.createElement('video');
    this.video.autoplay = true;
    this.video.muted = true;
    this.video.playsInline = true;
    this.label = document.createElement('div');
    this.label.className = 'label';
    this.label.textContent = `${channel.device} ${channel.channel}`;
    this.overlay = document.createElement('div');
    this.overlay.className = 'overlay';
    this.root.append(this.video, this.label, this.overlay);
    this.root.addEventListener('dblclick', () => this.toggleFullScreen());
    this.setState('connecting');
    this.connect();
    this.watch = setInterval(() => this.check(), 500);
  }

  get path() {
    return this.entry.path;
  }

  setState(state, reason = '') {
    this.state = state;
    this.reason = reason;
    this.root.dataset.state = state;
    this.root.dataset.path = this.path;
    this.root.dataset.transport = this.transport;
    const words = {
      connecting: 'connecting\u2026',
      live: '',
      stalled: 'stalled',
      lost: 'lost \u2014 reconnecting',
      refused: 'refused: ' + reason,
    };
    this.overlay.textContent = words[state];
    this.overlay.hidden = state === 'live';
    this.updateTitle();
  }

  updateTitle() {
    const codec = CODEC_NAMES[this.entry.codec] || this.entry.codec || '';
    const size = this.video.videoWidth ? `${this.video.videoWidth}x${this.video.videoHeight}` : '';
    const parts = [`${this.channel.device} channel ${this.channel.channel} (${this.entry.stream})`];
    if (this.state === 'live') parts.push([codec, size, this.fps ? `${this.fps} fps` : ''].join(' ').trim());
    else parts.push(this.overlay.textContent);
    this.root.title = parts.join('\n');
  }

  async connect() {
    if (this.closed) return;
    const player =
      this.transport === 'mse' ? new MsePlayer(this.video, this.path) : new WhepPlayer(this.video, this.path);
    this.player = player;
    player.onfailed = () => this.lost();
    try {
      await player.start();
      if (this.closed) player.close();
    } catch (e) {
      if (player !== this.player || this.closed) return;
      player.close();
      this.player = null;
      // The main stream cannot go over WebRTC (H.265): the sub stream may, and else the
      // stream lvbridge makes H.264 where the device is set so.
      const next = this.entry === this.channel.main ? this.channel.sub || this.channel.h264
        : this.entry === this.channel.sub ? this.channel.h264 : null;
      if (e.status === 406 && next) {
        this.entry = next;
        this.setState('connecting');
        this.connect();
        return;
      }
      if (this.transport === 'webrtc' && !(e.status >= 400 && e.status < 500)) {
        // No WebRTC session could be set up (not a refusal): the media source may work.
        this.transport = 'mse';
      }
      if (e.status >= 400 && e.status < 500) this.setState('refused', e.message || `HTTP ${e.status}`);
      else this.setState('lost');
      this.retry();
    }
  }

  retry() {
    if (this.closed) return;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      if (this.state !== 'refused') this.setState('lost');
      this.connect();
    }, this.backoff.next());
  }

  lost() {
    if (this.closed) return;
    // A WebRTC connection that never played (its packets cannot pass): the media source next.
    if (this.transport === 'webrtc' && !this.everLive) this.transport = 'mse';
    if (this.player) this.player.close();
    this.player = null;
    this.setState('lost');
    this.retry();
  }

  // Twice a second: frames shown since the last look, and the device's state from lvbridge.
  check() {
    if (!this.player || !this.video.getVideoPlaybackQuality) return;
    const frames = this.video.getVideoPlaybackQuality().totalVideoFrames;
    const now = performance.now();
    if (frames > this.lastFrames) {
      if (this.lastFrameAt) this.fps = Math.round(((frames - this.lastFrames) * 1000) / (now - this.lastFrameAt));
      this.lastFrames = frames;
      this.lastFrameAt = now;
      this.backoff.reset();
      this.everLive = true;
      if (this.state !== 'live') this.setState('live');
      this.updateTitle();
      return;
    }
    // A device lvbridge is logging in again (after a loss) is lost; one that streams but sends
    // nothing is stalled.
    const away = this.deviceState === 'reconnecting' || this.deviceState === 'connecting';
    if (this.state === 'live' && now - this.lastFrameAt > STALL_MS) {
      this.setState(away ? 'lost' : 'stalled');
    } else if (this.state === 'stalled' && away) {
      this.setState('lost');
    }
  }

  // The stream's state as lvbridge reports it (streaming, reconnecting, ...).
  setDeviceState(entries) {
    const entry = entries.get(this.path);
    if (!entry) return;
    this.deviceState = entry.state;
    if (entry.codec) this.entry.codec = entry.codec;
  }

  toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else this.root.requestFullscreen().catch(() => {});
  }

  // A PNG of the picture shown now, at the picture's own size; null before the first picture.
  snapshot() {
    if (!this.video.videoWidth) return null;
    const canvas = document.createElement('canvas');
    canvas.width = this.video.videoWidth;
    canvas.height = this.video.videoHeight;
    canvas.getContext('2d').drawImage(this.video, 0, 0);
    return canvas.toDataURL('image/png');
  }

  close() {
    this.closed = true;
    clearTimeout(this.timer);
    clearInterval(this.watch);
    if (this.player) this.player.close();
    this.player = null;
    this.root.remove();
  }
}
