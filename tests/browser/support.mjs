// What the browser tests share: bounded waits, and the system chromium
// started and stopped the same way by each of them.
import fs from 'node:fs';
import puppeteer from 'puppeteer-core';

export const chromiumBin = process.env.QORFX_CHROMIUM || '/usr/bin/chromium';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls until fn() gives something truthy; every wait in these tests is bounded.
export async function until(what, fn, { timeout = 15000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  const seen = last instanceof Error ? last.message : JSON.stringify(last);
  throw new Error(`timed out after ${timeout} ms waiting for ${what} (last seen: ${seen})`);
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// Headless and unsandboxed (the tests run as root); `args` adds the test's own switches.
export async function launchChromium(args, options = {}) {
  if (!fs.existsSync(chromiumBin)) throw new Error(`no browser at ${chromiumBin}: run scripts/browser-deps.sh`);
  const browser = await puppeteer.launch({
    executablePath: chromiumBin,
    headless: true,
    args: ['--headless', '--no-sandbox', ...args],
    timeout: 30000,
    protocolTimeout: 60000,
    ...options,
  });
  // Last resort if the runner dies between tests: no browser outlives it.
  process.on('exit', () => {
    const proc = browser.process();
    if (proc && proc.exitCode === null) proc.kill('SIGKILL');
  });
  return browser;
}

// A browser that does not close in time is killed.
export async function closeBrowser(browser) {
  if (!browser) return;
  try {
    await withTimeout(browser.close(), 10000, 'closing the browser');
  } catch (e) {
    const proc = browser.process();
    if (proc) proc.kill('SIGKILL');
  }
}
