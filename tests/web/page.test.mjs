// The quotation page as a customer uses it: in Debian's Chromium, by keyboard, against a real
// varnock-serve keeping a real book. Totals are checked against varnock-quote; Gerber archives
// (one of real size, built here) are read through the page; the newest answer wins; a failure
// leaves no old total; number boxes take plain numbers only; the board survives a reload;
// a quotation is saved and its link opened; the page prints as a quotation; axe-core finds
// nothing above minor. Screenshots at desktop and phone width are written for a person to see.
// Usage: node page.test.mjs SERVE QUOTE GERBER_ZIP SCREENSHOT_FOLDER

import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32 } from 'node:zlib';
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

const began = Date.now();
function section(name) {
  console.log(`-- ${name} (${((Date.now() - began) / 1000).toFixed(1)} s)`);
}

// The built-in price list with a shop of its own, and boards up to 500 mm long on the page.
const SHOP = { name: '深圳市例板电子', address: '深圳市南山区科技园 1 号', telephone: '0755-12345678' };
function writePriceList(folder) {
  let text = execFileSync(quoteTool, ['--write-price-list', '-'], { encoding: 'utf8' });
  for (const [key, value] of Object.entries(SHOP)) {
    text = text.replace(new RegExp(`^${key} = ""`, 'm'), `${key} = "${value}"`);
  }
  text = text.replace(/^length = 1000 /m, 'length = 500 ');
  const file = join(folder, 'list.toml');
  writeFileSync(file, text);
  return file;
}

function startService(folder) {
  return new Promise((resolve, reject) => {
    const child = spawn(serve, ['--listen', '127.0.0.1:0', '--threads', '2', '--book', join(folder, 'book.sqlite'),
                                '--price-list', writePriceList(folder)], { stdio: ['ignore', 'ignore', 'pipe'] });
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

// A zip archive of stored (uncompressed) files: { name: text }.
function zipOf(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const data = Buffer.from(text);
    const fileName = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(fileName.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(fileName.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, fileName, data);
    centrals.push(central, fileName);
    offset += local.length + fileName.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length / 2, 8);
  end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

function boardZip(length, width, pads) {
  const head = '%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.6*%\nD10*\n';
  return zipOf({
    'board.gbr': `${head}%TF.FileFunction,Profile,NP*%\nX0Y0D02*\nX${length}000000D01*\nY${width}000000D01*\nX0D01*\nY0D01*\nM02*\n`,
    'board.GTL': `${head}${pads.join('\n')}\nM02*\n`,
    'board.GBL': `${head}X20000000Y10000000D03*\nM02*\n`,
  });
}

// A board of 120 mm × 75 mm with 45 000 pads on its top copper: an archive of about 1 MB.
function realSizeZip() {
  const pads = [];
  for (let i = 0; i < 45000; i += 1) {
    pads.push(`X${5000000 + (i % 300) * 365000}Y${5000000 + Math.floor(i / 300) * 430000}D03*`);
  }
  return boardZip(120, 75, pads);
}

async function fresh(page, address) {
  await page.goto(address);
  await page.waitForSelector('#box-length');
}

// Sets a box as a customer does: a list by choosing, a number box by typing.
async function setBox(page, key, text) {
  const tag = await page.$eval(`#box-${key}`, (e) => e.tagName);
  if (tag === 'SELECT') {
    await page.selectOption(`#box-${key}`, text);
  } else {
    await page.focus(`#box-${key}`);
    await page.keyboard.press('Control+A');
    if (text) await page.keyboard.type(text);
    else await page.keyboard.press('Delete');
  }
}

async function totalBecomes(page, want, timeout = 5000) {
  await page.waitForFunction((w) => document.getElementById('total').textContent === w, want,
                             { timeout }).catch(() => {});
  return page.textContent('#total');
}

async function settled(page) {
  await page.waitForFunction(() => !document.body.classList.contains('pending'), null,
                             { timeout: 5000 }).catch(() => {});
}

const folder = mkdtempSync(join(tmpdir(), 'varnock-page-'));
const { child, url } = await startService(folder);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
                                        args: ['--no-sandbox'] });
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: 'zh-CN' });
  const page = await context.newPage();
  const external = [];
  const refusedByPolicy = [];
  page.on('request', (request) => {
    if (!request.url().startsWith(url) && !request.url().startsWith('data:')) external.push(request.url());
  });
  page.on('console', (message) => {
    if (/Content Security Policy|Refused to/i.test(message.text())) refusedByPolicy.push(message.text());
  });

  section('the boxes');
  await fresh(page, url);
  const controls = await page.$$eval('.box select, .box input', (all) => all.map((c) => ({
    id: c.id, tag: c.tagName, options: c.tagName === 'SELECT' ? [...c.options].map((o) => o.value) : [],
    labelled: !!document.querySelector(`label[for="${c.id}"]`),
  })));
  const boxes = controls.filter((c) => c.id.startsWith('box-'));
  check(boxes.length === 17 && boxes.every((c) => c.labelled), 'the page has the 17 boxes, each labelled');
  // Closed lists, each with every entry the shop prices.
  const closed = [
    { key: 'material', has: ['FR-4'] },
    { key: 'layers', has: ['单面', '双面', '4 层', '6 层', '8 层'] },
    { key: 'finish', has: ['有铅喷锡', '镀金', '电金手指/有铅喷锡'] },
    { key: 'thickness', has: ['1.6', '1.2', '1.0', '0.8'] },
    { key: 'orderType', has: ['样板', '直接批量', '后续订购'] },
  ];
  for (const { key, has } of closed) {
    const box = boxes.find((c) => c.id === `box-${key}`);
    const missing = has.filter((entry) => !box || !box.options.includes(entry));
    check(box && box.tag === 'SELECT' && missing.length === 0,
          `${key} is a list holding ${has.join(' ')}${missing.length ? ` (missing ${missing.join(' ')})` : ''}`);
  }
  for (const key of ['length', 'width', 'cnc', 'slot', 'quantity']) {
    check(boxes.find((c) => c.id === `box-${key}`)?.tag === 'INPUT', `${key} is a number box`);
  }

  // Tab reaches the archive first, then every box in order.
  await page.keyboard.press('Tab');
  const order = [];
  for (let i = 0; i < 18; i += 1) {
    order.push(await page.evaluate(() => document.activeElement.id));
    await page.keyboard.press('Tab');
  }
  check(order[0] === 'gerber' && order.slice(1).every((id) => id.startsWith('box-')) &&
        new Set(order).size === 18, `Tab goes through the archive, then the boxes (${order.join(' ')})`);
  await page.focus('#gerber');
  const ring = await page.$eval('.picker .button', (b) => getComputedStyle(b).outlineStyle);
  check(ring === 'solid', 'the archive button shows its focus');

  section('totals against varnock-quote');
  const boards = [
    { length: '100', width: '80', quantity: '10' },
    { layers: '4 层', length: '120', width: '60', quantity: '50' },
    { layers: '单面', finish: '镀金', length: '55.5', width: '40', quantity: '300', orderType: '直接批量' },
    { length: '200', width: '150', quantity: '1000', orderType: '后续订购', silkLayers: '双面字符' },
    { length: '0', width: '80', quantity: '10' },  // stops: no length
  ];
  for (const board of boards) {
    await fresh(page, url);
    for (const [key, text] of Object.entries(board)) await setBox(page, key, text);
    await page.focus('#box-quantity');
    await page.keyboard.press('Enter');
    const expected = toolTotal(board);
    const shown = await totalBecomes(page, expected);
    check(shown === expected, `${JSON.stringify(board)}: the page says ${shown}, varnock-quote ${expected}`);
    if (expected !== '未能报价') {
      check((await page.locator('#lines li').count()) === 9, '     nine quotation lines');
      await page.waitForFunction(() => document.querySelectorAll('#quantities tbody tr').length >= 9)
        .catch(() => {});
      check((await page.locator('#quantities tbody tr').count()) >= 9, '     the quantity table is filled');
    }
  }

  section('number boxes take plain numbers');
  const numbers = [
    { typed: '1,000', sent: null, says: '“1,000”不是一个数' },
    { typed: '100.5.5', sent: null, says: '“100.5.5”不是一个数' },
    { typed: '12abc', sent: null, says: '“12abc”不是一个数' },
    { typed: '-5', sent: null, says: '“-5”不是一个数' },
    { typed: '', sent: null, says: '请填写一个数' },
    { typed: '１０００', sent: '1000' },  // full-width digits are digits
    { typed: ' 30 ', sent: '30' },
  ];
  for (const { typed, sent, says } of numbers) {
    await fresh(page, `${url}?length=100&width=80&quantity=10`);
    await totalBecomes(page, toolTotal({ length: '100', width: '80', quantity: '10' }));
    const bodies = [];
    const listen = (request) => {
      if (request.url().endsWith('/v1/quote')) bodies.push(JSON.parse(request.postData()).quantity);
    };
    page.on('request', listen);
    await setBox(page, 'quantity', typed);
    const expected = sent === null ? '—' : toolTotal({ length: '100', width: '80', quantity: sent });
    const shown = await totalBecomes(page, expected);
    await settled(page);
    page.off('request', listen);
    const invalid = await page.getAttribute('#box-quantity', 'aria-invalid');
    const said = await page.textContent('#problem-quantity');
    if (sent === null) {
      check(shown === '—' && invalid === 'true' && said.includes(says), `“${typed}” refused: ${said}`);
      check(bodies.length === 0, `     and never sent (${bodies.join(' ')})`);
    } else {
      check(shown === expected && invalid === null && bodies.at(-1) === sent,
            `“${typed}” read as ${sent}: ${shown}`);
    }
  }
  // The list takes boards up to 500 mm long through the page.
  for (const { length, says } of [{ length: '501', says: '最大 500' }, { length: '500', says: '' }]) {
    await fresh(page, `${url}?length=100&width=80&quantity=10`);
    await setBox(page, 'length', length);
    const expected = says ? '—' : toolTotal({ length, width: '80', quantity: '10' });
    const shown = await totalBecomes(page, expected);
    const said = await page.textContent('#problem-length');
    check(shown === expected && (says ? said.includes(says) : said === ''),
          `a length of ${length} mm: ${shown} ${said}`);
  }

  section('Gerber archives');
  const big = realSizeZip();
  const gerberRows = [
    { what: 'the small archive', file: gerberZip, length: '100', width: '80' },
    { what: `an archive of ${(big.length / 1e6).toFixed(2)} MB`, file: { name: 'big.zip', mimeType: 'application/zip', buffer: big },
      length: '120', width: '75' },
    { what: 'the same archive again, after the boxes were changed', file: gerberZip, again: true, length: '100', width: '80' },
    { what: 'an archive dropped on the area', drop: boardZip(60, 40, ['X10000000Y10000000D03*']), length: '60', width: '40' },
  ];
  await fresh(page, `${url}?quantity=20`);
  let sent = 0;
  page.on('request', (request) => { if (request.url().includes('/v1/gerber')) sent += 1; });
  for (const row of gerberRows) {
    if (row.again) {
      await setBox(page, 'length', '5');
      await settled(page);
    }
    const before = sent;
    await page.evaluate(() => {
      window.statusSaid = [];
      if (window.statusWatch) window.statusWatch.disconnect();
      window.statusWatch = new MutationObserver(() => window.statusSaid.push(document.getElementById('gerberStatus').textContent));
      window.statusWatch.observe(document.getElementById('gerberStatus'), { childList: true, characterData: true, subtree: true });
    });
    if (row.drop) {
      const dropped = await page.evaluateHandle((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.zip', { type: 'application/zip' }));
        return transfer;
      }, [...row.drop]);
      await page.dispatchEvent('#drop', 'dragover', { dataTransfer: dropped });
      await page.dispatchEvent('#drop', 'drop', { dataTransfer: dropped });
    } else {
      await page.setInputFiles('#gerber', row.file);
    }
    await page.waitForFunction(({ l, w }) => document.getElementById('box-length').value === l &&
                               document.getElementById('box-width').value === w,
                               { l: row.length, w: row.width }, { timeout: 10000 }).catch(() => {});
    const got = [await page.inputValue('#box-length'), await page.inputValue('#box-width')];
    // The file box is emptied after each choice, so that choosing the same file fires again.
    const emptied = (await page.$eval('#gerber', (input) => input.files.length)) === 0;
    check(got[0] === row.length && got[1] === row.width && sent === before + 1 && emptied,
          `${row.what}: ${got.join(' × ')} mm, read by the service ${sent - before} time(s)`);
    const expected = toolTotal({ length: row.length, width: row.width, quantity: '20' });
    check((await totalBecomes(page, expected)) === expected, `     and quoted at ${expected}`);
    const said = await page.evaluate(() => window.statusSaid);
    check(said.some((t) => /^(正在上传 .*：\d+%|已上传 .*，正在读取…)$/.test(t)) && said.at(-1).startsWith('已读取'),
          `     with its progress: ${said.join(' / ')}`);
    if (row.what === 'the small archive') {
      // The picture of what was read is drawn in the page; a finding in focus lights its part.
      const picture = await page.evaluate(() => ({
        shown: !document.getElementById('gerberPicture').hidden,
        svg: document.querySelectorAll('#pictureImage svg').length,
        findings: [...document.querySelectorAll('#pictureFindings li')].map((li) => li.textContent),
      }));
      check(picture.shown && picture.svg === 1 && picture.findings.some((f) => f.includes('100')),
            `     its picture is shown with its findings: ${picture.findings.join(' / ')}`);
      await page.focus('#pictureFindings li');
      const lit = await page.evaluate(() => document.querySelectorAll('#pictureImage .lit').length);
      await page.screenshot({ path: `${shots}/page-picture.png`, fullPage: true });
      await page.focus('#box-length');
      const unlit = await page.evaluate(() => document.querySelectorAll('#pictureImage .lit').length);
      check(lit > 0 && unlit === 0, `     focusing a finding lights ${lit} part(s) of the drawing, leaving it lights none`);
    }
  }
  const refusedArchives = [
    { what: 'a file that is no zip', file: { name: 'nothing.zip', mimeType: 'application/zip', buffer: Buffer.from('not a zip at all') },
      says: ['拒绝', '400'], sends: 1 },
    { what: 'an archive of 25 MiB and one byte', file: { name: 'huge.zip', mimeType: 'application/zip', buffer: Buffer.alloc(25 * 1024 * 1024 + 1) },
      says: ['25 MiB'], sends: 0 },
    { what: 'a file that is not named .zip', file: { name: 'board.rar', mimeType: 'application/octet-stream', buffer: Buffer.from('Rar!') },
      says: ['.zip'], sends: 0 },
  ];
  for (const row of refusedArchives) {
    await fresh(page, `${url}?length=100&width=80&quantity=20`);
    await totalBecomes(page, toolTotal({ length: '100', width: '80', quantity: '20' }));
    const before = sent;
    await page.setInputFiles('#gerber', row.file);
    await page.waitForSelector('#problem:not([hidden])', { timeout: 10000 }).catch(() => {});
    const said = (await page.textContent('#problem')) || '';
    check(row.says.every((s) => said.includes(s)) && sent - before === row.sends &&
          (await page.textContent('#total')) === '—',
          `${row.what}: refused after ${sent - before} request(s), no total: ${said}`);
  }

  section('the newest answer wins');
  // The first request of a kind is held until the second has been answered and shown.
  const races = [
    { kind: 'quote', pattern: '**/v1/quote',
      first: (p) => setBox(p, 'quantity', '300'), second: (p) => setBox(p, 'quantity', '500'),
      shown: async (p) => [await p.textContent('#total'), await p.textContent('#lines li:nth-child(3)')].join(' '),
      want: `${toolTotal({ length: '100', width: '80', quantity: '500' })} 3，订购数量：500 pcs` },
    { kind: 'gerber', pattern: '**/v1/gerber*',
      first: (p) => p.setInputFiles('#gerber', gerberZip),
      second: (p) => p.setInputFiles('#gerber', { name: 'small.zip', mimeType: 'application/zip',
                                                   buffer: boardZip(60, 40, ['X10000000Y10000000D03*']) }),
      shown: async (p) => `${await p.inputValue('#box-length')}×${await p.inputValue('#box-width')}`,
      want: '60×40' },
  ];
  for (const race of races) {
    await fresh(page, `${url}?length=100&width=80&quantity=10`);
    await settled(page);
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    let held = null;
    await page.route(race.pattern, async (route) => {
      if (!held) {
        held = route.request();
        await gate;
      }
      await route.continue();
    });
    await race.first(page);
    while (!held) await page.waitForTimeout(20);
    await race.second(page);
    await settled(page);
    await page.waitForTimeout(300);
    const before = await race.shown(page);
    release();
    await (await held.response())?.finished();
    await page.waitForTimeout(500);
    await settled(page);
    const after = await race.shown(page);
    check(before === race.want && after === race.want,
          `${race.kind}: the older answer came last and was dropped (${before} → ${after})`);
    await page.unroute(race.pattern);
  }

  section('a failure after a good quote leaves no old total');
  const good = toolTotal({ length: '100', width: '80', quantity: '10' });
  const failing = [
    { what: 'the service refuses the board', field: 'quantity',
      fault: (route) => route.continue({ postData: route.request().postData().replace(/"quantity":"[^"]*"/, '"quantity":"1,000"') }),
      says: ['400', '数量'] },
    { what: 'the service is busy', fault: (route) => route.fulfill({ status: 503, headers: { 'Retry-After': '30' },
      contentType: 'application/json', body: '{"error":{"code":"busy","message":"too busy"}}' }), says: ['正忙', '30 秒'] },
    { what: 'nginx refuses the body', fault: (route) => route.fulfill({ status: 413, contentType: 'text/html', body: '<html>413</html>' }),
      says: ['413', '太大'] },
    { what: 'the network is down', fault: (route) => route.abort('internetdisconnected'), says: ['连不上'] },
  ];
  for (const row of failing) {
    await fresh(page, `${url}?length=100&width=80&quantity=10`);
    await totalBecomes(page, good);
    await page.waitForFunction(() => document.querySelectorAll('#quantities tbody tr').length > 0);
    await page.route('**/v1/quote', row.fault);
    await setBox(page, 'quantity', '20');
    await page.waitForSelector('#problem:not([hidden])', { timeout: 5000 }).catch(() => {});
    await settled(page);
    const after = await page.evaluate(() => ({
      total: document.getElementById('total').textContent,
      summary: document.getElementById('summary').textContent,
      lines: document.querySelectorAll('#lines li').length,
      rows: document.querySelectorAll('#quantities tbody tr, #breakdown tbody tr').length,
      said: document.getElementById('problem').textContent,
    }));
    const marked = row.field ? await page.getAttribute(`#box-${row.field}`, 'aria-invalid') : 'true';
    check(after.total === '—' && !after.summary.includes(good.replace(' ￥', '')) && after.lines === 0 &&
          after.rows === 0 && row.says.every((s) => after.said.includes(s)) && marked === 'true',
          `${row.what}: total ${after.total}, ${after.lines} lines, ${after.rows} rows: ${after.said}`);
    await page.unroute('**/v1/quote');
  }

  section('the board lives in the address');
  const kept = { layers: '4 层', orderType: '直接批量', length: '123', width: '45.5', quantity: '300' };
  await fresh(page, url);
  for (const [key, text] of Object.entries(kept)) await setBox(page, key, text);
  const keptTotal = toolTotal(kept);
  await totalBecomes(page, keptTotal);
  const address = page.url();
  const reloaded = await context.newPage();
  for (const [what, go] of [['a reload', () => page.reload()], ['the link in another tab', () => reloaded.goto(address)]]) {
    const p = what === 'a reload' ? page : reloaded;
    await go();
    await p.waitForSelector('#box-length');
    const values = {};
    for (const key of Object.keys(kept)) values[key] = await p.inputValue(`#box-${key}`);
    const total = await totalBecomes(p, keptTotal);
    check(JSON.stringify(values) === JSON.stringify(kept) && total === keptTotal,
          `${what} keeps the board (${Object.values(values).join(' ')}) and its total ${total}`);
  }
  // A link naming an entry the shop does not make: the list keeps its own entry and says why.
  await reloaded.goto(`${url}?layers=${encodeURIComponent('10 层')}&length=100&width=80&quantity=10`);
  await reloaded.waitForSelector('#box-length');
  const note = await reloaded.textContent('#boardNotes');
  check((await reloaded.inputValue('#box-layers')) === '双面' && note.includes('“10 层”') && note.includes('本店不做'),
        `a link asking for 10 层 keeps 双面 and says so: ${note}`);
  await reloaded.close();

  section('the quantity table marks the customer\'s own choice, with reasons as text');
  await page.waitForFunction(() => document.querySelector('#quantities tbody tr.mine'));
  const table = await page.evaluate(() => ({
    row: document.querySelector('#quantities tbody tr.mine')?.cells[0].textContent,
    column: document.querySelector('#quantities thead th.mine')?.textContent,
    cell: document.querySelector('#quantities td.mine')?.textContent,
    refused: [...document.querySelectorAll('#quantities td.refused')].map((td) => td.textContent),
    reasons: [...document.querySelectorAll('#reasons li')].map((li) => li.textContent),
  }));
  check(table.row === '300您的数量' && table.column === '直接批量您的批次' && /^[0-9.]+(（最便宜）)?您的选择$/.test(table.cell),
        `300 pcs and 直接批量 are marked: ${table.row} / ${table.column} / ${table.cell}`);
  // 1 pcs of 123 mm × 45.5 mm (56 cm²) is far below 0.5 m², so 直接批量 refuses it and says why;
  // 300 pcs are 1.68 m², so the customer's own cell has a total.
  check(table.refused.length > 0 && table.refused[0] === '不可报价（注 1）' &&
        table.reasons[0]?.startsWith('注 1：') && table.reasons[0].includes('0.5 平方米'),
        `a refused cell points at its reason: ${table.refused[0]} / ${table.reasons[0]}`);

  section('saving a quotation');
  const saves = [
    { customer: '', phone: '', email: '', says: { customer: '请填写客户名称' } },
    { customer: '深圳某电子', phone: '', email: '', says: { phone: '请填写电话或电子邮箱' } },
    { customer: '深圳某电子', phone: '', email: 'li-at-example', says: { email: '电子邮箱的写法' } },
    { customer: '深圳某电子', phone: 'call me', email: '', says: { phone: '电话只用数字' } },
    { customer: '深圳某电子', phone: '0755-12345678', email: '' },
    { customer: '李工', phone: '', email: 'li@example.com' },
    { customer: '李工', phone: '', email: 'li@example.com', again: true },
  ];
  const numbersSaved = [];
  for (const row of saves) {
    await page.fill('#customer', row.customer);
    await page.fill('#phone', row.phone);
    await page.fill('#email', row.email);
    if (row.says) {
      await page.click('#saveButton');
      for (const [field, text] of Object.entries(row.says)) {
        const said = await page.textContent(`#${field}-problem`);
        check(said.includes(text) && (await page.getAttribute(`#${field}`, 'aria-invalid')) === 'true',
              `${JSON.stringify(row)}: refused at ${field}: ${said}`);
      }
      continue;
    }
    const popup = context.waitForEvent('page', { timeout: 10000 }).catch(() => null);
    await page.click('#saveButton');
    await page.waitForSelector('#savedLink', { timeout: 10000 }).catch(() => {});
    const said = await page.textContent('#saved');
    const number = (said.match(/报价单号 (Q\d{4}-\d{6})/) || [])[1];
    const valid = (said.match(/有效期至 (\d{4}-\d{2}-\d{2})/) || [])[1];
    const link = await page.getAttribute('#savedLink', 'href').catch(() => null);
    numbersSaved.push(number);
    check(number && valid && link && /\/q\/[A-Za-z0-9_-]{22,}$/.test(link),
          `${row.customer} ${row.phone || row.email}: saved as ${number}, valid until ${valid}, ${link}`);
    const opened = await popup;
    if (opened) {
      await opened.waitForLoadState();
      const text = await opened.textContent('body').catch(() => '');
      check(opened.url() === link && text.includes(number) && text.includes(SHOP.name),
            `     its printable quotation opened: ${opened.url()}`);
      await opened.close();
    } else {
      check(false, '     its printable quotation opened');
    }
    if (row.again) {
      check(!!number && number === numbersSaved.at(-2), `     pressed again, the same number (${numbersSaved.slice(-2).join(' ')})`);
    }
    check((await page.textContent('#printNumber')) === number && (await page.textContent('#printValid')) === valid,
          '     the printed head carries the number and validity');
  }

  section('print');
  await page.emulateMedia({ media: 'print' });
  const printed = await page.evaluate(() => {
    const shown = (id) => { const e = document.getElementById(id); return !!e && e.offsetParent !== null; };
    return {
      shown: ['printHead', 'total', 'lines', 'quantities'].filter(shown),
      hidden: ['board', 'drop', 'save', 'gerber'].filter((id) => !shown(id)),
      head: document.getElementById('printHead').innerText,
    };
  });
  check(printed.shown.length === 4 && printed.hidden.length === 4,
        `printed: the quotation (${printed.shown.join(' ')}), not the form (${printed.hidden.join(' ')})`);
  const today = new Date();
  const date = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
  check([SHOP.name, SHOP.address, SHOP.telephone, numbersSaved.at(-1), date].every((s) => printed.head.includes(s)),
        `the printed head names the shop, the number and the date: ${printed.head.replace(/\s+/g, ' ')}`);
  mkdirSync(shots, { recursive: true });
  await page.pdf({ path: `${shots}/page-print.pdf` });
  await page.emulateMedia({ media: 'screen' });
  // Changed after saving: the head no longer claims the number for a board it was not given to.
  await setBox(page, 'quantity', '301');
  await totalBecomes(page, toolTotal({ ...kept, quantity: '301' }));
  check((await page.textContent('#printNumber')) === '未保存' && (await page.isVisible('#savedStale')),
        `changed after saving: ${await page.textContent('#printNumber')}, ${await page.textContent('#savedStale')}`);

  section('a phone, axe-core and the rest');
  await page.screenshot({ path: `${shots}/page-desktop.png`, fullPage: true });
  await page.setViewportSize({ width: 390, height: 844 });
  await page.screenshot({ path: `${shots}/page-phone.png`, fullPage: true });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
  check(!overflow, 'nothing is wider than a phone');
  for (const where of [0.2, 0.6, 1]) {
    await page.evaluate((w) => window.scrollTo(0, w * document.documentElement.scrollHeight), where);
    const box = await page.locator('#summary').boundingBox();
    check(box && box.y >= -1 && box.y + box.height <= 845,
          `on a phone scrolled to ${where * 100}%, the total is in view (${box && Math.round(box.y)})`);
  }
  await page.screenshot({ path: `${shots}/page-phone-scrolled.png` });

  const checking = await browser.newContext({ bypassCSP: true, locale: 'zh-CN' });
  const checked = await checking.newPage();
  await checked.goto(`${url}?length=100&width=80&quantity=10`);
  await checked.waitForSelector('#quantities tbody tr');
  await checked.addScriptTag({ content: axeSource });
  const results = await checked.evaluate(() => window.axe.run(document));
  const above = results.violations.filter((v) => v.impact !== 'minor');
  for (const v of above) console.log(`     ${v.impact}: ${v.id} ${v.help} (${v.nodes.length})`);
  check(above.length === 0, `axe-core: nothing above minor (${results.violations.length} in all)`);
  await checking.close();

  const silent = await browser.newContext({ javaScriptEnabled: false, locale: 'zh-CN' });
  const still = await silent.newPage();
  await still.goto(url);
  check((await still.textContent('noscript')).includes('JavaScript'), 'without scripts the page says what to do');
  await silent.close();
  const icon = await page.$eval('link[rel="icon"]', (l) => l.href);
  check(icon.startsWith('data:image/svg+xml'), 'the page has its own icon');
  check(refusedByPolicy.length === 0, `nothing refused by the Content-Security-Policy ${refusedByPolicy.join(' ')}`);
  check(external.length === 0, `no file from another site ${external.join(' ')}`);
} finally {
  await browser.close();
  child.kill('SIGTERM');
  rmSync(folder, { recursive: true, force: true });
}
console.log(failures ? `${failures} failed` : 'all passed');
process.exit(failures ? 1 : 0);
