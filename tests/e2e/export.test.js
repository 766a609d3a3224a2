// The month's CSV and print sheet in web mode against the real tavaro-cloud: the CSV file the
// browser downloads, opened by LibreOffice headless (umlauts, quotes and cells intact), and the
// print sheet printed to PDF by Chromium (landscape, only the sheet, its texts), turned into a
// PNG by pdftoppm for looking at (kept in tests/out/screens/print-sheet.png).
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const h = require('./lib/harness');
const w = require('./lib/workspace');

let cloud;
let club;
let page;
before(async () => {
  cloud = await h.startCloud();
  club = await w.seedWorkspace(cloud);
  page = await w.openStaff(cloud.base + '/', club.staff);
});
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

/// The cells of the first table of an HTML file as LibreOffice writes it, as texts by row.
function htmlCells(html) {
  const text = (s) => s.replace(/<br\s*\/?>/g, '').replace(/<[^>]+>/g, '').replace(/&quot;/g, '"').replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>').replace(/&nbsp;/g, ' ').replace(/&amp;/g, '&').trim();
  return [...html.matchAll(/<tr[^>]*>([\s\S]*?)<\/tr>/g)].map((tr) => [...tr[1].matchAll(/<td[^>]*>([\s\S]*?)<\/td>/g)].map((td) => text(td[1])));
}

test('the CSV opened by LibreOffice has its umlauts, quotes and cells intact', async () => {
  const dir = h.tempDir('csv');
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#exportCsvBtn')]);
  assert.equal(dl.suggestedFilename(), 'Anwesenheit Valorant Süd Akademie_Jünglinge November 2026.csv');
  const file = path.join(dir, 'monat.csv');
  await dl.saveAs(file);
  await h.waitToast(page, /^CSV gespeichert \(Ordner „Downloads“\)$/);
  const bytes = fs.readFileSync(file);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'UTF-8 with the byte order mark');
  // semicolons, double quotes, UTF-8: the CSV import of the spreadsheet program
  execFileSync('soffice', ['--headless', '--norestore', `-env:UserInstallation=file://${dir}/lo-profile`,
    '--infilter=CSV:59,34,76,1', '--convert-to', 'html', '--outdir', path.join(dir, 'out'), file],
  { stdio: 'pipe', timeout: 120000, env: { ...process.env, HOME: dir } });
  const rows = htmlCells(fs.readFileSync(path.join(dir, 'out', 'monat.html'), 'utf8'));
  assert.equal(rows.length, 4, 'header and three active members');
  assert.equal(rows[0][0], 'Spieler', 'the byte order mark is not part of the first cell');
  assert.deepEqual(rows[0].slice(0, 5), ['Spieler', 'Ingame-Name', 'Rolle', 'So 01.11.2026', 'Mo 02.11.2026 Match']);
  assert.equal(rows[0].length, 3 + 30 + 6);
  assert.deepEqual(rows[0].slice(-6), ['Anwesend', 'Zu spät', 'Entschuldigt', 'Abwesend', 'Stunden', 'Quote']);
  const [j, z, o] = rows.slice(1);
  assert.deepEqual(j.slice(0, 3), ['Jürgen "Jü" Groß', 'Jü', 'IGL']);
  assert.equal(j[3 + 1], 'Anwesend 18–22 Scrim');
  assert.equal(z[0], 'Zoë');
  assert.equal(z[3 + 2], 'Übung "B"', 'a note alone, with its umlaut and quotes');
  assert.equal(z[3 + 8], 'Anwesend ?–23:30');
  assert.equal(o[0], 'Ole');
  // counts, hours with a decimal comma, quotas: the spreadsheet reads "8,5" and "75 %" as
  // numbers and shows them in its own format ("8,5" or "8.5", "75,00%"), so compare values
  const val = (x) => x.replace(/^(\d+)[.,](\d+)$/, '$1,$2').replace(/^(\d+)(?:[.,]0+)?\s?%$/, '$1 %');
  assert.deepEqual(j.slice(-6).map(val), ['3', '0', '1', '0', '12', '100 %']);
  assert.deepEqual(z.slice(-6).map(val), ['2', '0', '1', '0', '8,5', '100 %']);
  assert.deepEqual(o.slice(-6).map(val), ['2', '1', '0', '1', '12', '75 %']);
  assert.deepEqual(page.errors, []);
});

test('the print sheet printed to PDF holds only the sheet, landscape, with its texts', async () => {
  const dir = h.tempDir('print');
  await page.evaluate(() => { window.print = () => { window.__printed = (window.__printed || 0) + 1; }; });
  await page.click('#printBtn');
  await page.waitForFunction(() => window.__printed === 1);
  assert.equal(await page.isVisible('#printArea'), false, 'the sheet is not shown on screen');
  const pdf = path.join(dir, 'blatt.pdf');
  await page.pdf({ path: pdf, preferCSSPageSize: true, printBackground: false });
  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
  assert.match(info, /^Pages:\s+1$/m);
  const [, pw, ph] = /Page size:\s+([\d.]+) x ([\d.]+)/.exec(info);
  assert.ok(Number(pw) > Number(ph), 'landscape: ' + info.match(/Page size:.*/)[0]);
  const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
  assert.match(text, /Tavaro eSports – Valorant Süd › Akademie\/Jünglinge/);
  assert.match(text, /Anwesenheit November 2026 · Stand 20\.11\.2026/);
  assert.match(text, /✓ Anwesend · ✗ Abwesend · E Entschuldigt · S Zu spät/);
  assert.match(text, /Jürgen "Jü" Groß/);
  assert.match(text, /18–22/);
  assert.doesNotMatch(text, /Kategorien & Teams|Einstellungen|Ina\b/, 'nothing of the application, no inactive member');
  execFileSync('pdftoppm', ['-png', '-r', '90', '-singlefile', pdf, path.join(dir, 'blatt')]);
  const png = path.join(dir, 'blatt.png');
  assert.ok(fs.statSync(png).size > 10000);
  const out = path.join(h.ROOT, 'tests/out/screens');
  fs.mkdirSync(out, { recursive: true });
  fs.copyFileSync(png, path.join(out, 'print-sheet.png'));
  // with "Inaktive zeigen" the inactive member is printed too
  await page.check('#showInactive');
  await page.click('#printBtn');
  await page.waitForFunction(() => window.__printed === 2);
  await page.pdf({ path: pdf, preferCSSPageSize: true });
  assert.match(execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' }), /\bIna\b/);
  assert.deepEqual(page.errors, []);
});
