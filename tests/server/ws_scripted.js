'use strict';
// A WebSocket server that does only what the test tells it, for what a real socket.io
// server cannot play: malformed or binary frames, silence, abrupt closes, refusals.
// Prints one JSON line per happening on stdout; reads one JSON command per line on stdin.
//   {"send": text} {"binary": text} {"ping": payload} {"close": code} {"terminate": true}
//   {"raw": hex}  these bytes written to the connection as they are, in one write (frames made by the test)
//   {"stop": true}   stop listening (later connects are refused)
//   {"listen": true} listen again on the same port
// With CORVANE_WS_TLS_CERT and CORVANE_WS_TLS_KEY set it serves TLS with that certificate.
// Exits when stdin closes.

const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');
const { WebSocketServer } = require('ws');

let current = null;
let count = 0;
let port = 0;
let server = null;
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');
process.stdout.on('error', () => process.exit(0));  // the test has gone

function listen(onReady) {
  const cert = process.env.CORVANE_WS_TLS_CERT;
  server = cert
    ? https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(process.env.CORVANE_WS_TLS_KEY) })
    : http.createServer();
  server.on('tlsClientError', (err) => out({ ev: 'tls-error', text: String(err.message || err) }));
  const wss = new WebSocketServer({ server });
  wss.on('connection', (ws, req) => {
    const n = ++count;
    current = ws;
    out({ ev: 'open', n, url: req.url, headers: req.headers });
    ws.on('message', (data, isBinary) => out({ ev: 'recv', n, text: data.toString(), binary: isBinary }));
    ws.on('pong', (data) => out({ ev: 'pong', n, data: data.toString() }));
    ws.on('close', () => out({ ev: 'close', n }));
    ws.on('error', () => {});
  });
  server.listen(port, '127.0.0.1', () => {
    port = server.address().port;
    onReady();
  });
}

listen(() => out({ ev: 'port', port }));

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', (line) => {
  const cmd = JSON.parse(line);
  if (cmd.stop) {
    for (const ws of server ? [current] : []) if (ws) ws.terminate();
    server.close(() => out({ ev: 'stopped' }));
    return;
  }
  if (cmd.listen) return listen(() => out({ ev: 'listening' }));
  if (!current) return out({ ev: 'error', text: 'no connection' });
  if (cmd.send !== undefined) current.send(cmd.send);
  if (cmd.binary !== undefined) current.send(Buffer.from(cmd.binary), { binary: true });
  if (cmd.ping !== undefined) current.ping(cmd.ping);
  if (cmd.close !== undefined) current.close(cmd.close);
  if (cmd.raw !== undefined) current._socket.write(Buffer.from(cmd.raw, 'hex'));
  if (cmd.terminate) current.terminate();
  out({ ev: 'done' });
});
rl.on('close', () => process.exit(0));
