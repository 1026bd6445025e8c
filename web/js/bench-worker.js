// Step timings of one module (named in the address: idealgas.js with the SIMD
// kernel, idealgas-scalar.js without SIMD), run off the page's thread.
/* global createIdealgas, importScripts */
const module = new URLSearchParams(self.location.search).get('module') || 'idealgas.js';
importScripts(module);

self.onmessage = async ({ data: { sizes, repetitions } }) => {
  const lab = await createIdealgas();
  const results = [];
  for (const kernel of lab.kernels()) {
    for (const n of sizes) {
      results.push({
        module, kernel, n,
        pair_sweep_seconds: lab.pairSweepSeconds(n, kernel, repetitions),
        max_error: lab.kernelError(n, kernel),
      });
    }
  }
  for (const n of sizes)
    results.push({ module, kernel: `step (${lab.fastestKernel()})`, n, step_seconds: lab.stepSeconds(n, repetitions) });
  self.postMessage(results);
};
