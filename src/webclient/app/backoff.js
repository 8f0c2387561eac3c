// Reconnection back-off: the wait doubles from `first` to `max` and starts again after each
// success. Pure; the connection module owns one.
export class Backoff {
  constructor(first = 250, max = 5000) {
    this.first = first;
    this.max = max;
    this.current = first;
  }

  // The wait before the next attempt; each call doubles the one after, up to the maximum.
  next() {
    const wait = this.current;
    this.current = Math.min(this.current * 2, this.max);
    return wait;
  }

  reset() { this.current = this.first; }
}
