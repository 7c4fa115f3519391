'use strict';
// Prompts, knowledge bases with their files, and file uploads.

const { isStreamedUpload, readUpload, clearUploads } = require('../lib/upload_stream');

exports.register = (ctx) => {
  const { app, S, TEXT } = ctx;

  ctx.onReset((s) => { clearUploads(); s.prompts = new Map(); s.knowledge = new Map(); s.files = new Map(); });

  const missing = (res, field, input) =>
    res.status(422).json({ detail: [{ type: 'missing', loc: ['body', field], msg: 'Field required', input: input ?? null }] });
  const userRef = (u) => ({ id: u.id, name: u.name, email: u.email, role: u.role, profile_image_url: u.profile_image_url });

  // ---------------------------------------------------------------- prompts
  // Up to 0.7 a prompt is keyed by its command and carries "title"; from 0.8 by id, with "name".
  ctx.seeders.prompts = (list) => {
    for (const p of list) {
      const id = p.id || ctx.uuid();
      S.prompts.set(id, { id, command: p.command, user_id: p.user_id, name: p.name ?? p.title ?? '', content: p.content ?? '', created_at: p.created_at ?? ctx.now(), updated_at: p.updated_at ?? ctx.now() });
    }
  };
  function promptOut(p) {
    if (!ctx.atLeast('0.8.0')) return { command: p.command, user_id: p.user_id, title: p.name, content: p.content, timestamp: p.updated_at, access_control: null };
    return { id: p.id, command: p.command, user_id: p.user_id, name: p.name, content: p.content, data: null, meta: null, access_control: null, is_active: true, created_at: p.created_at, updated_at: p.updated_at };
  }
  const visiblePrompts = (user) => [...S.prompts.values()].filter((p) => p.user_id === user.id || user.role === 'admin');

  app.get('/api/v1/prompts/', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    res.json(visiblePrompts(user).map(promptOut));
  });
  app.post('/api/v1/prompts/create', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const b = req.body || {};
    const nameKey = ctx.atLeast('0.8.0') ? 'name' : 'title';
    for (const k of ['command', nameKey, 'content']) if (typeof b[k] !== 'string') return missing(res, k, b);
    if ([...S.prompts.values()].some((p) => p.command === b.command)) return ctx.detail(res, 400, '[ERROR: Command already taken]');
    const p = { id: ctx.uuid(), command: b.command, user_id: user.id, name: b[nameKey], content: b.content, created_at: ctx.now(), updated_at: ctx.now() };
    S.prompts.set(p.id, p);
    res.json(promptOut(p));
  });
  function updatePrompt(req, res, find) {
    const user = ctx.auth(req, res);
    if (!user) return;
    const p = find();
    if (!p || (p.user_id !== user.id && user.role !== 'admin')) return ctx.detail(res, 401, TEXT.NOT_FOUND);
    const b = req.body || {};
    const nameKey = ctx.atLeast('0.8.0') ? 'name' : 'title';
    for (const k of ['command', nameKey, 'content']) if (typeof b[k] !== 'string') return missing(res, k, b);
    Object.assign(p, { command: b.command, name: b[nameKey], content: b.content, updated_at: ctx.now() });
    res.json(promptOut(p));
  }
  function deletePrompt(req, res, find) {
    const user = ctx.auth(req, res);
    if (!user) return;
    const p = find();
    if (!p || (p.user_id !== user.id && user.role !== 'admin')) return ctx.detail(res, 401, TEXT.NOT_FOUND);
    S.prompts.delete(p.id);
    res.json(true);
  }
  const byId = (req) => () => S.prompts.get(req.params.id);
  const byCommand = (req) => () => [...S.prompts.values()].find((p) => p.command === req.params.command || p.command === '/' + req.params.command);
  app.post('/api/v1/prompts/id/:id/update', (req, res) => updatePrompt(req, res, byId(req)));
  app.delete('/api/v1/prompts/id/:id/delete', (req, res) => deletePrompt(req, res, byId(req)));
  app.post('/api/v1/prompts/command/:command/update', (req, res) => updatePrompt(req, res, byCommand(req)));
  app.delete('/api/v1/prompts/command/:command/delete', (req, res) => deletePrompt(req, res, byCommand(req)));

  // ---------------------------------------------------------------- files
  // Text the server could not extract ends the processing as the real one does:
  // the file is kept with a failed status, and adding it to a base is refused.
  // POST /__admin/switches {unprocessable: [file names]} names the uploads that fail so.
  const NO_CONTENT = 'The content provided is empty. Please ensure that there is text or data present before proceeding.';
  const fileData = (f) => (f.failed ? { status: 'failed', error: NO_CONTENT } : { status: f.status || 'completed' });
  function fileOut(f) {
    return { id: f.id, user_id: f.user_id, hash: f.hash, filename: f.filename, data: fileData(f), meta: { name: f.filename, content_type: f.content_type, size: f.size, data: {} }, created_at: f.created_at, updated_at: f.updated_at };
  }
  // Multipart read as a stream: the file goes to disk as it arrives, and the
  // answer comes only once the whole body is in, as the real server answers.
  app.post('/api/v1/files/', async (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return req.resume();
    if (isStreamedUpload(req)) {
      try {
        req.form = await readUpload(req);
      } catch (e) {
        if (!res.headersSent && !req.destroyed) ctx.detail(res, 400, `[ERROR: ${e.message}]`);
        return;
      }
      if (req.logEntry) req.logEntry.form = ctx.logForm(req.form);
    }
    const part = (req.form || []).find((p) => p.name === 'file' && p.filename !== null);
    if (!part) return missing(res, 'file', null);
    const f = {
      id: ctx.uuid(), user_id: user.id, filename: part.filename, content_type: part.contentType,
      size: part.path ? part.size : part.data.length, data: part.data, path: part.path,
      hash: part.sha256 || require('crypto').createHash('sha256').update(part.data).digest('hex'),
      created_at: ctx.now(), updated_at: ctx.now(),
      failed: (S.switches.unprocessable || []).includes(part.filename),
    };
    S.files.set(f.id, f);
    res.json(fileOut(f));
  });
  app.get('/api/v1/files/:id', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const f = S.files.get(req.params.id);
    if (!f) return ctx.detail(res, 404, TEXT.NOT_FOUND);
    res.json(fileOut(f));
  });
  // Uploads here are processed before the upload answers, so a known file is done.
  app.get('/api/v1/files/:id/process/status', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    if (!S.files.has(req.params.id)) return ctx.detail(res, 404, TEXT.NOT_FOUND);
    res.json(fileData(S.files.get(req.params.id)));
  });
  app.get('/api/v1/files/:id/content', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const f = S.files.get(req.params.id);
    if (!f) return ctx.detail(res, 404, TEXT.NOT_FOUND);
    res.type(f.content_type || 'application/octet-stream');
    if (f.path) return res.sendFile(f.path);
    res.send(f.data);
  });
  app.delete('/api/v1/files/:id', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    if (!S.files.delete(req.params.id)) return ctx.detail(res, 404, TEXT.NOT_FOUND);
    res.json({ message: 'File deleted successfully' });
  });

  // ---------------------------------------------------------------- knowledge
  // Up to 0.9 the list is a bare array; later versions wrap it as {items, total}.
  ctx.seeders.knowledge = (list) => {
    for (const k of list) {
      const id = k.id || ctx.uuid();
      S.knowledge.set(id, { id, user_id: k.user_id, name: k.name ?? '', description: k.description ?? '', file_ids: k.file_ids || [], created_at: k.created_at ?? ctx.now(), updated_at: k.updated_at ?? ctx.now() });
    }
  };
  ctx.seeders.files = (list) => {
    for (const f of list) {
      const data = f.content_base64 !== undefined ? Buffer.from(f.content_base64, 'base64') : Buffer.from(f.content || '');
      S.files.set(f.id, { id: f.id, user_id: f.user_id, filename: f.filename || 'file', content_type: f.content_type || 'text/plain', size: data.length, data, hash: '', created_at: ctx.now(), updated_at: ctx.now(), status: f.status, failed: !!f.failed });
    }
  };
  function knowledgeOut(k) {
    const owner = S.users.get(k.user_id);
    return { id: k.id, user_id: k.user_id, name: k.name, description: k.description, data: null, meta: null, access_control: null, created_at: k.created_at, updated_at: k.updated_at, user: owner ? userRef(owner) : null, ...(ctx.atLeast('0.11.0') ? {} : { files: k.file_ids.map((id) => S.files.get(id)).filter(Boolean).map((f) => ({ id: f.id, meta: { name: f.filename, content_type: f.content_type, size: f.size } })) }) };
  }
  function ownedKnowledge(req, res, user) {
    const k = S.knowledge.get(req.params.id);
    if (!k || (k.user_id !== user.id && user.role !== 'admin')) { ctx.detail(res, 404, TEXT.NOT_FOUND); return null; }
    return k;
  }
  app.get('/api/v1/knowledge/', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const list = [...S.knowledge.values()].filter((k) => k.user_id === user.id || user.role === 'admin').sort((a, b) => b.updated_at - a.updated_at).map(knowledgeOut);
    res.json(ctx.atLeast('0.10.0') ? { items: list, total: list.length } : list);
  });
  app.post('/api/v1/knowledge/create', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const b = req.body || {};
    for (const k of ['name', 'description']) if (typeof b[k] !== 'string') return missing(res, k, b);
    const k = { id: ctx.uuid(), user_id: user.id, name: b.name, description: b.description, file_ids: [], created_at: ctx.now(), updated_at: ctx.now() };
    S.knowledge.set(k.id, k);
    res.json(knowledgeOut(k));
  });
  app.get('/api/v1/knowledge/:id', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const k = ownedKnowledge(req, res, user);
    if (k) res.json({ ...knowledgeOut(k), files: ctx.atLeast('0.11.0') ? null : knowledgeOut(k).files });
  });
  app.get('/api/v1/knowledge/:id/files', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const k = ownedKnowledge(req, res, user);
    if (!k) return;
    const items = k.file_ids.map((id) => S.files.get(id)).filter(Boolean).map(fileOut);
    res.json({ items, total: items.length });
  });
  app.post('/api/v1/knowledge/:id/file/add', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const k = ownedKnowledge(req, res, user);
    if (!k) return;
    const fid = req.body && req.body.file_id;
    if (typeof fid !== 'string') return missing(res, 'file_id', req.body);
    if (!S.files.has(fid)) return ctx.detail(res, 400, '[ERROR: File not found]');
    if (S.files.get(fid).failed) return ctx.detail(res, 400, NO_CONTENT);
    if (!k.file_ids.includes(fid)) k.file_ids.push(fid);
    k.updated_at = ctx.now();
    res.json({ ...knowledgeOut(k), files: k.file_ids.map((id) => fileOut(S.files.get(id))) });
  });
  app.post('/api/v1/knowledge/:id/file/remove', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const k = ownedKnowledge(req, res, user);
    if (!k) return;
    const fid = req.body && req.body.file_id;
    k.file_ids = k.file_ids.filter((id) => id !== fid);
    res.json({ ...knowledgeOut(k), files: k.file_ids.map((id) => fileOut(S.files.get(id))) });
  });
  app.delete('/api/v1/knowledge/:id/delete', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const k = ownedKnowledge(req, res, user);
    if (!k) return;
    S.knowledge.delete(k.id);
    res.json(true);
  });
};
