// A club for the tests of statistics, export, printing, backups and settings: a staff account,
// a category with umlauts in its name, a team of four members (one inactive) and attendance in
// several months of one year and of the year before, written through tavaro-cloud's REST API
// as the client writes it.
'use strict';
const h = require('./harness');

const CAT = 'catVal';
const TEAM = 'tAkad';
const TEAM2 = 'tMain';
const YEAR = 2026;

/// A plain value as a typed document value.
function typed(v) {
  if (v === null) return { nullValue: null };
  if (typeof v === 'boolean') return h.B(v);
  if (typeof v === 'number') return Number.isInteger(v) ? h.I(v) : { doubleValue: v };
  if (Array.isArray(v)) return h.A(v.map(typed));
  if (typeof v === 'object') return h.M(Object.fromEntries(Object.entries(v).map(([k, x]) => [k, typed(x)])));
  return h.S(String(v));
}
/// Writes a month document of a team from a plain days map.
async function putMonth(cloud, token, team, ym, days) {
  await h.putDoc(cloud, token, `tavaro_teams/${team}/months/${ym}`, { days: typed(days) });
}

/// The attendance of the academy team: per month id its days (plain), chosen so that the
/// quotas differ per month and member.
const MONTHS = {
  [`${YEAR - 1}-11`]: {
    [`${YEAR - 1}-11-03`]: { m: { mJue: { s: 'a' }, mZoe: { s: 'a' }, mOle: { s: 'a' } } },
  },
  [`${YEAR}-01`]: {
    [`${YEAR}-01-05`]: { type: 'Training', m: { mJue: { s: 'a', f: '18:00', t: '22:00' }, mZoe: { s: 'x' }, mOle: { s: 'a' } } },
    [`${YEAR}-01-07`]: { m: { mJue: { s: 'x' }, mZoe: { s: 'x' }, mOle: { s: 'a' } } },
  },
  [`${YEAR}-03`]: {
    [`${YEAR}-03-02`]: { type: 'Scrim', m: { mJue: { s: 'a' }, mZoe: { s: 'a' }, mOle: { s: 'e' } } },
    [`${YEAR}-03-04`]: { m: { mJue: { s: 's', f: '19:30' }, mZoe: { s: 'a' }, mOle: { s: 'x' } } },
  },
  [`${YEAR}-11`]: {
    [`${YEAR}-11-02`]: { type: 'Match', note: 'gegen Nordlicht', m: {
      mJue: { s: 'a', f: '18:00', t: '22:00', n: 'Scrim' }, mZoe: { s: 'e' }, mOle: { s: 'a' }, mIna: { s: 'a' } } },
    [`${YEAR}-11-03`]: { m: { mJue: { s: 'a' }, mZoe: { n: 'Übung "B"' }, mOle: { s: 'x' } } },
    [`${YEAR}-11-08`]: { m: { mJue: { s: 'a' }, mZoe: { s: 'a' }, mOle: { s: 's' } } },
    [`${YEAR}-11-09`]: { m: { mJue: { s: 'e' }, mZoe: { s: 'a', t: '23:30' }, mOle: { s: 'a' } } },
  },
};

/// Creates the staff account and the club; resolves with { staff }.
async function seedWorkspace(cloud) {
  const staff = await h.makeAccount(cloud, 'staff@example.org', 'Sina Staff');
  const tok = staff.idToken;
  await h.putDoc(cloud, tok, `tavaro_categories/${CAT}`, { name: h.S('Valorant Süd'), color: h.S('#ef4444'), order: h.I(0) });
  await h.putDoc(cloud, tok, `tavaro_teams/${TEAM}`, h.teamFields({
    catId: CAT, name: 'Akademie/Jünglinge', order: 0,
    members: [
      { id: 'mJue', name: 'Jürgen "Jü" Groß', nick: 'Jü', role: 'IGL' },
      { id: 'mZoe', name: 'Zoë', nick: 'Zo', role: 'Entry' },
      { id: 'mOle', name: 'Ole', role: 'Support' },
      { id: 'mIna', name: 'Ina', nick: 'In', active: false },
    ],
  }));
  await h.putDoc(cloud, tok, `tavaro_teams/${TEAM2}`, h.teamFields({
    catId: CAT, name: 'Main', order: 1, members: [{ id: 'mMax', name: 'Max' }],
  }));
  await putMonth(cloud, tok, TEAM2, `${YEAR}-11`, { [`${YEAR}-11-02`]: { m: { mMax: { s: 'a' } } } });
  for (const [ym, days] of Object.entries(MONTHS)) await putMonth(cloud, tok, TEAM, ym, days);
  return { staff };
}

/// Signs the staff account in on url (a fresh browser whose clock starts on 20 November of
/// YEAR, so that November is the shown month) and waits for the academy team's grid.
async function openStaff(url, staff, opts = {}) {
  const page = await h.openPage(url, Object.assign({ clock: new Date(`${YEAR}-11-20T12:00:00+01:00`) }, opts));
  await h.signInViaGate(page, staff.email);
  await h.waitApp(page);
  await page.waitForSelector('#gridWrap td.c[data-mid="mJue"]');
  return page;
}

/// Chooses a statistics period in the open statistics tab.
async function choosePeriod(page, value) {
  await page.selectOption('#statPeriod', value);
}

/// The statistics table's rows as [name, present, late, excused, absent, hours, quota].
async function statRows(page) {
  return page.$$eval('#statTable tbody tr', (trs) => trs.map((tr) => {
    const c = [...tr.cells].map((td) => td.textContent.trim());
    return [tr.cells[0].querySelector('.m-name').textContent, c[1], c[2], c[3], c[4], c[5], c[7]];
  }));
}

module.exports = { CAT, TEAM, TEAM2, YEAR, MONTHS, typed, putMonth, seedWorkspace, openStaff, choosePeriod, statRows };
