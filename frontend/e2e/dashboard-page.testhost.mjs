// The dashboard page in Chromium against the real back end over a fixture
// vault and the fake Google server: every card type draws its rows, the
// setup, tick, day, customize and drawer paths write what they should, the
// offers update old copies, health cards fill from an Apple Health import,
// and a 40-card page paints (its time is a figure of the benchmarks). CTest runs this file under
// with-keyring (tests/e2e/CMakeLists.txt).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { crc32, deflateSync } from 'node:zlib'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'
import { block, fortyCards, front } from './dashboard-notes.mjs'
import { signInToGoogle } from '../../tests/e2e/testhost.mjs'

const root = path.dirname(path.dirname(path.dirname(fileURLToPath(import.meta.url))))
const day = (offset) => {
  const d = new Date()
  d.setDate(d.getDate() + offset)
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
}
const today = day(0)
const at = (h, m = 0) => {
  const d = new Date()
  d.setHours(h, m, 0, 0)
  return d.toISOString()
}


// One widget of each type, and a web widget whose host awaits approval.
export const everyType =
  front('Everything', '  allowHosts: [news.example.com]\n') +
  [
    'id: note\ntype: text\ntitle: Welcome\nspan: 4\nmarkdown: "Plans for **this week**"',
    'id: open\ntype: stat\ntitle: Open items\nspan: 4\nrows: 2\nsource:\n  kind: vault.checklist\n  show: open',
    'id: done-share\ntype: gauge\ntitle: Completion\nspan: 4\nsource:\n  kind: vault.metrics\n  metric: checklist_completion_pct',
    'id: edits\ntype: chart\ntitle: Edits\nspan: 6\nrows: 2\nsource:\n  kind: vault.metrics\n  metric: notes_modified_daily\n  range: 14d',
    'id: projects\ntype: list\ntitle: Projects\nspan: 6\nrows: 2\nsource:\n  kind: vault.notes\n  query: "folder:Projects"',
    'id: budget\ntype: table\ntitle: Budget\nspan: 6\ncolumns: [item, cost]\nsource:\n  kind: inline\n  rows:\n    - {item: Paper, cost: 12}\n    - {item: Ink, cost: 30}',
    'id: todo\ntype: checklist\ntitle: To do\nspan: 6\nrows: 2\nsource:\n  kind: vault.checklist\n  show: items',
    'id: errands\ntype: tasks\ntitle: Errands\nspan: 4\nrows: 2\nsource:\n  kind: google.tasks\n  list: home',
    `id: walk\ntype: habit\ntitle: Walks\nspan: 4\nrows: 2\nfield: walked\nsource:\n  kind: inline\n  rows:\n    - {date: "${day(-1)}", walked: true}\n    - {date: "${today}", walked: true}`,
    'id: saving\ntype: progress\ntitle: Savings\nspan: 4\ntarget: 100\nunit: "%"\nsource:\n  kind: inline\n  rows:\n    - {value: 40}',
    `id: trip\ntype: countdown\ntitle: Trip\nspan: 3\ndate: "${day(10)}"`,
    'id: focus\ntype: timer\ntitle: Focus\nspan: 3',
    'id: today\ntype: agenda\ntitle: Today\nspan: 6\nrows: 2\nsource:\n  kind: google.calendar\n  range: today',
    'id: aims\ntype: intentions\ntitle: Aims\nspan: 6\nrows: 2\nsource:\n  kind: daily.note\n  section: intentions',
    'id: jot\ntype: scratchpad\ntitle: Jot\nspan: 6\nrows: 2\nsource:\n  kind: daily.note\n  section: scratchpad',
    'id: bookmarks\ntype: links\ntitle: Bookmarks\nspan: 4\nlinks:\n  - {label: Docs, url: "https://docs.example.com"}',
    'id: logo\ntype: image\ntitle: Logo\nspan: 4\npath: dot.png\nalt: A dot',
    'id: headlines\ntype: list\ntitle: Headlines\nspan: 4\nsource:\n  kind: web.json\n  url: "https://news.example.com/top.json"',
  ]
    .map(block)
    .join('\n')

// A PNG of one colour, `width` × `height` pixels.
function solidPng(width, height) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data])
    const head = Buffer.alloc(4)
    head.writeUInt32BE(data.length)
    const tail = Buffer.alloc(4)
    tail.writeUInt32BE(crc32(body))
    return Buffer.concat([head, body, tail])
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header[8] = 8 // bits per sample
  header[9] = 2 // RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, 0x5a)])
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)))
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))])
}

const dotPng = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/pkVzFwAAAABJRU5ErkJggg==', 'base64')

export const vault = {
  'Dashboards/Everything.md': everyType,
  'Projects/Alpha.md': '---\ntitle: Alpha\n---\n# Alpha\n\nThe first project.\n',
  'Projects/Beta.md': '# Beta\n',
  'Plan.md': '# Plan\n\n- [ ] write the report\n- [x] book the room\n- [ ] call Ada\n',
  // The vault arrives with its web host listed as approved elsewhere: that
  // approves nothing here, and the card still asks.
  '.zedizedu/dashboard-hosts.json': JSON.stringify({ 'Dashboards/Everything.md': ['news.example.com'] }),
}
const google = {
  user: { id: '7', email: 'ada@example.com', name: 'Ada' },
  taskLists: [{ id: 'home', title: 'Home', tasks: [{ id: 't1', title: 'Buy milk', status: 'needsAction' }] }],
  calendars: [
    {
      id: 'ada@example.com',
      summary: 'Ada',
      primary: true,
      events: [
        { id: 'e1', summary: 'Stand-up', start: { dateTime: at(9, 30) }, end: { dateTime: at(10) } },
        { id: 'e2', summary: 'Market day', start: { date: today }, end: { date: day(1) } },
      ],
    },
  ],
}

let browser
before(async () => (browser = await launchChromium()))
after(() => browser?.close())

/** A host over the fixture vault, Google connected, the UI on the dashboards view. */
async function withPage(body, { extra = {}, width = 1280, height = 900, connect = true } = {}) {
  const h = await startBrowserHost({ google, vault: { ...vault, ...extra }, keyring: 'shared' })
  try {
    await h.call('App', 'SetVaultPath', h.vaultDir)
    writeFileSync(path.join(h.vaultDir, 'Dashboards', 'dot.png'), dotPng)
    if (connect) {
      await signInToGoogle(h)
    }
    const opened = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2' }, viewport: { width, height } })
    await opened.eventsConnected
    await opened.page.locator('[data-testid="nav-dashboards"]').click()
    const dashboardPath = (name) => path.join(h.vaultDir, 'Dashboards', `${name}.md`)
    const openBoard = async (title) => {
      await opened.page.locator('[data-view="dashboards"]').getByRole('button', { name: new RegExp(`^${title}`) }).click()
      await opened.page.getByRole('heading', { level: 1, name: title }).waitFor()
    }
    const resolves = async () => (await h.calls()).filter((c) => c.m.startsWith('DashboardResolve')).map((c) => [c.m, ...c.a.slice(1)])
    await body({ h, ...opened, dashboardPath, openBoard, resolves, grid: opened.page.getByTestId('dashboard-grid') })
    assert.deepEqual(await violations(opened.page), [])
    assert.deepEqual(opened.problems, [])
    await opened.context.close()
  } finally {
    await h.call('GoogleAPI', 'GoogleDisconnect').catch(() => {})
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
}

const card = (grid, label) => grid.locator(`article[aria-label="${label}"]`)

test('every card type draws its rows, and approving a host resolves again from the cache', async () => {
  await withPage(async ({ h, page, openBoard, grid, resolves }) => {
    await h.call('App', 'IntegrationsSet', JSON.stringify({ ...JSON.parse(await h.call('App', 'IntegrationsGet')), dashboardWebSources: { enabled: true } }))
    await openBoard('Everything')
    await card(grid, 'Welcome').getByText('this week').waitFor()
    // The stat's peek lists the open items behind its number.
    await card(grid, 'Open items').getByRole('button', { name: 'write the report' }).waitFor()
    await card(grid, 'Open items').getByRole('button', { name: 'call Ada' }).waitFor()
    await card(grid, 'Projects').getByText('Alpha').waitFor()
    await card(grid, 'Budget').getByText('Paper').waitFor()
    await card(grid, 'To do').getByText('write the report').waitFor()
    await card(grid, 'Errands').getByText('Buy milk').waitFor()
    await card(grid, 'Bookmarks').getByRole('button', { name: /Docs/ }).or(card(grid, 'Bookmarks').getByRole('link', { name: /Docs/ })).waitFor()
    await card(grid, 'Logo').locator('img[alt="A dot"]').waitFor()
    await card(grid, 'Savings').getByText(/40/).first().waitFor()
    // Calendar events read straight from the calendar show local clock times, not their stored texts.
    const agenda = card(grid, 'Today')
    await agenda.getByText('Stand-up').waitFor()
    assert.deepEqual((await agenda.locator('.time').allTextContents()).sort(), ['09:30', 'All day'])
    assert.doesNotMatch(await agenda.textContent(), /\d{4}-\d{2}-\d{2}/)
    for (const label of ['Completion', 'Edits', 'Walks', 'Trip', 'Focus', 'Today', 'Aims', 'Jot']) {
      await card(grid, label).waitFor()
      assert.equal(await card(grid, label).locator('.dc-error').count(), 0, `${label} shows no error`)
    }
    assert.equal(await grid.locator('article').count(), 18)

    // The web card waits for its host (listed only in the vault's own file);
    // approving it resolves with "fs_event".
    const approve = card(grid, 'Headlines').getByRole('button', { name: 'Approve news.example.com' })
    await approve.click()
    await approve.waitFor({ state: 'detached' })
    const calls = await h.calls()
    const at = calls.findIndex((c) => c.m === 'DashboardApproveHost')
    assert.deepEqual(calls[at].a.slice(1), ['news.example.com', true])
    assert.ok(
      calls.slice(at + 1).some((c) => c.m === 'DashboardResolve' && c.a[1] === 'fs_event'),
      JSON.stringify(await resolves()),
    )
  })
})

test('an image card shows a small image at its own size and shrinks a large one to fit, keeping its shape', async () => {
  const pictures =
    front('Pictures') +
    [
      'id: dot\ntype: image\ntitle: Dot\nspan: 4\npath: dot.png\nalt: A dot',
      'id: badge\ntype: image\ntitle: Badge\nspan: 4\npath: badge.png\nalt: A badge',
      'id: wide\ntype: image\ntitle: Wide\nspan: 4\nrows: 2\npath: wide.png\nalt: A wide picture',
    ]
      .map(block)
      .join('\n')
  await withPage(
    async ({ h, page, openBoard, grid }) => {
      writeFileSync(path.join(h.vaultDir, 'Dashboards', 'badge.png'), solidPng(48, 24))
      writeFileSync(path.join(h.vaultDir, 'Dashboards', 'wide.png'), solidPng(1600, 400))
      await openBoard('Pictures')
      const box = async (label) => {
        const img = card(grid, label).locator('img')
        await img.waitFor()
        await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle())
        return { img: await img.boundingBox(), body: await card(grid, label).locator('.body').boundingBox() }
      }
      for (const [label, width, height] of [['Dot', 1, 1], ['Badge', 48, 24]]) {
        const { img } = await box(label)
        assert.deepEqual([img.width, img.height], [width, height], label)
      }
      const { img, body } = await box('Wide')
      assert.ok(img.width <= body.width + 0.5 && img.height <= body.height + 0.5, JSON.stringify({ img, body }))
      assert.ok(Math.abs(img.width - body.width) < 1 || Math.abs(img.height - body.height) < 1, 'fills the card one way')
      assert.ok(Math.abs(img.width / img.height - 4) < 0.05, `keeps 4:1, got ${img.width}×${img.height}`)
    },
    { extra: { 'Dashboards/Pictures.md': pictures }, connect: false },
  )
})

test('ticking a checklist item changes one character of its note and resolves again', async () => {
  await withPage(async ({ h, openBoard, grid }) => {
    await openBoard('Everything')
    const plan = path.join(h.vaultDir, 'Plan.md')
    const before = await h.call('App', 'ReadFile', plan)
    const item = card(grid, 'To do').getByRole('checkbox', { name: /write the report/ })
    await item.check()
    let after = before
    for (let i = 0; i < 100 && after === before; i++) {
      await new Promise((r) => setTimeout(r, 50))
      after = await h.call('App', 'ReadFile', plan)
    }
    assert.equal(after.length, before.length)
    assert.deepEqual([...after].flatMap((c, i) => (c === before[i] ? [] : [[before[i], c]])), [[' ', 'x']])
    const calls = await h.calls()
    const at = calls.findIndex((c) => c.m === 'DashboardSetChecklistItem')
    await waitUntil(async () => (await h.calls()).slice(at + 1).some((c) => c.m === 'DashboardResolve' && c.a[1] === 'fs_event'))
    await card(grid, 'Open items').getByRole('button', { name: 'write the report' }).waitFor({ state: 'detached' })
  })
})

async function waitUntil(check, ms = 10_000) {
  const until = Date.now() + ms
  while (!(await check())) {
    if (Date.now() > until) throw new Error('timed out waiting')
    await new Promise((r) => setTimeout(r, 50))
  }
}

test("a daily brief writes the day's note and steps between days", async () => {
  await withPage(
    async ({ h, page, openBoard, grid, resolves }) => {
      await openBoard('Daily brief')
      const sub = page.getByTestId('dashboard-sub')
      await sub.getByText(/ · Week \d+ · Synced \d\d:\d\d/).waitFor()

      // An intention and a capture land in today's Daily note.
      const aim = card(grid, 'Morning intentions').getByPlaceholder('Add an intention')
      await aim.fill('Ship the page')
      await aim.press('Enter')
      const jot = card(grid, 'Quick scratchpad').locator('textarea')
      await jot.fill('Call the printer')
      await jot.press('Enter')
      const daily = path.join(h.vaultDir, 'Daily', `${today}.md`)
      await waitUntil(async () => {
        const text = await h.call('App', 'ReadFile', daily).catch(() => '')
        return text.includes('Ship the page') && text.includes('Call the printer')
      })

      // Previous and next day resolve with "manual" for that day.
      const heading = async () => (await sub.textContent()).split(' · ')[0]
      const shown = await heading()
      await page.getByRole('button', { name: 'Previous day' }).click()
      await waitUntil(async () => (await heading()) !== shown)
      await page.getByRole('button', { name: 'Next day' }).click()
      await waitUntil(async () => (await heading()) === shown)
      const days = (await resolves()).filter((r) => r[0] === 'DashboardResolveDay' && r[1] === 'manual').map((r) => r[2])
      assert.deepEqual(days.slice(-2), [day(-1), ''])
      assert.equal(await page.getByRole('button', { name: 'Start Focus' }).isEnabled(), true)
    },
    { extra: { 'Dashboards/Daily brief.md': readFileSync(path.join(root, 'templates', 'daily-brief.md'), 'utf8') } },
  )
})

test('customize: a drag reorders the blocks and a keyboard resize writes the span', async () => {
  await withPage(async ({ h, page, openBoard, grid, dashboardPath }) => {
    const sent = async (op) => (await h.calls()).filter((c) => c.m === op).length
    await openBoard('Everything')
    await page.getByRole('button', { name: 'Customize' }).click()
    await page.getByTestId('dashboard-sub').getByText('Drag a card to move it').waitFor()
    const ids = () => [...readFileSync(dashboardPath('Everything'), 'utf8').matchAll(/^id: (\S+)$/gm)].map((m) => m[1])
    assert.deepEqual(ids().slice(0, 3), ['note', 'open', 'done-share'])

    // A press that travels 3 pixels is a click: the editor opens, nothing is sent.
    const handle = card(grid, 'Welcome').getByRole('button', { name: 'Move Welcome' })
    const from = await handle.boundingBox()
    const head = card(grid, 'Welcome').getByRole('heading', { name: 'Welcome' })
    const h3 = await head.boundingBox()
    await page.mouse.move(h3.x + 5, h3.y + 5)
    await page.mouse.down()
    await page.mouse.move(h3.x + 8, h3.y + 5)
    await page.mouse.up()
    await page.getByRole('dialog').getByRole('heading', { name: /Edit/ }).waitFor()
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click()
    assert.deepEqual(ids().slice(0, 3), ['note', 'open', 'done-share'])

    // Dragging the handle over the second card puts it second.
    const target = await card(grid, 'Open items').boundingBox()
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2)
    await page.mouse.down()
    await page.mouse.move(from.x + 20, from.y + 10, { steps: 4 })
    await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 8 })
    await page.mouse.up()
    await waitUntil(async () => ids()[0] === 'open')
    assert.deepEqual(ids().slice(0, 3), ['open', 'note', 'done-share'])
    assert.equal(await sent('DashboardReorderWidgets'), 1)

    // Two arrow keys on the corner: one write, 600 ms after the last, and an announcement.
    const corner = card(grid, 'Budget').getByRole('button', { name: 'Resize Budget' })
    await corner.focus()
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('ArrowDown')
    await page.getByTestId('announcer').getByText('Budget: 5 of 12 columns, 2 rows').waitFor()
    const budget = () => /```widget\nid: budget\n[\s\S]*?```/.exec(readFileSync(dashboardPath('Everything'), 'utf8'))[0]
    await waitUntil(async () => /^rows: 2$/m.test(budget())).catch(() => assert.fail(budget()))
    assert.match(budget(), /^span: 5$/m)
    assert.equal(await sent('DashboardSetWidgetLayout'), 1)
    await page.getByRole('button', { name: 'Done' }).click()
  })
})

test('the drawer opens a peek, drills into a note, steps back and gives focus back', async () => {
  await withPage(async ({ page, openBoard, grid }) => {
    await openBoard('Everything')
    const details = card(grid, 'Open items').getByRole('button', { name: /^(Details|See all)/ })
    await details.click()
    const drawer = page.locator('aside.drawer')
    await drawer.getByRole('heading', { name: 'Open items' }).waitFor()
    await drawer.getByText('2 open items').waitFor()
    await drawer.getByRole('button', { name: 'call Ada' }).click()
    await drawer.getByRole('heading', { name: 'call Ada' }).waitFor()
    await drawer.getByText('In this note').waitFor()
    await drawer.getByRole('button', { name: 'Plan', exact: true }).click()
    await drawer.getByRole('button', { name: 'Open to edit' }).waitFor()
    await drawer.locator('.drawer-preview').getByText('book the room').waitFor()
    await drawer.getByRole('button', { name: 'Back' }).click()
    await drawer.getByRole('heading', { name: 'call Ada' }).waitFor()
    await page.keyboard.press('Escape')
    await drawer.waitFor({ state: 'detached' })
    assert.equal(await details.evaluate((el) => el === document.activeElement), true)
  })
})

const oldDigest =
  front('Daily Digest') +
  block('id: mine\ntype: text\ntitle: Mine\nmarkdown: "kept"') +
  '\n' +
  block('id: due-reminders\ntype: list\ntitle: Due reminders\nsource:\n  kind: reminders') +
  '\n' +
  block('id: notes-velocity\ntype: stat\ntitle: Notes velocity\nsource:\n  kind: vault.metrics\n  metric: notes_modified_daily')

test('an old daily digest copy offers the new layout, and Update dashboard brings it', async () => {
  await withPage(
    async ({ page, grid, dashboardPath }) => {
      // With nothing open yet, the view lands on the daily digest.
      await page.getByRole('heading', { level: 1, name: 'Daily Digest' }).waitFor()
      const banner = page.getByTestId('template-banner')
      await banner.getByText('A calmer Daily Digest is ready').waitFor()
      await banner.getByText('Update swaps the 2 built-in cards for the new layout. Widgets you added under your own names stay where they are.').waitFor()
      await banner.getByRole('button', { name: 'Update dashboard' }).click()
      await banner.waitFor({ state: 'detached' })
      const text = readFileSync(dashboardPath('Daily Digest'), 'utf8')
      assert.equal(text.includes('id: due-reminders'), false)
      assert.equal(text.includes('id: mine'), true)
      await card(grid, 'Mine').waitFor()
      assert.ok((await grid.locator('article').count()) > 2)
    },
    { extra: { 'Dashboards/Daily Digest.md': oldDigest } },
  )
})

test('health cards fill from an Apple Health import and are kept from the assistant', async () => {
  const fixtures = mkdtempSync(path.join(tmpdir(), 'zz-dashpage-health-'))
  try {
    const made = spawnSync('/usr/bin/python3', [path.join(root, 'internal', 'synchub', 'applehealth', 'testdata', 'make_fixtures.py'), fixtures], { encoding: 'utf8' })
    assert.equal(made.status, 0, made.stderr)
    await withPage(
      async ({ h, page, openBoard, grid }) => {
        await h.queueDialogs([path.join(fixtures, 'export.zip')])
        assert.equal(await h.call('App', 'SyncHubImportAppleHealthArchive', { destZedizedu: '' }), 3)
        // The export's days move to the last three days, so that the cards' windows hold them.
        const folder = path.join(h.vaultDir, 'Health', 'Sources', 'apple_health_export')
        for (const [i, from] of ['2024-03-05', '2024-03-06', '2024-03-07'].entries()) {
          const to = day(i - 2)
          const old = path.join(folder, '2024', `${from}.md`)
          const text = readFileSync(old, 'utf8').replaceAll(from, to)
          rmSync(old)
          mkdirSync(path.join(folder, to.slice(0, 4)), { recursive: true })
          writeFileSync(path.join(folder, to.slice(0, 4), `${to}.md`), text)
        }
        await h.call('App', 'DashboardCreateFromTemplate', 'habits-and-health', '')
        await page.reload()
        await page.locator('[data-testid="nav-dashboards"]').click()
        await openBoard('Habits and health')
        const lock = 'Includes health data; never sent to the AI'
        await card(grid, 'Daily movement').locator('.dc').first().waitFor()
        for (const label of ['Daily movement', 'Sleep', 'Steps today', 'Active energy', 'Resting heart rate', 'Daily log']) {
          await card(grid, label).getByTitle(lock).waitFor()
          assert.equal(await card(grid, label).locator('.dc-error').count(), 0, `${label} shows no error`)
        }
        await card(grid, 'Daily log').getByText(day(0)).waitFor()
        await card(grid, 'Daily log').getByText(day(-2)).waitFor()
        await card(grid, 'Sleep').locator('svg').first().waitFor()
        await card(grid, 'Steps today').locator('svg').first().waitFor()
        await card(grid, 'Active energy').locator('svg').first().waitFor()
        await card(grid, 'Sleep').getByRole('button', { name: 'Options for Sleep' }).click()
        const ask = page.getByRole('menuitem', { name: /Ask AI about this/ })
        assert.equal(await ask.isDisabled(), true)
        assert.match(await ask.textContent(), /Includes health data; never sent to AI/)
        await page.keyboard.press('Escape')
      },
      { connect: false },
    )
  } finally {
    rmSync(fixtures, { recursive: true, force: true })
  }
})

test('a resolved page of 40 cards paints, and paints again from the stored result', async () => {
  await withPage(
    async ({ page, openBoard, grid }) => {
      await openBoard('Forty')
      await grid.locator('article').nth(39).waitFor()
      // Back to the list and open it again: the page paints from the result
      // the store kept, every card with its figures and the charts drawn.
      // How long that takes is a figure of bench/ui_testhost_bench.mjs.
      await page.getByTestId('dashboards-back').click()
      await grid.waitFor({ state: 'detached' })
      await page.locator('[data-view="dashboards"]').getByRole('button', { name: /^Forty/ }).click()
      await grid.locator('article').nth(39).waitFor()
      assert.equal(await grid.locator('article').count(), 40)
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="dashboard-grid"] svg path').length >= 10)
    },
    { extra: { 'Dashboards/Forty.md': fortyCards() }, connect: false },
  )
})
