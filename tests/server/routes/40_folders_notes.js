'use strict';
// Folders, notes and memories.

exports.register = (ctx) => {
  const { app, S, TEXT } = ctx;

  ctx.onReset((s) => { s.folders = new Map(); s.notes = new Map(); s.memories = new Map(); });

  const missing = (res, field, input) =>
    res.status(422).json({ detail: [{ type: 'missing', loc: ['body', field], msg: 'Field required', input: input ?? null }] });
  const nowNs = () => Date.now() * 1000000;

  // ---------------------------------------------------------------- folders
  ctx.seeders.folders = (list) => {
    for (const f of list) {
      const id = f.id || ctx.uuid();
      S.folders.set(id, { id, user_id: f.user_id, name: f.name ?? 'Folder', parent_id: f.parent_id ?? null, is_expanded: !!f.is_expanded, meta: f.meta ?? null, data: f.data ?? null, created_at: ctx.now(), updated_at: ctx.now() });
    }
  };
  const folderFull = (f) => ({ id: f.id, parent_id: f.parent_id, user_id: f.user_id, name: f.name, items: null, meta: f.meta, data: f.data, is_expanded: f.is_expanded, created_at: f.created_at, updated_at: f.updated_at });
  const folderItem = (f) => {
    const out = { id: f.id, name: f.name, meta: f.meta, parent_id: f.parent_id, is_expanded: f.is_expanded, created_at: f.created_at, updated_at: f.updated_at };
    if (ctx.atLeast('0.11.0')) out.unread_count = 0;
    return out;
  };
  function ownFolder(req, res, user) {
    const f = S.folders.get(req.params.id);
    if (!f || f.user_id !== user.id) { ctx.detail(res, 404, TEXT.NOT_FOUND); return null; }
    return f;
  }
  const sameName = (user, name, parent, except) => [...S.folders.values()].some((f) =>
    f.user_id === user.id && f.id !== except && (f.parent_id ?? null) === (parent ?? null) && f.name.toLowerCase() === String(name).toLowerCase());

  app.get('/api/v1/folders/', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    res.json([...S.folders.values()].filter((f) => f.user_id === user.id).map(folderItem));
  });
  app.post('/api/v1/folders/', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const b = req.body || {};
    if (typeof b.name !== 'string') return missing(res, 'name', b);
    if (ctx.atLeast('0.11.0')) {
      const extra = Object.keys(b).filter((k) => !['name', 'data', 'meta', 'parent_id'].includes(k));
      if (extra.length) return res.status(422).json({ detail: [{ type: 'extra_forbidden', loc: ['body', extra[0]], msg: 'Extra inputs are not permitted', input: b[extra[0]] }] });
    }
    if (sameName(user, b.name, b.parent_id)) return ctx.detail(res, 400, '[ERROR: Folder already exists]');
    const f = { id: ctx.uuid(), user_id: user.id, name: b.name, parent_id: b.parent_id ?? null, is_expanded: false, meta: b.meta ?? null, data: b.data ?? null, created_at: ctx.now(), updated_at: ctx.now() };
    S.folders.set(f.id, f);
    res.json(folderFull(f));
  });
  app.get('/api/v1/folders/:id', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const f = ownFolder(req, res, user);
    if (f) res.json(folderFull(f));
  });
  app.post('/api/v1/folders/:id/update', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const f = ownFolder(req, res, user);
    if (!f) return;
    const b = req.body || {};
    if (typeof b.name === 'string') {
      if (sameName(user, b.name, f.parent_id, f.id)) return ctx.detail(res, 400, '[ERROR: Folder already exists]');
      f.name = b.name;
    }
    if (b.meta !== undefined) f.meta = b.meta;
    if (b.data !== undefined) f.data = b.data;
    f.updated_at = ctx.now();
    res.json(folderFull(f));
  });
  app.post('/api/v1/folders/:id/update/parent', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const f = ownFolder(req, res, user);
    if (!f) return;
    f.parent_id = (req.body && req.body.parent_id) ?? null;
    res.json(folderFull(f));
  });
  app.post('/api/v1/folders/:id/update/expanded', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const f = ownFolder(req, res, user);
    if (!f) return;
    f.is_expanded = !!(req.body && req.body.is_expanded);
    res.json(folderFull(f));
  });
  app.delete('/api/v1/folders/:id', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const f = ownFolder(req, res, user);
    if (!f) return;
    const deleteContents = req.query.delete_contents !== 'false';
    const doomed = new Set([f.id]);
    for (let grew = true; grew;) {
      grew = false;
      for (const g of S.folders.values()) if (g.parent_id && doomed.has(g.parent_id) && !doomed.has(g.id)) { doomed.add(g.id); grew = true; }
    }
    for (const id of doomed) S.folders.delete(id);
    for (const c of [...S.chats.values()]) {
      if (c.folder_id && doomed.has(c.folder_id)) {
        if (deleteContents) S.chats.delete(c.id); else c.folder_id = null;
      }
    }
    res.json(true);
  });

  // ---------------------------------------------------------------- notes (times in nanoseconds)
  ctx.seeders.notes = (list) => {
    for (const n of list) {
      const id = n.id || ctx.uuid();
      S.notes.set(id, { id, user_id: n.user_id, title: n.title ?? '', data: n.data ?? null, meta: null, access_control: null, created_at: n.created_at ?? nowNs(), updated_at: n.updated_at ?? nowNs() });
    }
  };
  const noteOut = (n) => ({ ...n });
  function ownNote(req, res, user) {
    const n = S.notes.get(req.params.id);
    if (!n || (n.user_id !== user.id && user.role !== 'admin')) { ctx.detail(res, 404, TEXT.NOT_FOUND); return null; }
    return n;
  }
  app.get('/api/v1/notes/', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const owner = (n) => S.users.get(n.user_id);
    res.json([...S.notes.values()].filter((n) => n.user_id === user.id).sort((a, b) => b.updated_at - a.updated_at)
      .map((n) => ({ ...noteOut(n), user: owner(n) ? { id: owner(n).id, name: owner(n).name, email: owner(n).email, role: owner(n).role } : null })));
  });
  app.post('/api/v1/notes/create', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const b = req.body || {};
    if (typeof b.title !== 'string') return missing(res, 'title', b);
    const n = { id: ctx.uuid(), user_id: user.id, title: b.title, data: b.data ?? null, meta: b.meta ?? null, access_control: b.access_control ?? null, created_at: nowNs(), updated_at: nowNs() };
    S.notes.set(n.id, n);
    res.json(noteOut(n));
  });
  app.get('/api/v1/notes/:id', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const n = ownNote(req, res, user);
    if (n) res.json(noteOut(n));
  });
  app.post('/api/v1/notes/:id/update', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const n = ownNote(req, res, user);
    if (!n) return;
    const b = req.body || {};
    if (typeof b.title === 'string') n.title = b.title;
    if (b.data !== undefined) n.data = b.data;
    n.updated_at = nowNs();
    res.json(noteOut(n));
  });
  app.delete('/api/v1/notes/:id/delete', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const n = ownNote(req, res, user);
    if (!n) return;
    S.notes.delete(n.id);
    res.json(true);
  });

  // ---------------------------------------------------------------- memories
  ctx.seeders.memories = (list) => {
    for (const m of list) {
      const id = m.id || ctx.uuid();
      S.memories.set(id, { id, user_id: m.user_id, content: m.content ?? '', updated_at: m.updated_at ?? ctx.now(), created_at: m.created_at ?? ctx.now() });
    }
  };
  app.get('/api/v1/memories/', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    res.json([...S.memories.values()].filter((m) => m.user_id === user.id));
  });
  app.post('/api/v1/memories/add', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const b = req.body || {};
    if (typeof b.content !== 'string') return missing(res, 'content', b);
    const m = { id: ctx.uuid(), user_id: user.id, content: b.content, updated_at: ctx.now(), created_at: ctx.now() };
    S.memories.set(m.id, m);
    res.json(m);
  });
  app.post('/api/v1/memories/reset', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    res.json(true);
  });
  app.delete('/api/v1/memories/delete/user', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    for (const m of [...S.memories.values()]) if (m.user_id === user.id) S.memories.delete(m.id);
    res.json(true);
  });
  app.post('/api/v1/memories/:id/update', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const m = S.memories.get(req.params.id);
    if (!m || m.user_id !== user.id) return ctx.detail(res, 404, TEXT.NOT_FOUND);
    const b = req.body || {};
    if (typeof b.content === 'string') m.content = b.content;
    m.updated_at = ctx.now();
    res.json(m);
  });
  app.delete('/api/v1/memories/:id', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const m = S.memories.get(req.params.id);
    if (!m || m.user_id !== user.id) return res.json(false);
    S.memories.delete(m.id);
    res.json(true);
  });
};
