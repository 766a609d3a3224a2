// Controls and texts that must be shown whole, at 1400 × 900 and on a 390 × 844 touch screen,
// against the real tavaro-cloud in web mode: the sidebar's category names with their edit and
// add buttons, the members form's placeholders and choices, the roles view's action buttons.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { seedClub, openSignedIn } = require('./lib/club');

let cloud;
let club;
before(async () => {
  cloud = await h.startCloud();
  club = await seedClub(cloud);
  await h.makeAccount(cloud, 'paul@example.org', 'Paul Player'); // a plain account, neither staff nor lead
  // long game names beside the club's "Rainbow Six Siege"
  for (const [id, name, order] of [['catCs', 'Counter-Strike 2', 1], ['catLol', 'League of Legends', 2]]) {
    await h.putDoc(cloud, club.staff.idToken, `tavaro_categories/${id}`, { name: h.S(name), color: h.S('#ef4444'), order: h.I(order) });
  }
});
after(async () => { await h.closeBrowser(); if (cloud) await cloud.stop(); });

/// The category names of the sidebar that the list cuts off.
const cutNames = (page) => page.$$eval('#teamList .cat-name', (els) => els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent));
/// Whether each category head's edit and add buttons are shown, as [edit, add] per head.
const headButtons = (page) => page.$$eval('#teamList .cat-head', (hs) => hs.map((hd) =>
  ['[data-edit-cat]', '[data-add-team]'].map((s) => hd.querySelector(s).checkVisibility({ visibilityProperty: true }))));

test('the sidebar shows category names whole; their buttons come on hover, and always on a touch screen', async () => {
  const page = await openSignedIn(cloud.base + '/', club.staff);
  assert.deepEqual(await page.$$eval('#teamList .cat-name', (els) => els.map((e) => e.textContent)),
    ['Rainbow Six Siege', 'Counter-Strike 2', 'League of Legends']);
  assert.deepEqual(await cutNames(page), []);
  assert.deepEqual(await headButtons(page), [[false, false], [false, false], [false, false]]);
  await page.hover('#teamList [data-cat-head="catCs"]');
  assert.deepEqual(await headButtons(page), [[false, false], [true, true], [false, false]]);
  await page.click('#teamList [data-cat-head="catCs"] [data-edit-cat]');
  await page.waitForFunction(() => document.querySelector('#dlg').open && document.querySelector('#dlgTitle').textContent === 'Kategorie bearbeiten');
  assert.equal(await page.inputValue('#fName'), 'Counter-Strike 2');
  await page.context().close();

  const phone = await h.openPage(cloud.base + '/', { viewport: { width: 390, height: 844 }, touch: true });
  await h.signInViaGate(phone, club.staff.email);
  await h.waitApp(phone);
  await phone.tap('#menuBtn');
  await phone.waitForFunction(() => document.body.classList.contains('menu-open'));
  assert.deepEqual(await headButtons(phone), [[true, true], [true, true], [true, true]], 'no hover on a touch screen');
  assert.deepEqual(await cutNames(phone), []);
  await phone.waitForTimeout(300); // the drawer slides in
  await phone.tap('#teamList [data-cat-head="catLol"] [data-add-team]');
  await phone.waitForFunction(() => document.querySelector('#dlg').open && document.querySelector('#dlgTitle').textContent === 'Neues Team');
  assert.equal(await phone.inputValue('#fCat'), 'catLol');
  await phone.context().close();
});

/// For each field of the members form that is shown: [id, the width its placeholder (a
/// selection: its longest choice) needs, the width it has, its top edge].
function formFit(page) {
  return page.evaluate(() => {
    const c = document.createElement('canvas').getContext('2d');
    return [...document.querySelectorAll('#memberForm input, #memberForm select')].filter((el) => el.checkVisibility()).map((el) => {
      const cs = getComputedStyle(el);
      c.font = cs.font;
      const sel = el.tagName === 'SELECT';
      const need = Math.max(...(sel ? [...el.options].map((o) => o.text) : [el.placeholder]).map((t) => c.measureText(t).width));
      const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - (sel ? 20 : 0); // the arrow
      return [el.id, Math.ceil(need), Math.floor(room), Math.round(el.getBoundingClientRect().top)];
    });
  });
}

test('the members form shows its placeholders and the right\'s choices whole, for staff and for a team lead', async () => {
  for (const [acc, ids] of [[club.staff, ['mName', 'mNick', 'mRole', 'mMail', 'mPerm']], [club.lead1, ['mName', 'mNick', 'mRole']]]) {
    const page = await openSignedIn(cloud.base + '/', acc);
    await page.click('#tabs [data-tab="members"]');
    await page.waitForSelector('#memberTable tbody tr');
    const fit = await formFit(page);
    assert.deepEqual(fit.map((f) => f[0]), ids, acc.email);
    for (const [id, need, room] of fit) assert.ok(need <= room, `${acc.email}: ${id} needs ${need} px, has ${room} px`);
    const btn = await page.$eval('#memberForm button', (b) => [Math.round(b.getBoundingClientRect().top), b.getBoundingClientRect().width]);
    assert.deepEqual(new Set(fit.map((f) => f[3]).concat(btn[0])).size, 1, `${acc.email}: one row at 1400 px`);
    assert.ok(btn[1] < 160, `${acc.email}: "+ Mitglied" as wide as its text, not ${btn[1]} px`);
    await page.context().close();
  }
});

test('the roles view shows every action button whole, and "⛔ Blockieren" opens its dialog', async () => {
  const page = await openSignedIn(cloud.base + '/', club.staff);
  await page.click('#navRoles');
  await page.waitForSelector('#rolesView:not(.hidden) tbody tr[data-uid]');
  const cells = await page.$$eval('#rolesView td.role-acts', (tds) => tds.map((td) => {
    const c = td.getBoundingClientRect();
    return [...td.querySelectorAll('button')].map((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { text: b.textContent, inside: r.left >= c.left && r.right <= c.right, hit: hit === b || b.contains(hit), clip: td.scrollWidth > td.clientWidth };
    });
  }));
  const all = cells.flat();
  assert.ok(all.filter((b) => b.text === '⛔ Blockieren').length >= 3, 'leads and the player can be blocked');
  for (const b of all) assert.deepEqual(b, { text: b.text, inside: true, hit: true, clip: false });
  await page.locator('#rolesView tr', { hasText: 'Paul Player' }).locator('button', { hasText: '⛔ Blockieren' }).click();
  await page.waitForFunction(() => document.querySelector('#dlg').open && document.querySelector('#dlgTitle').textContent === 'Paul Player blockieren?');
  await page.locator('#dlgActions button', { hasText: /^Abbrechen$/ }).click();
  await page.context().close();
});

test('a dialog opens at its top, also on a touch screen after the dialog before was scrolled to its end', async () => {
  const phone = await h.openPage(cloud.base + '/', { viewport: { width: 390, height: 844 }, touch: true });
  await h.signInViaGate(phone, club.staff.email);
  await h.waitApp(phone);
  /// Opens the settings dialog from the drawer; answers its scroll position and whether the title is on screen.
  const openSettings = async () => {
    await phone.tap('#menuBtn');
    await phone.waitForFunction(() => document.body.classList.contains('menu-open'));
    await phone.waitForTimeout(300); // the drawer slides in
    await phone.tap('#settingsBtn');
    await phone.waitForSelector('#dlg[open] #sExp');
    await phone.waitForTimeout(100); // the first field takes the focus
    return phone.evaluate(() => {
      const d = document.querySelector('#dlg');
      const t = document.querySelector('#dlgTitle').getBoundingClientRect();
      return { scrolls: d.scrollHeight > d.clientHeight, top: d.scrollTop, titleShown: t.top >= d.getBoundingClientRect().top && t.bottom <= innerHeight };
    });
  };
  assert.deepEqual(await openSettings(), { scrolls: true, top: 0, titleShown: true }, 'the sheet is taller than the screen');
  const close = phone.locator('#dlgActions button', { hasText: /^Schließen$/ });
  await close.scrollIntoViewIfNeeded(); // down to the sheet's end, as a thumb would
  assert.ok(await phone.evaluate(() => document.querySelector('#dlg').scrollTop > 0), 'the sheet scrolled to its end');
  await close.tap();
  await phone.waitForFunction(() => !document.querySelector('#dlg').open);
  assert.deepEqual(await openSettings(), { scrolls: true, top: 0, titleShown: true });
  await phone.context().close();
});
