// Waits between reconnects: 1 s, doubled after each failure up to 30 s, back to 1 s once a
// stream played.
export class Backoff {
  constructor(firstMs = 1000, longestMs = 30000) {
    this.firstMs = firstMs;
    this.longestMs = longestMs;
    this.nextMs = firstMs;
  }

  // The wait before the next attempt; each call doubles the one after.
  next() {
    const wait = this.nextMs;
    this.nextMs = Math.min(this.nextMs * 2, this.longestMs);
    return wait;
  }

  reset() {
    this.nextMs = this.firstMs;
  }
}
