// The station's page: the latest result, the health, and the history, kept live by the server's
// event stream (/api/events). Everything it shows comes from the JSON API of station-web; text
// from records is only ever set as text.
'use strict';

const PAGE_SIZE = 25;

const KIND_WORDS = {
  MEASURE: 'Measured on request',
  AUTOMEASURE: 'Measured automatically',
  CALIBRATE: 'Calibration',
  SET_CONFIGURATION: 'Settings changed',
  UPDATE_CONFIGURATION: 'Settings changed',
  START: 'Core started',
  STOP: 'Core stopped',
};

// The same, short, for the history's rows.
const KIND_SHORT = {
  MEASURE: 'Request',
  AUTOMEASURE: 'Automatic',
  CALIBRATE: 'Calibration',
  SET_CONFIGURATION: 'Settings',
  UPDATE_CONFIGURATION: 'Settings',
  START: 'Start',
  STOP: 'Stop',
};

// The error members of the core's answers, in words.
const FLAG_WORDS = {
  MEASURE_ERROR_HANDS_DETECTED: 'Something reaches into the measuring area (hands, or the parcel over its border)',
  MEASURE_ERROR_EMPTY_X: 'No width measured',
  MEASURE_ERROR_EMPTY_Y: 'No length measured',
  MEASURE_ERROR_EMPTY_Z: 'No height measured',
  MEASURE_ERROR_EMPTY_W: 'No weight',
  SERVER_ERROR_NO_LIDAR: 'The camera did not answer',
  SERVER_ERROR_NO_SCALES: 'The scales did not answer',
};

const MODULE_WORDS = { up: 'Working', down: 'Not answering', disabled: 'Switched off', unknown: 'Unknown' };

const $ = (id) => document.getElementById(id);

function isMeasurement(record) {
  return record.KIND === 'MEASURE' || record.KIND === 'AUTOMEASURE';
}

// ---- words and numbers ----

function localTime(ms) {
  return new Date(ms).toLocaleString(undefined, {
    year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit',
  });
}

// The year only when it is not this one.
function shortTime(ms) {
  const date = new Date(ms);
  const options = { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit' };
  if (date.getFullYear() !== new Date().getFullYear()) options.year = 'numeric';
  return date.toLocaleString(undefined, options);
}

function number(value, decimals) {
  return value.toLocaleString(undefined, { minimumFractionDigits: 0, maximumFractionDigits: decimals });
}

// A figure with its unit, as an element: the number large, the unit small.
function figure(value, unit) {
  const out = document.createElement('span');
  if (value === null || value === undefined) {
    out.textContent = '—';
    return out;
  }
  out.textContent = number(value, 1);
  const small = document.createElement('span');
  small.className = 'unit';
  small.textContent = unit;
  out.append(small);
  return out;
}

function plain(value, unit) {
  return value === null || value === undefined ? '—' : `${number(value, 1)} ${unit}`;
}

function bytes(count) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = count;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${number(value, value < 10 ? 1 : 0)} ${units[unit]}`;
}

// What a record says against billing it, in words.
function notes(record) {
  const out = [];
  for (const [member, words] of Object.entries(FLAG_WORDS)) {
    if (record[member]) out.push(words);
  }
  if (record.REASON_TEXT) out.push(`Reason: ${record.REASON_TEXT}`);
  if (record.WEIGHT_REASON_TEXT) out.push(`Weight: ${record.WEIGHT_REASON_TEXT}`);
  return out;
}

// "ok", "check" (answered true, but with a flag or a reason) or "bad" (answered false).
function verdict(record) {
  if (record.STATUS === false) return ['bad', 'Not valid'];
  if (record.FLAGGED) return ['check', 'Check'];
  if (record.STATUS === true) return ['ok', 'OK'];
  return ['none', ''];
}

// ---- the JSON API ----

class AccessNeeded extends Error {}

async function api(path) {
  const response = await fetch(path, { cache: 'no-store', credentials: 'same-origin' });
  if (response.status === 401) throw new AccessNeeded();
  const body = await response.json().catch(() => ({}));
  if (!response.ok) {
    const error = new Error(body.ERROR || `HTTP ${response.status}`);
    error.status = response.status;
    throw error;
  }
  return body;
}

function notice(text) {
  $('notice').textContent = text;
  $('notice').hidden = !text;
}

function failed(error) {
  if (error instanceof AccessNeeded) {
    notice('This station asks for its access token: open this page once as /?token=TOKEN '
      + '(the site\'s administrator has it).');
  } else {
    notice(`Cannot read the station: ${error.message}`);
  }
}

// ---- pictures ----

function showPicture(img, note, record) {
  img.hidden = true;
  note.textContent = '';
  if (!record.PICTURE_SHA256) {
    note.textContent = 'No picture was stored with this record.';
    img.removeAttribute('src');
    return;
  }
  img.onload = () => { img.hidden = false; };
  img.onerror = () => { note.textContent = 'The picture has been pruned from the log.'; };
  img.src = `/api/results/${record.ID}/picture`;
}

// ---- the latest result ----

function showLatest(record) {
  const section = $('latest');
  section.dataset.id = String(record.ID);
  $('latest-id').textContent = `#${record.ID}`;
  $('latest-time').textContent = `${localTime(record.UTC_MS)} · ${KIND_WORDS[record.KIND] || record.KIND}`;
  const [state, words] = verdict(record);
  $('latest-verdict').dataset.verdict = state;
  $('latest-verdict').textContent = words;
  $('latest-y').replaceChildren(figure(record.Y, 'mm'));
  $('latest-x').replaceChildren(figure(record.X, 'mm'));
  $('latest-z').replaceChildren(figure(record.Z, 'mm'));
  $('latest-w').replaceChildren(figure(record.W, 'g'));
  $('latest-notes').replaceChildren(...notes(record).map((text) => {
    const item = document.createElement('li');
    item.textContent = text;
    return item;
  }));
  showPicture($('latest-picture'), $('latest-picture-note'), record);
}

async function loadLatest() {
  try {
    showLatest(await api('/api/latest'));
  } catch (error) {
    if (error.status !== 404) throw error;
  }
}

// ---- health ----

function tile(id, text, state) {
  const element = $(id);
  element.querySelector('.value').textContent = text;
  element.dataset.state = state;
}

function showHealth(status) {
  const core = status.CORE;
  if (core === 'running') {
    tile('health-core', status.RECORDING === false ? 'Not recording' : 'Running',
      status.RECORDING === false ? 'bad' : 'ok');
  } else if (core === 'stopped') {
    tile('health-core', `Stopped (last seen ${localTime(status.CORE_UPDATED_UTC_MS)})`, 'bad');
  } else {
    tile('health-core', 'Unknown', 'warn');
  }
  for (const [id, member] of [['health-camera', 'CAMERA'], ['health-scales', 'SCALES']]) {
    const value = status[member];
    tile(id, MODULE_WORDS[value] || value, value === 'up' ? 'ok' : value === 'down' ? 'bad' : 'warn');
  }
  const calibration = status.LAST_CALIBRATION;
  if (calibration) {
    tile('health-calibration', `${localTime(calibration.UTC_MS)} · ${calibration.STATUS ? 'OK' : 'failed'}`,
      calibration.STATUS ? 'ok' : 'bad');
  } else {
    tile('health-calibration', 'None on record', 'warn');
  }
  const disk = status.DISK;
  if (disk && disk.FREE_BYTES !== null) {
    const share = disk.TOTAL_BYTES ? disk.FREE_BYTES / disk.TOTAL_BYTES : 0;
    tile('health-disk', `${bytes(disk.FREE_BYTES)} (${Math.round(share * 100)} %)`, share < 0.1 ? 'bad' : 'ok');
  } else {
    tile('health-disk', 'Unknown', 'warn');
  }
  const forwarders = status.FORWARDERS || [];
  $('health-forwarders').hidden = forwarders.length === 0;
  if (forwarders.length > 0) {
    const waiting = forwarders.map((f) => (f.BACKLOG === null
      ? `${f.NAME}: ${f.PROBLEM || 'unknown'}`
      : `${f.NAME}: ${f.BACKLOG === 0 ? 'up to date' : `${number(f.BACKLOG, 0)} waiting`}`));
    const behind = forwarders.some((f) => f.BACKLOG === null || f.BACKLOG > 0);
    tile('health-forwarders', waiting.join(', '), behind ? 'warn' : 'ok');
  }
  const problem = status.LOG && !status.LOG.AVAILABLE ? `The results log cannot be read: ${status.LOG.PROBLEM}` : '';
  const recording = status.RECORDING === false ? `The core cannot record results: ${status.RECORDING_PROBLEM}` : '';
  notice(problem || recording);
}

// ---- history ----

const history = {
  records: [], // the page shown, newest first
  from: null, // the date looked up, as UTC times; null for all
  to: null,
  atNewest: true,
};

function historyQuery(extra) {
  const query = new URLSearchParams({ limit: String(PAGE_SIZE), ...extra });
  if (history.from) query.set('from', history.from);
  if (history.to) query.set('to', history.to);
  return `/api/results?${query}`;
}

function row(record) {
  const tr = document.createElement('tr');
  tr.dataset.id = String(record.ID);
  tr.tabIndex = 0;
  if (record.FLAGGED) tr.classList.add('flagged');
  const [state, words] = verdict(record);
  tr.dataset.verdict = state;
  const cells = [
    String(record.ID),
    shortTime(record.UTC_MS),
    KIND_SHORT[record.KIND] || record.KIND,
    plain(record.Y, 'mm'),
    plain(record.X, 'mm'),
    plain(record.Z, 'mm'),
    plain(record.W, 'g'),
  ];
  for (const text of cells) {
    const td = document.createElement('td');
    td.textContent = text;
    tr.append(td);
  }
  const result = document.createElement('td');
  if (words) {
    const badge = document.createElement('span');
    badge.className = 'badge';
    badge.textContent = record.REASON_TEXT ? `${words}: ${record.REASON_TEXT}` : words;
    badge.title = notes(record).join('; ');
    result.append(badge);
  }
  tr.append(result);
  tr.addEventListener('click', () => openRecord(record.ID));
  tr.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') openRecord(record.ID);
  });
  return tr;
}

function showHistory(records, note) {
  history.records = records;
  $('history-table').tBodies[0].replaceChildren(...records.map(row));
  $('history-note').textContent = note || (records.length === 0 ? 'No records here.' : '');
  $('newer').disabled = history.atNewest;
  $('older').disabled = records.length < PAGE_SIZE;
}

async function loadNewest() {
  history.from = null;
  history.to = null;
  history.atNewest = true;
  const records = await api(historyQuery({}));
  showHistory(records.reverse());
}

async function loadOlder() {
  const oldest = history.records[history.records.length - 1];
  if (!oldest) return;
  const records = await api(historyQuery({ before: String(oldest.ID) }));
  if (records.length === 0) {
    $('history-note').textContent = 'No older records.';
    $('older').disabled = true;
    return;
  }
  history.atNewest = false;
  showHistory(records.reverse());
}

async function loadNewer() {
  const newest = history.records[0];
  if (!newest) return;
  const records = await api(historyQuery({ after: String(newest.ID) }));
  if (records.length < PAGE_SIZE && !history.from) {
    await loadNewest();
    return;
  }
  if (records.length === 0) {
    $('history-note').textContent = 'No newer records.';
    $('newer').disabled = true;
    return;
  }
  showHistory(records.reverse());
}

async function lookupDate(value) {
  // The day in the browser's own time zone, asked for in UTC.
  const [year, month, day] = value.split('-').map(Number);
  const start = new Date(year, month - 1, day);
  const end = new Date(year, month - 1, day + 1);
  history.from = start.toISOString();
  history.to = new Date(end.getTime() - 1).toISOString();
  history.atNewest = false;
  const records = await api(historyQuery({}));
  showHistory(records.reverse(), records.length === 0 ? `No records on ${value}.` : `Records of ${value}.`);
}

async function lookupId(id) {
  history.from = null;
  history.to = null;
  // The page that holds the record: it and the older ones below it.
  const records = await api(historyQuery({ before: String(BigInt(id) + 1n) }));
  history.atNewest = false;
  showHistory(records.reverse());
  await openRecord(id);
}

// A record that has just been committed: at the top of the newest page.
function addToHistory(record) {
  if (!history.atNewest || history.from) return;
  const records = [record, ...history.records.filter((r) => r.ID !== record.ID)].slice(0, PAGE_SIZE);
  showHistory(records);
  const tr = $('history-table').tBodies[0].firstElementChild;
  if (tr) tr.classList.add('fresh');
}

// ---- one record ----

function field(list, name, value) {
  const dt = document.createElement('dt');
  dt.textContent = name;
  const dd = document.createElement('dd');
  dd.textContent = value;
  list.append(dt, dd);
}

function showVerification(verification) {
  const out = $('record-verification');
  if (!verification) {
    out.dataset.verified = 'unknown';
    out.textContent = 'Not checked.';
    return;
  }
  const key = verification.KEY === 'exported'
    ? 'the station\'s exported key'
    : 'the key the log names (no exported key found)';
  if (verification.VERIFIED) {
    out.dataset.verified = 'yes';
    out.textContent = `Verified: its chain link and signature check out against ${key}`
      + (verification.PICTURE_PRUNED ? '; its picture has been pruned.' : ', and so does its picture.');
  } else {
    out.dataset.verified = 'no';
    const failure = verification.FAILURE || {};
    out.textContent = `NOT VERIFIED: ${failure.WHAT || 'the record fails its check'}`
      + (failure.ID ? ` (record ${failure.ID})` : '');
  }
}

async function openRecord(id) {
  const dialog = $('record');
  let record;
  try {
    record = await api(`/api/results/${id}`);
  } catch (error) {
    $('history-note').textContent = error.status === 404 ? `There is no record ${id}.` : error.message;
    return;
  }
  $('record-title').textContent = `Record #${record.ID} · ${KIND_WORDS[record.KIND] || record.KIND}`;
  dialog.dataset.id = String(record.ID);
  showVerification(record.VERIFICATION);
  showPicture($('record-picture'), $('record-picture-note'), record);
  const list = $('record-fields');
  list.replaceChildren();
  const [, words] = verdict(record);
  field(list, 'Time', `${localTime(record.UTC_MS)} (${record.TIME})`);
  if (words) field(list, 'Result', words);
  if (isMeasurement(record)) {
    field(list, 'Length', plain(record.Y, 'mm'));
    field(list, 'Width', plain(record.X, 'mm'));
    field(list, 'Height', plain(record.Z, 'mm'));
    field(list, 'Weight', plain(record.W, 'g'));
  }
  for (const text of notes(record)) field(list, 'Note', text);
  if (record.METHOD) field(list, 'Method', `${record.METHOD}, ${record.FRAMES} frame(s)`);
  if (record.DETAIL) field(list, 'Detail', record.DETAIL);
  if (record.CHANGES && Object.keys(record.CHANGES).length) field(list, 'Changes', JSON.stringify(record.CHANGES));
  field(list, 'Counters', `${record.MEASUREMENTS} measurements, ${record.CALIBRATIONS} calibrations, `
    + `${record.CONFIGURATION_CHANGES} configuration changes`);
  field(list, 'Software', record.SOFTWARE_VERSION);
  field(list, 'Camera', record.CAMERA_SERIAL);
  field(list, 'Parameters', JSON.stringify(record.PARAMETERS));
  field(list, 'Settings SHA-256', record.SETTINGS_SHA256);
  if (record.PICTURE_SHA256) field(list, 'Picture SHA-256', record.PICTURE_SHA256);
  field(list, 'Chain hash', record.CHAIN_HASH);
  if (!dialog.open) dialog.showModal();
}

// ---- live ----

async function reloadAll() {
  const [status] = await Promise.all([api('/api/status'), loadLatest(), history.atNewest ? loadNewest() : null]);
  showHealth(status);
}

// How long to wait before asking again for a stream the server refused (too many pages open).
const REFUSED_RETRY_MS = 10000;
// Whether a stream has been open before: each later opening follows a gap.
let streamOpened = false;

function connect() {
  const state = $('connection');
  const events = new EventSource('/api/events');
  events.addEventListener('open', () => {
    state.dataset.state = 'live';
    state.textContent = 'Live';
    // Whatever happened while the stream was down.
    if (streamOpened) reloadAll().catch(failed);
    streamOpened = true;
  });
  events.addEventListener('error', () => {
    state.dataset.state = 'lost';
    state.textContent = 'Reconnecting…';
    if (events.readyState === EventSource.CLOSED) {
      // Refused rather than cut: the browser does not retry that by itself.
      state.textContent = 'Not live: too many pages open, or no access';
      setTimeout(connect, REFUSED_RETRY_MS);
      api('/api/status').then(() => {}, failed);
    }
  });
  events.addEventListener('record', (event) => {
    const record = JSON.parse(event.data);
    if (isMeasurement(record)) showLatest(record);
    addToHistory(record);
  });
  events.addEventListener('status', (event) => showHealth(JSON.parse(event.data)));
  events.addEventListener('resync', () => reloadAll().catch(failed));
}

function start() {
  $('lookup-id-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const id = $('lookup-id').value.trim();
    if (/^[0-9]{1,18}$/.test(id) && BigInt(id) > 0n) {
      lookupId(id).catch(failed);
    } else {
      $('history-note').textContent = 'An ID is a whole number from 1.';
    }
  });
  $('lookup-date-form').addEventListener('submit', (event) => {
    event.preventDefault();
    if ($('lookup-date').value) lookupDate($('lookup-date').value).catch(failed);
  });
  $('newest').addEventListener('click', () => loadNewest().catch(failed));
  $('older').addEventListener('click', () => loadOlder().catch(failed));
  $('newer').addEventListener('click', () => loadNewer().catch(failed));
  $('record-close').addEventListener('click', () => $('record').close());
  $('record').addEventListener('click', (event) => {
    if (event.target === $('record')) $('record').close();
  });
  reloadAll().catch(failed);
  connect();
}

start();
