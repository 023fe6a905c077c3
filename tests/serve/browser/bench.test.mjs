// The live bench's page in a real headless browser, as a person uses it:
// strokes drawn with the pointer and what the page shows of them against a
// headless replay of the saved session, a calibration held on each target,
// a setting changed and taken by the driver, one it takes only at its
// next enabling (offered), a touch button and its key,
// and a fifth page refused while four sessions are open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser, openBench, stroke, pointAt, outFolder, unpack, TOUCHSIM }
  from './bench_browser.mjs';

let server, browser;
before(async () => {
  server = await startServer();
  browser = await startBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (server) assert.equal(await server.stop(), 0, `the server's end: ${server.log()}`);
});

// The records of a JSON lines file up to the summary.
function eventRecords(text) {
  const records = [];
  for (const line of text.split('\n')) {
    if (!line) continue;
    const r = JSON.parse(line);
    if (r.type === 'summary') break;
    records.push(r);
  }
  return records;
}

test('strokes drawn on the page are the samples a headless replay of the saved session gives', async () => {
  const page = await openBench(browser, server);
  // The base's lines are listed once each, every step of them run.
  const steps = await page.evaluate(() => [...document.querySelectorAll('#steps li')]
    .map((li) => [Number(li.dataset.line), li.className]));
  assert.deepEqual(steps.map(([n]) => n), steps.map((_, i) => i + 1));
  assert.ok(steps.every(([, c]) => c === 'done' || c === 'dim'), JSON.stringify(steps));
  // So are the figures of its calibration, before anything is drawn.
  assert.match(await page.textContent('#figures'), /worst residual/);
  await stroke(page, [[120, 110], [260, 180], [420, 160], [520, 300]], 12);
  await page.waitForTimeout(150);
  await stroke(page, [[150, 380], [200, 330], [260, 390], [320, 330], [380, 390]], 6);
  await page.waitForTimeout(700);
  const shown = await page.evaluate(() => window.bench.samples.length);
  assert.ok(shown > 20, `${shown} samples shown`);
  await page.check('#errors');
  await page.waitForTimeout(100);
  const out = outFolder();
  await page.screenshot({ path: join(out, 'bench-drawing.png') });

  const downloaded = page.waitForEvent('download');
  await page.click('#save');
  const download = await downloaded;
  const scratch = mkdtempSync(join(tmpdir(), 'touchsim-bench-saved-'));
  try {
    const archive = join(scratch, download.suggestedFilename());
    await download.saveAs(archive);
    const folder = unpack(archive, scratch);
    execFileSync(TOUCHSIM, [join(folder, 'session.scn'), '--json', join(scratch, 'replay.jsonl'), '--quiet'],
      { env: { ...process.env, CE_DEBUG_QUIET: '1' } });
    const replayed = eventRecords(readFileSync(join(scratch, 'replay.jsonl'), 'utf8'))
      .filter((r) => r.type === 'sample');
    const pageSamples = await page.evaluate(() => window.bench.samples.map(({ live, ...r }) => r));
    assert.ok(replayed.length >= pageSamples.length);
    assert.deepEqual(pageSamples, replayed.slice(0, pageSamples.length));
    const saved = eventRecords(readFileSync(join(folder, 'session.jsonl'), 'utf8'))
      .filter((r) => r.type === 'sample');
    assert.deepEqual(saved, replayed.slice(0, saved.length));
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
  await page.close();
});

test('a calibration by holding the stylus on each target', async () => {
  const page = await openBench(browser, server);
  await page.click('#calibrate');
  for (let n = 0; n < 5; ++n) {
    await page.waitForFunction((n) => window.bench.target && window.bench.target.n === n
      && window.bench.target.state === 'show', n);
    const target = await page.evaluate(() => window.bench.target);
    const at = await pointAt(page, target.x + 0.4, target.y - 0.3);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.waitForTimeout(target.holdMs + 250);  // until the ring is full
    await page.mouse.up();
    await page.waitForFunction((n) => window.bench.target === null
      || window.bench.target.n !== n || window.bench.target.state === 'captured', n);
  }
  await page.waitForFunction(() => window.bench.calibration && window.bench.state === 'live'
    && window.bench.calibration.points.length === 5);
  const c = await page.evaluate(() => window.bench.calibration);
  assert.equal(c.fitted, true);
  assert.ok(c.points.every((p) => p.captured));
  assert.match(await page.textContent('#calibration'), /passed/);
  await page.close();
});

test('a setting changed on the page is taken by the driver', async () => {
  const page = await openBench(browser, server);
  const input = page.locator('#settings tr[data-name="SamplingInterval"] input');
  await input.fill('10');
  await input.press('Enter');
  await page.waitForFunction(() => window.bench.applied && window.bench.applied.name === 'SamplingInterval');
  const applied = await page.evaluate(() => window.bench.applied);
  assert.equal(applied.picked_up, true);
  assert.equal(applied.value, 10);
  await page.waitForSelector('#settings tr.taken[data-name="SamplingInterval"]');
  const row = await page.evaluate(() => window.bench.settings.find((s) => s.name === 'SamplingInterval'));
  assert.equal(row.value, 10);
  assert.equal(row.source, 'set');
  assert.match(await page.textContent('#applied'), /the driver took it/);
  await page.close();
});

test('a touch button changed takes effect at the next enabling, which the page offers', async () => {
  const page = await openBench(browser, server);
  const input = page.locator('#settings tr[data-name="TouchButton1"] input');
  await input.fill('560,485,80,40,9');
  await input.press('Enter');
  await page.waitForFunction(() => window.bench.applied && window.bench.applied.name === 'TouchButton1');
  assert.equal(await page.evaluate(() => window.bench.applied.picked_up), false);
  assert.match(await page.textContent('#applied'), /takes effect at the driver's next enabling/);
  // The panel draws what the driver routes by: still the Enter key.
  const drawn = () => page.evaluate(() => window.bench.module().buttons.map((b) => b.vk));
  assert.deepEqual(await drawn(), [0x1b, 0x0d]);
  const row = await page.evaluate(() => window.bench.settings.find((s) => s.name === 'TouchButton1'));
  assert.equal(row.driver, '560,485,80,40,13');
  await page.click('#applied button');
  await page.waitForFunction(() => window.bench.module().buttons.some((b) => b.vk === 0x09));
  assert.deepEqual(await drawn(), [0x1b, 0x09]);
  await page.close();
});

test('a touch button pressed gives its key', async () => {
  const page = await openBench(browser, server);
  const button = await page.evaluate(() => window.bench.module().buttons.find((b) => b.vk === 0x1b));
  const at = await pointAt(page, button.left + button.width / 2, button.top + button.height / 2);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.waitForTimeout(150);
  await page.mouse.up();
  await page.waitForFunction(() => window.bench.keys.filter((k) => k.vk === 0x1b).length === 2);
  const keys = await page.evaluate(() => window.bench.keys.map((k) => [k.vk, k.up]));
  assert.deepEqual(keys, [[0x1b, false], [0x1b, true]]);
  assert.match(await page.textContent('#keys'), /vk 0x1b down[\s\S]*vk 0x1b up/);
  await page.close();
});

test('the fifth page is told the bench is busy', async () => {
  const pages = [];
  for (let i = 0; i < 4; ++i) pages.push(await openBench(browser, server));
  const fifth = await browser.context.newPage();
  await fifth.goto(server.url);
  await fifth.waitForFunction(() => window.bench && window.bench.state === 'busy');
  assert.match(await fifth.textContent('#notice'), /the bench is busy: 4 of 4 sessions are in use/);
  await fifth.close();
  for (const page of pages) await page.close();
});
