// bench.js - the live bench's page: one WebSocket to this page's session,
// the pointer as the stylus, and what the driver delivers drawn and listed
// as it comes. Messages are those of docs/live-bench.md (version 1).

import { PanelView, MAGNIFY } from './panel_view.js';
import { Stylus } from './stylus.js';
import { showFigures, showCalibration, showSettings, log, stamp, clearLogs, seconds } from './side.js';

const VERSION = 1;
const $ = (id) => document.getElementById(id);

// What the page has seen, for whoever looks (the browser tests do).
const bench = window.bench = {
  session: null, state: 'connecting', ready: false, samples: [], keys: [], events: [],
  rejected: [], steps: [], settings: [], applied: null, calibration: null, target: null,
  saved: null, errors: [], ended: null, faults: [], figureTable: null,
};

const view = new PanelView($('panel'));
bench.clientOf = (x, y) => view.toClient(x, y);
bench.module = () => view.module;
$('magnify').textContent = MAGNIFY;
const socket = new WebSocket(`ws://${location.host}${location.pathname}ws`);
socket.binaryType = 'arraybuffer';
const liveStrokes = new Set();  // strokes of the run drawn by this page's pointer
let drawing = false;            // this page's pointer touches, or just did
let lastStep = null;
let baseSteps = new Map();      // the base's lines not run yet, by line number
let simTimeUs = 0;

function send(message) {
  if (socket.readyState !== WebSocket.OPEN) return;
  socket.send(JSON.stringify({ t: performance.now(), ...message }));
}

const stylus = new Stylus($('panel'), view,
  (events) => send({ type: 'pointer', t: events[0].t, events }),
  (at, down, hover) => {
    view.setPointer(at);
    $('pointer').textContent = `${at[0].toFixed(1)}, ${at[1].toFixed(1)} px`;
    if (hover) return;
    if (down) { drawing = true; view.trailPoint(at[0], at[1], !view.trailLast); }
    else { view.trailEnd(); setTimeout(() => { drawing = stylus.active; }, 300); }
    // A calibration target's ring fills from the touch over the driver's
    // hold; a lift before the capture ends the hold.
    const t = bench.target;
    if (t && t.state === 'show' && (down ? !t.touchedAt : t.touchedAt)) {
      t.touchedAt = down ? performance.now() : null;
      view.setTarget(t);
    }
  });

// The line under the header: a failure (red), news (blue) or a warning
// (amber), with an action's button where one helps.
function notice(text, kind, action) {
  const box = $('notice');
  box.hidden = !text;
  box.textContent = text || '';
  box.className = kind === true ? 'info' : kind || '';
  if (text && action) {
    const button = document.createElement('button');
    button.textContent = action.label;
    button.addEventListener('click', action.run);
    box.append(' ', button);
  }
}

// A fault of the driver seen live: the banner says what and where, the
// stroke is marked on the panel; it stays until the next one or a Clear.
function driverFault(stroke) {
  const box = $('fault');
  const what = stroke.faults.map((f) => `${f.count} ${f.words} (${f.fault})`).join('; ');
  box.textContent = `driver fault in stroke ${stroke.index}: ${what}`;
  box.hidden = false;
  bench.faults.push(stroke);
  view.markFault(stroke.index);
}

function systemAction(action) { send({ type: 'system', action }); }

function setState(state, message) {
  bench.state = state;
  const badge = $('state');
  badge.textContent = state;
  badge.className = `badge ${state}`;
  $('message').textContent = message || '';
  const calibrating = state === 'calibrating';
  $('calibrate').hidden = calibrating;
  $('cancel').hidden = !calibrating;
  stylus.enabled = state !== 'ended' && state !== 'playing' && state !== 'base';
}

// --- the run's records
function record(r) {
  switch (r.type) {
    case 'sample':
      if (drawing && r.stroke !== null) liveStrokes.add(r.stroke);
      r.live = liveStrokes.has(r.stroke);
      bench.samples.push(r);
      view.sample(r);
      break;
    case 'key': {
      bench.keys.push(r);
      view.key(r.vk, !r.up);
      log('keys', r.t_us, `vk 0x${r.vk.toString(16).padStart(2, '0')} ${r.up ? 'up' : 'down'}`);
      break;
    }
    case 'event':
      bench.events.push(r);
      log('events', r.t_us, `"${r.name}" set`);
      break;
    case 'debug': {
      const message = r.text.replace(/[\r\n]+/g, ' ').trim();
      log('debug', r.t_us, message);
      // A hold restarted: the stylus moved too far from where it began.
      if (bench.target && message.startsWith('M ')) {
        bench.target.touchedAt = performance.now();
        bench.target.restartedAt = performance.now();
        bench.target.restarts = (bench.target.restarts || 0) + 1;
        $('message').textContent = `point ${bench.target.n + 1}: the hold restarted, the stylus moved too far (${message})`;
        view.setTarget(bench.target);
      }
      break;
    }
    case 'note':
      $('message').textContent = r.text;
      break;
    case 'calibration':
      bench.calibration = r;
      showCalibration(r);
      break;
  }
  simTimeUs = Math.max(simTimeUs, r.t_us || 0);
}

// --- the session's messages
const handlers = {
  welcome(m) {
    bench.session = m.session;
    $('session').textContent = `session ${m.session} (${m.sessions.open} of ${m.sessions.max})`;
    const service = $('service');
    service.textContent = '';
    for (const name of m.fault_services || []) service.add(new Option(name));
    send({ type: 'hello', version: VERSION });
  },
  busy(m) {
    setState('busy', m.message);
    notice(m.message);
  },
  start(m) {
    bench.ready = false;
    bench.samples = []; bench.keys = []; bench.events = []; bench.rejected = [];
    bench.calibration = null;
    bench.figures = null;
    liveStrokes.clear();
    view.clear();
    clearLogs();
    // The base's lines, each marked as its step runs (comments and blank
    // lines run as nothing).
    $('steps').textContent = '';
    baseSteps = new Map();
    for (const [i, line] of m.scenario.lines.entries()) {
      const plain = line.trim() === '' || line.trim().startsWith('#');
      const li = log('steps', null, `${i + 1}  ${line}`, plain ? 'dim' : 'pending');
      li.dataset.line = i + 1;
      if (!plain) baseSteps.set(i + 1, li);
    }
  },
  state(m) {
    setState(m.state, m.message);
    if (m.state !== 'calibrating') { bench.target = null; view.setTarget(null); }
    if (m.state === 'restarting') notice(`restarting: ${m.message}`, true);
  },
  ready(m) {
    bench.ready = true;
    bench.readyInfo = m;
    bench.figureTable = m.figure_table;
    // The base's figures came before the table they are listed by.
    if (bench.figures) showFigures(bench.figureTable, bench.figures.stroke, bench.figures.session);
    if (m.ended) notice(`the run has ended: ${m.ended}`);
    else if (!m.enabled)
      notice('the driver is not enabled: nothing can be drawn until it is', 'warn',
        { label: 'Enable the driver', run: () => systemAction('enable') });
    else if (m.left_out.length)
      notice(`the scenario's closing line${m.left_out.length > 1 ? 's' : ''} ${m.left_out.join(', ')}`
        + ' (disabling or unloading the driver) left out: it stays enabled', true);
    else notice('');
  },
  module(m) {
    view.setModule(m);
    fillModuleForm(m.module);
  },
  records(m) { for (const r of m.records) record(r); },
  step(m) {
    bench.steps.push(m);
    if (m.state === 'running') {
      lastStep = baseSteps.get(m.line);
      if (lastStep) {
        baseSteps.delete(m.line);
        lastStep.className = 'running';
      } else {
        lastStep = log('steps', null, `${m.line}  ${m.text}`, 'running');
        lastStep.dataset.line = m.line;
      }
      return;
    }
    if (lastStep) {
      lastStep.className = m.state;
      stamp(lastStep, m.t_us);  // when it ended, on the simulation's clock
    }
    if (m.state !== 'failed') return;
    if (lastStep) lastStep.append(`  failed: ${m.message}`);
    if (m.ends_run) notice(`${m.text} failed: ${m.message}. The run has ended: save it, or restart.`);
    else notice(`${m.text} failed: ${m.message}`, 'warn');
  },
  settings(m) {
    bench.settings = m.settings;
    if (m.applied) bench.applied = m.applied;
    showSettings(m.settings, m.applied, changeSetting, systemAction);
  },
  figures(m) {
    bench.figures = m;
    showFigures(bench.figureTable, m.stroke, m.session);
    if (m.stroke && m.stroke.faults.length && !bench.faults.some((f) => f.index === m.stroke.index))
      driverFault(m.stroke);
    if (m.calibrate_first)
      notice(`stroke ${m.stroke.index} was swallowed off the display: the driver has no calibration`
        + ' (its raw readings pass through), so calibrate first', 'warn',
        { label: 'Calibrate', run: () => send({ type: 'calibrate' }) });
    if (m.calibration) { bench.calibration = m.calibration; showCalibration(m.calibration); }
  },
  rejected(m) {
    for (const r of m.measurements) {
      bench.rejected.push(r);
      view.rejected(r);
      log('rejected', null, `(${r.x.toFixed(1)}, ${r.y.toFixed(1)}) ${r.reason.replace('_', ' ')}`
        + ` (spread x ${r.spread_x}, y ${r.spread_y}, pressure ${r.spread_pressure})`);
    }
  },
  target(m) {
    if (m.state === 'show') {
      bench.target = { n: m.n, count: m.count, x: m.x, y: m.y, holdMs: m.hold_ms, state: 'show' };
      $('message').textContent = `calibration: hold the stylus on point ${m.n + 1} of ${m.count} until its ring is full, then lift it`;
    } else if (bench.target && bench.target.n === m.n) {
      bench.target.state = m.state;
      $('message').textContent = `point ${m.n + 1}: ${m.state === 'captured' ? 'captured' : 'not captured'}`;
    }
    view.setTarget(bench.target);
  },
  saved(m) {
    bench.saved = m;
    bench.savedPending = m;
    $('message').textContent = `saved ${m.name} (${m.files.join(', ')}): replay it with  ${m.replay}`;
  },
  error(m) {
    bench.errors.push(m);
    $('message').textContent = `refused${m.request ? ` (${m.request})` : ''}: ${m.message}`;
  },
  ended(m) {
    bench.ended = m;
    setState('ended', m.message);
    notice(`${m.message}`);
  },
};

socket.addEventListener('message', (e) => {
  if (e.data instanceof ArrayBuffer) return download(e.data);
  const m = JSON.parse(e.data);
  (handlers[m.type] || (() => {}))(m);
});
socket.addEventListener('close', (e) => {
  if (bench.state === 'busy' || bench.ended) return;
  setState('ended', `the connection closed (${e.code}${e.reason ? `: ${e.reason}` : ''})`);
  notice('the connection to the bench closed; reload the page for a new session');
});

function download(bytes) {
  const m = bench.savedPending;
  bench.savedPending = null;
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/x-tar' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = m ? m.name : 'touchsim-session.tar';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// --- controls
function changeSetting(name, value, dword) {
  send({ type: 'setting', name, value: dword ? Number(value) : value });
}

$('calibrate').addEventListener('click', () => send({ type: 'calibrate' }));
$('cancel').addEventListener('click', () => send({ type: 'calibrate-cancel' }));
$('errors').addEventListener('change', (e) => view.setErrors(e.target.checked));
$('trail').addEventListener('change', (e) => view.setTrail(e.target.checked));
$('clear').addEventListener('click', () => { view.clear(); clearLogs(); $('fault').hidden = true; });
$('save').addEventListener('click', () => send({ type: 'save' }));
$('restart').addEventListener('click', () => send({ type: 'restart' }));
$('open').addEventListener('change', async (e) => {
  const files = [...e.target.files];
  e.target.value = '';
  if (!files.length) return;
  const texts = await Promise.all(files.map(async (f) => ({ name: f.name, text: await f.text() })));
  const play = (texts.find((f) => f.name.endsWith('.scn')) || texts.find((f) => f.name.endsWith('.csv')) || texts[0]).name;
  send({ type: 'open', files: texts, play, speed: Number($('speed').value) });
});

for (const button of document.querySelectorAll('[data-action]')) {
  button.addEventListener('click', () => {
    const action = button.dataset.action;
    const m = { type: 'system', action };
    if (action === 'audio-traffic') m.count = Number($('traffic').value);
    if (action === 'fault' || action === 'fault-every') {
      m.action = 'fault';
      m.service = $('service').value;
      if (action === 'fault-every') m.every = true;
      else m.count = Number($('fault-count').value);
    }
    send(m);
  });
}

const form = $('module');
function fillModuleForm(module) {
  if (!module || !module.panel) return;
  const p = module.panel;
  const set = (name, value) => {
    const field = form.elements[name];
    if (!field || document.activeElement === field) return;
    if (field.type === 'checkbox') field.checked = value; else field.value = value;
  };
  set('processor', module.processor);
  set('codec', module.codec);
  set('width', module.display.width);
  set('height', module.display.height);
  set('swap', p.swap); set('mirror_x', p.mirror_x); set('mirror_y', p.mirror_y);
  set('offset_x', p.offset[0]); set('offset_y', p.offset[1]);
  set('scale_x', p.scale[0]); set('scale_y', p.scale[1]);
  set('noise', p.noise); set('outliers', p.outliers); set('settling', p.settling);
}
$('shift').addEventListener('click', () => send({
  type: 'panel-shift', dx: Number(form.elements.dx.value), dy: Number(form.elements.dy.value),
}));
form.addEventListener('submit', (e) => {
  e.preventDefault();
  const f = form.elements;
  const number = (name) => Number(f[name].value);
  send({
    type: 'module', processor: f.processor.value, codec: f.codec.value,
    width: number('width'), height: number('height'),
    panel: {
      swap: f.swap.checked, mirror_x: f.mirror_x.checked, mirror_y: f.mirror_y.checked,
      offset_x: number('offset_x'), offset_y: number('offset_y'),
      scale_x: number('scale_x'), scale_y: number('scale_y'),
      noise: number('noise'), outliers: number('outliers'), settling: number('settling'),
    },
  });
});

// The simulation's clock, and how far behind the page's the last sample came.
setInterval(() => {
  $('clock').textContent = seconds(simTimeUs);
}, 200);
