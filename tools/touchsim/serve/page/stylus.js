// stylus.js - the pointer (mouse, pen with its pressure, finger) as the
// stylus on the simulated panel. Pressed is touching. Every event goes out
// with the browser's own timestamp, the coalesced ones of a fast stroke
// included, in display pixels; while the pen is down and still, each frame
// says so (the simulation may not run past the last position it knows).

const DEFAULT_PRESSURE = 0.6;  // the panel's own when a device reports none

export class Stylus {
  // `view` maps client positions to display pixels; `send(events)` takes a
  // list of {t, x, y, pressure, down}; `moved(at, down)` follows the pointer.
  constructor(canvas, view, send, moved) {
    this.canvas = canvas;
    this.view = view;
    this.send = send;
    this.moved = moved;
    this.pointerId = null;   // the pointer that touches; others are ignored
    this.last = null;        // the last event sent while down
    this.sentThisFrame = false;
    this.enabled = true;
    // Raw updates come as the input does, not once a frame (Chromium).
    const move = 'onpointerrawupdate' in window ? 'pointerrawupdate' : 'pointermove';
    canvas.addEventListener('pointerdown', (e) => this.down(e));
    canvas.addEventListener(move, (e) => this.move(e));
    canvas.addEventListener('pointerup', (e) => this.up(e));
    canvas.addEventListener('pointercancel', (e) => this.up(e));
    canvas.addEventListener('lostpointercapture', (e) => this.up(e));
    canvas.addEventListener('contextmenu', (e) => e.preventDefault());
    const frame = (now) => { this.frame(now); requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
  }

  get active() { return this.pointerId !== null; }

  event(e, down) {
    const [x, y] = this.view.toDisplay(e.clientX, e.clientY);
    const pressure = e.pointerType === 'pen' && e.pressure > 0 ? e.pressure : DEFAULT_PRESSURE;
    return { t: e.timeStamp, x: round3(x), y: round3(y), pressure: round3(pressure), down };
  }

  emit(events) {
    if (!events.length) return;
    this.sentThisFrame = true;
    this.send(events);
    const last = events[events.length - 1];
    this.last = last.down ? last : null;
    for (const ev of events) this.moved([ev.x, ev.y], ev.down);
  }

  down(e) {
    if (!this.enabled || this.pointerId !== null || e.button > 0) return;
    this.pointerId = e.pointerId;
    this.canvas.setPointerCapture(e.pointerId);
    e.preventDefault();
    this.emit([this.event(e, true)]);
  }

  move(e) {
    if (e.pointerId !== this.pointerId) {
      if (this.pointerId === null) {
        const [x, y] = this.view.toDisplay(e.clientX, e.clientY);
        this.moved([x, y], false, true);
      }
      return;
    }
    const list = e.getCoalescedEvents ? e.getCoalescedEvents() : [];
    const events = (list.length ? list : [e]).map((c) => this.event(c, true));
    // Coalesced lists may repeat the last event already sent.
    const fresh = events.filter((ev) => !this.last || ev.t > this.last.t);
    this.emit(fresh);
  }

  up(e) {
    if (e.pointerId !== this.pointerId) return;
    this.pointerId = null;
    const ev = this.event(e, false);
    if (this.last && ev.t <= this.last.t) ev.t = this.last.t + 0.001;
    this.emit([ev]);
  }

  // A frame without a movement of a pen that is down: it stayed where it
  // was until the frame began.
  frame(now) {
    if (this.pointerId !== null && this.last && !this.sentThisFrame && now > this.last.t) {
      this.emit([{ ...this.last, t: now }]);
    }
    this.sentThisFrame = false;
  }
}

function round3(v) { return Math.round(v * 1000) / 1000; }
