'use strict';
// The web version's download link: offered only when the site's version.json names the archive.
const test = require('node:test');
const assert = require('node:assert/strict');
const { boot } = require('./app-kit');

const hidden = (c) => c.get('$(".dl-btn").classList.contains("hidden")');

test('the download link shows only when the site names its archive, checked once per page', async () => {
  const cases = [
    { what: 'archive named', answer: { body: { version: '1.0.0', download: '/download/Tavaro-Anwesenheit.zip' } }, shown: true },
    { what: 'no download key', answer: { body: { version: '1.0.0' } }, shown: false },
    { what: 'version.json missing', answer: { status: 404, body: 'nicht gefunden' }, shown: false },
    { what: 'not JSON', answer: { body: '<html>' }, shown: false },
    { what: 'site unreachable', answer: null, shown: false },
  ];
  for (const k of cases) {
    const c = await boot({ routes: (url) => (url.endsWith('version.json') ? k.answer : null) });
    assert.equal(hidden(c), true, `${k.what}: hidden before the check`);
    await c.get('checkDownload()');
    assert.equal(hidden(c), !k.shown, k.what);
    const reads = c.fetch.calls.filter((x) => x.url.endsWith('version.json'));
    assert.equal(reads.length, 1, `${k.what}: one read`);
    await c.get('checkDownload()');
    assert.equal(c.fetch.calls.length, reads.length, `${k.what}: at most once per page`);
    c.close();
  }
});

test('desktop mode never asks for the download (the link is the web version\'s)', async () => {
  const c = await boot({ exe: true, routes: () => ({ body: { version: '1.0.0', download: '/download/x.zip' } }) });
  const before = c.fetch.calls.length;
  await c.get('checkDownload()');
  assert.equal(c.fetch.calls.slice(before).filter((x) => x.url.endsWith('version.json')).length, 0);
  assert.equal(hidden(c), true);
  c.close();
});
