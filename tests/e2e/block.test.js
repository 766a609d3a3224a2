// Blocking an account rejects its undecided applications as the cloud holds them, against the
// real tavaro-cloud in web mode: an application admitted since staff last loaded the list keeps
// its admission, one submitted since is rejected too, and a decision made while the rejection
// is on its way wins over it.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { seedClub, openSignedIn } = require('./lib/club');
const a = require('./lib/accounts');

let cloud;
let club;
let postId;
before(async () => {
  cloud = await h.startCloud();
  club = await seedClub(cloud);
  postId = await a.createPost(cloud, club.staff);
});
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

/// A decision written by another client (a team lead's admission in another window).
async function decide(appId, status) {
  const r = await h.call('PATCH', `${cloud.docs}/tavaro_bewerbungen/${appId}?updateMask.fieldPaths=status&updateMask.fieldPaths=decidedBy`,
    { token: club.staff.idToken, body: { fields: { status: h.S(status), decidedBy: h.S('Lars Lead') } } });
  assert.equal(r.status, 200, r.text);
}
const statusOf = async (id) => (await h.getDoc(cloud, club.staff.idToken, `tavaro_bewerbungen/${id}`)).status;

/// Staff load the applications in the player search, then `meanwhile` runs, then staff block
/// `acc` from the roles view.
async function blockAfter(acc, meanwhile, { hold } = {}) {
  const page = await openSignedIn(cloud.base + '/', club.staff);
  await page.click('#navSearch');
  await page.click('#searchHead [data-mode="apps"]');
  await page.waitForSelector(`#searchBody [data-block="${acc.uid}"]`);
  await meanwhile();
  if (hold) await page.route('**/documents:commit', hold);
  await page.click('#navRoles');
  const row = page.locator(`#rolesView tr[data-uid="${acc.uid}"]`);
  await row.locator('button', { hasText: '⛔ Blockieren' }).click();
  await page.waitForFunction((t) => document.querySelector('#dlg').open && document.querySelector('#dlgTitle').textContent === t, `${acc.name} blockieren?`);
  await page.locator('#dlgActions button', { hasText: /^Blockieren$/ }).click();
  await h.waitToast(page, new RegExp(`^${acc.name} wurde blockiert$`));
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

test('an admission made after staff loaded the list stays; open ones, also newer ones, are rejected', async () => {
  const player = await h.makeAccount(cloud, 'paul@example.org', 'Paul Player');
  const admitted = await a.createApp(cloud, player, postId, new Date(Date.now() - 60000).toISOString());
  const open = await a.createApp(cloud, player, postId, new Date(Date.now() - 30000).toISOString());
  let newer;
  await blockAfter(player, async () => {
    await decide(admitted, 'angenommen');
    newer = await a.createApp(cloud, player, postId, new Date().toISOString());
  });
  assert.deepEqual([await statusOf(admitted), await statusOf(open), await statusOf(newer)], ['angenommen', 'abgelehnt', 'abgelehnt']);
  const rejected = await h.getDoc(cloud, club.staff.idToken, `tavaro_bewerbungen/${open}`);
  assert.equal(rejected.decidedBy, 'Sina Staff');
  assert.ok(rejected.decidedAt, 'the rejection carries its time');
  assert.ok(await h.getDoc(cloud, club.staff.idToken, `tavaro_blocked/${player.uid}`), 'the block record is written');
});

test('a decision that lands while the rejection is on its way is kept', async () => {
  const player = await h.makeAccount(cloud, 'pia@example.org', 'Pia Player');
  const app = await a.createApp(cloud, player, postId, new Date().toISOString());
  let held = 0;
  await blockAfter(player, async () => {}, {
    hold: async (route) => {
      if ((route.request().postData() || '').includes(app)) {
        held++;
        await decide(app, 'angenommen'); // the lead admits just before the rejection arrives
      }
      await route.continue();
    },
  });
  assert.equal(held, 1, 'the rejection was sent once');
  assert.equal(await statusOf(app), 'angenommen');
});
