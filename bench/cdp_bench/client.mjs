// The Playwright side of cdp_bench. Attaches to a running Chromium with
// connectOverCDP and runs one operation per request line on stdin,
// answering each with one JSON line {ms} (or {error}) on stdout:
//   {"op":"attach","endpoint":"http://127.0.0.1:<port>","url":"<fixture>"}
//   {"op":"navigate"|"evaluate"|"click"|"press"|"snapshot"|"screenshot"}
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

let browser = null;
let page = null;
let url = '';

const ops = {
  navigate: () => page.goto(url, { waitUntil: 'load' }),
  evaluate: () => page.evaluate(() => 1 + 1),
  click: () => page.locator('#go').click(),
  press: () => page.locator('#q').press('ArrowDown'),
  snapshot: () => page.locator('body').ariaSnapshot(),
  screenshot: () => page.screenshot({ type: 'jpeg', quality: 70 }),
};

async function handle(request) {
  if (request.op === 'attach') {
    browser = await chromium.connectOverCDP(request.endpoint);
    const context = browser.contexts()[0];
    page = context.pages()[0] ?? (await context.newPage());
    url = request.url;
    await page.goto(url, { waitUntil: 'load' });
    return { ms: 0 };
  }
  const op = ops[request.op];
  if (!op) return { error: `unknown op ${request.op}` };
  const start = performance.now();
  await op();
  return { ms: performance.now() - start };
}

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  let answer;
  try {
    answer = await handle(JSON.parse(line));
  } catch (e) {
    answer = { error: String(e && e.message ? e.message : e) };
  }
  process.stdout.write(JSON.stringify(answer) + '\n');
}
if (browser) await browser.close().catch(() => {});
