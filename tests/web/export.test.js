'use strict';
// The month as CSV (cells, quoting, byte order mark, line ends, decimal comma, file name), the
// print sheet (heading, day columns with weekend and week marks, times in small type, legend)
// and their buttons with the real store against the in-memory document service.
const test = require('node:test');
const assert = require('node:assert/strict');
const { workspace, teamDoc, click } = require('./workspace-kit');

const NOV = {
  '2026-11-02': { type: 'Match', note: 'gegen Nordlicht', m: {
    mJ: { s: 'a', f: '18:00', t: '22:00', n: 'Scrim' }, mZ: { s: 'e' }, mI: { s: 'a' } } },
  '2026-11-03': { m: { mJ: { s: 'a' }, mZ: { n: 'nur "Notiz"' }, mO: { s: 'x' } } },
  '2026-11-08': { m: { mJ: { s: 's', f: '19:30' }, mO: { t: '21:15' } } },
};
function club(cloud, opts = {}) {
  cloud.put('tavaro_categories/c1', { name: opts.cat === undefined ? 'Valorant Süd' : opts.cat, color: '#ef4444', order: 0 });
  cloud.put('tavaro_teams/t1', teamDoc('c1', opts.team || 'Akademie/Jünglinge', 0, [
    ['mJ', 'Jürgen "Jü" Groß', { nick: 'Jü', role: 'IGL' }], ['mZ', 'Zoë', { role: 'Entry; Support' }],
    ['mO', 'Ole'], ['mI', 'Ina', { active: false }]]));
  cloud.put('tavaro_teams/t1/months/2026-11', { days: NOV });
}
const parseCsv = (text) => text.replace(/^\uFEFF/, '').split('\r\n').map((line) => {
  const cells = [];
  const re = /"((?:[^"]|"")*)"(;|$)/y;
  let m;
  while (re.lastIndex < line.length && (m = re.exec(line))) cells.push(m[1].replace(/""/g, '"'));
  return cells;
});

test('CSV of a month: header and cells, every cell quoted, quotes doubled, hours with a decimal comma', async () => {
  const c = await workspace({ prepare: club, ym: '2026-11' });
  const text = c.get('csvText(team(), 2026, 10, false)');
  assert.equal(text[0], '\uFEFF', 'starts with the byte order mark');
  assert.ok(!text.endsWith('\r\n') && !/[^\r]\n/.test(text), 'CR LF between rows, none after the last');
  const lines = text.slice(1).split('\r\n');
  assert.equal(lines.length, 4, 'header and the three active members');
  for (const l of lines) assert.match(l, /^"(?:[^"]|"")*"(?:;"(?:[^"]|"")*")*$/, 'every cell quoted: ' + l.slice(0, 60));
  const rows = parseCsv(text);
  assert.equal(rows[0].length, 3 + 30 + 6);
  assert.deepEqual(rows[0].slice(0, 6), ['Spieler', 'Ingame-Name', 'Rolle', 'So 01.11.2026', 'Mo 02.11.2026 Match', 'Di 03.11.2026']);
  assert.deepEqual(rows[0].slice(-6), ['Anwesend', 'Zu spät', 'Entschuldigt', 'Abwesend', 'Stunden', 'Quote']);
  const byName = Object.fromEntries(rows.slice(1).map((r) => [r[0], r]));
  const j = byName['Jürgen "Jü" Groß'];
  assert.deepEqual(j.slice(1, 3), ['Jü', 'IGL']);
  assert.equal(j[3 + 1], 'Anwesend 18–22 Scrim');
  assert.equal(j[3 + 2], 'Anwesend');
  assert.equal(j[3 + 7], 'Zu spät 19:30–?');
  assert.deepEqual(j.slice(-6), ['2', '1', '0', '0', '11,5', '100 %']);   // 4 + 4 + 3.5 h
  const z = byName['Zoë'];
  assert.equal(z[2], 'Entry; Support');
  assert.equal(z[3 + 2], 'nur "Notiz"', 'an entry with only a note gives only the note');
  assert.deepEqual(z.slice(-6), ['0', '0', '1', '0', '0', '–'], 'no hours: 0 (the grid shows –); no quota: –');
  const o = byName.Ole;
  assert.equal(o[3 + 7], '?–21:15');
  assert.deepEqual(o.slice(-6), ['0', '0', '0', '1', '2,3', '0 %'], '19:00 to 21:15 rounded half up');
  assert.ok(text.includes('"Jürgen ""Jü"" Groß"'), 'a double quote inside a cell is doubled');
  assert.ok(!byName.Ina, 'inactive members only when they are shown');
  const all = parseCsv(c.get('csvText(team(), 2026, 10, true)'));
  assert.deepEqual(all.slice(1).map((r) => r[0]), ['Jürgen "Jü" Groß', 'Zoë', 'Ole', 'Ina'], 'all members in model order');
  c.close();
});

test('hours for the CSV: rounded half up to one decimal, decimal comma, 0 for none', async () => {
  const c = await workspace({ prepare: club, ym: '2026-11' });
  const cases = [[0, '0'], [4, '4'], [3.25, '3,3'], [3.24, '3,2'], [0.04, '0'], [0.05, '0,1'], [27.5, '27,5'], [2.25, '2,3']];
  for (const [h, want] of cases) assert.equal(c.get(`csvHours(${h})`), want, String(h));
  c.close();
});

test('file names: characters that file systems reject become underscores; an empty category leaves two blanks', async () => {
  const c = await workspace({ prepare: club, ym: '2026-11' });
  assert.equal(c.get('csvFileName(team(), 2026, 10)'), 'Anwesenheit Valorant Süd Akademie_Jünglinge November 2026.csv');
  const cases = [
    ['a/b\\c:d*e?f"g<h>i|j', 'a_b_c_d_e_f_g_h_i_j'],
    ['Tab\there\u0001', 'Tab_here_'],
    ['Müller & Söhne (2)', 'Müller & Söhne (2)'],
  ];
  for (const [name, want] of cases) assert.equal(c.get(`safeFileName(${JSON.stringify(name)})`), want);
  c.run('catOf(team()).name = ""');
  assert.equal(c.get('csvFileName(team(), 2026, 0)'), 'Anwesenheit  Akademie_Jünglinge Januar 2026.csv');
  c.close();
});

test('"Excel/CSV" hands the file to the browser with its name, type and bytes and says where it went', async () => {
  const c = await workspace({ prepare: club, ym: '2026-11' });
  click(c, '#exportCsvBtn');
  await c.settle();
  const d = await c.download();
  assert.equal(d.name, 'Anwesenheit Valorant Süd Akademie_Jünglinge November 2026.csv');
  assert.equal(d.type, 'text/csv;charset=utf-8');
  assert.deepEqual([...d.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'UTF-8 with the byte order mark');
  assert.equal(d.text.slice(1), c.get('csvText(team(), 2026, 10, false)').slice(1));
  assert.equal(c.toasts[c.toasts.length - 1], 'CSV gespeichert (Ordner „Downloads“)');
  c.$('#showInactive').checked = true;
  click(c, '#exportCsvBtn');
  await c.settle();
  assert.match((await c.download()).text, /"Ina"/, 'with "Inaktive zeigen" the inactive members too');
  c.close();
});

test('CSV and print of a month not loaded yet load it first; offline they say it is not in the copy', async () => {
  const c = await workspace({ prepare(cloud) {
    club(cloud);
    cloud.put('tavaro_teams/t1/months/2026-10', { days: { '2026-10-05': { m: { mJ: { s: 'x' } } } } });
  }, ym: '2026-11' });
  c.run('viewM = 9;');                          // October, not shown in the grid yet
  assert.equal(c.get('monthLoaded("t1", "2026-10")'), false);
  click(c, '#exportCsvBtn');
  await c.settle();
  assert.equal(c.get('monthLoaded("t1", "2026-10")'), true);
  assert.match((await c.download()).name, /Oktober 2026\.csv$/);
  assert.match((await c.download()).text, /"Abwesend"/);
  c.run('viewM = 8; Store.offline = true;');
  const n = c.downloads.length;
  click(c, '#printBtn');
  await c.settle();
  assert.equal(c.downloads.length, n);
  assert.equal(c.get('window.__printed || 0'), 0);
  assert.equal(c.toasts[c.toasts.length - 1], 'Offline – dieser Monat ist nicht in der Offline-Kopie.');
  c.close();
});

test('print sheet: heading, date line, day columns with weekend colours and week lines, signs with times, legend', async () => {
  const c = await workspace({ prepare: club, ym: '2026-11' });
  click(c, '#printBtn');
  await c.settle();
  assert.equal(c.get('window.__printed'), 1, 'the print dialog was opened');
  const area = c.$('#printArea');
  assert.equal(area.querySelector('h1').textContent, 'Tavaro eSports – Valorant Süd › Akademie/Jünglinge');
  const today = c.get('fmtDate(todayISO())');
  assert.equal(area.querySelector('p').textContent, 'Anwesenheit November 2026 · Stand ' + today);
  const th = [...area.querySelectorAll('thead th')];
  assert.equal(th.length, 1 + 30 + 2);
  assert.deepEqual([th[0].textContent, th[1].innerHTML, th[2].innerHTML, th[31].textContent, th[32].textContent],
    ['Spieler', 'So<br>1', 'Mo<br>2', 'Std.', 'Quote']);
  // 1 Nov 2026 is a Sunday: Sundays 1, 8, 15 …, Saturdays 7, 14 …; every Monday (2, 9 …) after
  // the first column gets the week line
  const cls = (i) => th[i].className;
  assert.deepEqual([cls(1), cls(2), cls(3), cls(7), cls(8), cls(9), cls(16)], ['sun', 'wk', '', 'sat', 'sun', 'wk', 'wk']);
  const rows = [...area.querySelectorAll('tbody tr')];
  assert.deepEqual(rows.map((r) => r.cells[0].textContent), ['Jürgen "Jü" Groß', 'Zoë', 'Ole']);
  const j = rows[0].cells;
  assert.equal(j[2].innerHTML, '✓<br><small>18–22</small>');
  assert.equal(j[3].innerHTML, '✓');
  assert.equal(j[8].innerHTML, 'S<br><small>19:30–?</small>');
  assert.equal(j[8].className, 'sun', 'every cell of a Sunday column');
  assert.deepEqual([j[31].textContent, j[32].textContent], ['11,5 h', '100 %']);
  assert.equal(rows[1].cells[3].innerHTML, '', 'a note alone shows no sign');
  assert.equal(rows[2].cells[8].innerHTML, '<br><small>?–21:15</small>');
  assert.equal(area.querySelector('.print-legend').textContent, '✓ Anwesend · ✗ Abwesend · E Entschuldigt · S Zu spät');
  c.window.dispatchEvent(new c.window.Event('afterprint'));
  assert.equal(area.innerHTML, '', 'emptied after printing');
  c.$('#showInactive').checked = true;
  click(c, '#printBtn');
  await c.settle();
  assert.deepEqual([...area.querySelectorAll('tbody tr')].map((r) => r.cells[0].textContent), ['Jürgen "Jü" Groß', 'Zoë', 'Ole', 'Ina']);
  c.close();
});

test('print sheet escapes names and has no Monday line before the first day', async () => {
  const c = await workspace({ prepare(cloud) {
    club(cloud, { team: '<b>X</b>', cat: 'A&B' });
  }, ym: '2026-06' });
  const html = c.get('printSheet(team(), 2026, 5, false, "2026-06-10")');
  assert.ok(html.startsWith('<h1>Tavaro eSports – A&amp;B › &lt;b&gt;X&lt;/b&gt;</h1><p>Anwesenheit Juni 2026 · Stand 10.06.2026</p>'));
  c.$('#printArea').innerHTML = html;
  const th = [...c.$$('#printArea thead th')];
  assert.equal(th[1].innerHTML, 'Mo<br>1');
  assert.equal(th[1].className, '', '1 June 2026 is a Monday but the first column gets no line');
  assert.equal(th[8].className, 'wk');
  c.close();
});
