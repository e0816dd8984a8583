// The npm package's decode of one file, timed in node:
//
//   node bench/npm_bench.mjs PACKAGE FILE
//
// PACKAGE is the package as built (BUILD/web/package). Prints, as JSON, the
// median over rounds of the time a call takes, in nanoseconds: "decode"
// (indices, palette, colours and tags, the picture freed after) and
// "decode+rgba" (its RGBA painted too).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [packageDir, file] = process.argv.slice(2);
const { decode } = await import(pathToFileURL(path.resolve(packageDir, 'kt9.js')));
const bytes = new Uint8Array(readFileSync(file));
const Rounds = 21;
const RoundMs = 200;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The median over rounds of each call's time; each round about RoundMs long.
function time(run) {
  let calls = 1;
  for (let took = 0; took < RoundMs / 4; calls *= 2) {
    const start = performance.now();
    for (let i = 0; i < calls; ++i) run();
    took = performance.now() - start;
  }
  const rounds = [];
  for (let r = 0; r < Rounds; ++r) {
    const start = performance.now();
    for (let i = 0; i < calls; ++i) run();
    rounds.push(((performance.now() - start) * 1e6) / calls);
  }
  return Math.round(median(rounds));
}

const decoded = time(() => decode(bytes).free());
const painted = time(() => {
  const picture = decode(bytes);
  if (picture.rgba.length === 0) throw new Error('no RGBA');
  picture.free();
});
console.log(JSON.stringify({ decode: decoded, 'decode+rgba': painted }));
