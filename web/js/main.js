// The page: controls built from the program's parameter table, the live run
// drawn in 3D with its running pressure and plot, the standard experiment's
// report, and the sweep panel. The physics runs in a worker (worker.js).
import uPlot from 'uplot';
import { BoxView } from './view3d.js';

const $ = (id) => document.getElementById(id);
const query = new URLSearchParams(location.search);

// --- the worker ---

function startWorker() {
  const inlined = window.IDEALGAS_WORKER_BASE64;
  if (!inlined) return new Worker('worker.js');
  // The single-file build: the worker's code travels inside the page.
  const source = new Blob([atob(inlined)], { type: 'text/javascript' });
  return new Worker(URL.createObjectURL(source));
}

const listeners = {};
let worker;
let workerStarted = false;
function connectWorker() {
  worker = startWorker();
  worker.onmessage = (event) => {
    const handler = listeners[event.data.type];
    if (handler) handler(event.data);
  };
}
connectWorker();
const send = (message) => worker.postMessage(message);

// What the worker is doing that only it can end: a live run's steps (which at
// large N take seconds each), a standard experiment, a sweep.
const busy = { advance: 0, standard: false, sweep: false };

// A worker in the middle of a long step cannot hear a Reset: a new one takes
// its place (the module loads again in a fraction of a second).
function freeWorker() {
  if (!busy.advance || busy.standard || busy.sweep) return;
  if (performance.now() - busy.advance < 250) return;
  worker.terminate();
  connectWorker();
  busy.advance = 0;
  awaitingFrame = false;
}

// --- controls from the parameter table ---

let parameters = [];
let fieldsValid = false;
let validationId = 0;

function fieldTexts() {
  const texts = {};
  for (const row of parameters) texts[row.name] = $(`field-${row.name}`).value.trim();
  return texts;
}

// The fields as the worker reads them: the table's rows, choices among them.
const fieldValues = fieldTexts;

// Hard spheres: the pair interaction the address or the fields ask for.
const hardSpheres = (values) => values['pair-interaction'] === 'hard-spheres';

function buildControls(rows) {
  parameters = rows;
  const form = $('fields');
  const clockSeed = String(Math.floor(Date.now() / 1000) % 4294967296);
  for (const row of rows) {
    const label = document.createElement('label');
    label.className = 'field';
    const choice = row.type === 'choice';
    const range = choice ? row.choices.map((c) => c.name).join(', ')
      : `${row.min_open ? 'above' : 'from'} ${row.min} ${row.max_open ? 'below' : 'to'} ${row.max}`;
    label.title = `${row.help} (${row.option}, ${range})`;
    const unit = row.unit ? ` <span class="unit">(${row.unit})</span>` : '';
    // A keyed row (one wall's k T) is named by its key: "x-low wall".
    const name = row.option_key ? `${row.option_key} wall` : row.name;
    label.innerHTML = `<span class="name">${name}${unit}</span>`;
    // A choice row (the walls' kind, say) is a select of its choices, the
    // others a text field checked as the command line checks it.
    const input = document.createElement(choice ? 'select' : 'input');
    if (choice) {
      for (const c of row.choices) {
        const option = document.createElement('option');
        option.value = option.textContent = c.name;
        option.title = c.help || '';
        input.append(option);
      }
    }
    input.id = `field-${row.name}`;
    input.name = row.name;
    input.spellcheck = false;
    // A row without a number for its default (the seed: the calendar time) gets
    // what the command line would take.
    input.value = query.get(row.name) ?? (row.default === null ? clockSeed : String(row.default));
    input.addEventListener(choice ? 'change' : 'input', validate);
    const error = document.createElement('div');
    error.className = 'error';
    error.id = `error-${row.name}`;
    label.append(input, error);
    form.append(label);
  }
  const select = $('sweep-parameter');
  sweepable = rows.filter((r) => r.sweepable).map((r) => r.name);
  for (const name of sweepable) {
    const option = document.createElement('option');
    option.value = option.textContent = name;
    select.append(option);
  }
  // A name in the address that is no sweepable parameter stays visible, as
  // typed, with --sweep's message beside it, and nothing runs.
  const asked = query.get('sweep');
  if (asked !== null && !sweepable.includes(asked)) {
    const option = document.createElement('option');
    option.value = asked;
    option.textContent = `${asked || '(none)'}: not a parameter`;
    option.dataset.unknown = 'yes';
    select.append(option);
  }
  select.value = 'speed';
  for (const [id, key] of [['sweep-parameter', 'sweep'], ['sweep-from', 'from'], ['sweep-to', 'to'],
    ['sweep-count', 'count'], ['sweep-runs', 'runs']])
    if (query.has(key)) $(id).value = query.get(key);
  checkSweep();
  // An address from before the pair interaction was a row: collisions=1.
  if (['1', 'true', 'yes'].includes(query.get('collisions')) && !query.has('pair-interaction') &&
      $('field-pair-interaction')) $('field-pair-interaction').value = 'hard-spheres';
}

function validate() {
  send({ type: 'validate', fields: fieldValues(), id: ++validationId });
}

listeners.validated = ({ id, result, command }) => {
  if (id !== validationId) return;  // a newer edit is on its way
  fieldsValid = result.ok;
  for (const row of parameters) {
    const message = result.errors[row.name] || '';
    $(`error-${row.name}`).textContent = message;
    $(`field-${row.name}`).classList.toggle('bad', message !== '');
  }
  for (const id of ['run-standard', 'reset', 'play', 'step', 'run-sweep', 'copy-command'])
    $(id).disabled = !fieldsValid;
  // The report and the summary the page shows, from the command line.
  $('command').textContent = command ? `${command} --summary` : '';
  $('command').dataset.base = command;
  if (fieldsValid) updateAddress();
  if (fieldsValid && !liveStarted) resetLive();
  sendLiveEdits();
  markEditsTheRunCannotTake();
  if (fieldsValid && pendingRun) {
    const run = pendingRun;
    pendingRun = null;
    if (run === 'standard') runStandard();
    if (run === 'sweep') runSweep();
  }
};

function updateAddress() {
  const params = new URLSearchParams(fieldTexts());
  if (sweepTouched) {
    params.set('sweep', $('sweep-parameter').value);
    for (const key of ['from', 'to', 'count', 'runs']) params.set(key, $(`sweep-${key}`).value);
  }
  history.replaceState(null, '', `${location.pathname}?${params}`);
}

// --- the live run ---

let view;
let plot;
let plotData = [[], [], []];
let liveStarted = false;
let playing = false;
let awaitingFrame = false;
let lastStats = null;
let frameTimes = [];

function resetLive() {
  freeWorker();
  liveStarted = true;
  const t = fieldValues();
  liveValues = t;
  view.setBox(Number(t['box-x']), Number(t['box-y']), Number(t['box-z']), Number(t.particles),
    Number(t.radius));
  plotData = [[], [], []];
  plotChanged = true;
  awaitingFrame = true;
  send({ type: 'reset', fields: t });
  markEditsTheRunCannotTake();
  // A new run: no stopwatch, nothing held, the piston's handle on its wall.
  stopwatch.from = stopwatch.to = null;
  lastCounters = null;
  $('stopwatch').textContent = 'Start the stopwatch';
  $('hold').value = '';
  $('hold-error').textContent = '';
  $('pump-error').textContent = '';
  const z = Number(t['box-z']);
  $('piston-drag').max = String(2 * z);
  // On the handle's grid of half units, clear of the floor's contact plane.
  $('piston-drag').min = String(Math.min(z, Math.ceil(2 * Number(t.radius) + 0.5)));
  $('piston-drag').value = String(Number(t['piston-speed']) > 0 ? Number(t['piston-end']) : z);
  $('piston-drag-value').textContent = $('piston-drag').value;
}

// --- edits while a run goes on ---

// The setup the watched run was started with.
let liveValues = null;

// Parameters the running experiment can take as it goes: the heat-bath
// walls' temperatures (heating and cooling) and the piston's speed and end
// (it moves from where it is), with or without collisions. Every other
// field's new value waits for a restart, and the field says so.
function takesLive(name, values) {
  // The piston moves as it is told (not through a hole's wall: a hole takes no piston yet).
  if (name === 'piston-speed' || name === 'piston-end') return Number(values['hole-area']) === 0;
  return name.startsWith('wall-temperature-');
}

// Sends the worker the fields' new values the running experiment can take;
// it answers with those it took (listeners.taken).
function sendLiveEdits() {
  if (!liveValues || !fieldsValid) return;
  const now = fieldValues();
  const edits = parameters.map((row) => row.name)
    .filter((name) => takesLive(name, liveValues) && String(now[name]) !== String(liveValues[name]));
  if (!edits.length) return;
  // The fields the run keeps as they were, and the edited ones as asked.
  const fields = { ...liveValues };
  for (const name of edits) fields[name] = now[name];
  send({ type: 'take', fields, names: edits });
}

listeners.taken = ({ fields, taken, refused, stats }) => {
  for (const name of taken) liveValues[name] = fields[name];
  // What the run cannot take as it is says why beside its field.
  for (const [name, message] of Object.entries(refused)) $(`error-${name}`).textContent = message;
  showInstruments(stats.instruments);
  showCounters(stats.counters);
  markEditsTheRunCannotTake();
};

function markEditsTheRunCannotTake() {
  if (!liveValues) return;
  const now = fieldValues();
  const names = parameters.map((row) => row.name);
  for (const name of names) {
    const changed = String(now[name]) !== String(liveValues[name]) && !takesLive(name, liveValues);
    const holder = $(`field-${name}`).parentElement;
    let note = holder.querySelector('.note');
    if (!changed) {
      if (note) note.remove();
      continue;
    }
    if (!note) {
      note = document.createElement('div');
      note.className = 'note';
      note.id = `note-${name}`;
      const text = document.createElement('span');
      const restart = document.createElement('button');
      restart.type = 'button';
      restart.textContent = 'restart with these';
      restart.addEventListener('click', () => { setPlaying(false); resetLive(); });
      note.append(text, restart);
      holder.append(note);
    }
    const kept = liveValues[name];
    note.firstChild.textContent = `the running experiment cannot take this: it keeps ${kept}`;
    note.lastChild.disabled = !fieldsValid;
  }
}

// --- tools: the piston's handle, hold-constant modes, the stopwatch ---

function setField(name, value) {
  const field = $(`field-${name}`);
  if (field.value === value) return false;
  field.value = value;
  return true;
}

// Dragging the handle sends the piston to that z at its speed.
function dragPiston() {
  const z = $('piston-drag').value;
  $('piston-drag-value').textContent = z;
  let changed = setField('piston-end', z);
  if (Number($('field-piston-speed').value) === 0) changed = setField('piston-speed', '0.05') || changed;
  if (changed) validate();
}

// Volume: the piston rests; temperature: every wall a heat bath at the
// value; pressure: the worker moves the piston to keep it on it.
function hold() {
  const mode = $('hold').value;
  const value = $('hold-value').value.trim();
  $('hold-error').textContent = '';
  send({ type: 'hold', pressure: mode === 'pressure' ? Number(value) : 0 });
  if (mode === 'pressure' && !(Number(value) > 0)) {
    $('hold-error').textContent = 'the pressure to hold is a number above 0';
    return;
  }
  let changed = false;
  if (mode === 'volume') changed = setField('piston-speed', '0');
  if (mode === 'temperature') {
    for (const row of parameters.filter((r) => r.name.startsWith('wall-temperature-')))
      changed = setField(row.name, value) || changed;
  }
  if (changed) validate();
}

// The pump: particles of the chosen kind at the chosen k T (blank: the
// gas's own), into the running gas at once.
function pump() {
  $('pump-error').textContent = '';
  const count = Number($('pump-count').value);
  const text = $('pump-kT').value.trim();
  const kT = text === '' ? 0 : Number(text);
  if (!Number.isInteger(count) || count < 1) {
    $('pump-error').textContent = 'the particles to pump are a whole number from 1';
    return;
  }
  if (text !== '' && !(kT > 0)) {
    $('pump-error').textContent = 'the pumped particles\' k T is a number above 0 (blank: the gas\'s own)';
    return;
  }
  if (!liveValues) {
    $('pump-error').textContent = 'the pump works on a running gas: press Play or Single step first';
    return;
  }
  send({ type: 'pump', kind: Number($('pump-kind').value), count, kT });
}

listeners.pumped = ({ error, stats }) => {
  if (error) $('pump-error').textContent = error;
  if (stats) {
    showInstruments(stats.instruments);
    showCounters(stats.counters);
  }
};

// A hold moves the piston as it must: the piston's fields then say where
// it is and that it rests, as the run has it now.
listeners.held = ({ stats }) => {
  showInstruments(stats.instruments);
  showCounters(stats.counters);
  const piston = { 'piston-speed': String(stats.piston_speed), 'piston-end': String(stats.piston_end) };
  let changed = false;
  for (const [name, value] of Object.entries(piston)) {
    if (liveValues && Number(liveValues[name]) !== Number(value)) liveValues[name] = value;
    changed = setField(name, value) || changed;
  }
  if (changed) validate();
};

// The stopwatch counts the run's time units (steps) and the hits on each
// wall between its start and now, or its stop, beside free flight's hits
// over the same steps.
const stopwatch = { from: null, to: null };
let lastCounters = null;
function toggleStopwatch() {
  if (!lastCounters) return;
  if (stopwatch.from && !stopwatch.to) stopwatch.to = lastCounters;
  else stopwatch.from = lastCounters, stopwatch.to = null;
  $('stopwatch').textContent = stopwatch.from && !stopwatch.to ? 'Stop the stopwatch' : 'Start the stopwatch';
  showCounters(lastCounters);
}

const wallNames = ['x-low', 'x-high', 'y-low', 'y-high', 'z-low', 'z-high'];
function showCounters(counters) {
  if (!counters) return;
  lastCounters = counters;
  const body = $('counters').tBodies[0];
  const none = [0, 0, 0, 0, 0, 0];
  const from = stopwatch.from || { step: 0, hits: none, exits: 0, free_flight_hits: none };
  const to = stopwatch.to || counters;
  const elapsed = to.step - from.step;
  const rows = [['stopwatch', `${elapsed} time units (steps)${stopwatch.from ? '' : ', since the start'}`]];
  const expected = to.free_flight_hits && from.free_flight_hits
    ? to.free_flight_hits.map((h, w) => h - from.free_flight_hits[w]) : null;
  const hits = to.hits.map((h, w) => h - from.hits[w]);
  wallNames.forEach((wall, w) => {
    const rate = elapsed > 0 ? `, ${show(hits[w] / elapsed, 4)} a unit time` : '';
    const theory = expected ? ` (free flight: ${show(expected[w], 5)})` : '';
    rows.push([`hits on the ${wall} wall`, `${hits[w]}${rate}${theory}`]);
  });
  if (to.exits || from.exits) rows.push(['left through the hole', String(to.exits - from.exits)]);
  if (body.children.length !== rows.length) body.textContent = '';
  rows.forEach(([name, text], k) => {
    let tr = body.children[k];
    if (!tr) {
      tr = document.createElement('tr');
      tr.append(document.createElement('th'), document.createElement('td'));
      body.append(tr);
    }
    tr.firstChild.textContent = name;
    if (tr.lastChild.textContent !== text) tr.lastChild.textContent = text;
  });
  body.dataset.elapsed = String(elapsed);
  body.dataset.hits = hits.join(' ');
  body.dataset.expected = expected ? expected.join(' ') : '';
}

function stepsPerFrame() {
  const value = Math.floor(Number($('steps-per-frame').value));
  return Number.isFinite(value) && value >= 1 ? Math.min(value, 100000) : 1;
}

function requestSteps(steps) {
  if (awaitingFrame) return;
  awaitingFrame = true;
  busy.advance = performance.now();
  send({ type: 'advance', steps });
}

// Significant digits, trailing zeros dropped; exponent form below 1e-3.
function show(x, digits = 6) {
  if (!Number.isFinite(x)) return '—';
  const text = x !== 0 && Math.abs(x) < 1e-3 ? x.toExponential(digits - 1) : x.toPrecision(digits);
  return text.includes('.') ? text.replace(/\.?0+(e|$)/, '$1') : text;
}

// The run's instruments beyond the pressure (a thermometer, a gauge per wall
// where the walls differ): rows the worker's stats carry, each { id, name,
// value, theory, spread, unit }: spread is how far a reading at the theory's
// value strays (one standard deviation), where theory says.
function showInstruments(instruments) {
  const body = $('instruments');
  const rows = instruments || [];
  if (body.children.length !== rows.length) body.textContent = '';
  rows.forEach((row, k) => {
    let tr = body.children[k];
    if (!tr) {
      tr = document.createElement('tr');
      tr.append(document.createElement('th'), document.createElement('td'));
      body.append(tr);
    }
    tr.id = `instrument-${row.id}`;
    tr.firstChild.textContent = row.name;
    const spread = Number.isFinite(row.spread) ? `, a reading's spread ${show(row.spread, 2)}` : '';
    // A gauge has its standard error, and says how many of them it reads
    // from theory; a thermometer's theory has a reading's spread.
    const error = Number.isFinite(row.standard_error) ? row.standard_error : NaN;
    const apart = Number.isFinite(error) && Number.isFinite(row.theory)
      ? `, ${show((row.value - row.theory) / error, 3)} standard errors apart` : '';
    const theory = Number.isFinite(row.theory) ? ` (theory ${show(row.theory)}${spread}${apart})` : '';
    const value = Number.isFinite(error) ? `${show(row.value)} ± ${show(error, 2)}` : show(row.value);
    // A verdict only where the error is calibrated and validated over seeds.
    const verdict = row.verdict ? `: ${row.verdict}` : '';
    tr.lastChild.textContent = `${value}${row.unit ? ` ${row.unit}` : ''}${theory}${verdict}`;
    tr.dataset.verdict = row.verdict || '';
    tr.dataset.value = String(row.value);
    tr.dataset.theory = String(row.theory);
    tr.dataset.spread = String(row.spread);
    tr.dataset.error = String(error);
  });
  const gauge = rows.find((row) => row.id.startsWith('gauge'));
  $('gauge-note').hidden = !gauge;
  if (gauge) $('gauge-reading').textContent = `The gauges are ${gauge.note}.`;
}

function showStats(stats) {
  lastStats = stats;
  showInstruments(stats.instruments);
  showCounters(stats.counters);
  $('live-step').textContent = `${stats.step} of ${stats.total} steps, ${stats.blocks} blocks done`;
  const s = stats.summary;
  $('live-wall').textContent = show(stats.wall) +
    (s && Number.isFinite(s.wall_error) ? ` ± ${show(s.wall_error, 3)}` : '');
  $('live-gas-law').textContent = show(stats.gas_law);
  $('live-expected').textContent = show(stats.expected_wall);
  $('live-difference').textContent = s ? `${show(s.relative_difference, 3)} relative, ` +
    `${show(s.standard_errors_apart, 3)} standard errors` : '—';
  let verdict = stats.summary_text.trim().split('\n').pop() || 'no block finished yet';
  // The live numbers are kinetic theory's for the ideal gas; hard spheres are
  // judged by their equation of state, in the standard experiment's summary.
  if (liveValues && hardSpheres(liveValues)) {
    verdict = 'with collisions the expectation above is the ideal gas\'s: the verdict by the ' +
      'hard-sphere equation of state comes with the standard experiment';
    $('live-difference').textContent = '—';
  }
  $('live-verdict').textContent = verdict.trim();
  if (stats.finished) {
    $('live-report').textContent = stats.report + stats.summary_text + stats.physics_text;
    setPlaying(false);
  }
  if (stats.step > 0) {
    plotData[0].push(stats.step);
    plotData[1].push(stats.wall);
    plotData[2].push(stats.expected_wall);
    plotChanged = true;
  }
}

let framesReceived = 0;
// The speeds now against Maxwell-Boltzmann at the gas's own kT/m: the
// fraction in each bin, the expected fraction, and the KS distance.
let speedPlot;
let speedPlotKinds = 0;
function showSpeeds(speeds) {
  const kinds = speeds.kinds || [];
  const w = (kinds[0] || speeds).bin_width;
  const x = speeds.counts.map((_, b) => (b + 0.5) * w);
  const fractions = (h) => [h.counts.map((c) => c / h.samples), h.expected.map((c) => c / h.samples)];
  const data = [x, ...(kinds.length ? kinds.flatMap(fractions) : fractions(speeds))];
  const ks = (h) => `${show(h.ks, 3)} (${h.samples} speeds, kT/m = ${show(h.kT_over_m, 4)})`;
  $('speed-ks').textContent = kinds.length
    ? `KS distance to Maxwell-Boltzmann: first kind ${ks(kinds[0])}; second kind ${ks(kinds[1])}`
    : `KS distance to Maxwell-Boltzmann ${ks(speeds)}`;
  $('speed-ks').dataset.ks = String(speeds.ks);
  $('speed-ks').dataset.kindsKs = kinds.map((h) => h.ks).join(' ');
  if (speedPlot && speedPlotKinds === kinds.length) {
    speedPlot.setData(data);
    return;
  }
  if (speedPlot) speedPlot.destroy();
  speedPlotKinds = kinds.length;
  const element = $('speed-plot');
  const bars = (label, stroke, fill) => ({ label, stroke, fill, width: 1,
    paths: uPlot.paths.bars({ size: [1, Infinity] }) });
  const series = kinds.length ? [
    bars('first kind now', '#6fa8ff', 'rgba(111,168,255,0.35)'),
    { label: 'first kind, Maxwell-Boltzmann', stroke: '#9fd0ff', width: 2 },
    bars('second kind now', '#ffb347', 'rgba(255,179,71,0.35)'),
    { label: 'second kind, Maxwell-Boltzmann', stroke: '#ffd9a0', width: 2, dash: [6, 4] },
  ] : [
    bars('speeds now', '#ffb347', 'rgba(255,179,71,0.35)'),
    { label: 'Maxwell-Boltzmann', stroke: '#6fc3ff', width: 2 },
  ];
  speedPlot = new uPlot({
    width: element.clientWidth || 480,
    height: 180,
    legend: { live: false },
    scales: { x: { time: false } },
    axes: [{ label: 'speed', stroke: '#ccd', values: (u, splits) => splits.map((v) => show(v, 3)) },
      { label: 'fraction', size: 60, stroke: '#ccd', values: (u, splits) => splits.map((v) => show(v, 2)) }],
    series: [{}, ...series],
  }, data, element);
}

listeners.frame = ({ frame, stats, speeds }) => {
  if (speeds) showSpeeds(speeds);
  awaitingFrame = false;
  busy.advance = 0;
  view.setHeight(frame.height);
  const height = String(view.extent[2]);
  if ($('view').dataset.height !== height) $('view').dataset.height = height;
  view.update(frame.positions, frame.speeds, frame.hits, frame.kinds);
  $('legend-colour').textContent = frame.kinds.length
    ? 'colour: the first kind blue, the second orange, brighter the faster'
    : 'colour: speed, slow (blue) to fast (red)';
  $('live-step').dataset.frames = String(++framesReceived);
  $('live-step').dataset.hits = String(frame.hits.length / 4);
  const { drawn, of } = view.drawn();
  $('drawn').textContent = drawn < of ? ` · drawn: an even sample of ${drawn} of the ${of} particles` : '';
  showStats(stats);
};

function setPlaying(on) {
  playing = on;
  $('play').disabled = on || !fieldsValid;
  $('pause').disabled = !on;
}

// Each animation frame draws the box; the page's text and the plot change
// only when there is something new (each change costs the page a layout).
let plotChanged = false;
function animate(now) {
  frameTimes.push(now);
  while (frameTimes.length && frameTimes[0] < now - 1000) frameTimes.shift();
  const fps = `${frameTimes.length} frames/s`;
  if ($('fps').textContent !== fps) $('fps').textContent = fps;
  if (playing && !(lastStats && lastStats.finished)) requestSteps(stepsPerFrame());
  view.render();
  if (plot && plotChanged && plotData[0].length) plot.setData(plotData);
  plotChanged = false;
  requestAnimationFrame(animate);
}

function makePlot() {
  const element = $('plot');
  plot = new uPlot({
    width: element.clientWidth || 480,
    height: 220,
    scales: { x: { time: false } },
    legend: { live: false },
    axes: [{ label: 'step', stroke: '#ccd' },
      { label: 'P1', size: 80, stroke: '#ccd', values: (u, splits) => splits.map((v) => show(v, 4)) }],
    series: [
      {},
      { label: 'running mean of P1', stroke: '#ffb347', width: 2 },
      { label: 'kinetic theory', stroke: '#6fc3ff', dash: [6, 4], width: 1.5 },
    ],
  }, plotData, element);
}

// --- the standard experiment ---

let pendingRun = query.get('run');

function runStandard() {
  $('report').textContent = 'running…';
  $('summary').textContent = '';
  busy.standard = true;
  for (const id of ['download-csv', 'download-json', 'download-speeds']) $(id).disabled = true;
  send({ type: 'standard', fields: fieldValues() });
}

// The last standard experiment's files, and the command that writes them.
let runFiles = null;

listeners.standard = ({ report, summary, csv, json, speeds, complete, seconds, command }) => {
  busy.standard = false;
  runFiles = { csv, json, speeds, stem: `idealgas-seed${command.match(/--seed (\d+)/)[1]}` };
  for (const id of ['download-csv', 'download-json', 'download-speeds']) $(id).disabled = !complete;
  const files = `${command} --csv ${runFiles.stem}.csv --json ${runFiles.stem}.json` +
    ` --speeds ${runFiles.stem}-speeds.csv`;
  $('files-command').textContent = complete ? files
    : `with these physics rows the files come from the command line: ${files}`;
  $('report').textContent = report;
  $('summary').textContent = summary;
  $('standard-time').textContent = `${(seconds * 1000).toFixed(0)} ms in the worker`;
  $('report').dataset.seconds = String(seconds);
};

listeners.error = ({ request, message }) => {
  busy[request.startsWith('sweep') ? 'sweep' : request] = request === 'advance' ? 0 : false;
  const target = request.startsWith('sweep') ? $('sweep-error') : $('run-error');
  target.textContent = message;
  if (request === 'standard') $('report').textContent = '';
  setPlaying(false);
  awaitingFrame = false;
};

// --- the sweep ---

let sweepTouched = query.has('sweep');
let sweepPlot;
let sweepable = [];

// The sweep's fields checked as they change: the message beside them, and the
// field it is about marked.
function checkSweep() {
  const select = $('sweep-parameter');
  const unknown = select.querySelector('option[data-unknown]');
  if (unknown && select.value !== unknown.value) unknown.remove();
  const plan = sweepSpec();
  $('sweep-error').textContent = plan.error || '';
  select.classList.toggle('bad', Boolean(plan.error) && plan.field === 'parameter');
  for (const key of ['from', 'to', 'count', 'runs'])
    $(`sweep-${key}`).classList.toggle('bad', Boolean(plan.error) && plan.field === key);
  return plan;
}

// The checks of --sweep PARAM=FROM:TO:COUNT and --runs, in its words.
function sweepSpec() {
  const parameter = $('sweep-parameter').value;
  const fromText = $('sweep-from').value.trim(), toText = $('sweep-to').value.trim();
  const countText = $('sweep-count').value.trim(), runsText = $('sweep-runs').value.trim();
  const text = `${parameter}=${fromText}:${toText}:${countText}`;
  if (!sweepable.includes(parameter))
    return { field: 'parameter', error: `--sweep: '${text}' is not PARAM=FROM:TO:COUNT with PARAM one of ${sweepable.join(', ')}` };
  const number = /^-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/;
  for (const [field, bound] of [['from', fromText], ['to', toText]])
    if (!number.test(bound) || !Number.isFinite(Number(bound)))
      return { field, error: `--sweep: '${text}': '${bound}' is not a number` };
  if (!/^\d+$/.test(countText) || Number(countText) < 1 || Number(countText) > 10000)
    return { field: 'count', error: `--sweep: '${text}': COUNT must be a whole number from 1 to 10000` };
  if (!/^\d+$/.test(runsText) || Number(runsText) < 1 || Number(runsText) > 1000000)
    return { field: 'runs', error: `--runs: '${runsText}' is not a whole number from 1 to 1000000` };
  return {
    parameter, from: Number(fromText), to: Number(toText), count: Number(countText),
    runs: Number(runsText), text, runsText,
  };
}

function runSweep() {
  const plan = checkSweep();
  if (plan.error) {
    $('sweep-command').textContent = '';
    return;
  }
  $('sweep-status').textContent = 'running…';
  delete $('sweep-status').dataset.done;
  $('sweep-rows').textContent = '';
  $('sweep-law').textContent = '';
  $('sweep-fit').textContent = '';
  $('sweep-command').textContent =
    `${$('command').dataset.base} --sweep ${plan.text} --runs ${plan.runsText}`;
  busy.sweep = true;
  $('download-sweep').disabled = $('download-sweep-plot').disabled = true;
  send({ type: 'sweep', fields: fieldValues(), plan });
}

listeners['sweep-refused'] = ({ error }) => {
  busy.sweep = false;
  $('sweep-error').textContent = error;
  $('sweep-status').textContent = '';
};

function sweepRow(p) {
  const tr = document.createElement('tr');
  // Every number of --sweep's CSV row, at full precision (shortest round trip).
  tr.dataset.values = [p.value, p.gas_law, p.wall, p.wall_error, p.expected_wall,
    p.measured_over_expected, p.paired_error].map(String).join(',');
  for (const text of [show(p.value), show(p.gas_law), show(p.wall), show(p.wall_error, 3),
    show(p.expected_wall), `${show(p.measured_over_expected)} ± ${show(p.paired_error, 2)}`]) {
    const td = document.createElement('td');
    td.textContent = text;
    tr.append(td);
  }
  return tr;
}

// measured / expected P1 per point with its paired error, kinetic theory's 1,
// and where there is a fit, what it says at each point.
function drawSweep(points, fit) {
  const x = points.map((p) => p.value);
  const ratio = points.map((p) => p.measured_over_expected);
  const error = points.map((p) => (Number.isFinite(p.paired_error) ? p.paired_error : 0));
  const data = [x, ratio, x.map(() => 1)];
  if (sweepPlot) sweepPlot.destroy();
  const element = $('sweep-plot');
  const bars = (u) => {
    const ctx = u.ctx;
    ctx.save();
    ctx.strokeStyle = '#ffb347';
    ctx.lineWidth = 1.5 * devicePixelRatio;
    for (let i = 0; i < x.length; ++i) {
      const px = u.valToPos(x[i], 'x', true);
      ctx.beginPath();
      ctx.moveTo(px, u.valToPos(ratio[i] - error[i], 'y', true));
      ctx.lineTo(px, u.valToPos(ratio[i] + error[i], 'y', true));
      ctx.stroke();
    }
    ctx.restore();
  };
  const ends = ratio.flatMap((r, i) => [r - error[i], r + error[i]]).concat([1]);
  const low = Math.min(...ends), high = Math.max(...ends);
  const margin = (high - low) * 0.15 || 1e-4;
  const spread = Math.max(...x) - Math.min(...x) || Math.abs(x[0]) || 1;
  sweepPlot = new uPlot({
    width: element.clientWidth || 480,
    height: 220,
    legend: { live: false },
    scales: {
      x: { time: false, range: [Math.min(...x) - 0.05 * spread, Math.max(...x) + 0.05 * spread] },
      y: { range: [low - margin, high + margin] },
    },
    axes: [{ label: $('sweep-parameter').value, stroke: '#ccd' },
      { label: 'measured / expected P1', size: 80, stroke: '#ccd',
        values: (u, splits) => splits.map((v) => show(v, 6)) }],
    series: [
      {},
      { label: 'measured / expected', stroke: '#ffb347', width: 0,
        points: { show: true, size: 7, fill: '#ffb347' } },
      { label: 'kinetic theory', stroke: '#6fc3ff', dash: [6, 4] },
    ],
    hooks: { draw: [bars] },
  }, data, element);
  drawFit(points, fit);
}

// P1 against NkT/V with the fit through the origin and kinetic theory's line,
// where the sweep has a fit.
let fitPlot;
function drawFit(points, fit) {
  if (fitPlot) fitPlot.destroy();
  fitPlot = null;
  const element = $('fit-plot');
  if (!fit) return;
  const sorted = [...points].sort((a, b) => a.gas_law - b.gas_law);
  const x = [0, ...sorted.map((p) => p.gas_law)];
  const data = [x, [null, ...sorted.map((p) => p.wall)], x.map((v) => fit.slope * v),
    x.map((v) => fit.expected_slope * v)];
  const bars = (u) => {
    const ctx = u.ctx;
    ctx.save();
    ctx.strokeStyle = '#ffb347';
    ctx.lineWidth = 1.5 * devicePixelRatio;
    for (const p of sorted) {
      const px = u.valToPos(p.gas_law, 'x', true);
      ctx.beginPath();
      ctx.moveTo(px, u.valToPos(p.wall - p.wall_error, 'y', true));
      ctx.lineTo(px, u.valToPos(p.wall + p.wall_error, 'y', true));
      ctx.stroke();
    }
    ctx.restore();
  };
  fitPlot = new uPlot({
    width: element.clientWidth || 480,
    height: 200,
    legend: { live: false },
    scales: { x: { time: false } },
    axes: [{ label: 'NkT/V (P2)', stroke: '#ccd', values: (u, splits) => splits.map((v) => show(v, 3)) },
      { label: 'P1', size: 80, stroke: '#ccd', values: (u, splits) => splits.map((v) => show(v, 3)) }],
    series: [
      {},
      { label: 'P1 measured', stroke: '#ffb347', width: 0, points: { show: true, size: 7, fill: '#ffb347' } },
      { label: 'fit through the origin', stroke: '#9f9', width: 1.5 },
      { label: 'kinetic theory', stroke: '#6fc3ff', dash: [6, 4] },
    ],
    hooks: { draw: [bars] },
  }, data, element);
}

listeners['sweep-progress'] = ({ done, total, points, law }) => {
  $('sweep-status').textContent = `point ${done} of ${total}`;
  const rows = $('sweep-rows');
  rows.textContent = '';
  for (const p of points) rows.append(sweepRow(p));
  $('sweep-law').textContent = law.text;
  drawSweep(points, null);
};

let sweepTable = null;
listeners['sweep-done'] = ({ points, law, fit, seconds, csv }) => {
  busy.sweep = false;
  sweepTable = csv;
  $('download-sweep').disabled = $('download-sweep-plot').disabled = false;
  $('sweep-status').textContent = `done in ${seconds.toFixed(1)} s`;
  drawSweep(points, fit);
  $('sweep-law').textContent = law.text;
  $('sweep-fit').textContent = fit ? fit.text : 'no fit: the radius does not change NkT/V';
  $('sweep-status').dataset.done = 'yes';
};

// --- wiring ---

// The plots follow their boxes' widths (a phone turned, a window resized).
function fitPlotsToBoxes() {
  const observer = new ResizeObserver(() => {
    for (const [chart, id] of [[plot, 'plot'], [sweepPlot, 'sweep-plot'], [fitPlot, 'fit-plot'],
      [speedPlot, 'speed-plot']]) {
      const width = $(id).clientWidth;
      if (chart && width && Math.abs(chart.width - width) > 1) chart.setSize({ width, height: chart.height });
    }
  });
  for (const id of ['plot', 'sweep-plot', 'fit-plot', 'speed-plot']) observer.observe($(id));
}

listeners.ready = ({ table, kernel }) => {
  if (workerStarted) return;  // a worker started again in place of a busy one
  workerStarted = true;
  buildControls(table.parameters);
  $('kernel').textContent = `pair kernel: ${kernel}`;
  view = new BoxView($('view'));
  makePlot();
  fitPlotsToBoxes();
  requestAnimationFrame(animate);
  validate();
  document.body.dataset.ready = 'yes';
};

// --- taking the data away ---

function download(name, contents, type) {
  const blob = contents instanceof Blob ? contents : new Blob([contents], { type });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// A plot's canvas on the panel's colour (the plot's own is transparent).
function plotPicture(chart, name) {
  const source = chart.ctx.canvas;
  const picture = document.createElement('canvas');
  picture.width = source.width;
  picture.height = source.height;
  const ctx = picture.getContext('2d');
  ctx.fillStyle = getComputedStyle(document.body).getPropertyValue('--panel').trim() || '#171c25';
  ctx.fillRect(0, 0, picture.width, picture.height);
  ctx.drawImage(source, 0, 0);
  picture.toBlob((blob) => download(name, blob), 'image/png');
}

$('download-csv').onclick = () => download(`${runFiles.stem}.csv`, runFiles.csv, 'text/csv');
$('download-json').onclick = () => download(`${runFiles.stem}.json`, runFiles.json, 'application/json');
$('download-speeds').onclick = () => download(`${runFiles.stem}-speeds.csv`, runFiles.speeds, 'text/csv');
$('download-plot').onclick = () => plotPicture(plot, 'idealgas-running-P1.png');
$('download-sweep').onclick = () => download('idealgas-sweep.csv', sweepTable, 'text/csv');
$('download-sweep-plot').onclick = () => plotPicture(sweepPlot, 'idealgas-sweep.png');

$('piston-drag').addEventListener('input', dragPiston);
$('hold').addEventListener('change', hold);
$('pump').addEventListener('click', pump);
$('hold-value').addEventListener('change', hold);
$('stopwatch').onclick = toggleStopwatch;
$('stopwatch-reset').onclick = () => {
  stopwatch.from = stopwatch.to = null;
  $('stopwatch').textContent = 'Start the stopwatch';
  showCounters(lastCounters);
};
$('run-standard').onclick = runStandard;
$('reset').onclick = () => { setPlaying(false); resetLive(); };
$('play').onclick = () => setPlaying(true);
$('pause').onclick = () => setPlaying(false);
$('step').onclick = () => { setPlaying(false); requestSteps(1); };
$('run-sweep').onclick = () => { sweepTouched = true; updateAddress(); runSweep(); };
$('copy-command').onclick = async () => {
  const text = $('command').textContent;
  try {
    await navigator.clipboard.writeText(text);
    $('copy-state').textContent = 'copied';
  } catch {
    $('copy-state').textContent = 'select the line to copy it';
  }
};
for (const id of ['sweep-parameter', 'sweep-from', 'sweep-to', 'sweep-count', 'sweep-runs']) {
  $(id).addEventListener('change', () => { sweepTouched = true; updateAddress(); });
  $(id).addEventListener('input', checkSweep);
}
setPlaying(false);
