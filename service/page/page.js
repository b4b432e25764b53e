// The quotation page: builds its boxes from the service's price list, quotes as the customer
// types, and shows the quotation, the quantity table and the breakdown. Everything comes from
// this service; nothing is kept in the browser.
'use strict';

const QUANTITIES = [1, 5, 10, 20, 50, 100, 200, 500, 1000];
const ORDER_TYPES = ['样板', '直接批量', '后续订购'];
const state = { boxes: [], fileName: null, sequence: 0, timer: 0 };

const $ = (id) => document.getElementById(id);

function problem(text) {
  const box = $('problem');
  box.textContent = text || '';
  box.hidden = !text;
}

async function call(path, body, type) {
  let response;
  try {
    response = await fetch(path, {
      method: body === undefined ? 'GET' : 'POST',
      headers: body === undefined ? {} : { 'Content-Type': type || 'application/json' },
      body: body === undefined ? undefined : (type ? body : JSON.stringify(body)),
    });
  } catch (error) {
    throw new Error('连不上报价服务，请稍后再试。');
  }
  let answer = null;
  try {
    answer = await response.json();
  } catch (error) {
    throw new Error(`报价服务的回答无法读取（${response.status}）。`);
  }
  if (!response.ok) {
    const why = answer && answer.error ? answer.error.message : response.statusText;
    throw new Error(`报价服务拒绝了这次请求（${response.status}）：${why}`);
  }
  return answer;
}

function buildBoxes(list) {
  const holder = $('boxes');
  holder.textContent = '';
  state.boxes = list.boxes;
  for (const box of list.boxes) {
    const cell = document.createElement('div');
    cell.className = 'box';
    const label = document.createElement('label');
    label.htmlFor = `box-${box.key}`;
    label.textContent = box.label;
    const input = document.createElement('input');
    input.id = `box-${box.key}`;
    input.name = box.key;
    input.value = box.value;
    input.autocomplete = 'off';
    input.spellcheck = false;
    if (box.choices.length) {
      const options = document.createElement('datalist');
      options.id = `choices-${box.key}`;
      for (const choice of box.choices) {
        const option = document.createElement('option');
        option.value = choice;
        options.append(option);
      }
      input.setAttribute('list', options.id);
      cell.append(options);
    } else {
      input.inputMode = 'decimal';
    }
    input.addEventListener('input', () => later());
    cell.append(label, input);
    holder.append(cell);
  }
  const effective = list.effective ? `，${list.effective} 起生效` : '';
  $('priceList').textContent = `按价目表“${list.name}”${effective}报价。`;
}

function board() {
  const texts = {};
  for (const box of state.boxes) {
    texts[box.key] = $(`box-${box.key}`).value;
  }
  if (state.fileName) {
    texts.fileName = state.fileName;
  }
  return texts;
}

// Quotes shortly after the last keystroke; an answer to an older board is dropped.
function later() {
  clearTimeout(state.timer);
  state.timer = setTimeout(quote, 40);
}

async function quote() {
  clearTimeout(state.timer);
  const sequence = ++state.sequence;
  const texts = board();
  try {
    const answer = await call('/v1/quote', texts);
    if (sequence !== state.sequence) return;
    problem('');
    showQuotation(answer);
    const [cells, explored, explained] = await Promise.all([
      call('/v1/quantities', { ...texts, quantities: QUANTITIES }),
      call('/v1/explore', { ...texts, upTo: 1000 }),
      answer.state === '完成计算报价' ? call('/v1/explain', texts) : Promise.resolve(null),
    ]);
    if (sequence !== state.sequence) return;
    showQuantities(cells, explored);
    showBreakdown(explained);
  } catch (error) {
    if (sequence === state.sequence) problem(error.message);
  }
}

function fill(list, items, make) {
  list.textContent = '';
  for (const item of items) list.append(make(item));
}

function item(text, className) {
  const li = document.createElement('li');
  li.textContent = text;
  if (className) li.className = className;
  return li;
}

function showQuotation(answer) {
  const finished = answer.state === '完成计算报价';
  $('total').textContent = finished ? `${answer.fields.total} ￥` : '未能报价';
  fill($('messages'), answer.messages.map((m) => m.trim()), (m) => item(m));
  fill($('lines'), answer.lines, (line) => item(line));
}

function showQuantities(cells, explored) {
  const table = $('quantities');
  const head = table.tHead.rows[0];
  while (head.cells.length > 1) head.deleteCell(1);
  for (const type of ORDER_TYPES) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = type;
    head.append(th);
  }
  const body = table.tBodies[0];
  body.textContent = '';
  for (const quantity of QUANTITIES) {
    const row = body.insertRow();
    const th = document.createElement('th');
    th.scope = 'row';
    th.textContent = quantity;
    row.append(th);
    for (const type of ORDER_TYPES) {
      const cell = cells.find((c) => c.quantity === quantity && c.orderType === type);
      const td = row.insertCell();
      if (cell && cell.total !== undefined) {
        td.textContent = cell.total;
        if (cell.cheapest) {
          td.className = 'cheapest';
          td.title = '最便宜';
        }
      } else {
        td.textContent = '—';
        td.title = cell ? cell.messages.join(' ').trim() : '';
      }
    }
  }
  fill($('findings'), explored.findings, (f) => item(f.text));
}

function showBreakdown(explained) {
  const body = $('breakdown').tBodies[0];
  body.textContent = '';
  $('alternatives').textContent = '';
  if (!explained || !explained.breakdown) return;
  for (const line of explained.breakdown) {
    const row = body.insertRow();
    row.insertCell().textContent = line.label;
    row.insertCell().textContent = `${line.amount} ${line.unit}`;
  }
  const alternatives = [];
  for (const choice of explained.choices) {
    for (const a of choice.alternatives) {
      if (a.difference) {
        alternatives.push(item(a.text, a.difference > 0 ? 'dearer' : 'cheaper'));
      }
    }
  }
  fill($('alternatives'), alternatives, (li) => li);
}

async function readGerber(file) {
  $('gerberResult').textContent = `正在读取 ${file.name}…`;
  try {
    const found = await call(`/v1/gerber?name=${encodeURIComponent(file.name)}`, file, 'application/zip');
    for (const [key, text] of Object.entries(found.fields || {})) {
      if (key === 'fileName') {
        state.fileName = text;
      } else if ($(`box-${key}`)) {
        $(`box-${key}`).value = text;
      }
    }
    const filled = Object.keys(found.fields || {}).length;
    $('gerberResult').textContent = `已读取 ${file.name}，填入 ${filled} 项。`;
    problem('');
    quote();
  } catch (error) {
    $('gerberResult').textContent = '';
    problem(error.message);
  }
}

function wireGerber() {
  const drop = $('drop');
  $('gerber').addEventListener('change', (event) => {
    if (event.target.files.length) readGerber(event.target.files[0]);
  });
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    if (event.dataTransfer.files.length) readGerber(event.dataTransfer.files[0]);
  });
}

async function start() {
  $('board').addEventListener('submit', (event) => {
    event.preventDefault();
    quote();
  });
  // Enter in any box quotes at once (a form without a submit button would not submit).
  $('board').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.target.tagName === 'INPUT' && event.target.type !== 'file') {
      event.preventDefault();
      quote();
    }
  });
  wireGerber();
  try {
    buildBoxes(await call('/v1/price-list'));
    quote();
  } catch (error) {
    problem(error.message);
  }
}

start();
