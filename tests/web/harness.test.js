'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadClient, scriptOrder } = require('./harness');

test('the page loads its scripts in the fixed order into one global scope', () => {
  const fs = require('node:fs');
  const order = scriptOrder(fs.readFileSync(require('./harness').WEB + '/index.html', 'utf8'));
  assert.deepStrictEqual(order, ['firebase-config.js', 'store.js', 'app.js', 'search.js',
    'roles.js', 'notify.js', 'account.js', 'cleanup.js']);
  const c = loadClient({ scripts: ['firebase-config.js'], sources: {},
    fetch: async () => { throw new Error('no network in this test'); } });
  assert.strictEqual(c.get('window.FIREBASE_DEFAULT.projectId'), 'tavaro-local');
  c.run('const SHARED_CONST = 41;');
  assert.strictEqual(c.get('SHARED_CONST + 1'), 42);
  c.close();
});
