// The deployment files of a club's server: deploy/Caddyfile is a valid configuration for a host
// name; deploy/tavaro-cloud.service passes systemd's checks, its sandboxing is rated "OK" and
// its command line starts this tavaro-cloud as it stands, a mistake in the options is not
// restarted; with the drop-in for a server without mail the links go to the outbox;
// tavaro-cloud refuses to listen outside loopback without an https public address; a club
// build's site offers no Windows program but the one it is given.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const c = require('./lib');

const UNIT = fs.readFileSync(path.join(c.ROOT, 'deploy/tavaro-cloud.service'), 'utf8');

test('deploy/Caddyfile is valid for a host name and forwards to tavaro-cloud on loopback', () => {
  const home = c.tempDir('caddy-validate');
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: home, XDG_CONFIG_HOME: home, TAVARO_HOST: 'tavaro.example.org' };
  const caddyfile = path.join(c.ROOT, 'deploy/Caddyfile');
  const r = spawnSync('caddy', ['validate', '--config', caddyfile, '--adapter', 'caddyfile'], { env, encoding: 'utf8', timeout: 30000 });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  const json = JSON.parse(spawnSync('caddy', ['adapt', '--config', caddyfile, '--adapter', 'caddyfile'], { env, encoding: 'utf8' }).stdout);
  const server = Object.values(json.apps.http.servers)[0];
  assert.deepEqual(server.listen, [':443']);
  assert.deepEqual(server.routes[0].match, [{ host: ['tavaro.example.org'] }]);
  assert.ok(JSON.stringify(server.routes).includes('"dial":"127.0.0.1:47820"'));
  assert.equal(server.automatic_https.disable_redirects, true, 'no plain HTTP answers, not even redirects');
});

/// The unit (with its drop-ins, in order) as systemd reads it from a folder: tavaro-cloud from
/// this build; answers { dir, unit (its path), args (the command line after the program, with
/// the variables of Environment= and the credentials folder %d filled in), creds }.
function installUnit(dropIns = {}) {
  const dir = c.tempDir('unit');
  const here = (text) => text.replaceAll('/usr/local/bin/tavaro-cloud', c.CLOUD_BIN);
  const unit = path.join(dir, 'tavaro-cloud.service');
  fs.writeFileSync(unit, here(UNIT));
  const texts = [UNIT];
  for (const [name, text] of Object.entries(dropIns)) {
    fs.mkdirSync(`${unit}.d`, { recursive: true });
    fs.writeFileSync(path.join(`${unit}.d`, name), here(text));
    texts.push(text);
  }
  const vars = {};
  let exec = null;
  for (const text of texts) {
    for (const m of text.matchAll(/^Environment=(\w+)=(.*)$/gm)) vars[m[1]] = m[2];
    // An empty ExecStart= clears the ones before it.
    for (const m of text.matchAll(/^ExecStart=((?:.*\\\n)*.*)$/gm)) exec = m[1].trim() ? m[1] : null;
  }
  assert.ok(exec, 'an ExecStart');
  const creds = path.join(dir, 'credentials');
  fs.mkdirSync(creds);
  const line = exec.replace(/\\\n/g, ' ').replace(/\$\{(\w+)\}/g, (_, v) => vars[v]).replaceAll('%d', creds);
  const args = line.trim().split(/\s+/);
  assert.equal(args.shift(), '/usr/local/bin/tavaro-cloud');
  assert.deepEqual(args.slice(0, 2), ['--data', '/var/lib/tavaro-cloud']);
  args[1] = path.join(dir, 'data');
  args[args.indexOf('--site') + 1] = c.CLUB_SITE;
  return { dir, unit, args, creds };
}

function verifyUnit(unit) {
  const verify = spawnSync('systemd-analyze', ['verify', unit], { encoding: 'utf8' });
  assert.equal(verify.status, 0, verify.stdout + verify.stderr);
  assert.equal((verify.stdout + verify.stderr).trim(), '');
}

/// Starts tavaro-cloud with the unit's command line; resolves with the process once it listens.
async function startAsUnit(args) {
  const p = c.spawnTracked(c.CLOUD_BIN, args);
  await c.until(() => (p.exitCode !== null ? new Error('exited: ' + p.out) : /Öffentliche Adresse: https:\/\/tavaro\.example\.org\//.test(p.out)),
    'the unit\'s tavaro-cloud to start');
  assert.match(p.out, /lauscht auf http:\/\/127\.0\.0\.1:47820\//);
  return p;
}

test('deploy/tavaro-cloud.service passes systemd-analyze and its command line starts tavaro-cloud', async () => {
  const { dir, unit, args, creds } = installUnit();
  verifyUnit(unit);
  for (const want of ['DynamicUser=yes', 'StateDirectory=tavaro-cloud', 'Restart=on-failure', 'RestartPreventExitStatus=2',
    'NoNewPrivileges=yes', 'ProtectSystem=strict', 'ProtectHome=yes', 'PrivateTmp=yes', 'CapabilityBoundingSet=',
    'SystemCallFilter=@system-service', 'LoadCredential=smtp-password:']) {
    assert.ok(UNIT.split('\n').some((l) => l.startsWith(want)), want);
  }
  assert.doesNotMatch(UNIT, /--smtp-password[ =]/, 'the mail password never on the command line');
  // systemd's own rating of the sandboxing: "OK" is an exposure of at most 2.0 of 10
  // (--threshold counts in tenths).
  const security = spawnSync('systemd-analyze', ['security', '--offline=true', '--threshold=20', '--no-pager', unit], { encoding: 'utf8' });
  const level = /Overall exposure level for tavaro-cloud\.service: (\d+\.\d) (\w+)/.exec(security.stdout);
  assert.ok(level, security.stdout + security.stderr);
  assert.equal(security.status, 0, level[0]);
  assert.ok(Number(level[1]) <= 2.0 && level[2] === 'OK', level[0]);

  // The command line as systemd runs it, with its variables and the credential.
  fs.writeFileSync(path.join(creds, 'smtp-password'), 'geheim\n', { mode: 0o600 });
  const p = await startAsUnit(args);
  try {
    const log = fs.readFileSync(path.join(dir, 'data/tavaro-cloud.log'), 'utf8');
    assert.match(log, /Mails über smtp:\/\/mail\.example\.org:587/);
    assert.ok(!log.includes('geheim'));
  } finally {
    await c.stopProc(p);
  }
  // A mistake in the options ends it with status 2, which the unit does not restart.
  const wrong = spawnSync(c.CLOUD_BIN, [...args, '--smtp', 'mail.example.org'], { encoding: 'utf8', timeout: 10000 });
  assert.equal(wrong.status, 2, wrong.stderr);
});

test('without a mail server, the drop-in deploy/tavaro-cloud-no-mail.conf leaves the links in the outbox', async () => {
  const dropIn = fs.readFileSync(path.join(c.ROOT, 'deploy/tavaro-cloud-no-mail.conf'), 'utf8');
  const { dir, unit, args } = installUnit({ 'no-mail.conf': dropIn });
  verifyUnit(unit);
  // No credential is asked for: the unit's LoadCredential= is cleared, so no password file is
  // needed.
  assert.ok(dropIn.split('\n').includes('LoadCredential='));
  assert.ok(!args.some((a) => a.startsWith('--smtp') || a === '--mail-from'), args.join(' '));
  const p = await startAsUnit(args);
  try {
    assert.match(fs.readFileSync(path.join(dir, 'data/tavaro-cloud.log'), 'utf8'), /Mails in outbox\//);
    const base = 'http://127.0.0.1:47820';
    const up = await c.request('POST', c.accountsUrl(base, 'signUp'), { body: { email: 'vorstand@example.org', password: c.PASSWORD } });
    assert.equal(up.status, 200, up.text);
    const r = await c.request('POST', c.accountsUrl(base, 'sendOobCode'), { body: { requestType: 'PASSWORD_RESET', email: 'vorstand@example.org' } });
    assert.equal(r.status, 200, r.text);
    assert.equal(r.json.tavaroOutbox, true, 'the sign-in page then points to the outbox');
    const outbox = path.join(dir, 'data/outbox');
    const [file] = await c.until(() => fs.existsSync(outbox) && fs.readdirSync(outbox).length && fs.readdirSync(outbox), 'the outbox');
    assert.match(fs.readFileSync(path.join(outbox, file), 'utf8'), /https:\/\/tavaro\.example\.org\/__\/auth\/action\?mode=resetPassword&oobCode=/);
  } finally {
    await c.stopProc(p);
  }
});

test('tavaro-cloud listens outside loopback only with an https public address', () => {
  const run = (...args) => spawnSync(c.CLOUD_BIN, ['--data', c.tempDir('remote'), ...args], { encoding: 'utf8', timeout: 10000 });
  for (const args of [['--listen', '0.0.0.0:47823', '--allow-remote'],
    ['--listen', '0.0.0.0:47823', '--allow-remote', '--public-url', 'http://tavaro.example.org']]) {
    const r = run(...args);
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.stderr, /--allow-remote nur mit einer https-Adresse in --public-url/);
  }
  const bad = run('--public-url', 'https://tavaro.example.org/pfad');
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /ohne Pfad/);
});

test('a club build\'s site offers no Windows program but the one it is given', () => {
  // build-win/ holds the local configuration's program, which would talk to 127.0.0.1.
  const configure = (...args) => {
    const dir = c.tempDir('cfg');
    const r = spawnSync('cmake', ['-S', c.ROOT, '-B', dir, '-G', 'Ninja', ...args], { encoding: 'utf8', timeout: 120000 });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    const archive = /^TAVARO_WINDOWS_ARCHIVE:FILEPATH=(.*)$/m.exec(fs.readFileSync(path.join(dir, 'CMakeCache.txt'), 'utf8'));
    return { dir, archive: archive && archive[1] };
  };
  assert.equal(configure().archive, path.join(c.ROOT, 'build-win/Tavaro-Anwesenheit.zip'), 'the local site offers build-win/\'s');
  const club = configure('-DTAVARO_SERVER_URL=https://tavaro.example.org');
  assert.equal(club.archive, '');
  const site = spawnSync('cmake', ['--build', club.dir, '--target', 'site'], { encoding: 'utf8', timeout: 120000 });
  assert.equal(site.status, 0, site.stdout + site.stderr);
  assert.ok(!fs.existsSync(path.join(club.dir, 'site/download')));
  assert.equal(JSON.parse(fs.readFileSync(path.join(club.dir, 'site/version.json'), 'utf8')).download, undefined);
  assert.match(fs.readFileSync(path.join(club.dir, 'site/firebase-config.js'), 'utf8'), /SITE_BASE = 'https:\/\/tavaro\.example\.org'/);
});
