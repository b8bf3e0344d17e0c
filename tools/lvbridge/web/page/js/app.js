// The page: the configured devices and channels in a grid of 1, 2x2, 3x3 or 4x4 tiles (the sub
// stream in a grid, the main stream alone), the focused tile's sound and a snapshot of it.
import { Tile } from './tile.js';

const LAYOUTS = [1, 4, 9, 16];
const POLL_MS = 2000;

const state = { channels: [], layout: 4, first: 0, tiles: [], focused: null, transport: 'webrtc' };

async function fetchStreams() {
  const answer = await fetch('/api/streams', { credentials: 'same-origin' });
  if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
  return (await answer.json()).streams;
}

// One entry per device channel, with its main and sub stream.
function channelsOf(streams) {
  const byKey = new Map();
  for (const s of streams) {
    const key = `${s.device}/${s.channel}`;
    if (!byKey.has(key)) {
      byKey.set(key, { device: s.device, channel: s.channel, main: null, sub: null, h264: null });
    }
    byKey.get(key)[s.stream] = s;
  }
  return [...byKey.values()].filter((c) => c.main);
}

function focus(tile) {
  if (state.focused && state.focused !== tile) {
    state.focused.root.classList.remove('focused');
    state.focused.video.muted = true;
  }
  state.focused = tile;
  tile.root.classList.add('focused');
  updateSoundButton();
}

function updateSoundButton() {
  const button = document.getElementById('sound');
  const on = state.focused && !state.focused.video.muted;
  button.textContent = on ? 'Mute' : 'Unmute';
  button.setAttribute('aria-pressed', on ? 'true' : 'false');
}

function layout(count, first = 0) {
  for (const t of state.tiles) t.close();
  state.tiles = [];
  state.focused = null;
  state.layout = count;
  state.first = first;
  const grid = document.getElementById('grid');
  const columns = Math.round(Math.sqrt(count));
  grid.dataset.columns = String(columns);
  grid.style.gridTemplateColumns = `repeat(${columns}, 1fr)`;
  grid.style.gridTemplateRows = `repeat(${columns}, 1fr)`;
  for (const button of document.querySelectorAll('[data-layout]')) {
    button.classList.toggle('active', Number(button.dataset.layout) === count);
  }
  const shown = state.channels.slice(first, first + count);
  for (const channel of shown) {
    const tile = new Tile(channel, count > 1, state.transport);
    tile.root.addEventListener('click', () => focus(tile));
    state.tiles.push(tile);
    grid.append(tile.root);
  }
  if (state.tiles.length) focus(state.tiles[0]);
  if (!shown.length) {
    const empty = document.createElement('p');
    empty.className = 'empty';
    empty.textContent = 'No channels are configured.';
    empty.dataset.empty = 'true';
    grid.append(empty);
    state.tiles.push({ close: () => empty.remove() });
  }
}

function bar() {
  const header = document.getElementById('bar');
  const title = document.createElement('h1');
  title.textContent = 'LiveView';
  header.append(title);
  for (const count of LAYOUTS) {
    const b = document.createElement('button');
    b.dataset.layout = String(count);
    b.textContent = count === 1 ? '1' : `${Math.sqrt(count)}x${Math.sqrt(count)}`;
    b.title = count === 1 ? 'one channel, main stream' : `${count} channels, sub streams`;
    b.addEventListener('click', () => layout(count, count === 1 && state.focused ? state.channels.indexOf(state.focused.channel) : 0));
    header.append(b);
  }
  const sound = document.createElement('button');
  sound.id = 'sound';
  sound.addEventListener('click', () => {
    if (!state.focused) return;
    state.focused.video.muted = !state.focused.video.muted;
    updateSoundButton();
  });
  const snap = document.createElement('button');
  snap.id = 'snapshot';
  snap.textContent = 'Snapshot';
  snap.addEventListener('click', () => {
    const url = state.focused && state.focused.snapshot();
    if (!url) return;
    const link = document.createElement('a');
    link.href = url;
    link.download = `${state.focused.channel.device}-${state.focused.channel.channel}.png`;
    link.click();
  });
  header.append(sound, snap);
  updateSoundButton();
}

async function poll() {
  try {
    const entries = new Map((await fetchStreams()).map((s) => [s.path, s]));
    for (const t of state.tiles) if (t.setDeviceState) t.setDeviceState(entries);
  } catch (e) {
    // The next look tries again; the tiles show their own state meanwhile.
  }
}

async function main() {
  bar();
  state.channels = channelsOf(await fetchStreams());
  const query = new URLSearchParams(location.search);
  if (query.get('transport') === 'mse') state.transport = 'mse';
  const wanted = Number(query.get('layout'));
  layout(LAYOUTS.includes(wanted) ? wanted : state.channels.length > 1 ? 4 : 1);
  setInterval(poll, POLL_MS);
}

main().catch((e) => {
  document.getElementById('grid').textContent = 'The stream list could not be read: ' + e.message;
});
