'use strict';
// Shared pieces of the loopback server: body decoding, the request log, fault
// injection, the bearer check and the server's error texts.

const crypto = require('crypto');

const TEXT = {
  NOT_AUTHENTICATED: 'Not authenticated',
  UNAUTHORIZED: '401 Unauthorized',
  INVALID_TOKEN: 'Your session has expired or the token is invalid. Please sign in again.',
  REVOKED_TOKEN: 'Invalid token',
  INVALID_CRED: 'The email or password provided is incorrect. Please check for typos and try logging in again.',
  ACCESS_PROHIBITED: 'You do not have permission to access this resource. Please contact your administrator for assistance.',
  NOT_FOUND: "We could not find what you're looking for :/",
  DEFAULT: 'Something went wrong :/',
  RATE_LIMIT: 'API rate limit exceeded',
};

// Compares dotted versions: <0, 0, >0.
function compareVersions(a, b) {
  const pa = String(a).split('.').map(Number);
  const pb = String(b).split('.').map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] || 0) - (pb[i] || 0);
    if (d) return d;
  }
  return 0;
}

function parseMultipart(buf, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType || '');
  if (!m) return null;
  const boundary = Buffer.from('--' + (m[1] || m[2]));
  const parts = [];
  let pos = buf.indexOf(boundary);
  if (pos < 0) return null;
  for (;;) {
    pos += boundary.length;
    if (buf.slice(pos, pos + 2).toString() === '--') break;
    pos += 2; // CRLF after the boundary
    const headEnd = buf.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) return null;
    const head = buf.slice(pos, headEnd).toString('utf8');
    const next = buf.indexOf(boundary, headEnd + 4);
    if (next < 0) return null;
    const data = buf.slice(headEnd + 4, next - 2);
    const headers = {};
    for (const line of head.split('\r\n')) {
      const c = line.indexOf(':');
      if (c > 0) headers[line.slice(0, c).trim().toLowerCase()] = line.slice(c + 1).trim();
    }
    const disp = headers['content-disposition'] || '';
    const name = /\bname="([^"]*)"/.exec(disp);
    const filename = /\bfilename="([^"]*)"/.exec(disp);
    parts.push({
      name: name ? name[1] : '',
      filename: filename ? filename[1] : null,
      contentType: headers['content-type'] || null,
      data,
    });
    pos = next;
  }
  return parts;
}

function makeHelpers(ctx) {
  const { S } = ctx;

  ctx.onReset((s) => {
    s.log = [];
    s.faults = [];
    s.heldFaults = [];
    s.version = '0.11.0';
    s.seq = 0;
  });

  const h = {
    TEXT,
    compareVersions,
    // True when the server plays at least this version.
    atLeast: (v) => compareVersions(S.version, v) >= 0,
    now: () => Math.floor(Date.now() / 1000),
    uuid: () => crypto.randomUUID(),
    nextId: (prefix) => `${prefix}-${++S.seq}`,
    seeders: {},

    decodeBody(req, res, next) {
      const raw = Buffer.isBuffer(req.body) ? req.body : Buffer.alloc(0);
      req.rawBody = raw;
      req.body = undefined;
      const type = (req.get('content-type') || '').toLowerCase();
      if (type.startsWith('multipart/form-data')) {
        req.form = parseMultipart(raw, req.get('content-type'));
      } else if (raw.length && type.startsWith('application/json')) {
        try {
          req.body = JSON.parse(raw.toString('utf8'));
        } catch (e) {
          return res.status(422).json({ detail: [{ type: 'json_invalid', loc: ['body', 0], msg: 'JSON decode error', input: {}, ctx: { error: String(e.message) } }] });
        }
      }
      next();
    },

    logRequest(req, res, next) {
      if (req.path.startsWith('/__admin')) return next();
      req.logEntry = {
        method: req.method,
        path: req.path,
        url: req.originalUrl,
        query: { ...req.query },
        headers: { ...req.headers },
        body: req.rawBody.length && !req.form ? req.rawBody.toString('utf8') : null,
        json: req.body === undefined ? null : req.body,
        form: req.form ? h.logForm(req.form) : null,
      };
      S.log.push(req.logEntry);
      next();
    },

    // Scripted answers that take precedence over the routes:
    // {method, path, status, body, json, headers, times, delayMs, lateMs, late, drop, hang, endless, pass, held}.
    injectFaults(req, res, next) {
      if (req.path.startsWith('/__admin')) return next();
      const i = S.faults.findIndex((f) => (!f.method || f.method === '*' || f.method === req.method) &&
        (f.path === req.path || f.path === req.originalUrl || (f.prefix && req.path.startsWith(f.prefix))));
      if (i < 0) return next();
      const f = S.faults[i];
      // `skip` lets that many matching requests through first.
      if (f.skip > 0) { f.skip--; return next(); }
      if (f.times !== undefined && --f.times <= 0) S.faults.splice(i, 1);
      // Accepts the request and never answers.
      if (f.hang) return;
      // The route answers now, but its answer reaches the client only `lateMs` later
      // (with `held`: at the release).
      if (f.lateMs || (f.late && f.held)) {
        const end = res.end.bind(res);
        res.end = (...args) => {
          if (f.held) S.heldFaults.push(() => end(...args)); else setTimeout(() => end(...args), f.lateMs);
          return res;
        };
        return next();
      }
      // `held` waits for POST /__admin/faults/release instead of a delay: a test
      // that looks at the state in between needs no race against the clock.
      if (f.held) { S.heldFaults.push(f.pass ? next : () => h.answerNow(f, req, res)); return; }
      // Holds the request for delayMs, then the routes answer it as usual.
      if (f.pass) { setTimeout(next, f.delayMs || 0); return; }
      const answer = () => h.answerNow(f, req, res);
      if (f.delayMs) setTimeout(answer, f.delayMs); else answer();
    },

    // A fault's scripted answer.
    answerNow(f, req, res) {
      if (f.drop) return req.socket.destroy();
      // A body that never ends: `endless` repeated until the client goes away.
      if (f.endless !== undefined) {
        res.status(f.status || 200);
        res.set('Content-Type', (f.headers && f.headers['Content-Type']) || 'application/json');
        const piece = Buffer.from(String(f.endless).repeat(Math.max(1, Math.floor(65536 / Math.max(1, String(f.endless).length)))));
        const pump = () => { while (!res.destroyed && res.write(piece)); if (!res.destroyed) res.once('drain', pump); };
        res.on('close', () => res.removeAllListeners('drain'));
        return pump();
      }
      res.status(f.status || 200);
      for (const [k, v] of Object.entries(f.headers || {})) res.set(k, v);
      if (f.json !== undefined) return res.json(f.json);
      if (f.body !== undefined) {
        if (!(f.headers && Object.keys(f.headers).some((k) => k.toLowerCase() === 'content-type'))) res.type('text/html');
        return res.send(f.body);
      }
      res.end();
    },

    // The bearer check of the real server; answers 401 itself and returns null.
    auth(req, res, roles = ['admin', 'user']) {
      const header = req.get('authorization');
      const m = header && /^Bearer (.*)$/.exec(header);
      if (!m) { res.status(401).json({ detail: TEXT.NOT_AUTHENTICATED }); return null; }
      const token = m[1];
      if (S.revoked.has(token)) { res.status(401).json({ detail: TEXT.REVOKED_TOKEN }); return null; }
      if (!S.tokens.has(token)) { res.status(401).json({ detail: TEXT.UNAUTHORIZED }); return null; }
      const user = S.users.get(S.tokens.get(token));
      if (!user) { res.status(401).json({ detail: TEXT.INVALID_TOKEN }); return null; }
      if (!roles.includes(user.role)) { res.status(401).json({ detail: TEXT.ACCESS_PROHIBITED }); return null; }
      return user;
    },

    // Items `page` (1-based) of `size`; all of them without a page.
    paginate(list, page, size) {
      if (page === undefined || page === null || page === '') return list;
      const p = Math.max(1, parseInt(page, 10) || 1);
      return list.slice((p - 1) * size, p * size);
    },

    // Parts as the log shows them; a part streamed to disk has no text.
    logForm(parts) {
      return parts.map((p) => ({ name: p.name, filename: p.filename, contentType: p.contentType, size: p.data ? p.data.length : p.size, text: p.data ? p.data.toString('utf8') : null }));
    },

    detail(res, status, text) { return res.status(status).json({ detail: text }); },

    // What the page mount of a server with its web pages built answers for a GET.
    webPage(res) {
      return res.status(200).type('text/html').send('<!doctype html><html lang="en"><head><title>Open WebUI</title></head><body></body></html>');
    },
  };
  return h;
}

module.exports = { makeHelpers, TEXT, compareVersions, parseMultipart };
