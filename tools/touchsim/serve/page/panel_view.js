// panel_view.js - the simulated panel drawn on a canvas: the display at its
// pixel size inside the panel's wider area, the touch buttons, the stylus's
// trail, every sample the driver delivered (joined per stroke, pen-up
// marked), error vectors on demand, rejected measurements and the
// calibration target with its ring.
//
// Positions are display pixels in the report's frame: pixel X spans X to
// X + 1, a calibrated sample of Q quarter pixels lies at Q / 4. The canvas
// keeps a backing store at the device's pixel ratio, so lines are one
// device-independent pixel wide and crisp at any zoom.

const MARGIN = 14;          // display pixels around the panel's area
export const MAGNIFY = 4;   // error vectors are drawn this many times their length
const COLORS = {
  panel: '#0d141c', panelEdge: '#2b3a4c', display: '#080c11', displayEdge: '#9fb3c8',
  grid: '#142030', trail: '#7fd7ff', sample: '#ffb000', up: '#ff5a5a', error: '#ff4fd8',
  reject: '#ff3b3b', button: '#52d273', buttonLit: 'rgba(82,210,115,0.35)', label: '#6f7f8f',
  target: '#ffffff', ring: '#52d273', ringRestart: '#ffcc4d', pointer: 'rgba(255,255,255,0.5)',
  fault: '#ff3b6b',
};

export class PanelView {
  constructor(canvas) {
    this.canvas = canvas;
    this.ink = document.createElement('canvas');  // what has been drawn, kept
    this.module = null;
    this.items = [];         // everything on the ink layer, in order, for a redraw
    this.inked = 0;          // items drawn onto the ink layer so far
    this.lastSample = new Map();  // stroke -> its last pen-down sample (to join the next)
    this.trailLast = null;
    this.keysDown = new Set();
    this.target = null;
    this.pointerAt = null;
    this.showErrors = false;
    this.showTrail = true;
    this.dirty = true;
    new ResizeObserver(() => this.resize()).observe(canvas);
    this.watchPixelRatio();
    const frame = (now) => { this.draw(now); requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
  }

  // The module's geometry: {width, height, panel: {left, top, right, bottom}, buttons}.
  setModule(module) {
    this.module = module;
    this.resize();
  }

  clear() {
    this.items = [];
    this.lastSample.clear();
    this.trailLast = null;
    this.redrawInk();
  }

  // --- what is drawn
  trailPoint(x, y, starts) {
    const from = starts ? null : this.trailLast;
    this.trailLast = [x, y];
    this.add({ kind: 'trail', from, to: [x, y] });
  }
  trailEnd() { this.trailLast = null; }

  // A sample record of the run (JSON lines' "sample").
  sample(record) {
    if (record.raw || !(record.flags & 4)) return;  // not calibrated: raw readings
    const at = [record.x / 4, record.y / 4];
    const down = (record.flags & 2) !== 0;
    const stroke = record.stroke;
    if (!down) {
      this.add({ kind: 'up', at });
      this.lastSample.delete(stroke);
      return;
    }
    const from = this.lastSample.get(stroke) || null;
    this.lastSample.set(stroke, at);
    const stylus = record.stylus ? [record.stylus.x, record.stylus.y] : null;
    this.add({ kind: 'sample', from, at, stylus, live: record.live === true, stroke });
  }

  // A stroke in which the driver's delivery was at fault: a box around its
  // samples, labelled.
  markFault(stroke) {
    const points = this.items.filter((i) => i.kind === 'sample' && i.stroke === stroke).map((i) => i.at);
    if (!points.length) return;
    const xs = points.map((p) => p[0]), ys = points.map((p) => p[1]);
    this.add({ kind: 'fault', box: [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)], stroke });
  }
  rejected(m) { this.add({ kind: 'reject', at: [m.x, m.y], reason: m.reason }); }
  key(vk, down) {
    if (down) this.keysDown.add(vk); else this.keysDown.delete(vk);
    this.dirty = true;
  }
  setTarget(target) { this.target = target; this.dirty = true; }
  setPointer(at) { this.pointerAt = at; this.dirty = true; }
  setErrors(on) { this.showErrors = on; this.redrawInk(); }
  setTrail(on) { this.showTrail = on; this.redrawInk(); }

  add(item) { this.items.push(item); this.dirty = true; }

  // --- geometry
  content() {
    const m = this.module;
    if (!m) return { left: 0, top: 0, right: 640, bottom: 480 };
    // The display, the panel's reach and the touch buttons (which may lie
    // partly past the panel's edge).
    let left = Math.min(0, m.panel.left), top = Math.min(0, m.panel.top);
    let right = Math.max(m.width, m.panel.right), bottom = Math.max(m.height, m.panel.bottom);
    for (const b of m.buttons) {
      left = Math.min(left, b.left); top = Math.min(top, b.top);
      right = Math.max(right, b.left + b.width); bottom = Math.max(bottom, b.top + b.height);
    }
    return { left: left - MARGIN, top: top - MARGIN, right: right + MARGIN, bottom: bottom + MARGIN };
  }
  // CSS pixels per display pixel, and where the content's corner lands.
  layout() {
    const c = this.content();
    const w = this.canvas.clientWidth, h = this.canvas.clientHeight;
    const scale = Math.min(w / (c.right - c.left), h / (c.bottom - c.top));
    const ox = (w - (c.right - c.left) * scale) / 2 - c.left * scale;
    const oy = (h - (c.bottom - c.top) * scale) / 2 - c.top * scale;
    return { scale, ox, oy };
  }
  // A display position as a client position (for a test that points there).
  toClient(x, y) {
    const r = this.canvas.getBoundingClientRect();
    const { scale, ox, oy } = this.layout();
    return [r.left + ox + x * scale, r.top + oy + y * scale];
  }
  // A client position (pointer event) in display pixels.
  toDisplay(clientX, clientY) {
    const r = this.canvas.getBoundingClientRect();
    const { scale, ox, oy } = this.layout();
    return [(clientX - r.left - ox) / scale, (clientY - r.top - oy) / scale];
  }

  watchPixelRatio() {
    const query = matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
    query.addEventListener('change', () => { this.resize(); this.watchPixelRatio(); }, { once: true });
  }

  resize() {
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(this.canvas.clientWidth * ratio));
    const h = Math.max(1, Math.round(this.canvas.clientHeight * ratio));
    for (const c of [this.canvas, this.ink]) { c.width = w; c.height = h; }
    this.redrawInk();
  }

  redrawInk() {
    this.inked = 0;
    const g = this.ink.getContext('2d');
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, this.ink.width, this.ink.height);
    this.dirty = true;
  }

  // A context drawing in display pixels; `px` is one CSS pixel in them.
  context(canvas) {
    const g = canvas.getContext('2d');
    const ratio = window.devicePixelRatio || 1;
    const { scale, ox, oy } = this.layout();
    g.setTransform(ratio * scale, 0, 0, ratio * scale, ratio * ox, ratio * oy);
    return { g, px: 1 / scale };
  }

  // --- drawing
  draw(now) {
    if (!this.dirty && !(this.target && this.target.touchedAt)) return;
    this.dirty = false;
    this.inkNew();
    const { g, px } = this.context(this.canvas);
    g.save();
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.fillStyle = '#06090d';
    g.fillRect(0, 0, this.canvas.width, this.canvas.height);
    g.restore();
    this.drawFrame(g, px);
    g.save();
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.drawImage(this.ink, 0, 0);
    g.restore();
    this.drawButtons(g, px);
    this.drawTarget(g, px, now);
    if (this.pointerAt) {
      const [x, y] = this.pointerAt;
      g.strokeStyle = COLORS.pointer;
      g.lineWidth = px;
      g.beginPath();
      g.moveTo(x - 8 * px, y); g.lineTo(x + 8 * px, y);
      g.moveTo(x, y - 8 * px); g.lineTo(x, y + 8 * px);
      g.stroke();
    }
  }

  drawFrame(g, px) {
    const m = this.module;
    if (!m) return;
    const p = m.panel;
    g.fillStyle = COLORS.panel;
    g.fillRect(p.left, p.top, p.right - p.left, p.bottom - p.top);
    g.setLineDash([4 * px, 3 * px]);
    g.strokeStyle = COLORS.panelEdge;
    g.lineWidth = px;
    g.strokeRect(p.left, p.top, p.right - p.left, p.bottom - p.top);
    g.setLineDash([]);
    g.fillStyle = COLORS.display;
    g.fillRect(0, 0, m.width, m.height);
    // A grid every 40 pixels, finer where the display is shown large.
    const step = 40 * px > 12 ? 10 : 40;
    g.strokeStyle = COLORS.grid;
    g.beginPath();
    for (let x = step; x < m.width; x += step) { g.moveTo(x, 0); g.lineTo(x, m.height); }
    for (let y = step; y < m.height; y += step) { g.moveTo(0, y); g.lineTo(m.width, y); }
    g.stroke();
    g.strokeStyle = COLORS.displayEdge;
    g.strokeRect(0, 0, m.width, m.height);
    g.fillStyle = COLORS.label;
    g.font = `${11 * px}px ui-monospace, monospace`;
    g.fillText(`display ${m.width} x ${m.height}`, 4 * px, -4 * px);
    g.fillText('panel', p.left + 4 * px, p.top + 12 * px);
  }

  drawButtons(g, px) {
    const m = this.module;
    if (!m) return;
    g.lineWidth = px;
    g.font = `${11 * px}px ui-monospace, monospace`;
    for (const b of m.buttons) {
      if (this.keysDown.has(b.vk)) {
        g.fillStyle = COLORS.buttonLit;
        g.fillRect(b.left, b.top, b.width, b.height);
      }
      g.strokeStyle = COLORS.button;
      g.strokeRect(b.left, b.top, b.width, b.height);
      g.fillStyle = COLORS.button;
      g.fillText(`vk 0x${b.vk.toString(16).padStart(2, '0')}`, b.left + 4 * px, b.top + 13 * px);
    }
  }

  drawTarget(g, px, now) {
    const t = this.target;
    if (!t) return;
    const { x, y } = t;
    g.strokeStyle = COLORS.target;
    g.lineWidth = px;
    g.beginPath();
    g.moveTo(x - 14 * px, y); g.lineTo(x + 14 * px, y);
    g.moveTo(x, y - 14 * px); g.lineTo(x, y + 14 * px);
    g.stroke();
    g.beginPath();
    g.arc(x, y, 10 * px, 0, 2 * Math.PI);
    g.stroke();
    let fill = 0;
    if (t.state === 'captured') fill = 1;
    else if (t.touchedAt) fill = Math.min(1, (now - t.touchedAt) / t.holdMs);
    if (fill > 0) {
      g.strokeStyle = t.state === 'captured' ? COLORS.ring
        : (t.restartedAt && now - t.restartedAt < 400 ? COLORS.ringRestart : COLORS.ring);
      g.lineWidth = 3 * px;
      g.beginPath();
      g.arc(x, y, 16 * px, -Math.PI / 2, -Math.PI / 2 + fill * 2 * Math.PI);
      g.stroke();
    }
    g.fillStyle = COLORS.target;
    g.font = `${12 * px}px ui-monospace, monospace`;
    const text = t.state === 'captured' ? 'captured: lift the stylus'
      : fill >= 1 ? 'held: lift the stylus' : `point ${t.n + 1} of ${t.count}: hold here`;
    g.fillText(text, x + 20 * px, y - 20 * px);
  }

  // Items not yet on the ink layer.
  inkNew() {
    if (this.inked >= this.items.length) return;
    const { g, px } = this.context(this.ink);
    for (; this.inked < this.items.length; ++this.inked) this.drawItem(g, px, this.items[this.inked]);
  }

  drawItem(g, px, item) {
    g.lineWidth = px;
    switch (item.kind) {
      case 'trail':
        if (!this.showTrail || !item.from) return;
        // Wide and faint: the delivered samples run over it.
        g.strokeStyle = COLORS.trail;
        g.globalAlpha = 0.35;
        g.lineWidth = 3 * px;
        g.lineCap = 'round';
        g.beginPath(); g.moveTo(...item.from); g.lineTo(...item.to); g.stroke();
        g.globalAlpha = 1;
        return;
      case 'sample': {
        if (item.from) {
          g.strokeStyle = COLORS.sample;
          g.globalAlpha = 0.6;
          g.beginPath(); g.moveTo(...item.from); g.lineTo(...item.at); g.stroke();
          g.globalAlpha = 1;
        }
        if (this.showTrail && item.stylus && !item.live) {
          // A stroke that did not come from this page's pointer: its stylus from the samples.
          g.fillStyle = COLORS.trail;
          g.fillRect(item.stylus[0] - px / 2, item.stylus[1] - px / 2, px, px);
        }
        if (this.showErrors && item.stylus) {
          const [sx, sy] = item.stylus;
          g.strokeStyle = COLORS.error;
          g.beginPath();
          g.moveTo(sx, sy);
          g.lineTo(sx + (item.at[0] - sx) * MAGNIFY, sy + (item.at[1] - sy) * MAGNIFY);
          g.stroke();
        }
        g.fillStyle = COLORS.sample;
        g.beginPath(); g.arc(item.at[0], item.at[1], 1.6 * px, 0, 2 * Math.PI); g.fill();
        return;
      }
      case 'up': {
        const [x, y] = item.at;
        g.strokeStyle = COLORS.up;
        g.lineWidth = 1.5 * px;
        g.beginPath();
        g.moveTo(x - 4 * px, y - 4 * px); g.lineTo(x + 4 * px, y + 4 * px);
        g.moveTo(x + 4 * px, y - 4 * px); g.lineTo(x - 4 * px, y + 4 * px);
        g.stroke();
        return;
      }
      case 'fault': {
        const [x0, y0, x1, y1] = item.box;
        const pad = 6 * px;
        g.strokeStyle = COLORS.fault;
        g.lineWidth = 2 * px;
        g.setLineDash([5 * px, 3 * px]);
        g.strokeRect(x0 - pad, y0 - pad, x1 - x0 + 2 * pad, y1 - y0 + 2 * pad);
        g.setLineDash([]);
        g.fillStyle = COLORS.fault;
        g.font = `${11 * px}px system-ui, sans-serif`;
        g.fillText(`fault: stroke ${item.stroke}`, x0 - pad, y0 - pad - 3 * px);
        return;
      }
      case 'reject': {
        g.strokeStyle = COLORS.reject;
        g.beginPath(); g.arc(item.at[0], item.at[1], 4 * px, 0, 2 * Math.PI); g.stroke();
        return;
      }
    }
  }
}
