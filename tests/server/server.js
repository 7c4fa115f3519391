'use strict';
// Loopback stand-in for an Open WebUI server. Listens on 127.0.0.1 at a free port,
// prints "PORT <n>" on stdout, keeps all state in memory and exits when its stdin
// closes (the test process ended) or after a fixed lifetime.
//
// Every file in routes/ exports register(ctx) and adds its routes, socket events and
// state there; ctx.onReset(fn) lets a module (re)build its part of the state.
// Tests drive it through /__admin/* (see routes/00_admin.js).

const fs = require('fs');
const path = require('path');
const http = require('http');
const express = require('express');
const { Server } = require('socket.io');
const { makeHelpers } = require('./lib/helpers');
const { isStreamedUpload } = require('./lib/upload_stream');

const LIFETIME_MS = Number(process.env.CORVANE_TEST_SERVER_LIFETIME_MS || 15 * 60 * 1000);

function main() {
  const app = express();
  app.set('etag', false);
  app.set('x-powered-by', false);
  const server = http.createServer(app);
  const io = new Server(server, { path: '/ws/socket.io', transports: ['websocket'] });

  const resetHooks = [];
  const S = {};
  const ctx = {
    app, io, server, S,
    onReset(fn) { resetHooks.push(fn); fn(S); },
    reset() {
      for (const k of Object.keys(S)) delete S[k];
      for (const fn of resetHooks) fn(S);
    },
  };
  Object.assign(ctx, makeHelpers(ctx));

  // Bodies are taken raw so the log shows exactly what was sent; JSON and
  // multipart are decoded from it.
  // Except file uploads, which the files route reads as a stream.
  app.use(express.raw({ type: (req) => !isStreamedUpload(req), limit: '64mb' }));
  app.use(ctx.decodeBody);
  app.use(ctx.logRequest);
  app.use(ctx.injectFaults);

  const dir = path.join(__dirname, 'routes');
  for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort()) {
    require(path.join(dir, file)).register(ctx);
  }

  // Unknown paths: what FastAPI answers.
  app.use((req, res) => res.status(404).json({ detail: 'Not Found' }));
  // eslint-disable-next-line no-unused-vars
  app.use((err, req, res, next) => {
    res.status(500).json({ detail: String((err && err.message) || err) });
  });

  // CORVANE_TEST_SERVER_PORT asks for a port (the demo keeps its address);
  // a port in use gives a free one instead.
  const wanted = Number(process.env.CORVANE_TEST_SERVER_PORT || 0);
  server.once('error', (err) => {
    if (wanted && err.code === 'EADDRINUSE') return server.listen(0, '127.0.0.1');
    throw err;
  });
  server.on('listening', () => {
    process.stdout.write(`PORT ${server.address().port}\n`);
  });
  server.listen(wanted, '127.0.0.1');

  const stop = () => process.exit(0);
  process.stdin.on('end', stop);
  process.stdin.on('close', stop);
  process.stdin.resume();
  setTimeout(stop, LIFETIME_MS).unref();
}

main();
