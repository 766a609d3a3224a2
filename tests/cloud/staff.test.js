// The staff collection never becomes empty through the service: the last staff document is
// refused by DELETE and in commits (a handover in one commit passes), also when several staff
// members remove themselves at once; deleting an account takes its staff document along and is
// refused for the last staff account; the command line refuses to revoke the last staff member
// unless forced.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startWithStaff, call, cli, signUp, signIn, name, S, KEY } = require('./server.js');

test('the last staff document is not deleted, through DELETE or a commit', async () => {
  const { srv, staff } = await startWithStaff();
  try {
    const del = (who, uid) => call('DELETE', `${srv.docs}/tavaro_leiter/${uid}`, { token: who.idToken });
    const commit = (who, writes) => call('POST', `${srv.docs}:commit`, { token: who.idToken, body: { writes } });
    const staffIds = async (who = staff) => (await call('GET', `${srv.docs}/tavaro_leiter`, { token: who.idToken })).json.documents
      .map((d) => d.name.split('/').pop()).sort();
    const refused = (r, uid) => {
      assert.equal(r.status, 400, r.text);
      assert.equal(r.json.error.status, 'FAILED_PRECONDITION');
      assert.equal(r.json.error.message,
        `LAST_STAFF : tavaro_leiter/${uid} is the last staff document; make another account staff before removing it.`);
    };

    refused(await del(staff, staff.uid), staff.uid);
    refused(await commit(staff, [{ delete: name(`tavaro_leiter/${staff.uid}`) }]), staff.uid);
    // Nothing else of a refused commit is stored either.
    refused(await commit(staff, [
      { update: { name: name('tavaro_categories/kept'), fields: { name: S('x') } } },
      { delete: name(`tavaro_leiter/${staff.uid}`) },
    ]), staff.uid);
    assert.equal((await call('GET', `${srv.docs}/tavaro_categories/kept`, { token: staff.idToken })).status, 404);
    assert.deepEqual(await staffIds(), [staff.uid]);

    // With a second staff member either may go, but not both.
    const second = await signUp(srv, 'zweite@example.org');
    assert.equal((await call('PATCH', `${srv.docs}/tavaro_leiter/${second.uid}`, { token: staff.idToken,
      body: { fields: { name: S('Zweite') } } })).status, 200);
    refused(await commit(staff, [{ delete: name(`tavaro_leiter/${staff.uid}`) }, { delete: name(`tavaro_leiter/${second.uid}`) }]), second.uid);
    assert.deepEqual(await staffIds(), [staff.uid, second.uid].sort());
    assert.equal((await del(second, second.uid)).status, 200);
    refused(await del(staff, staff.uid), staff.uid);

    // A handover in one commit leaves staff behind and passes.
    const third = await signUp(srv, 'dritte@example.org');
    const r = await commit(staff, [
      { update: { name: name(`tavaro_leiter/${third.uid}`), fields: { name: S('Dritte') } } },
      { delete: name(`tavaro_leiter/${staff.uid}`) },
    ]);
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(await staffIds(third), [third.uid]);
    // Deleting a staff document that is gone already changes nothing and passes.
    assert.equal((await del(third, staff.uid)).status, 200);
  } finally {
    await srv.stop();
  }
});

const LAST_STAFF = (uid) =>
  `LAST_STAFF : tavaro_leiter/${uid} is the last staff document; make another account staff before removing it.`;

// Helpers over one server: staff ids, making an account staff, the two ways of leaving.
function staffCalls(srv) {
  const staffIds = async (who) => (await call('GET', `${srv.docs}/tavaro_leiter`, { token: who.idToken })).json.documents
    .map((d) => d.name.split('/').pop()).sort();
  const makeStaff = async (by, who) => {
    const r = await call('PATCH', `${srv.docs}/tavaro_leiter/${who.uid}`, { token: by.idToken, body: { fields: { name: S(who.email) } } });
    assert.equal(r.status, 200, r.text);
  };
  const unstaff = (who) => call('DELETE', `${srv.docs}/tavaro_leiter/${who.uid}`, { token: who.idToken });
  const deleteAccount = (who) => call('POST', `${srv.base}/identitytoolkit.googleapis.com/v1/accounts:delete?key=${KEY}`,
    { body: { idToken: who.idToken } });
  return { staffIds, makeStaff, unstaff, deleteAccount };
}

test('deleting an account takes its staff document along; the last staff account is not deleted', async () => {
  const { srv, staff } = await startWithStaff();
  try {
    const { staffIds, makeStaff, deleteAccount } = staffCalls(srv);
    const r = await deleteAccount(staff);
    assert.equal(r.status, 400, r.text);
    assert.equal(r.json.error.message, LAST_STAFF(staff.uid));
    // Nothing was removed: the account signs in and is still staff.
    await signIn(srv, staff.email);
    assert.deepEqual(await staffIds(staff), [staff.uid]);

    // Another staff account may go, and its staff document goes with it, so a deleted account
    // never counts as the staff that is left.
    const second = await signUp(srv, 'zweite@example.org');
    await makeStaff(staff, second);
    assert.equal((await deleteAccount(second)).status, 200);
    assert.deepEqual(await staffIds(staff), [staff.uid]);
    assert.equal((await deleteAccount(staff)).status, 400);
    // An account that is not staff is deleted as before.
    const player = await signUp(srv, 'spieler@example.org');
    assert.equal((await deleteAccount(player)).status, 200);
    await assert.rejects(signIn(srv, player.email), /INVALID_LOGIN_CREDENTIALS/);
  } finally {
    await srv.stop();
  }
});

test('staff members leaving at the same moment leave exactly one behind', async () => {
  const { srv, staff } = await startWithStaff();
  try {
    const { staffIds, makeStaff, unstaff, deleteAccount } = staffCalls(srv);
    const others = [];
    for (let i = 0; i < 7; i++) others.push(await signUp(srv, `staff${i}@example.org`));
    // Round 1: all eight remove their own staff documents at once. Round 2: the one left makes
    // the others staff again, then half of them delete their staff document and half their
    // account, all at once.
    let everyone = [staff, ...others];
    for (const w of others) await makeStaff(staff, w);
    for (let round = 1; round <= 2; round++) {
      const answers = await Promise.all(everyone.map((w, i) => (round === 2 && i % 2 ? deleteAccount(w) : unstaff(w))));
      const refused = answers.map((a, i) => ({ a, w: everyone[i] })).filter(({ a }) => a.status !== 200);
      assert.equal(refused.length, 1, answers.map((a) => a.status + ' ' + a.text).join('\n'));
      const keeper = refused[0].w;
      assert.equal(refused[0].a.status, 400);
      assert.equal(refused[0].a.json.error.message, LAST_STAFF(keeper.uid));
      assert.deepEqual(await staffIds(keeper), [keeper.uid]);
      if (round === 1) {
        for (const w of everyone) if (w !== keeper) await makeStaff(keeper, w);
        assert.equal((await staffIds(keeper)).length, 8);
      } else {
        // The accounts that were deleted cannot sign in; the keeper can.
        for (let i = 1; i < everyone.length; i += 2) {
          if (everyone[i] !== keeper) await assert.rejects(signIn(srv, everyone[i].email), /INVALID_LOGIN_CREDENTIALS/);
        }
        await signIn(srv, keeper.email);
      }
    }
  } finally {
    await srv.stop();
  }
});

test('staff revoke refuses the last staff member unless forced', async () => {
  const { srv, staff } = await startWithStaff();
  try {
    const isStaff = async () => (await call('GET', `${srv.docs}/tavaro_leiter/${staff.uid}`, { token: staff.idToken })).status;
    let out = cli(srv.dataDir, 'staff', 'revoke', staff.email);
    assert.equal(out.status, 1, out.stdout + out.stderr);
    assert.match(out.stderr, /einzige Leitung/);
    assert.match(out.stderr, /--force/);
    assert.equal(await isStaff(), 200);
    out = cli(srv.dataDir, 'staff', 'revoke', staff.email, '--force');
    assert.equal(out.status, 0, out.stderr);
    assert.match(out.stdout, /gehört nicht mehr zur Leitung/);
    assert.equal(await isStaff(), 404);
    out = cli(srv.dataDir, 'staff', 'grant', staff.email, '--force');
    assert.equal(out.status, 2, out.stderr);
  } finally {
    await srv.stop();
  }
});
