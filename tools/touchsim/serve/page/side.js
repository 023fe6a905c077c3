// side.js - the panels beside the drawing: figures, calibration, settings,
// logs of keys, pen events, rejected measurements, debug messages and steps.

const $ = (id) => document.getElementById(id);
const LOG_LINES = 400;  // each log keeps its latest lines

export function seconds(us) { return (us / 1e6).toFixed(3); }

function text(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'number') return Number.isInteger(value) ? String(value) : value.toFixed(3);
  return String(value);
}

function cell(tr, value, unit) {
  const td = tr.insertCell();
  const t = text(value);
  if (t === null) { td.textContent = '-'; td.className = 'none'; return; }
  td.textContent = unit ? `${t} ${unit}` : t;
  td.className = typeof value === 'number' || /^-?[0-9.]+$/.test(t) ? 'num' : '';
}

// A figure's value as its row of the figure table says: counts whole,
// numbers with the row's decimals, fractions in %, flags as yes or no.
export function figureText(row, value) {
  if (value === null || value === undefined) return null;
  if (row.kind === 'flag') return value ? 'yes' : 'no';
  if (row.kind !== 'number') return String(value);
  if (row.percent) return `${(value * 100).toFixed(Math.max(1, row.decimals - 2))} %`;
  return row.unit ? `${value.toFixed(row.decimals)} ${row.unit}` : value.toFixed(row.decimals);
}

function figureCell(tr, row, value) {
  const td = tr.insertCell();
  const t = figureText(row, value);
  td.textContent = t === null ? '-' : t;
  td.className = t === null ? 'none' : 'num';
  // A fault of the driver's delivery that showed: a count above 0, a fit that differs.
  const fault = row.fault && (row.kind === 'flag' ? value === false : value > 0);
  if (fault) td.classList.add('fault');
}

// The figures by the figure table the server sent: under their groups'
// titles, the last stroke's beside the session's.
export function showFigures(table, stroke, session) {
  const body = $('figures').tBodies[0];
  body.textContent = '';
  if (!table) return;
  const strokeValues = stroke ? stroke.values : [];
  let group = null;
  table.forEach((row, i) => {
    const s = strokeValues[i], f = session ? session[i] : null;
    const none = (v) => v === null || v === undefined;
    if (!row.listed || (none(s) && none(f))) return;
    if (row.quiet_at_zero && !s && !f) return;
    if (row.group !== group) {
      group = row.group;
      if (group) {
        const th = document.createElement('th');
        th.colSpan = 3;
        th.textContent = group;
        body.insertRow().append(th);
      }
    }
    const tr = body.insertRow();
    tr.dataset.key = row.key;
    const name = tr.insertCell();
    name.textContent = row.label;
    name.title = row.key;
    if (group) name.className = 'indent';
    figureCell(tr, row, s);
    figureCell(tr, row, f);
  });
  $('figures').tHead.rows[0].cells[1].textContent = stroke ? `stroke ${stroke.index}` : 'last stroke';
}

// A calibration record: each point's target, raw capture, hold, restarts
// and residual; the "MaxCalError" verdict; the fit in force.
export function showCalibration(c) {
  const box = $('calibration');
  box.textContent = '';
  const verdict = document.createElement('p');
  if (c.fit_called) {
    verdict.innerHTML = '';
    verdict.append(`${c.points.length} of ${c.points_asked} points; "MaxCalError" ${c.max_cal_error}: worst `
      + `${c.worst_squared_error} square px against ${c.max_cal_error * c.max_cal_error}: `);
    const v = document.createElement('b');
    v.textContent = c.fitted ? 'passed' : 'failed';
    v.className = c.fitted ? 'ok' : 'bad';
    verdict.append(v);
    if (c.worst_residual_px !== null) verdict.append(`; worst residual ${c.worst_residual_px.toFixed(3)} px`);
  } else {
    verdict.textContent = `${c.points.length} of ${c.points_asked} points, no fit`;
    verdict.className = 'bad';
  }
  box.append(verdict);
  const table = document.createElement('table');
  const head = table.createTHead().insertRow();
  for (const h of ['point', 'target', 'raw', 'hold ms', 'restarts', 'residual'])
    head.insertCell().outerHTML = `<th>${h}</th>`;
  c.points.forEach((p, i) => {
    const tr = table.insertRow();
    tr.insertCell().textContent = String(i);
    tr.insertCell().textContent = p.target.join(', ');
    tr.insertCell().textContent = p.raw ? p.raw.join(', ') : 'not captured';
    // Times and distances as the record rounds them: three decimals each.
    cell(tr, p.hold_ms === null ? null : p.hold_ms.toFixed(3));
    cell(tr, p.restarts);
    cell(tr, p.residual_px ? p.residual_px.distance.toFixed(3) : null, p.residual_px ? 'px' : '');
  });
  box.append(table);
  if (c.coefficients) {
    const k = c.coefficients;
    const fit = document.createElement('p');
    fit.className = 'readout';
    fit.textContent = `fit ${c.in_force ? 'in force' : 'not in force (raw points pass through)'}: `
      + `a1 ${k.a1} b1 ${k.b1} c1 ${k.c1}  a2 ${k.a2} b2 ${k.b2} c2 ${k.c2}  delta ${k.delta}`
      + (c.matches_driver ? '' : "; the driver's transform differs from this fit");
    box.append(fit);
  }
}

// When the driver reads a setting, as the page says it.
const TAKES_EFFECT = {
  reload: 'at once: the driver reloads it on "TouchSettingsChanged"',
  enable: 'at the driver\'s next enabling (re-enable it)',
  load: 'when the driver is next loaded (reload it)',
  calibration: 'at the next calibration\'s fit',
};

// Every setting the driver reads: the registry's value (edited and entered,
// it goes to the registry as a control panel writes it), the value the
// driver has in force, when it reads it, and where the value came from.
export function showSettings(settings, applied, change, offer) {
  const body = $('settings').tBodies[0];
  body.textContent = '';
  for (const s of settings) {
    const tr = body.insertRow();
    tr.dataset.name = s.name;
    tr.insertCell().textContent = s.name;
    const input = document.createElement('input');
    input.value = s.value;
    input.title = s.note || '';
    input.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      tr.className = 'pending';
      change(s.name, input.value, typeof s.value === 'number');
    });
    const value = tr.insertCell();
    value.className = 'value';
    value.append(input);
    if (s.unit) value.append(Object.assign(document.createElement('span'), { className: 'unit', textContent: s.unit }));
    const driver = tr.insertCell();
    const held = s.driver === undefined || s.driver === null ? null : String(s.driver);
    const shown = held === null ? (s.load === 'calibration' ? 'at each fit' : '-') : held;
    // A long value (a touch button's) may wrap after its commas.
    shown.split(',').forEach((part, i) => {
      if (i) driver.append(',', document.createElement('wbr'));
      driver.append(part);
    });
    driver.className = held !== null && held !== String(s.value) ? 'pending-value' : 'dim';
    if (held !== null && held !== String(s.value)) driver.title = `${held}: takes effect ${TAKES_EFFECT[s.load] || ''}`;
    const where = s.source === 'default' ? 'default'
      : s.line ? `${s.source === 'set' ? 'set' : s.source}, line ${s.line}` : s.source;
    const source = tr.insertCell();
    source.textContent = where + (s.unknown ? ' (not read)' : '');
    source.title = source.textContent;
    driver.title = driver.title || driver.textContent;
    if (applied && applied.name === s.name)
      tr.className = applied.picked_up ? 'taken' : applied.load === 'reload' ? 'missed' : 'pending';
  }
  const note = $('applied');
  note.textContent = '';
  if (!applied) return;
  const what = `${applied.name} = ${applied.value}`;
  if (applied.picked_up) {
    note.textContent = `${what}: the driver took it at ${seconds(applied.t_us)} s `
      + '(it reopened its key on "TouchSettingsChanged")';
    note.className = 'ok';
  } else if (applied.load === 'reload') {
    note.textContent = `${what} written, but the driver did not reload its settings`
      + (applied.enabled ? '' : ' (it is not enabled)');
    note.className = 'bad';
  } else {
    note.textContent = `${what} written; it takes effect ${TAKES_EFFECT[applied.load]}. `;
    note.className = 'warn';
    const action = { enable: 're-enable', load: 'reload' }[applied.load];
    if (action) {
      const button = document.createElement('button');
      button.textContent = action === 're-enable' ? 'Re-enable now' : 'Reload the driver now';
      button.title = 'enabling resets the driver\'s calibration to pass-through: calibrate after it';
      button.addEventListener('click', () => offer(action));
      note.append(button);
    }
  }
}

// A log line's simulated time, before its text.
export function stamp(li, tUs) {
  const t = document.createElement('span');
  t.className = 't';
  t.textContent = seconds(tUs);
  li.prepend(t);
}

export function log(id, tUs, message, cls) {
  const list = $(id);
  const li = document.createElement('li');
  li.append(message);
  if (tUs !== undefined && tUs !== null) stamp(li, tUs);
  if (cls) li.className = cls;
  list.append(li);
  while (list.children.length > LOG_LINES) list.firstChild.remove();
  list.scrollTop = list.scrollHeight;
  return li;
}

export function clearLogs() {
  for (const id of ['keys', 'events', 'rejected', 'debug']) $(id).textContent = '';
}
