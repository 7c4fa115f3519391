'use strict';
// File uploads read as a stream, as the real server does: each file part goes
// to a file on disk while it arrives, so an upload of any size costs the
// server little memory. Small plain fields are kept in memory.

const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');

const FIELD_LIMIT = 1 << 20;
let dir = null;
function uploadDir() {
  if (!dir) {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-uploads-'));
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  }
  return dir;
}

// Removes every stored upload (on reset).
function clearUploads() {
  if (!dir) return;
  for (const name of fs.readdirSync(dir)) fs.rmSync(path.join(dir, name), { force: true });
}

// True for a multipart POST that the files route reads itself.
function isStreamedUpload(req) {
  return req.method === 'POST' && req.path === '/api/v1/files/' &&
    /^multipart\/form-data/i.test(req.get('content-type') || '');
}

function parseHeaders(text) {
  const headers = {};
  for (const line of text.split('\r\n')) {
    const c = line.indexOf(':');
    if (c > 0) headers[line.slice(0, c).trim().toLowerCase()] = line.slice(c + 1).trim();
  }
  const disp = headers['content-disposition'] || '';
  const name = /\bname="([^"]*)"/.exec(disp);
  const filename = /\bfilename="([^"]*)"/.exec(disp);
  return { name: name ? name[1] : '', filename: filename ? filename[1] : null, contentType: headers['content-type'] || null };
}

// Resolves with the parts: {name, filename, contentType, size, data (fields), path and sha256 (files)};
// rejects on a malformed body or a body that ends early.
function readUpload(req) {
  return new Promise((resolve, reject) => {
    const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(req.get('content-type') || '');
    if (!m) return reject(new Error('no boundary'));
    const delim = Buffer.from('\r\n--' + (m[1] || m[2]));
    const parts = [];
    let pending = Buffer.from('\r\n');
    let state = 'preamble';
    let part = null;
    let finished = false;

    const write = (buf) => {
      if (!buf.length) return;
      part.size += buf.length;
      if (part.fd !== undefined) {
        fs.writeSync(part.fd, buf);
        part.hash.update(buf);
      } else if (part.size <= FIELD_LIMIT) {
        part.chunks.push(buf);
      }
    };
    const close = () => {
      if (!part) return;
      if (part.fd !== undefined) {
        fs.closeSync(part.fd);
        part.sha256 = part.hash.digest('hex');
        delete part.fd;
        delete part.hash;
      } else {
        part.data = Buffer.concat(part.chunks);
      }
      delete part.chunks;
      parts.push(part);
      part = null;
    };
    const fail = (err) => {
      if (finished) return;
      finished = true;
      if (part && part.fd !== undefined) fs.closeSync(part.fd);
      for (const p of parts.concat(part ? [part] : [])) if (p.path) fs.rm(p.path, { force: true }, () => {});
      reject(err);
    };

    const pump = () => {
      for (;;) {
        if (state === 'preamble' || state === 'data') {
          const at = pending.indexOf(delim);
          if (at < 0) {
            // Keep what could be the start of a delimiter split across chunks.
            const keep = Math.min(pending.length, delim.length - 1);
            if (state === 'data') write(pending.subarray(0, pending.length - keep));
            pending = Buffer.from(pending.subarray(pending.length - keep));
            return;
          }
          if (state === 'data') { write(pending.subarray(0, at)); close(); }
          pending = pending.subarray(at + delim.length);
          state = 'after';
        } else if (state === 'after') {
          if (pending.length < 2) return;
          if (pending.subarray(0, 2).toString() === '--') { state = 'end'; return; }
          pending = pending.subarray(2);
          state = 'headers';
        } else if (state === 'headers') {
          const end = pending.indexOf('\r\n\r\n');
          if (end < 0) {
            if (pending.length > 16384) return fail(new Error('part headers too long'));
            return;
          }
          part = { ...parseHeaders(pending.subarray(0, end).toString('utf8')), size: 0, chunks: [] };
          if (part.filename !== null) {
            part.path = path.join(uploadDir(), crypto.randomUUID());
            part.fd = fs.openSync(part.path, 'wx');
            part.hash = crypto.createHash('sha256');
          }
          pending = pending.subarray(end + 4);
          state = 'data';
        } else {
          return;
        }
      }
    };

    req.on('data', (chunk) => {
      if (finished) return;
      pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
      try { pump(); } catch (e) { fail(e); }
    });
    req.on('end', () => {
      if (finished) return;
      if (state !== 'end') return fail(new Error('the body ended before its closing boundary'));
      finished = true;
      resolve(parts);
    });
    req.on('error', fail);
    req.on('aborted', () => fail(new Error('aborted')));
  });
}

module.exports = { isStreamedUpload, readUpload, clearUploads };
