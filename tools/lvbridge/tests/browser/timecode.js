// Reads lvsim's timecode strip (tools/media/include/lvmedia/Timecode.h) from a video element: the frame number
// and the wall clock's milliseconds modulo 2^24 when the picture was made; null without a strip.
// Evaluated in the page by the browser tests (not part of the page itself).
(() => {
  const BITS = 24;
  const MARKER = 0xA5C35A;
  const canvas = document.createElement('canvas');
  const context = canvas.getContext('2d', { willReadFrequently: true });
  // blockSize: the strip's block size in this picture (lvsim's for its width, halved as often
  // as the picture was); by default as lvsim draws it for the picture's own width.
  window.lvReadTimecode = (video, blockSize) => {
    const w = video.videoWidth;
    const h = video.videoHeight;
    if (!w || !h) return null;
    const size = blockSize || Math.min(16, Math.max(4, Math.floor(w / 48)));
    canvas.width = w;
    canvas.height = h;
    context.drawImage(video, 0, 0, w, h);
    const strip = context.getImageData(0, h - 3 * size, BITS * size, 3 * size).data;
    const rows = [0, 0, 0];
    for (let row = 0; row < 3; ++row) {
      const y = row * size + (size >> 1);
      for (let bit = 0; bit < BITS; ++bit) {
        const x = bit * size + (size >> 1);
        const i = (y * BITS * size + x) * 4;
        const luma = 0.299 * strip[i] + 0.587 * strip[i + 1] + 0.114 * strip[i + 2];
        rows[row] = rows[row] * 2 + (luma >= 128 ? 1 : 0);
      }
    }
    if (rows[2] !== MARKER) return null;
    return { frame: rows[0], wallMs: rows[1] };
  };
  // Samples of (frame number, delay in ms from the picture's making to its display) of the next
  // count frames video presents.
  window.lvMeasureDelay = (video, count) => new Promise((resolve) => {
    const samples = [];
    const onFrame = (now, meta) => {
      const code = window.lvReadTimecode(video);
      if (code) {
        const shownMs = performance.timeOrigin + (meta.expectedDisplayTime || now);
        const delay = (Math.round(shownMs) - code.wallMs) % (1 << BITS);
        samples.push({ frame: code.frame, delayMs: (delay + (1 << BITS)) % (1 << BITS) });
      }
      if (samples.length >= count) resolve(samples);
      else video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  });
})();
