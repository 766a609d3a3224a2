'use strict';
// The shell: render and its body classes, the sidebar, drag and drop, dialogs, toasts, the
// popover's placement, page-wide keys and the skeleton's ids.
const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, model, useModel, mouse, key, STAFF, LEAD, VIEWER } = require('./app-kit');

const $$ = (c, sel) => [...c.window.document.querySelectorAll(sel)];
const $ = (c, sel) => c.window.document.querySelector(sel);

/// Two categories: c1 with t1 (lead for LEAD, view for VIEWER) and t3, c2 with t2; c3 empty.
async function shell(sess) {
  const c = await boot();
  c.window.__s = sess;
  c.run('session = window.__s');
  const m = model([['m1', { uid: LEAD.uid, email: LEAD.email, perm: 'lead' }], ['m2', { uid: VIEWER.uid, email: VIEWER.email, perm: 'view' }],
    ['m3', { active: false }]]);
  m.categories.push({ id: 'c2', name: 'CS <2>', color: 'red;background:url(x)' }, { id: 'c3', name: 'Leer', color: '#00ff00' });
  m.teams.push({ id: 't2', catId: 'c2', name: 'Zwei', members: [{ id: 'x', name: 'X', active: true }], days: {} },
    { id: 't3', catId: 'c1', name: 'Drei', members: [], days: {} });
  useModel(c, m, ['2026-03'], 2026, 2);
  c.run('render()');
  return c;
}

test('the skeleton holds every id and label', async () => {
  const c = await boot();
  const ids = ['authGate', 'gateCard', 'app', 'mobileBar', 'menuBtn', 'drawerShade', 'sidebar', 'navSearch', 'navRoles', 'teamList',
    'addTeamBtn', 'updBanner', 'userBox', 'settingsBtn', 'saveState', 'main', 'empty', 'emptyText', 'emptyAdd', 'rolesView',
    'searchView', 'searchHead', 'searchBody', 'teamView', 'teamDot', 'teamName', 'editTeamBtn', 'roleBadge', 'tabs', 'tab-grid',
    'prevMonth', 'monthLabel', 'nextMonth', 'todayBtn', 'showInactive', 'exportCsvBtn', 'printBtn', 'legend', 'gridWrap', 'gridHint',
    'tab-members', 'memberForm', 'mName', 'mNick', 'mRole', 'mMail', 'mPerm', 'memberNote', 'memberTable', 'tab-stats', 'statPeriod',
    'statLabel', 'kpis', 'statTable', 'dlg', 'dlgForm', 'dlgTitle', 'dlgBody', 'dlgActions', 'pop', 'toast', 'printArea'];
  for (const id of ids) assert.ok(c.window.document.getElementById(id), id);
  for (const id of ['authGate', 'app', 'empty', 'rolesView', 'searchView', 'teamView', 'updBanner', 'tab-members', 'tab-stats', 'pop', 'toast', 'memberNote', 'roleBadge']) {
    assert.ok($(c, '#' + id).classList.contains('hidden'), id + ' hidden at load');
  }
  assert.equal($(c, '#menuBtn').getAttribute('aria-label'), 'Menü');
  assert.deepEqual($$(c, '#tabs [data-tab]').map((b) => [b.dataset.tab, b.textContent, b.classList.contains('active')]),
    [['grid', 'Anwesenheit', true], ['members', 'Mitglieder', false], ['stats', 'Statistik', false]]);
  assert.deepEqual($$(c, '#mPerm option').map((o) => [o.value, o.textContent]), [['view', 'Spieler (sieht das Team)'], ['lead', 'Teamleiter (darf eintragen)']]);
  assert.deepEqual($$(c, '#statPeriod option').map((o) => [o.value, o.textContent]), [['month', 'Angezeigter Monat'], ['year', 'Ganzes Jahr'], ['all', 'Alles']]);
  assert.equal($(c, '#memberForm').getAttribute('autocomplete'), 'off');
  assert.ok($(c, '#mName').required);
  const dl = $(c, 'a.dl-btn');
  assert.equal(dl.getAttribute('href'), '/download/Tavaro-Anwesenheit.zip');
  assert.ok(dl.classList.contains('web-only'));
  assert.equal($(c, '#saveState').textContent, 'Bereit');
  assert.equal($(c, '#dlgForm').getAttribute('method'), 'dialog');
  assert.equal(c.window.document.title, 'Tavaro Anwesenheit');
  assert.equal(c.window.document.documentElement.lang, 'de');
  for (const id of ['navRoles', 'addTeamBtn', 'settingsBtn']) assert.ok($(c, '#' + id).classList.contains('admin-only'), id);
  assert.ok($(c, '#teamList').classList.contains('teams-only'));
  c.close();
});

test('render: body classes, header, badge and sidebar per role', async () => {
  const cases = [
    { s: STAFF, cls: ['is-web'], badge: null, edit: true, cats: ['Valorant', 'CS <2>', 'Leer'], adds: 2 },
    { s: LEAD, cls: ['no-leader', 'is-web'], badge: 'Teamleiter', edit: false, cats: ['Valorant'], adds: 0 },
    { s: VIEWER, cls: ['no-leader', 'is-web'], badge: 'Nur ansehen', edit: false, cats: ['Valorant'], adds: 0 },
  ];
  for (const k of cases) {
    const c = await shell(k.s);
    if (!k.s.leader) c.run('db.teams = db.teams.filter(t => t.id === "t1"); db.categories.splice(1); render()');
    assert.deepEqual([...c.window.document.body.classList].sort(), k.cls.sort(), k.s.name);
    assert.equal($(c, '#teamName').innerHTML, '<span class="crumb">Valorant</span><span class="crumb-sep">›</span>Team 1');
    assert.equal($(c, '#roleBadge').classList.contains('hidden'), k.badge === null, k.s.name);
    if (k.badge) assert.equal($(c, '#roleBadge').textContent, k.badge);
    assert.equal($(c, '#editTeamBtn').classList.contains('hidden'), !k.edit);
    assert.deepEqual($$(c, '#teamList .cat-name').map((x) => x.textContent), k.cats, k.s.name);
    assert.equal($$(c, '#teamList [data-edit-cat]').length, k.s.leader ? 3 : 0);
    assert.equal($$(c, '#teamList .team-item.add').length, k.s.leader ? 1 : 0, '"+ Team anlegen" only for staff');
    assert.equal($$(c, '#teamList .team-item[draggable="true"]').length, k.s.leader ? 3 : 0);
    assert.equal($(c, '#teamView').classList.contains('hidden'), false);
    c.close();
  }
});

test('sidebar: counts, active item, colours made safe, escaped names', async () => {
  const c = await shell(STAFF);
  const heads = $$(c, '#teamList .cat-head').map((h) => h.querySelector('.cnt').textContent);
  assert.deepEqual(heads, ['2', '1', '0'], 'active members over all teams of a category');
  assert.equal($(c, '#teamList .cat-head .cnt').title, 'Aktive Spieler');
  assert.deepEqual($$(c, '#teamList .team-item.active').map((x) => x.dataset.team), ['t1']);
  assert.equal($$(c, '#teamList .cat .dot')[1].getAttribute('style'), 'background:#ffffff');
  assert.equal($$(c, '#teamList .cat-name')[1].textContent, 'CS <2>');
  assert.equal($(c, '#teamList .team-item.add').textContent, '+ Team anlegen');
  c.close();
});

test('sidebar: the same markup is not drawn again; any change, or a list replaced elsewhere, is', async () => {
  const c = await shell(STAFF);
  const item = () => $(c, '#teamList [data-team="t1"]');
  const before = item();
  c.run('setEntry(db.teams[0], "2026-03-02", db.teams[0].members[0].id, {s: "a"}); renderSidebar()');
  assert.equal(item(), before, 'a cell edit leaves the sidebar nodes in place');
  const cases = [
    ['a renamed team', 'db.teams[0].name = "Neu"', () => assert.equal(item().querySelector('.t-name').textContent, 'Neu')],
    ['an inactive member', 'db.teams[0].members[0].active = false', () => assert.equal(item().querySelector('.cnt').textContent, '1')],
    ['another active team', 'currentTeamId = "t2"', () => assert.ok(!item().classList.contains('active'))],
    ['a list emptied elsewhere', '$("#teamList").innerHTML = ""', () => assert.ok(item())],
    ['a list refilled elsewhere with the same markup', '$("#teamList").innerHTML = $("#teamList").innerHTML', () => assert.ok(item())],
  ];
  for (const [name, change, check] of cases) {
    const old = item();
    c.run(change + '; renderSidebar()');
    assert.notEqual(item(), old, name);
    check();
  }
  c.close();
});

test('users without staff right and without teams land in the player search', async () => {
  const c = await shell(VIEWER);
  c.run('db.teams = []; render()');
  assert.equal(c.get('currentView'), 'search');
  assert.ok(c.window.document.body.classList.contains('no-teams'));
  assert.equal($(c, '#searchView').classList.contains('hidden'), false);
  assert.equal($(c, '#teamView').classList.contains('hidden'), true);
  c.run('currentView = "roles"; db.teams = [{id: "t1", catId: "c1", name: "T", members: [], days: {}}]; render()');
  assert.equal(c.get('currentView'), 'search', 'the roles view falls back for non-staff');
  c.close();
});

test('empty state texts', async () => {
  const c = await shell(STAFF);
  c.run('currentTeamId = null; render()');
  assert.equal($(c, '#empty').classList.contains('hidden'), false);
  assert.equal($(c, '#emptyText').textContent, 'Lege in einer Kategorie links mit „+“ ein Team an.');
  c.run('db.categories = []; db.teams = []; render()');
  assert.equal($(c, '#emptyText').textContent, 'Lege links eine Kategorie (z. B. ein Spiel) und darin dein erstes Team an.');
  c.close();
});

test('folding a category stores the preference and keeps its count', async () => {
  const c = await shell(VIEWER);
  c.run('db.teams = db.teams.filter(t => t.catId === "c1"); render()');
  const before = c.calls('savePrefs').length;
  mouse(c, $(c, '#teamList .cat-head .cat-name'));
  assert.equal(c.calls('savePrefs').length, before + 1);
  assert.equal(c.get('db.settings.collapsed.c1'), true);
  assert.ok($(c, '#teamList .caret').classList.contains('closed'));
  assert.equal($$(c, '#teamList .team-item').length, 0);
  assert.equal($(c, '#teamList .cat-head .cnt').textContent, '2');
  assert.equal($$(c, '#teamList .cat').length, 1);
  assert.equal(c.get('dirty'), false, 'a viewer writes nothing shared');
  mouse(c, $(c, '#teamList .cat-head'));
  assert.equal(c.get('db.settings.collapsed.c1'), false);
  c.close();
});

test('sidebar clicks: team item selects, add and edit reach the category functions', async () => {
  const c = await shell(STAFF);
  c.run('window.__hits = []; window.addTeam = (id) => __hits.push(["add", id]); window.editCategory = (id) => __hits.push(["edit", id]);');
  mouse(c, $(c, '#teamList [data-team="t2"] .t-name'));
  assert.equal(c.get('currentTeamId'), 't2');
  assert.equal($(c, '#teamName').textContent, 'CS <2>›Zwei');
  mouse(c, $(c, '#teamList [data-edit-cat="c2"]'));
  mouse(c, $(c, '#teamList .cat-head [data-add-team="c3"]'));
  mouse(c, $(c, '#teamList .team-item.add'));
  assert.deepEqual(JSON.parse(c.get('JSON.stringify(__hits)')), [['edit', 'c2'], ['add', 'c3'], ['add', 'c3']]);
  assert.equal(c.get('db.settings.collapsed.c2'), undefined, 'buttons in the head do not fold it');
  c.close();
});

test('drag and drop of teams', async () => {
  const order = (c) => JSON.parse(c.get('JSON.stringify(db.teams.map(t => t.id + ":" + t.catId))'));
  const drop = (c, from, target) => {
    const dt = { setData() {} };
    const ds = new c.window.Event('dragstart', { bubbles: true, cancelable: true });
    ds.dataTransfer = dt;
    $(c, `#teamList [data-team="${from}"]`).dispatchEvent(ds);
    const ev = new c.window.Event('drop', { bubbles: true, cancelable: true });
    $(c, target).dispatchEvent(ev);
  };
  const cases = [
    ['onto a team of another category: before it, in its category', 't3', '#teamList [data-team="t2"]', ['t1:c1', 't3:c2', 't2:c2']],
    ['onto the empty area of a category block: its last team', 't1', '#teamList .cat[data-cat="c3"] .cat-head', ['t2:c2', 't3:c1', 't1:c3']],
    ['onto itself: nothing', 't1', '#teamList [data-team="t1"]', ['t1:c1', 't2:c2', 't3:c1']],
    ['outside the list: nothing', 't1', '#saveState', ['t1:c1', 't2:c2', 't3:c1']],
  ];
  for (const [name, from, target, want] of cases) {
    const c = await shell(STAFF);
    drop(c, from, target);
    assert.deepEqual(order(c), want, name);
    assert.equal(c.get('dirty'), want.join() !== 't1:c1,t2:c2,t3:c1', name + ': a move schedules a save');
    c.close();
  }
  const v = await shell(LEAD);
  const ds = new v.window.Event('dragstart', { bubbles: true, cancelable: true });
  $(v, '#teamList [data-team="t1"]').dispatchEvent(ds);
  assert.equal(ds.defaultPrevented, true, 'non-staff cannot drag');
  v.close();
});

test('tabs, month switching with wrap-around, today button, Alt+arrows', async () => {
  const c = await shell(STAFF);
  mouse(c, $(c, '#tabs [data-tab="stats"]'));
  assert.equal(c.get('currentTab'), 'stats');
  assert.equal($(c, '#tab-stats').classList.contains('hidden'), false);
  assert.equal($(c, '#tab-grid').classList.contains('hidden'), true);
  mouse(c, $(c, '#tabs [data-tab="grid"]'));
  c.run('viewY = 2026; viewM = 0');
  mouse(c, $(c, '#prevMonth'));
  assert.deepEqual([c.get('viewY'), c.get('viewM')], [2025, 11]);
  mouse(c, $(c, '#nextMonth'));
  mouse(c, $(c, '#nextMonth'));
  assert.deepEqual([c.get('viewY'), c.get('viewM')], [2026, 1]);
  key(c, c.window.document.body, 'ArrowLeft', { altKey: true });
  assert.deepEqual([c.get('viewY'), c.get('viewM')], [2026, 0]);
  key(c, $(c, '#mName'), 'ArrowRight', { altKey: true });
  assert.deepEqual([c.get('viewY'), c.get('viewM')], [2026, 0], 'not while typing in a field');
  mouse(c, $(c, '#todayBtn'));
  const now = new Date();
  assert.deepEqual([c.get('viewY'), c.get('viewM')], [now.getFullYear(), now.getMonth()]);
  c.close();
});

test('Ctrl+Z does nothing in a read-only team or inside a field', async () => {
  const c = await shell(VIEWER);
  c.run('undoStack.push({teamId: "t1", day: "2026-03-02", mid: "m2", prev: {s: "a"}})');
  const ev = key(c, c.window.document.body, 'z', { ctrlKey: true });
  assert.equal(ev.defaultPrevented, false);
  assert.equal(c.get('undoStack.length'), 1);
  c.window.__s = STAFF;
  c.run('session = window.__s');
  key(c, $(c, '#mName'), 'z', { ctrlKey: true });
  assert.equal(c.get('undoStack.length'), 1);
  c.close();
});

test('dialogs: actions, validation, Escape, data-dlg-value, confirm', async () => {
  const c = await shell(STAFF);
  c.run('window.__r = "pending"; openDlg("Titel <x>", \'<input id="req" required><span data-dlg-value="pick">P</span>\', [{label: "Nein", value: false, cls: "ghost", left: true}, {label: "OK", submit: true, cls: "primary"}]).then(r => window.__r = r)');
  assert.equal($(c, '#dlgTitle').textContent, 'Titel <x>');
  assert.deepEqual($$(c, '#dlgActions button').map((b) => [b.textContent, b.className, b.type]),
    [['Nein', 'btn ghost left', 'button'], ['OK', 'btn primary', 'submit']]);
  assert.equal(c.get('dlgOpen()'), true);
  $$(c, '#dlgActions button')[1].click();
  await c.clock.tick(0);
  assert.equal(c.get('window.__r'), 'pending', 'an empty required field keeps it open');
  $(c, '#req').value = 'x';
  $$(c, '#dlgActions button')[1].click();
  await c.clock.tick(0);
  assert.equal(c.get('window.__r'), true, 'a submit action without value gives true');
  assert.equal(c.get('dlgOpen()'), false);

  // the first field gets the focus shortly after opening, unless the user is typing in
  // another of its fields by then (the timer ran late on a busy machine)
  for (const [early, want] of [[null, 'f1'], ['f2', 'f2']]) {
    c.run('openDlg("T", \'<input id="f1"><input id="f2">\', [{label: "OK", submit: true}])');
    c.run('document.activeElement.blur()');
    if (early) $(c, '#' + early).focus();
    await c.clock.tick(30);
    assert.equal(c.get('document.activeElement.id'), want, String(early));
    c.run('finishDlg(null)');
  }

  c.run('window.__r = "pending"; openDlg("T", \'<span data-dlg-value="pick">P</span>\', []).then(r => window.__r = r)');
  $(c, '#dlgBody span').click();
  await c.clock.tick(0);
  assert.equal(c.get('window.__r'), 'pick');

  c.run('window.__r = "pending"; window.__n = 0; openDlg("T", "", [{label: "A", value: 7, handler: () => (++window.__n === 1 ? false : undefined)}]).then(r => window.__r = r)');
  $(c, '#dlgActions button').click();
  await c.clock.tick(0);
  assert.equal(c.get('window.__r'), 'pending', 'a handler returning false keeps it open');
  $(c, '#dlgActions button').click();
  await c.clock.tick(0);
  assert.equal(c.get('window.__r'), 7);

  c.run('window.__r = "pending"; confirmDlg("Löschen?", "Wirklich <b>?</b>").then(r => window.__r = r)');
  assert.equal($(c, '#dlgBody').innerHTML, '<p class="info">Wirklich &lt;b&gt;?&lt;/b&gt;</p>');
  assert.deepEqual($$(c, '#dlgActions button').map((b) => b.textContent), ['Abbrechen', 'Löschen']);
  $(c, '#dlg').dispatchEvent(new c.window.Event('cancel', { cancelable: true }));
  await c.clock.tick(0);
  assert.equal(c.get('window.__r'), false, 'Escape resolves null, which confirmDlg gives as false');
  c.close();
});

test('toast is plain text and restarts its timer; toastUndo escapes its text', async () => {
  const c = await shell(STAFF);
  c.run('toast("Willkommen, <img src=x onerror=alert(1)>!")');
  assert.equal($$(c, '#toast img').length, 0);
  assert.equal($(c, '#toast').textContent, 'Willkommen, <img src=x onerror=alert(1)>!');
  await c.clock.tick(2000);
  c.run('toast("Zweiter")');
  await c.clock.tick(2000);
  assert.equal($(c, '#toast').classList.contains('hidden'), false, 'the second toast stays a full 2600 ms');
  assert.equal($(c, '#toast').textContent, 'Zweiter');
  await c.clock.tick(600);
  assert.equal($(c, '#toast').classList.contains('hidden'), true);
  c.run('toastUndo("<b>Bob</b> entfernt")');
  assert.equal($$(c, '#toast b').length, 0);
  assert.match($(c, '#toast').innerHTML, /^&lt;b&gt;Bob&lt;\/b&gt; entfernt <button/);
  await c.clock.tick(3999);
  assert.equal($(c, '#toast').classList.contains('hidden'), false);
  await c.clock.tick(1);
  assert.equal($(c, '#toast').classList.contains('hidden'), true);
  c.close();
});

test('the toast is a manual popover raised again at every toast, so it lies above an open dialog', async () => {
  const c = await shell(STAFF);
  const el = $(c, '#toast');
  assert.equal(el.getAttribute('popover'), 'manual');
  // A stand-in for the browser's top layer: the order in which elements were shown in it.
  const layer = [];
  const calls = [];
  for (const node of [el, $(c, '#dlg')]) {
    node.showPopover = () => { calls.push('show'); if (!layer.includes(node)) layer.push(node); };
    node.hidePopover = () => { calls.push('hide'); if (layer.includes(node)) layer.splice(layer.indexOf(node), 1); };
  }
  c.run('toast("Erster")');
  assert.deepEqual(layer, [el]);
  layer.push($(c, '#dlg'));                       // a modal dialog opened after the first toast
  c.run('toast("Feld geleert")');
  assert.equal(layer[layer.length - 1], el, 'the new toast is above the dialog');
  assert.deepEqual(calls, ['hide', 'show', 'hide', 'show']);
  await c.clock.tick(2600);
  assert.equal(layer.includes(el), false, 'hiding the toast takes it out of the top layer');
  assert.equal(el.classList.contains('hidden'), true);
  c.run('toastUndo("Feld geleert")');
  assert.equal(layer[layer.length - 1], el);
  // A browser that refuses the call (wrong state) still gets the toast shown.
  el.showPopover = () => { throw new Error('InvalidStateError'); };
  c.run('toast("Trotzdem")');
  assert.equal(el.classList.contains('hidden'), false);
  assert.equal(el.textContent, 'Trotzdem');
  c.close();
});

test('popover placement: below the anchor, above near the bottom edge, clamped at the sides', async () => {
  const c = await shell(STAFF);
  const pop = $(c, '#pop');
  Object.defineProperty(pop, 'offsetWidth', { value: 300 });
  Object.defineProperty(pop, 'offsetHeight', { value: 200 });
  c.window.innerWidth = 1000;
  c.window.innerHeight = 800;
  const anchor = c.window.document.createElement('div');
  const cases = [
    [{ left: 400, top: 100, width: 40, height: 30 }, '270px', '136px'],
    [{ left: 400, top: 700, width: 40, height: 30 }, '270px', '494px'],
    [{ left: 960, top: 100, width: 40, height: 30 }, '692px', '136px'],
    [{ left: 0, top: 100, width: 20, height: 30 }, '8px', '136px'],
    [{ left: 400.4, top: 100.3, width: 40, height: 30 }, '270px', '136px'],
  ];
  for (const [r, left, top] of cases) {
    anchor.getBoundingClientRect = () => Object.assign({ right: r.left + r.width, bottom: r.top + r.height }, r);
    c.window.__a = anchor;
    c.run('placePop(window.__a)');
    assert.equal(pop.style.transform, `translate(${left}, ${top})`, JSON.stringify(r));
    assert.ok(!pop.classList.contains('hidden'));
  }
  assert.equal(c.get('popOpen()'), true);
  // closing: closed at once; a field of the popover that has the focus loses it
  c.run('$("#pop").innerHTML = \'<input id="pX">\'; $("#pX").focus()');
  assert.equal(c.get('document.activeElement.id'), 'pX');
  c.run('hidePop()');
  assert.equal(c.get('popOpen()'), false);
  assert.ok(pop.classList.contains('hidden'));
  assert.notEqual(c.get('document.activeElement.id'), 'pX');
  c.run('placePop(window.__a)');
  assert.equal(c.get('popOpen()'), true);
  c.close();
});

test('the popover closes on a press outside, on Escape, and not on a press in a grid cell', async () => {
  const c = await shell(STAFF);
  mouse(c, $(c, '#gridWrap td.c[data-day="2026-03-02"][data-mid="m1"]'));
  assert.equal(c.get('popOpen()'), true);
  mouse(c, $(c, '#gridWrap td.c[data-day="2026-03-03"]'), 'mousedown');
  assert.equal(c.get('popOpen()'), true);
  mouse(c, $(c, '#pop .pop-title'), 'mousedown');
  assert.equal(c.get('popOpen()'), true);
  mouse(c, $(c, '#saveState'), 'mousedown');
  assert.equal(c.get('popOpen()'), false);
  mouse(c, $(c, '#gridWrap td.c[data-day="2026-03-02"][data-mid="m1"]'));
  key(c, c.window.document.body, 'Escape');
  assert.equal(c.get('popOpen()'), false);
  c.close();
});

test('mobile drawer: menu button toggles, shade closes, team click closes 50 ms later', async () => {
  const c = await shell(STAFF);
  const body = c.window.document.body.classList;
  mouse(c, $(c, '#menuBtn'));
  assert.ok(body.contains('menu-open'));
  mouse(c, $(c, '#drawerShade'));
  assert.ok(!body.contains('menu-open'));
  mouse(c, $(c, '#menuBtn'));
  mouse(c, $(c, '#teamList [data-team="t2"]'));
  assert.ok(body.contains('menu-open'));
  await c.clock.tick(50);
  assert.ok(!body.contains('menu-open'));
  c.close();
});

test('the context menu is suppressed except in input fields', async () => {
  const c = await shell(STAFF);
  assert.equal(mouse(c, $(c, '#saveState'), 'contextmenu').defaultPrevented, true);
  assert.equal(mouse(c, $(c, '#mName'), 'contextmenu').defaultPrevented, false);
  c.close();
});

test('esc replaces the five characters and gives empty text for absent values', async () => {
  const c = await boot();
  assert.equal(c.get('esc(`<a href="x">Tom & Jerry\'s</a>`)'), '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;');
  assert.equal(c.get('esc(null) + esc(undefined)'), '');
  assert.equal(c.get('esc(0)'), '0');
  c.close();
});
