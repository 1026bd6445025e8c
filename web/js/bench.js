// The benchmark page: each module's pair sweep and whole step, one module at
// a time, written as JSON into #results for scripts/web-bench.sh to read.
const sizes = [100, 1000];
const repetitions = 5;

function timings(module) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(`bench-worker.js?module=${module}`);
    worker.onmessage = (event) => { worker.terminate(); resolve(event.data); };
    worker.onerror = (event) => reject(new Error(event.message));
    worker.postMessage({ sizes, repetitions });
  });
}

(async () => {
  const out = document.getElementById('results');
  out.textContent = 'running…';
  const results = [...await timings('idealgas-scalar.js'), ...await timings('idealgas.js')];
  out.textContent = JSON.stringify(results, null, 1);
  document.body.dataset.done = 'yes';
})();
