// The staff collection never becomes empty through the service: the last staff document is
// refused by DELETE and in commits (a handover in one commit passes), and the command line
// refuses to revoke the last staff member unless forced.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startWithStaff, call, cli, signUp, name, S } = require('./server.js');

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
