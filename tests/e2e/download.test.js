// The web version offers "⭳ Windows-Version laden" only while its site folder holds the archive:
// the real site build (cmake/modules/site.cmake) run without, with and again without an archive
// on one folder that tavaro-cloud serves, and the page read again after each build.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./lib/harness');

after(() => h.closeBrowser());

const ZIP = Buffer.from('PK\x03\x04 Tavaro-Anwesenheit.exe', 'latin1');

function buildSite(out, archive) {
  execFileSync('cmake', [
    `-DTAVARO_SITE_SRC=${h.ROOT}/web`, `-DTAVARO_SITE_OUT=${out}`,
    `-DTAVARO_SITE_CONFIG=${h.ROOT}/web/firebase-config.js`, '-DTAVARO_SITE_HOSTED=OFF',
    `-DTAVARO_SITE_ARCHIVE=${archive || ''}`, '-P', `${h.ROOT}/cmake/modules/site.cmake`,
  ], { stdio: 'pipe' });
}

// (awaited only after the sign-in's own waits, which may take long on a loaded machine)
const versionRead = (page) => page.waitForResponse((r) => new URL(r.url()).pathname === '/version.json', { timeout: 90000 });

/// Reads the page again (or, with `read` given, waits for the read that was awaited before the
/// sign-in) and waits until its check of the site's version.json is answered.
async function reload(page, read) {
  if (!read) {
    read = versionRead(page);
    await page.reload();
  }
  await h.waitApp(page);
  const r = await read;
  await r.finished();
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
}

test('the download link follows the archive in the site folder', async () => {
  const dir = h.tempDir('download-site');
  const site = path.join(dir, 'site');
  const archive = path.join(dir, 'Tavaro-Anwesenheit.zip');
  fs.writeFileSync(archive, ZIP);
  buildSite(site, null);
  const cloud = await h.startCloud({ siteDir: site });
  try {
    const page = await h.openPage(cloud.base + '/');
    // the check runs at the end of the start-up after the sign-in, which may be over before
    // the registration's own waits are
    const firstRead = versionRead(page);
    await h.registerViaGate(page, { name: 'Sina Staff', email: 'sina@example.org' });
    await reload(page, firstRead);
    const link = page.locator('a.dl-btn');
    assert.equal(await link.isVisible(), false, 'no archive: no link');
    assert.equal((await h.call('GET', cloud.base + '/download/Tavaro-Anwesenheit.zip')).status, 404);

    buildSite(site, archive);
    await reload(page);
    assert.equal(await link.isVisible(), true, 'archive present: the link shows');
    assert.equal(await link.textContent(), '⭳ Windows-Version laden');
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.equal(download.suggestedFilename(), 'Tavaro-Anwesenheit.zip');
    assert.deepEqual(fs.readFileSync(await download.path()), ZIP, 'the archive itself is downloaded');

    fs.rmSync(archive);
    buildSite(site, archive);
    assert.equal(fs.existsSync(path.join(site, 'download/Tavaro-Anwesenheit.zip')), false, 'the stale archive is dropped');
    await reload(page);
    assert.equal(await link.isVisible(), false, 'archive gone: the link goes too');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await cloud.stop();
  }
});
