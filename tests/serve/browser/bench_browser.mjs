// The live bench for its browser tests: `touchsim serve` on loopback, and
// Debian's chromium (the one on PATH, never a downloaded one) driven by
// playwright-core. Everything started here is stopped by the caller's
// after-hooks, and every wait is bounded.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, mkdirSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';
import { chromium } from 'playwright-core';

export const TOUCHSIM = process.env.TOUCHSIM || 'build/bin/touchsim';
export const OUT = process.env.BENCH_OUT || 'build/serve';
const PATIENCE_MS = 20000;

// The chromium on PATH (or $CHROMIUM).
export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      if (existsSync(path)) return path;
    }
  }
  throw new Error('no chromium on PATH: scripts/install-deps.sh installs it');
}

// `touchsim serve --port 0 ...`; resolves once it printed its address. Its
// TMPDIR is a folder of its own; stopped, the server must have left nothing
// there (stop() resolves to its exit code, or to what it left).
export function startServer(args = []) {
  const tmp = mkdtempSync(join(tmpdir(), 'touchsim-bench-tmp-'));
  return new Promise((resolve, reject) => {
    const child = spawn(TOUCHSIM, ['serve', '--port', '0', '--host', '127.0.0.1', ...args],
      { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, CE_DEBUG_QUIET: '1', TMPDIR: tmp } });
    const leftovers = (code) => {
      const left = readdirSync(tmp);
      rmSync(tmp, { recursive: true, force: true });
      return left.length ? `left behind in TMPDIR: ${left.join(', ')}` : code;
    };
    let out = '', log = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`no address: ${log}`)); },
      PATIENCE_MS);
    child.stderr.on('data', (d) => { log += d; });
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/open (http:\/\/\S+)\n/);
      if (!m) return;
      clearTimeout(timer);
      resolve({
        url: m[1], child, log: () => log,
        stop: () => new Promise((done) => {
          if (child.exitCode !== null) return done(leftovers(child.exitCode));
          const kill = setTimeout(() => child.kill('SIGKILL'), PATIENCE_MS);
          child.once('exit', (code) => { clearTimeout(kill); done(leftovers(code)); });
          child.kill('SIGTERM');
        }),
      });
    });
    child.once('error', reject);
  });
}

// A fresh profile each time; the sandbox off only where chromium refuses to
// start with it (as root).
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'touchsim-bench-profile-'));
  const asRoot = process.getuid?.() === 0;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: !asRoot,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1400, height: 860 },
    acceptDownloads: true,
    timeout: PATIENCE_MS,
  });
  context.setDefaultTimeout(PATIENCE_MS);
  return {
    context,
    close: async () => { await context.close(); rmSync(profile, { recursive: true, force: true }); },
  };
}

// A page of the bench whose session is ready to be drawn on.
export async function openBench(browser, server) {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => window.bench && window.bench.ready && window.bench.state === 'live');
  return page;
}

// The stylus as a person moves it, in display pixels.
export async function pointAt(page, x, y) {
  const [cx, cy] = await page.evaluate(([x, y]) => window.bench.clientOf(x, y), [x, y]);
  return { x: cx, y: cy };
}
export async function stroke(page, points, stepsEach = 8) {
  const first = await pointAt(page, ...points[0]);
  await page.mouse.move(first.x, first.y);
  await page.mouse.down();
  for (const p of points.slice(1)) {
    const c = await pointAt(page, ...p);
    await page.mouse.move(c.x, c.y, { steps: stepsEach });
  }
  await page.mouse.up();
}

export function outFolder() {
  mkdirSync(OUT, { recursive: true });
  return OUT;
}

// A saved session's archive unpacked; its folder.
export function unpack(archive, into) {
  execFileSync('tar', ['xf', archive, '-C', into]);
  const name = execFileSync('tar', ['tf', archive]).toString().split('\n')[0].split('/')[0];
  return join(into, name);
}
