// The physics thread: the WebAssembly module built from src/core, driven by
// the page's messages. The page stays free to draw while a run or a sweep
// goes on here. In the single-file build the module's code is prepended to
// this script, so createIdealgas is already defined.
/* global createIdealgas, importScripts */
if (typeof createIdealgas === 'undefined') importScripts('idealgas.js');

// The worker's time for one frame's steps, in milliseconds.
const frameBudgetMs = 25;

let lab = null;
let live = null;
const pending = [];

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

// The speed histogram goes with a frame a few times a second: it costs a
// sort of every speed for the KS distance.
let speedsSent = -Infinity;

// The most particles a frame carries (the page draws no more: view3d.js).
const drawnLimit = 20000;

function frameMessage() {
  const frame = live.frame(drawnLimit);
  let speeds = null;
  if (performance.now() - speedsSent > 250) {
    speeds = live.speeds();
    speedsSent = performance.now();
  }
  return {
    message: { type: 'frame', frame, stats: live.stats(), speeds },
    transfer: [frame.positions.buffer, frame.speeds.buffer, frame.hits.buffer, frame.kinds.buffer],
  };
}

function postFrame() {
  const { message, transfer } = frameMessage();
  post(message, transfer);
}

function runSweep({ fields, plan }) {
  const sweep = new lab.Sweep(fields, plan.parameter, plan.from, plan.to, plan.count, plan.runs,
    plan.text);
  try {
    if (sweep.error()) {
      post({ type: 'sweep-refused', error: sweep.error() });
      return;
    }
    const points = [];
    const started = performance.now();
    for (let p = 0; p < sweep.points(); ++p) {
      const point = sweep.runPoint();
      if (point.error) throw new Error(point.error);
      points.push(point);
      post({ type: 'sweep-progress', done: p + 1, total: sweep.points(), points, law: sweep.law() });
    }
    post({ type: 'sweep-done', points, law: sweep.law(), fit: sweep.fit(), csv: sweep.csv(),
      seconds: (performance.now() - started) / 1000 });
  } finally {
    sweep.delete();
  }
}

const handlers = {
  validate({ fields, id }) {
    const result = lab.parse(fields);
    post({ type: 'validated', id, result, command: result.ok ? lab.commandLine(fields) : '' });
  },
  reset({ fields }) {
    if (live) live.delete();
    live = new lab.Live(fields);
    speedsSent = -Infinity;
    postFrame();
  },
  // Up to `steps` steps, but no more than fill a frame's time: at large N the
  // page gets a frame (and its next message a hearing) after every step or so.
  advance({ steps }) {
    if (!live) return;
    const started = performance.now();
    for (let done = 0; done < steps;) {
      const taken = live.advance(1);
      if (taken.error) throw new Error(taken.error);
      if (taken === 0) break;  // the run has ended
      done += taken;
      if (performance.now() - started > frameBudgetMs) break;
    }
    postFrame();
  },
  // A change the running experiment takes at once (a wall's temperature).
  take({ fields, names }) {
    if (!live) return;
    const result = live.take(fields, names);
    if (result.error) throw new Error(result.error);
    // The instruments' theory follows at once, playing or not.
    post({ type: 'taken', fields, taken: result.taken, refused: result.refused, stats: live.stats() });
  },
  // The pump: particles added to the running gas; what it cannot take says why.
  pump({ kind, count, kT }) {
    if (!live) return;
    const result = live.pump(kind, count, kT);
    post({ type: 'pumped', error: result.error || '', stats: live.stats() });
  },
  // Constant pressure on the piston (0: none).
  hold({ pressure }) {
    if (!live) return;
    const result = live.holdPressure(pressure);
    if (result.error) throw new Error(result.error);
    post({ type: 'held', stats: live.stats() });
  },
  standard({ fields }) {
    const started = performance.now();
    // The run as the command line makes it, with the files it would write.
    const result = lab.runFiles(fields);
    if (result.error) throw new Error(result.error);
    post({ type: 'standard', ...result, command: lab.commandLine(fields),
      seconds: (performance.now() - started) / 1000 });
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
