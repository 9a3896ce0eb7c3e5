// The page's module preload list: index.html names every module main.js reaches through its
// imports, so the window fetches them all at once instead of one level of imports after another,
// and names none that nothing imports. Reads the files; no browser.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { readFileSync } = require('node:fs');
const { join } = require('node:path');

const web = join(__dirname, '..', '..', 'gui', 'web');

function importsOf(module) {
  const text = readFileSync(join(web, module), 'utf8');
  const found = [];
  for (const match of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)['"]\.\/([\w.-]+\.js)['"]/g)) {
    found.push(match[1]);
  }
  return found;
}

test('every module main.js reaches is preloaded, and nothing else', () => {
  const reached = new Set();
  const waiting = ['main.js'];
  while (waiting.length > 0) {
    const module = waiting.pop();
    if (reached.has(module)) continue;
    reached.add(module);
    waiting.push(...importsOf(module));
  }
  const html = readFileSync(join(web, 'index.html'), 'utf8');
  const preloaded = new Set(
    [...html.matchAll(/<link rel="modulepreload" href="([\w.-]+\.js)">/g)].map((m) => m[1]));
  assert.deepEqual([...reached].filter((m) => !preloaded.has(m)).sort(), [], 'imported, not preloaded');
  assert.deepEqual([...preloaded].filter((m) => !reached.has(m)).sort(), [], 'preloaded, not imported');
});
