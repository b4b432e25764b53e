// The quotation page: reads a Gerber archive, builds its boxes from the service's price list,
// quotes as the customer types and shows the quotation, the quantity table and the breakdown;
// saves a quotation for a customer and opens its printable page. The board lives in the
// address, so a reload keeps it and a link shares it. Everything comes from this service.
'use strict';

const QUANTITIES = [1, 5, 10, 20, 50, 100, 200, 500, 1000];
const ORDER_TYPES = ['样板', '直接批量', '后续订购'];
const ZIP_LIMIT = 25 * 1024 * 1024;
const FINISHED = '完成计算报价';

const state = {
  list: null,        // the price list as the service gave it
  boxes: [],         // its boxes: key, label, value (a fresh board's text), choices
  fileName: null,    // the board's name as the last archive read gave it
  quoteSequence: 0,  // the newest board asked about; older answers are dropped
  gerberSequence: 0, // the newest archive sent; older answers are dropped
  timer: 0,
  current: null,     // the board of the total shown, when it is finished and current
  saved: null,       // the last save: its board, number, validity and link
  saveKey: null,     // Idempotency-Key of the last save asked, with the body it went with
};

const $ = (id) => document.getElementById(id);

function item(text, className) {
  const li = document.createElement('li');
  li.textContent = text;
  if (className) li.className = className;
  return li;
}

function fill(list, items) {
  list.textContent = '';
  for (const li of items) list.append(li);
}

// ---- Answers and refusals ----

class Refusal extends Error {
  constructor(message, field, status, retryAfter) {
    super(message);
    this.field = field || '';
    this.status = status || 0;
    this.retryAfter = Number(retryAfter) || 0;
  }
}

function waitText(seconds) {
  const s = Number(seconds);
  if (!Number.isFinite(s) || s <= 0) return '稍后';
  return s < 60 ? `${Math.ceil(s)} 秒` : `${Math.ceil(s / 60)} 分钟`;
}

// The Chinese reason for a request that did not succeed; the service's own words follow.
function refusalFor(status, body, retryAfter, kind) {
  const error = body && body.error;
  const said = typeof error === 'string' ? error : (error && error.message) || '';
  const field = (error && typeof error === 'object' && error.field) || '';
  const chinese = /[\u4e00-\u9fff]/.test(said);
  const after = said ? `（${said}）` : '';
  let text;
  switch (status) {
    case 400:
      text = chinese ? `服务拒绝了这次请求（400）：${said}`
                     : `服务拒绝了这次请求（400），请检查填写的内容。${after}`;
      break;
    case 401: text = `店铺密钥无效（401）：在本页报价不需要密钥。${after}`; break;
    case 404: text = `找不到这项服务（404），请刷新本页后再试。${after}`; break;
    case 408: text = `请求超时（408），请再试一次。${after}`; break;
    case 413:
      text = kind === 'gerber'
        ? `压缩包太大（413）：最多 25 MiB。请去掉压缩包里不需要的文件后再试。${after}`
        : `请求内容太大（413），请少填一些内容后再试。${after}`;
      break;
    case 415: text = `请求的格式不对（415），请刷新本页后再试。${after}`; break;
    case 429: text = `请求太频繁（429），请 ${waitText(retryAfter)}后再试。${after}`; break;
    case 503: text = `服务正忙（503），请 ${waitText(retryAfter)}后再试。${after}`; break;
    case 502:
    case 504: text = `报价服务暂时无法回答（${status}），请稍后再试。${after}`; break;
    default: text = `报价服务出错（${status}），请稍后再试。${after}`;
  }
  return new Refusal(text, field, status, retryAfter);
}

// The answer of a finished request: its JSON, or a Refusal saying in Chinese why not.
function settle(status, text, retryAfter, kind) {
  let body = null;
  try {
    body = JSON.parse(text);
  } catch (error) {
    body = null;
  }
  if (status >= 200 && status < 300) {
    if (body === null) throw new Refusal(`报价服务的回答无法读取（${status}），请稍后再试。`);
    return body;
  }
  throw refusalFor(status, body, retryAfter, kind);
}

const OFFLINE = '连不上报价服务，请检查网络后再试。';

async function call(path, body, headers) {
  let response;
  try {
    response = await fetch(path, {
      method: body === undefined ? 'GET' : 'POST',
      headers: body === undefined ? {} : { 'Content-Type': 'application/json', ...headers },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch (error) {
    throw new Refusal(OFFLINE);
  }
  let text;
  try {
    text = await response.text();
  } catch (error) {
    throw new Refusal(OFFLINE);
  }
  return settle(response.status, text, response.headers.get('Retry-After'), 'json');
}

// Asks again, a few times, when the service says it is busy for now and when to come back;
// gives up as soon as the answer is no longer wanted (`wanted` says false).
async function patiently(path, body, wanted) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await call(path, body);
    } catch (error) {
      const busy = (error.status === 429 || error.status === 503) && error.retryAfter > 0;
      if (!busy || attempt === 4 || error.retryAfter > 10 || !wanted()) throw error;
      await new Promise((resolve) => setTimeout(resolve, error.retryAfter * 1000));
      if (!wanted()) throw error;
    }
  }
}

// ---- Boxes ----

function isChoice(box) {
  return box.choices.length > 0;
}

function limitOf(key) {
  const limits = state.list && state.list.door && state.list.door.limits;
  return limits && typeof limits[key] === 'number' ? limits[key] : null;
}

function control(key) {
  return $(`box-${key}`);
}

function fieldProblem(input, text) {
  const note = $(input.getAttribute('aria-describedby'));
  if (text) input.setAttribute('aria-invalid', 'true');
  else input.removeAttribute('aria-invalid');
  if (note) {
    note.textContent = text || '';
    note.hidden = !text;
  }
}

function buildBoxes(list) {
  const holder = $('boxes');
  holder.textContent = '';
  const door = list.door && list.door.choices ? list.door.choices : {};
  state.boxes = list.boxes.map((box) => ({
    ...box, choices: Array.isArray(door[box.key]) ? door[box.key] : box.choices,
  }));
  for (const box of state.boxes) {
    const cell = document.createElement('div');
    cell.className = 'box';
    const label = document.createElement('label');
    label.htmlFor = `box-${box.key}`;
    label.textContent = box.label;
    let input;
    if (isChoice(box)) {
      input = document.createElement('select');
      for (const choice of box.choices) input.add(new Option(choice, choice));
      if (!box.choices.includes(box.value)) input.add(new Option(box.value, box.value), 0);
      input.value = box.value;
      input.addEventListener('change', () => later(0));
    } else {
      input = document.createElement('input');
      input.type = 'text';
      input.inputMode = 'decimal';
      input.autocomplete = 'off';
      input.spellcheck = false;
      input.value = box.value;
      input.addEventListener('input', () => later(150));
    }
    input.id = `box-${box.key}`;
    input.name = box.key;
    const note = document.createElement('p');
    note.id = `problem-${box.key}`;
    note.className = 'field-problem';
    note.hidden = true;
    input.setAttribute('aria-describedby', note.id);
    cell.append(label, input, note);
    holder.append(cell);
  }
  const shop = list.shop || {};
  const effective = list.effective ? `，${list.effective} 起生效` : '';
  $('priceList').textContent = `按价目表“${list.name}”${effective}报价。`;
  $('shopName').textContent = shop.name || document.querySelector('h1').textContent;
  if (shop.name) {
    document.querySelector('h1').textContent = `${shop.name}：PCB 在线报价`;
    document.title = `${shop.name}：PCB 在线报价`;
  }
  const contact = [shop.address && `地址：${shop.address}`, shop.telephone && `电话：${shop.telephone}`];
  $('shopContact').textContent = contact.filter(Boolean).join('　');
}

// A number box's text read as a plain number: digits with at most one decimal point, full-width
// digits read as digits. Anything else is refused with what to write instead.
function readNumber(box, typed) {
  const text = typed.trim().replace(/[０-９．]/g,
                                    (c) => String.fromCharCode(c.charCodeAt(0) - 0xfee0));
  if (text === '') return { problem: `${box.label}：请填写一个数，没有就填 0。` };
  if (!/^[0-9]+(\.[0-9]+)?$/.test(text)) {
    return { problem: `${box.label}：“${typed.trim()}”不是一个数。只用数字和一个小数点，例如 100 或 12.5；不要用逗号、空格或字母。` };
  }
  const limit = limitOf(box.key);
  if (limit !== null && Number(text) > limit) {
    return { problem: `${box.label}：最大 ${limit}，请改小一些。` };
  }
  return { text };
}

// The board as the boxes hold it, each number checked; the problems found, one per box.
function readBoard() {
  const texts = {};
  const problems = [];
  for (const box of state.boxes) {
    const input = control(box.key);
    if (isChoice(box)) {
      texts[box.key] = input.value;
      fieldProblem(input, '');
      continue;
    }
    const read = readNumber(box, input.value);
    fieldProblem(input, read.problem);
    if (read.problem) problems.push(read.problem);
    else texts[box.key] = read.text;
  }
  if (state.fileName) texts.fileName = state.fileName;
  return { texts, problems };
}

function sameBoard(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// ---- The board in the address ----

function writeAddress() {
  const query = new URLSearchParams();
  for (const box of state.boxes) {
    const value = control(box.key).value;
    if (value !== box.value) query.set(box.key, value);
  }
  if (state.fileName) query.set('fileName', state.fileName);
  const search = query.toString();
  const address = `${location.pathname}${search ? `?${search}` : ''}`;
  if (address !== `${location.pathname}${location.search}`) history.replaceState(null, '', address);
}

// Sets a box to a text from the address or an archive; a choice the shop does not offer is
// said, and the box keeps what it had.
function setBox(key, text, from) {
  const box = state.boxes.find((b) => b.key === key);
  if (!box) return null;
  if (isChoice(box) && !box.choices.includes(text)) {
    return `${box.label}：${from}是“${text}”，本店不做这一项，请从列表中另选。`;
  }
  control(key).value = text;
  return null;
}

function readAddress() {
  const notes = [];
  for (const [key, text] of new URLSearchParams(location.search)) {
    if (key === 'fileName') state.fileName = text;
    else {
      const note = setBox(key, text, '链接里');
      if (note) notes.push(note);
    }
  }
  return notes;
}

// ---- Quoting ----

function problem(text) {
  $('problem').textContent = text || '';
  $('problem').hidden = !text;
}

function pending(on) {
  document.body.classList.toggle('pending', on);
  $('summary').setAttribute('aria-busy', on ? 'true' : 'false');
  if (on) $('totalNote').textContent = '正在按新填写的内容报价…';
}

// No answer stands for the boxes as they are: nothing of an older answer stays in view.
function clearResults(reason) {
  state.current = null;
  pending(false);
  $('total').textContent = '—';
  $('totalNote').textContent = reason ? `未能报价：${reason}` : '';
  $('messages').textContent = '';
  $('lines').textContent = '';
  clearTables();
  updatePrintHead();
}

function clearTables() {
  for (const id of ['reasons', 'findings', 'alternatives']) $(id).textContent = '';
  for (const id of ['quantities', 'breakdown']) $(id).tBodies[0].textContent = '';
  const head = $('quantities').tHead.rows[0];
  while (head.cells.length > 1) head.deleteCell(1);
}

function later(delay) {
  clearTimeout(state.timer);
  pending(true);
  state.timer = setTimeout(quote, delay);
}

async function quote() {
  clearTimeout(state.timer);
  const sequence = ++state.quoteSequence;
  writeAddress();
  const { texts, problems } = readBoard();
  if (problems.length) {
    problem(problems.join('\n'));
    clearResults(problems[0]);
    return;
  }
  pending(true);
  try {
    const answer = await call('/v1/quote', texts);
    if (sequence !== state.quoteSequence) return;
    problem('');
    pending(false);
    showQuotation(answer, texts);
    clearTables();
    // The tables are heavier work, which the service takes a few at a time from one customer:
    // asked one after the other, and not at all once the board has changed again.
    const wanted = () => sequence === state.quoteSequence;
    const limit = limitOf('upTo');
    const cells = await patiently('/v1/quantities', { ...texts, quantities: quantitiesFor(texts) },
                                  wanted);
    if (!wanted()) return;
    showQuantities(cells, texts);
    const explained = answer.state === FINISHED ? await patiently('/v1/explain', texts, wanted) : null;
    if (!wanted()) return;
    showBreakdown(explained);
    const explored = await patiently(
      '/v1/explore', { ...texts, upTo: limit === null ? 1000 : Math.min(1000, limit) }, wanted);
    if (!wanted()) return;
    fill($('findings'), explored.findings.map((f) => item(f.text)));
  } catch (error) {
    if (sequence !== state.quoteSequence) return;
    if (error.field && control(error.field)) fieldProblem(control(error.field), error.message);
    problem(error.message);
    clearResults(error.message);
  }
}

function showQuotation(answer, texts) {
  const finished = answer.state === FINISHED;
  state.current = finished ? { texts, answer } : null;
  $('total').textContent = finished ? `${answer.fields.total} ￥` : '未能报价';
  $('totalNote').textContent = finished
    ? `${answer.fields.quantity} pcs，${answer.fields.orderType}`
    : `未能报价：${answer.messages.map((m) => m.trim()).join(' ')}`;
  fill($('messages'), answer.messages.map((m) => item(m.trim())));
  fill($('lines'), answer.lines.map((line) => item(line)));
  updatePrintHead();
}

// The table's quantities, with the customer's own among them.
function quantitiesFor(texts) {
  const own = Number(texts.quantity);
  const list = [...QUANTITIES];
  if (Number.isInteger(own) && own >= 1 && !list.includes(own)) list.push(own);
  list.sort((a, b) => a - b);
  const most = limitOf('quantities');
  return most === null ? list : list.slice(0, most);
}

function tag(text, hidden) {
  const span = document.createElement('span');
  span.className = hidden ? 'visually-hidden' : 'tag';
  span.textContent = text;
  return span;
}

function showQuantities(cells, texts) {
  const table = $('quantities');
  const own = Number(texts.quantity);
  const head = table.tHead.rows[0];
  while (head.cells.length > 1) head.deleteCell(1);
  for (const type of ORDER_TYPES) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = type;
    if (type === texts.orderType) {
      th.className = 'mine';
      th.append(tag('您的批次'));
    }
    head.append(th);
  }
  const body = table.tBodies[0];
  body.textContent = '';
  const reasons = new Map();
  for (const quantity of [...new Set(cells.map((c) => c.quantity))]) {
    const row = body.insertRow();
    const th = document.createElement('th');
    th.scope = 'row';
    th.textContent = quantity;
    if (quantity === own) {
      row.className = 'mine';
      th.append(tag('您的数量'));
    }
    row.append(th);
    for (const type of ORDER_TYPES) {
      const cell = cells.find((c) => c.quantity === quantity && c.orderType === type);
      const td = row.insertCell();
      if (cell && cell.total !== undefined) {
        td.textContent = cell.total;
        if (cell.cheapest) {
          td.classList.add('cheapest');
          td.append(tag('（最便宜）', true));
        }
      } else {
        const why = cell ? cell.messages.map((m) => m.trim()).join(' ') : '';
        if (!reasons.has(why)) reasons.set(why, reasons.size + 1);
        td.textContent = `不可报价（注 ${reasons.get(why)}）`;
        td.classList.add('refused');
      }
      if (quantity === own && type === texts.orderType) {
        td.classList.add('mine');
        td.append(tag('您的选择'));
      }
    }
  }
  fill($('reasons'), [...reasons].map(([why, n]) => item(`注 ${n}：${why || '服务没有给出原因。'}`)));
}

function showBreakdown(explained) {
  const body = $('breakdown').tBodies[0];
  body.textContent = '';
  const alternatives = [];
  if (explained && explained.breakdown) {
    for (const line of explained.breakdown) {
      const row = body.insertRow();
      row.insertCell().textContent = line.label;
      row.insertCell().textContent = `${line.amount} ${line.unit}`;
    }
    for (const choice of explained.choices) {
      for (const a of choice.alternatives) {
        if (a.difference) alternatives.push(item(a.text, a.difference > 0 ? 'dearer' : 'cheaper'));
      }
    }
  }
  fill($('alternatives'), alternatives);
}

// ---- Gerber ----

function send(path, file, onProgress) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('POST', path);
    request.setRequestHeader('Content-Type', 'application/zip');
    request.upload.addEventListener('progress', (event) => {
      if (event.lengthComputable) onProgress(event.loaded / event.total);
    });
    request.addEventListener('load', () => {
      try {
        resolve(settle(request.status, request.responseText,
                       request.getResponseHeader('Retry-After'), 'gerber'));
      } catch (error) {
        reject(error);
      }
    });
    request.addEventListener('error', () => reject(new Refusal(OFFLINE)));
    request.addEventListener('timeout', () => reject(new Refusal('上传超时，请再试一次。')));
    request.send(file);
  });
}

function mebibytes(bytes) {
  return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
}

function gerberFailed(name, text) {
  $('gerberProgress').hidden = true;
  $('gerberStatus').textContent = `未能读取 ${name}。`;
  problem(text);
  clearResults(text);
}

// The picture the service drew of what it read, put into the page as SVG elements (not an image),
// so that each finding can light the parts of the drawing it measured.
function showPicture(picture, fields) {
  const figure = $('gerberPicture');
  const holder = $('pictureImage');
  holder.textContent = '';
  $('pictureFindings').textContent = '';
  figure.hidden = true;
  if (!picture || typeof picture.svg !== 'string') return;
  const parsed = new DOMParser().parseFromString(picture.svg, 'image/svg+xml');
  const svg = parsed.documentElement;
  if (!svg || svg.nodeName !== 'svg' || parsed.getElementsByTagName('parsererror').length) return;
  const drawing = document.importNode(svg, true);
  drawing.setAttribute('role', 'img');
  const title = drawing.querySelector('title');
  if (title) {
    title.id = 'pictureTitle';
    drawing.setAttribute('aria-labelledby', 'pictureTitle');
  }
  holder.append(drawing);
  const parts = (ids) => ids.map((id) => drawing.querySelector(`[id="${CSS.escape(id)}"]`)).filter(Boolean);
  const findings = (picture.findings || []).map((finding) => {
    const value = finding.key && fields[finding.key] ? `：${fields[finding.key]}` : '';
    const li = item(`${finding.item}${value}`);
    li.tabIndex = 0;
    const measured = parts(finding.elements || []);
    const light = (on) => {
      li.classList.toggle('lit', on);
      for (const part of measured) part.classList.toggle('lit', on);
    };
    for (const [event, on] of [['mouseenter', true], ['mouseleave', false], ['focus', true], ['blur', false]]) {
      li.addEventListener(event, () => light(on));
    }
    return li;
  });
  fill($('pictureFindings'), findings);
  figure.hidden = false;
}

async function readGerber(file) {
  const sequence = ++state.gerberSequence;
  $('gerberNotes').textContent = '';
  showPicture(null, {});
  if (!/\.zip$/i.test(file.name)) {
    gerberFailed(file.name, `“${file.name}”不是 .zip 压缩包：请把 Gerber 文件压缩成 .zip 后再选。`);
    return;
  }
  if (file.size > ZIP_LIMIT) {
    gerberFailed(file.name, `“${file.name}”有 ${mebibytes(file.size)}，超过了 25 MiB 的上限：请去掉压缩包里不需要的文件后再试。`);
    return;
  }
  const bar = $('gerberProgress');
  bar.hidden = false;
  bar.value = 0;
  $('gerberStatus').textContent = `正在上传 ${file.name}（${mebibytes(file.size)}）…`;
  try {
    const found = await send(`/v1/gerber?name=${encodeURIComponent(file.name)}&picture=svg`, file, (part) => {
      if (sequence !== state.gerberSequence) return;
      bar.value = Math.round(part * 100);
      $('gerberStatus').textContent = part < 1 ? `正在上传 ${file.name}：${bar.value}%`
                                               : `已上传 ${file.name}，正在读取…`;
    });
    if (sequence !== state.gerberSequence) return;
    bar.hidden = true;
    const notes = [];
    let filled = 0;
    for (const [key, text] of Object.entries(found.fields || {})) {
      if (key === 'fileName') {
        state.fileName = text;
      } else if (control(key)) {
        const note = setBox(key, text, '压缩包里读出的');
        if (note) notes.push(note);
        else filled += 1;
      }
    }
    for (const warning of found.warnings || []) notes.push(`注意：${warning}`);
    fill($('gerberNotes'), notes.map((n) => item(n)));
    showPicture(found.picture, found.fields || {});
    $('gerberStatus').textContent = `已读取 ${file.name}，填入 ${filled} 项。`;
    problem('');
    quote();
  } catch (error) {
    if (sequence !== state.gerberSequence) return;
    gerberFailed(file.name, error.message);
  }
}

function wireGerber() {
  const drop = $('drop');
  const input = $('gerber');
  input.addEventListener('change', () => {
    const file = input.files[0];
    // Emptied at once, so that choosing the same file again reads it again.
    input.value = '';
    if (file) readGerber(file);
  });
  // A file dropped beside the area is not opened in place of the page.
  for (const type of ['dragover', 'drop']) {
    document.addEventListener(type, (event) => event.preventDefault());
  }
  drop.addEventListener('dragover', () => drop.classList.add('over'));
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    drop.classList.remove('over');
    if (event.dataTransfer.files.length) readGerber(event.dataTransfer.files[0]);
  });
}

// ---- Saving ----

function today() {
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

// The printed quotation's head: its number and validity only while the total shown is the one
// saved.
function updatePrintHead() {
  const saved = state.saved;
  const same = saved && state.current && sameBoard(saved.texts, state.current.texts);
  $('printNumber').textContent = same ? saved.number : '未保存';
  $('printValid').textContent = same ? saved.validUntil : '保存报价后给出';
  $('printDate').textContent = today();
  $('savedStale').hidden = !saved || same;
}

function randomKey() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function readCustomer() {
  const form = {
    customer: $('customer').value.trim(), phone: $('phone').value.trim(),
    email: $('email').value.trim(),
  };
  const problems = { customer: '', phone: '', email: '' };
  if (!form.customer) problems.customer = '请填写客户名称（公司或个人）。';
  if (!form.phone && !form.email) problems.phone = '请填写电话或电子邮箱，至少一项，以便本店联系您。';
  if (form.phone && !/^[0-9０-９+\-－ ()（）]{5,}$/.test(form.phone)) {
    problems.phone = '电话只用数字、空格、+、- 和括号，例如 0755-12345678 或 13800000000。';
  }
  if (form.email && !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(form.email)) {
    problems.email = '电子邮箱的写法是 名字@网站，例如 li@example.com。';
  }
  for (const [key, text] of Object.entries(problems)) fieldProblem($(key), text);
  return Object.values(problems).some(Boolean) ? null : form;
}

function savedText(text, isProblem) {
  const holder = $('saved');
  holder.textContent = '';
  $('savedStale').hidden = true;
  holder.className = isProblem ? 'saved problem' : 'saved';
  if (text) holder.append(Object.assign(document.createElement('p'), { textContent: text }));
  return holder;
}

async function save(event) {
  event.preventDefault();
  const customer = readCustomer();
  if (!customer) {
    savedText('请按提示改正上面的填写后再保存。', true);
    return;
  }
  if (document.body.classList.contains('pending')) {
    savedText('正在按新填写的内容报价，请等总额出来后再保存。', true);
    return;
  }
  if (!state.current) {
    savedText('请先得到一个完整的报价（费用总额有金额）再保存。', true);
    return;
  }
  const texts = state.current.texts;
  const body = { ...texts, save: true, customer: customer.customer };
  if (customer.phone) body.phone = customer.phone;
  if (customer.email) body.email = customer.email;
  // A second press for the same quotation is the same save, never a second number.
  const said = JSON.stringify(body);
  if (!state.saveKey || state.saveKey.body !== said) state.saveKey = { key: randomKey(), body: said };
  $('saveButton').disabled = true;
  savedText('正在保存…', false);
  try {
    const answer = await call('/v1/quote', body, { 'Idempotency-Key': state.saveKey.key });
    if (!answer.number || !answer.link) {
      const why = answer.bookError ? `（${answer.bookError}）` : '';
      throw new Refusal(`报价没有保存，请稍后再试或致电本店。${why}`);
    }
    state.saved = { texts, number: answer.number, validUntil: answer.validUntil, link: answer.link };
    updatePrintHead();
    const link = new URL(answer.link, location.href).href;
    const holder = savedText(`已保存：报价单号 ${answer.number}，有效期至 ${answer.validUntil}。请记下下面的链接，凭它打开、打印和确认这份报价：`, false);
    const a = Object.assign(document.createElement('a'), { href: link, textContent: link,
                                                          target: '_blank', rel: 'noopener' });
    a.id = 'savedLink';
    holder.append(a);
    window.open(link, '_blank', 'noopener');
  } catch (error) {
    if (error.field && $(error.field)) fieldProblem($(error.field), error.message);
    savedText(error.message, true);
  } finally {
    $('saveButton').disabled = false;
  }
}

// ---- Start ----

async function start() {
  $('board').addEventListener('submit', (event) => {
    event.preventDefault();
    quote();
  });
  // Enter in a number box quotes at once (a form without a submit button would not submit).
  $('board').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.target.tagName === 'INPUT') {
      event.preventDefault();
      quote();
    }
  });
  $('saveForm').addEventListener('submit', save);
  wireGerber();
  updatePrintHead();
  try {
    state.list = await call('/v1/price-list');
  } catch (error) {
    problem(`${error.message} 价目表没有读到，请刷新本页再试。`);
    return;
  }
  buildBoxes(state.list);
  const notes = readAddress();
  fill($('boardNotes'), notes.map((n) => item(n)));
  quote();
}

start();
