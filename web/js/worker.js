// The physics thread: the WebAssembly module built from src/core, driven by
// the page's messages. The page stays free to draw while a run or a sweep
// goes on here. In the single-file build the module's code is prepended to
// this script, so createIdealgas is already defined.
/* global createIdealgas, importScripts */
if (typeof createIdealgas === 'undefined') importScripts('idealgas.js');

let lab = null;
let live = null;
const pending = [];

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

function frameMessage() {
  const frame = live.frame();
  return {
    message: { type: 'frame', frame, stats: live.stats() },
    transfer: [frame.positions.buffer, frame.speeds.buffer, frame.hits.buffer],
  };
}

function postFrame() {
  const { message, transfer } = frameMessage();
  post(message, transfer);
}

function runSweep({ fields, spec }) {
  const values = lab.sweepValues(spec.parameter, spec.from, spec.to, spec.count);
  const points = [];
  const started = performance.now();
  for (let p = 0; p < values.length; ++p) {
    const runs = [];
    for (let r = 0; r < spec.runs; ++r) {
      const run = lab.sweepRun(fields, spec.parameter, values[p], p, r, spec.runs);
      if (run.error) throw new Error(run.error);
      runs.push(run);
    }
    points.push(lab.sweepPoint(runs));
    post({ type: 'sweep-progress', done: p + 1, total: values.length, points });
  }
  const fit = lab.sweepFit(points);
  post({ type: 'sweep-done', points, fit, seconds: (performance.now() - started) / 1000 });
}

const handlers = {
  validate({ fields, id }) {
    const result = lab.parse(fields);
    post({ type: 'validated', id, result, command: result.ok ? lab.commandLine(fields) : '' });
  },
  reset({ fields }) {
    if (live) live.delete();
    live = new lab.Live(fields);
    postFrame();
  },
  advance({ steps }) {
    if (!live) return;
    const taken = live.advance(steps);
    if (taken.error) throw new Error(taken.error);
    postFrame();
  },
  standard({ fields }) {
    const started = performance.now();
    const result = lab.runStandard(fields);
    if (result.error) throw new Error(result.error);
    post({ type: 'standard', ...result, seconds: (performance.now() - started) / 1000 });
  },
  sweepCheck({ fields, spec, id }) {
    const error = lab.sweepCheck(fields, spec.parameter, spec.from, spec.to, spec.count,
      spec.runs, spec.text);
    post({ type: 'sweep-checked', id, error });
  },
  sweep: runSweep,
};

function handle(message) {
  try {
    handlers[message.type](message);
  } catch (e) {
    post({ type: 'error', request: message.type, message: String(e && e.message ? e.message : e) });
  }
}

self.onmessage = (event) => {
  if (lab) handle(event.data);
  else pending.push(event.data);
};

createIdealgas().then((module) => {
  lab = module;
  post({ type: 'ready', table: JSON.parse(lab.parametersJson()), kernel: lab.fastestKernel() });
  while (pending.length) handle(pending.shift());
});
