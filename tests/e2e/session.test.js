// The sign-in session against tavaro-cloud's token service: a token in its last minute is
// refreshed once, also by requests made at the same time, and the service accepts the new one;
// a refused refresh ends the session and resets the page like a sign-out.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { seedClub, openSignedIn, shownMonth, cell, popButton, waitSaved } = require('./lib/club');

let cloud;
let club;
before(async () => {
  cloud = await h.startCloud();
  club = await seedClub(cloud);
});
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

const isTokenCall = (r) => /\/securetoken\.googleapis\.com\/v1\/token/.test(r.url);

test('a token in its last minute is refreshed once for requests made together, and the new one is accepted', async () => {
  const page = await openSignedIn(cloud.base + '/', club.staff, { clock: true });
  // the page's own timers wait for the test: every request below belongs to the jump
  await h.pauseClock(page);
  const first = await page.evaluate(() => session.idToken);
  const refreshToken = await page.evaluate(() => session.refreshToken);
  await h.sleep(1100); // a token issued in another second differs from the first one
  const from = page.requests.length;
  // 59 min 10 s later the token has less than a minute left.
  await page.clock.fastForward(3550 * 1000);
  await page.evaluate(() => Promise.all([pollMerge(true), pollMerge(true)]).catch(() => null));
  const calls = page.requests.slice(from).filter(isTokenCall);
  assert.equal(calls.length, 1, 'one refresh for all requests');
  assert.equal(calls[0].method, 'POST');
  assert.equal(calls[0].body, `grant_type=refresh_token&refresh_token=${encodeURIComponent(refreshToken)}`);
  const fresh = await page.evaluate(() => session.idToken);
  assert.notEqual(fresh, first, 'the session holds the new token');
  const together = page.requests.slice(from).filter((r) => r.url.startsWith(`${cloud.base}/v1/`));
  assert.ok(together.length >= 3, `the full poll reads several documents at once (${together.length})`);
  for (const r of together) assert.equal(r.auth, `Bearer ${fresh}`, `${r.method} ${r.url} uses the new token`);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tvr_session')));
  assert.equal(stored.idToken, fresh, 'the refreshed session is stored');

  // The service accepts the new token for a write.
  const ym = await shownMonth(page);
  const n = page.cloudRequests.length;
  await page.click(cell(`${ym}-20`, 'mCem'));
  await page.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(page, 'Abwesend').click();
  await page.clock.runFor(600);
  await waitSaved(page);
  const commit = page.cloudRequests.slice(n).find((r) => /:commit/.test(r.url));
  assert.equal(commit.auth, `Bearer ${fresh}`);
  assert.equal(page.requests.slice(from).filter(isTokenCall).length, 1, 'no further refresh');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a refused refresh shows the gate with the expiry message and resets the page like a sign-out', async () => {
  const page = await openSignedIn(cloud.base + '/', club.lead2, { clock: true });
  const ym = await shownMonth(page);
  // An unsent edit, kept dirty by a held commit, so the reset has something to drop.
  await page.route('**/documents:commit', () => { /* never answered */ });
  await page.click(cell(`${ym}-21`, 'mBea'));
  await page.waitForSelector('#pop:not(.hidden) #pF');
  await popButton(page, 'Anwesend').click();
  await page.clock.runFor(600);

  // The account disappears in the service; its refresh token is refused from then on.
  const acc = await h.restSignIn(cloud, club.lead2.email);
  const del = await h.call('POST', `${cloud.base}/identitytoolkit.googleapis.com/v1/accounts:delete?key=${h.KEY}`,
    { body: { idToken: acc.idToken } });
  assert.equal(del.status, 200, del.text);

  await page.clock.fastForward(3550 * 1000);
  // the next month's load needs a token; the player search's background check, due during the
  // jump, may have needed one first and met the refusal already
  await page.evaluate(() => {
    if (!document.getElementById('app').classList.contains('hidden')) document.getElementById('nextMonth').click();
  });
  await page.waitForFunction(() => !document.querySelector('#authGate').classList.contains('hidden'), null, { timeout: 5000 });
  assert.equal((await page.textContent('.gate-msg')).trim(), 'Deine Anmeldung ist abgelaufen – bitte neu anmelden.');
  const state = await page.evaluate(() => ({
    session, stored: localStorage.getItem('tvr_session'), teams: db.teams.length, snapshot: Store.snapshot,
    dirty, saveTimer: !!saveTimer, app: document.querySelector('#app').classList.contains('hidden'),
  }));
  assert.deepEqual(state, { session: null, stored: null, teams: 0, snapshot: null, dirty: false, saveTimer: false, app: true });
  await page.context().close();
});
