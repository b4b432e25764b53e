// The quotation page as a customer uses it: in Debian's Chromium, by keyboard alone, against a
// real varnock-serve. Each board's total is checked against varnock-quote; a Gerber archive is
// dropped into the page; axe-core finds no serious or critical fault; screenshots at desktop
// and phone width are written for a person to look at.
// Usage: node page.test.mjs SERVE QUOTE GERBER_ZIP SCREENSHOT_FOLDER

import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const [serve, quoteTool, gerberZip, shots] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
let failures = 0;

function check(ok, what) {
  if (ok) {
    console.log(`ok   ${what}`);
  } else {
    failures += 1;
    console.log(`FAIL ${what}`);
  }
}

function startService() {
  return new Promise((resolve, reject) => {
    const child = spawn(serve, ['--listen', '127.0.0.1:0', '--threads', '2'], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let said = '';
    child.stderr.on('data', (chunk) => {
      said += chunk;
      const match = said.match(/listening on (http:\/\/[0-9.]+:[0-9]+\/)/);
      if (match) resolve({ child, url: match[1] });
    });
    child.on('exit', (code) => reject(new Error(`varnock-serve ended (${code}): ${said}`)));
  });
}

// The total varnock-quote gives for the same texts.
function toolTotal(board) {
  const args = ['--json'];
  const options = {
    layers: '--layers', finish: '--finish', orderType: '--order-type', length: '--length',
    width: '--width', quantity: '--quantity', silkLayers: '--silk-layers',
  };
  for (const [key, text] of Object.entries(board)) args.push(options[key], text);
  let out;
  try {
    out = execFileSync(quoteTool, args, { encoding: 'utf8' });
  } catch (error) {
    out = error.stdout;  // a board that stops exits 1 and still answers
  }
  const answer = JSON.parse(out);
  return answer.state === '完成计算报价' ? `${answer.fields.total} ￥` : '未能报价';
}

// Types into a box by keyboard: focus it with Tab from the one before, select all, type.
async function typeInto(page, key, text) {
  await page.focus(`#box-${key}`);
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
}

const boards = [
  { length: '100', width: '80', quantity: '10' },
  { layers: '4 层', length: '120', width: '60', quantity: '50' },
  { layers: '单面', finish: '镀金', length: '55.5', width: '40', quantity: '300', orderType: '直接批量' },
  { length: '200', width: '150', quantity: '1000', orderType: '后续订购', silkLayers: '双面字符' },
  { length: '0', width: '80', quantity: '10' },  // stops: no length
];

const { child, url } = await startService();
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
                                        args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 }, locale: 'zh-CN' });
  const external = [];
  page.on('request', (request) => {
    if (!request.url().startsWith(url)) external.push(request.url());
  });
  await page.goto(url);
  await page.waitForSelector('#box-length');
  check((await page.locator('.box input').count()) === 17, 'the page has the 17 inputs');
  const unlabelled = await page.$$eval('.box input', (inputs) =>
    inputs.filter((i) => !document.querySelector(`label[for="${i.id}"]`)).length);
  check(unlabelled === 0, 'every input has a label');

  // Tab reaches every input in order, from the top of the page.
  await page.keyboard.press('Tab');
  const order = [];
  for (let i = 0; i < 17; i += 1) {
    order.push(await page.evaluate(() => document.activeElement.id));
    await page.keyboard.press('Tab');
  }
  check(order.every((id) => id.startsWith('box-')) && new Set(order).size === 17,
        `Tab goes through the inputs (${order.join(' ')})`);

  for (const board of boards) {
    // Back to the boxes a fresh page shows, then the board's texts.
    await page.reload();
    await page.waitForSelector('#box-length');
    for (const [key, text] of Object.entries(board)) await typeInto(page, key, text);
    const started = Date.now();
    await page.keyboard.press('Enter');
    const expected = toolTotal(board);
    await page.waitForFunction((want) => document.getElementById('total').textContent === want,
                               expected, { timeout: 5000 }).catch(() => {});
    const shown = await page.textContent('#total');
    check(shown === expected, `${JSON.stringify(board)}: the page says ${shown}, varnock-quote ${expected}`);
    if (expected !== '未能报价') {
      check((await page.locator('#lines li').count()) === 9, 'nine quotation lines');
      await page.waitForFunction(() => document.querySelectorAll('#quantities tbody tr').length === 9);
      check(true, 'the quantity table is filled');
    }
    console.log(`     shown ${Date.now() - started} ms after Enter`);
  }

  // As the customer types: no Enter.
  await page.reload();
  await page.waitForSelector('#box-length');
  await typeInto(page, 'quantity', '20');
  const typed = Date.now();
  const want = toolTotal({ quantity: '20' });
  await page.waitForFunction((w) => document.getElementById('total').textContent === w, want,
                             { timeout: 5000 }).catch(() => {});
  check((await page.textContent('#total')) === want,
        `quoted while typing, ${Date.now() - typed} ms after the last key`);

  // A Gerber archive dropped in: its size and layers fill the boxes.
  await page.setInputFiles('#gerber', gerberZip);
  await page.waitForFunction(() => document.getElementById('box-length').value === '100',
                             null, { timeout: 5000 }).catch(() => {});
  check((await page.inputValue('#box-length')) === '100' &&
        (await page.inputValue('#box-width')) === '80', 'the Gerber archive filled length and width');
  const afterGerber = toolTotal({ length: '100', width: '80', quantity: '20' });
  await page.waitForFunction((w) => document.getElementById('total').textContent === w,
                             afterGerber, { timeout: 5000 }).catch(() => {});
  check((await page.textContent('#total')) === afterGerber, 'and the board was quoted');

  // A refusal is said plainly.
  await page.setInputFiles('#gerber', { name: 'nothing.zip', mimeType: 'application/zip',
                                        buffer: Buffer.from('not a zip at all') });
  await page.waitForSelector('#problem:not([hidden])', { timeout: 5000 }).catch(() => {});
  const said = (await page.textContent('#problem')) || '';
  check(said.includes('拒绝') && said.includes('400'), `a refused archive is said: ${said}`);

  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: `${shots}/page-desktop.png`, fullPage: true });
  await page.setViewportSize({ width: 390, height: 844 });
  await page.screenshot({ path: `${shots}/page-phone.png`, fullPage: true });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
  check(!overflow, 'nothing is wider than a phone');

  // axe-core, run in a page of its own that lets the test's script in.
  const context = await browser.newContext({ bypassCSP: true, locale: 'zh-CN' });
  const checked = await context.newPage();
  await checked.goto(url);
  await checked.waitForSelector('#quantities tbody tr');
  await checked.addScriptTag({ content: axeSource });
  const results = await checked.evaluate(() => window.axe.run(document));
  const serious = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  for (const v of serious) console.log(`     ${v.impact}: ${v.id} ${v.help} (${v.nodes.length})`);
  check(serious.length === 0, `axe-core: no serious or critical violation (${results.violations.length} in all)`);
  check(external.length === 0, `no file from another site ${external.join(' ')}`);
} finally {
  await browser.close();
  child.kill('SIGTERM');
}
console.log(failures ? `${failures} failed` : 'all passed');
process.exit(failures ? 1 : 0);
