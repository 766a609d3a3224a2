'use strict';
// What the Windows executable carries besides its code: icon group 1 with six PNG images with
// alpha, manifest 1, US English throughout, the GUI subsystem, no version resource, no DLLs
// beyond the system's own.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..', '..');
const EXE = process.env.TAVARO_WIN_EXE || path.join(ROOT, 'build-win', 'Tavaro-Anwesenheit.exe');
const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { maxBuffer: 1 << 26, ...opts });

test('resource table: icon group 1, six icons, manifest 1, all language 1033, nothing else', () => {
  const list = run('wrestool', ['-l', EXE], { encoding: 'utf8' }).trim().split('\n');
  const entries = list.map((l) => {
    const m = /--type=(\d+) --name=(\d+) --language=(\d+)/.exec(l);
    return m && { type: +m[1], name: +m[2], lang: +m[3] };
  });
  assert.ok(entries.every(Boolean), list.join('\n'));
  assert.ok(entries.every((e) => e.lang === 1033));
  assert.deepStrictEqual(entries.filter((e) => e.type === 14).map((e) => e.name), [1]);
  assert.deepStrictEqual(entries.filter((e) => e.type === 24).map((e) => e.name), [1]);
  assert.strictEqual(entries.filter((e) => e.type === 3).length, 6);
  assert.deepStrictEqual(entries.filter((e) => e.type === 16), [], 'no version resource');
  assert.deepStrictEqual([...new Set(entries.map((e) => e.type))].sort((a, b) => a - b), [3, 14, 24]);
});

test('the icon holds six PNG images with alpha at 16, 24, 32, 48, 64 and 256 px', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvr-ico-'));
  try {
    const ico = path.join(dir, 'app.ico');
    fs.writeFileSync(ico, run('wrestool', ['-x', '--type=group_icon', '--name=1', EXE]));
    const buf = fs.readFileSync(ico);
    assert.strictEqual(buf.readUInt16LE(2), 1, 'an icon file');
    const count = buf.readUInt16LE(4);
    assert.strictEqual(count, 6);
    const sizes = [];
    for (let i = 0; i < count; i++) {
      const e = 6 + 16 * i;
      const len = buf.readUInt32LE(e + 8);
      const off = buf.readUInt32LE(e + 12);
      const img = buf.subarray(off, off + len);
      assert.strictEqual(img.subarray(1, 4).toString('latin1'), 'PNG', 'image ' + i + ' is a PNG');
      const w = img.readUInt32BE(16);
      const h = img.readUInt32BE(20);
      assert.strictEqual(w, h);
      assert.strictEqual(img[25], 6, 'colour type RGBA (alpha)');
      sizes.push(w);
    }
    assert.deepStrictEqual(sizes.sort((a, b) => a - b), [16, 24, 32, 48, 64, 256]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('manifest 1: identity, description, four supported systems, asInvoker, no DPI awareness', () => {
  const xml = run('wrestool', ['-x', '--raw', '--type=24', '--name=1', EXE], { encoding: 'utf8' });
  assert.match(xml, /<assemblyIdentity type="win32" name="Tavaro\.Anwesenheit" version="1\.0\.0\.0"\/>/);
  assert.match(xml, /<description>Tavaro Anwesenheit<\/description>/);
  const ids = [...xml.matchAll(/<supportedOS Id="\{([0-9a-f-]+)\}"\/>/g)].map((m) => m[1]);
  assert.deepStrictEqual(ids, ['8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a', '1f676c76-80e1-4239-95bb-83d0f6d0da78',
    '4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38', '35138b9a-5d96-4fbd-8e2d-a2440225f93a']);
  assert.match(xml, /<requestedExecutionLevel level="asInvoker" uiAccess="false"\/>/);
  assert.doesNotMatch(xml, /dpiAware/i);
});

test('a 64-bit GUI program that needs no DLL beside it', () => {
  const dump = run('x86_64-w64-mingw32-objdump', ['-p', EXE], { encoding: 'utf8' });
  assert.match(dump, /file format pei-x86-64/);
  assert.match(dump, /Subsystem\s+00000002\s+\(Windows GUI\)/);
  const dlls = [...dump.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase());
  const system = new Set(['kernel32.dll', 'msvcrt.dll', 'ws2_32.dll', 'mswsock.dll', 'advapi32.dll',
    'shell32.dll', 'ole32.dll', 'bcrypt.dll', 'user32.dll', 'api-ms-win-crt-runtime-l1-1-0.dll']);
  assert.deepStrictEqual(dlls.filter((d) => !system.has(d)), [], 'only system DLLs');
  assert.ok(!dlls.includes('user32.dll'), 'user32 is loaded at run time, not linked');
});

test('the download archive holds the executable', () => {
  const zip = path.join(path.dirname(EXE), 'Tavaro-Anwesenheit.zip');
  const names = run('unzip', ['-Z1', zip], { encoding: 'utf8' }).trim().split('\n');
  assert.deepStrictEqual(names, ['Tavaro-Anwesenheit.exe']);
  const inside = run('unzip', ['-p', zip, 'Tavaro-Anwesenheit.exe']);
  assert.ok(inside.equals(fs.readFileSync(EXE)));
});
