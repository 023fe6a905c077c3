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
  td.className = typeof value === 'number' ? 'num' : '';
}

// Rows of the session's and the last stroke's figures, by label.
export function showFigures(stroke, session) {
  const body = $('figures').tBodies[0];
  body.textContent = '';
  const labels = [];
  for (const row of [...(session || []), ...(stroke || [])])
    if (!labels.includes(row.label)) labels.push(row.label);
  const find = (rows, label) => (rows || []).find((r) => r.label === label);
  for (const label of labels) {
    const s = find(stroke, label), f = find(session, label);
    // Outcomes that never happened and figures neither has say nothing;
    // the fit's coefficients are the calibration's, shown there.
    const none = (row) => !row || row.value === null;
    if (label.startsWith('outcomes.') && f && f.value === 0 && none(s)) continue;
    if ((none(s) && none(f)) || label.startsWith('calibration.coefficients.')) continue;
    const tr = body.insertRow();
    tr.insertCell().textContent = label;
    cell(tr, s ? s.value : null, s && s.unit);
    cell(tr, f ? f.value : null, f && f.unit);
  }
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
    if (c.worst_residual_px !== null) verdict.append(`; worst residual ${text(c.worst_residual_px)} px`);
  } else {
    verdict.textContent = `${c.points.length} of ${c.points_asked} points, no fit`;
    verdict.className = 'bad';
  }
  box.append(verdict);
  const table = document.createElement('table');
  const head = table.createTHead().insertRow();
  for (const h of ['point', 'target', 'raw', 'hold ms', 'restarts', 'residual px'])
    head.insertCell().outerHTML = `<th>${h}</th>`;
  c.points.forEach((p, i) => {
    const tr = table.insertRow();
    tr.insertCell().textContent = String(i);
    tr.insertCell().textContent = p.target.join(', ');
    tr.insertCell().textContent = p.raw ? p.raw.join(', ') : 'not captured';
    cell(tr, p.hold_ms);
    cell(tr, p.restarts);
    cell(tr, p.residual_px ? p.residual_px.distance : null);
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

// Every setting the driver reads, its value and where it came from; a
// value edited and entered goes to the registry as a control panel writes it.
export function showSettings(settings, applied, change) {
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
    tr.insertCell().append(input);
    const where = s.source === 'default' ? 'default'
      : s.line ? `${s.source === 'set' ? 'set' : s.source}, line ${s.line}` : s.source;
    tr.insertCell().textContent = where + (s.unknown ? ' (not read)' : '');
    if (applied && applied.name === s.name) tr.className = applied.picked_up ? 'taken' : 'missed';
  }
  const note = $('applied');
  if (applied) {
    note.textContent = applied.picked_up
      ? `${applied.name} = ${applied.value}: the driver took it at ${seconds(applied.t_us)} s `
        + '(it reopened its key on "TouchSettingsChanged")'
      : `${applied.name} = ${applied.value} written, but the driver did not reload its settings`;
    note.className = applied.picked_up ? 'ok' : 'bad';
  }
}

export function log(id, tUs, message, cls) {
  const list = $(id);
  const li = document.createElement('li');
  if (tUs !== undefined && tUs !== null) {
    const t = document.createElement('span');
    t.className = 't';
    t.textContent = seconds(tUs);
    li.append(t);
  }
  li.append(message);
  if (cls) li.className = cls;
  list.append(li);
  while (list.children.length > LOG_LINES) list.firstChild.remove();
  list.scrollTop = list.scrollHeight;
  return li;
}

export function clearLogs() {
  for (const id of ['keys', 'events', 'rejected', 'debug']) $(id).textContent = '';
}
