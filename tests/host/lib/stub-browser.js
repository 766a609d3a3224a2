// Stand-in for a Chromium-family browser, installed by the harness under a browser's usual
// path with a shebang line that names node. It behaves like an app window just enough for the
// desktop host: it records how it was started, opens /api/events on the --app= address and
// holds the stream until it is told to close it.
//
// Everything it records goes into the folder named by TAVARO_STUB_LOG, or else into the
// folder that holds this script:
//   calls.jsonl        one line per start: {pid, exe, args, at}
//   stream-PID.jsonl   the stream's life: {ev: "open"|"data"|"closed"|"error", at, ...}
// It is steered by files in the same folder:
//   nostream           record the start but never open the stream (a window that never loads)
//   close-PID          close the stream of process PID (close-all: of every stub)
// SIGTERM closes the stream and ends the stub. After the stream ended the stub keeps running,
// as a browser would, until it is told to stop or its safety limit runs out.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const logDir = process.env.TAVARO_STUB_LOG || path.dirname(fs.realpathSync(process.argv[1]));
const args = process.argv.slice(2);
const record = (file, obj) =>
  fs.appendFileSync(path.join(logDir, file), JSON.stringify({...obj, at: Date.now()}) + '\n');

record('calls.jsonl', {pid: process.pid, exe: process.argv[1], args});

const LIFETIME_MS = 240000;
setTimeout(() => process.exit(0), LIFETIME_MS).unref();

const streamLog = `stream-${process.pid}.jsonl`;
let req = null;
let closed = false;

function closeStream(why) {
  if (closed) return;
  closed = true;
  if (req) req.destroy();
  record(streamLog, {ev: 'closed', why});
}

process.on('SIGTERM', () => {
  closeStream('sigterm');
  process.exit(0);
});

const app = args.find((a) => a.startsWith('--app='));
if (app && !fs.existsSync(path.join(logDir, 'nostream'))) {
  const url = new URL('api/events', app.slice('--app='.length));
  req = http.get(url, {agent: false}, (res) => {
    record(streamLog, {ev: 'open', status: res.statusCode, headers: res.headers});
    res.on('data', (chunk) => record(streamLog, {ev: 'data', text: chunk.toString('latin1')}));
    res.on('end', () => record(streamLog, {ev: 'ended'}));
    res.on('error', () => {});
  });
  req.on('error', (e) => {
    if (!closed) record(streamLog, {ev: 'error', message: e.message});
  });
}

// Control files are looked for every 20 ms; the timer keeps the stub alive.
setInterval(() => {
  if (closed || !req) return;
  if (fs.existsSync(path.join(logDir, `close-${process.pid}`)) ||
      fs.existsSync(path.join(logDir, 'close-all'))) {
    closeStream('told');
  }
}, 20);
