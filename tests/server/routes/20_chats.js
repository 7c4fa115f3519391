'use strict';
// Chat lists, the chat record and per-chat actions, as the real server answers them
// for the played version (S.version).

const PAGE = 60;

exports.register = (ctx) => {
  const { app, S, TEXT } = ctx;

  ctx.onReset((s) => { s.chats = new Map(); s.tags = new Map(); });

  // {id?, user_id, title?, chat?, updated_at?, created_at?, archived?, pinned?, folder_id?, tags?, share_id?}
  ctx.seeders.chats = (list) => {
    for (const c of list) {
      const id = c.id || ctx.uuid();
      const t = ctx.now();
      S.chats.set(id, {
        id,
        user_id: c.user_id,
        title: c.title ?? (c.chat && c.chat.title) ?? 'New Chat',
        chat: c.chat ?? { title: c.title ?? 'New Chat', history: { messages: {}, currentId: null }, messages: [] },
        updated_at: c.updated_at ?? t,
        created_at: c.created_at ?? t,
        share_id: c.share_id ?? null,
        archived: !!c.archived,
        pinned: !!c.pinned,
        meta: { tags: (c.tags || []).map(tagId) },
        folder_id: c.folder_id ?? null,
      });
      for (const name of c.tags || []) addTag(c.user_id, name);
    }
  };

  // A tag the server gives a chat itself (generated tags).
  ctx.addChatTag = (c, name) => {
    const tag = addTag(c.user_id, name);
    if (!c.meta.tags.includes(tag.id)) c.meta.tags.push(tag.id);
  };

  function tagId(name) { return String(name).replace(/ /g, '_').toLowerCase(); }
  function addTag(userId, name) {
    const id = tagId(name);
    const key = `${userId}:${id}`;
    if (!S.tags.has(key)) S.tags.set(key, { id, name, user_id: userId, meta: null });
    return S.tags.get(key);
  }

  // ChatResponse of the played version.
  function full(c) {
    const out = {
      id: c.id, user_id: c.user_id, title: c.title, chat: c.chat,
      updated_at: c.updated_at, created_at: c.created_at, share_id: c.share_id,
      archived: c.archived, pinned: c.pinned, meta: c.meta, folder_id: c.folder_id,
    };
    if (ctx.atLeast('0.9.0')) { out.tasks = null; out.summary = null; }
    if (ctx.atLeast('0.11.0')) {
      out.variables = null;
      out.current_message_id = (c.chat && c.chat.history && c.chat.history.currentId) || null;
      out.context_usage = null;
    }
    return out;
  }
  // ChatTitleIdResponse of the played version.
  function item(c) {
    const out = { id: c.id, title: c.title, updated_at: c.updated_at, created_at: c.created_at };
    if (ctx.atLeast('0.11.0')) out.last_read_at = null;
    return out;
  }
  const byUpdated = (a, b) => b.updated_at - a.updated_at;
  const own = (user) => [...S.chats.values()].filter((c) => c.user_id === user.id);
  function owned(req, res, user, status = 401, text = TEXT.NOT_FOUND) {
    const c = S.chats.get(req.params.id);
    if (!c || (c.user_id !== user.id && user.role !== 'admin')) { ctx.detail(res, status, text); return null; }
    return c;
  }
  function touch(c) { c.updated_at = ctx.now(); }

  const list = (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const q = req.query;
    const chats = own(user)
      .filter((c) => !c.archived)
      .filter((c) => q.include_pinned === 'true' || !c.pinned)
      .filter((c) => q.include_folders === 'true' || !c.folder_id)
      .sort(byUpdated);
    res.json(ctx.paginate(chats, q.page, PAGE).map(item));
  };
  app.get('/api/v1/chats/', list);
  app.get('/api/v1/chats/list', list);

  app.get('/api/v1/chats/pinned', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    res.json(own(user).filter((c) => c.pinned && !c.archived).sort(byUpdated).map(item));
  });

  app.get('/api/v1/chats/archived', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const query = String(req.query.query || '').toLowerCase();
    const chats = own(user).filter((c) => c.archived && c.title.toLowerCase().includes(query)).sort(byUpdated);
    res.json(ctx.paginate(chats, req.query.page || 1, PAGE).map(item));
  });

  app.get('/api/v1/chats/archived/count', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    res.json(own(user).filter((c) => c.archived).length);
  });

  app.get('/api/v1/chats/search', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    let text = String(req.query.text || '').toLowerCase();
    const tags = [];
    text = text.replace(/tag:(\S+)/g, (_, t) => { tags.push(tagId(t)); return ''; }).trim();
    const chats = own(user).filter((c) => {
      if (c.archived) return false;
      if (tags.some((t) => !c.meta.tags.includes(t))) return false;
      if (!text) return true;
      const flat = JSON.stringify((c.chat && c.chat.messages) || []).toLowerCase();
      return c.title.toLowerCase().includes(text) || flat.includes(text);
    }).sort(byUpdated);
    res.json(ctx.paginate(chats, req.query.page || 1, PAGE).map(item));
  });

  app.get('/api/v1/chats/folder/:fid/list', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const chats = own(user).filter((c) => c.folder_id === req.params.fid && !c.archived).sort(byUpdated);
    res.json(ctx.paginate(chats, req.query.page || 1, 10).map(item));
  });

  app.get('/api/v1/chats/folder/:fid', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    res.json(own(user).filter((c) => c.folder_id === req.params.fid).sort(byUpdated).map(full));
  });

  app.get('/api/v1/chats/all', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const chats = own(user).sort(byUpdated).map(full);
    if (!ctx.atLeast('0.9.0')) return res.json(chats);
    res.type('application/x-ndjson');
    res.send(chats.map((c) => JSON.stringify(c) + '\n').join(''));
  });

  app.get('/api/v1/chats/all/archived', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    res.json(own(user).filter((c) => c.archived).sort(byUpdated).map(full));
  });

  app.get('/api/v1/chats/all/tags', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    res.json([...S.tags.values()].filter((t) => t.user_id === user.id));
  });

  app.post('/api/v1/chats/archive/all', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    for (const c of own(user)) c.archived = true;
    res.json(true);
  });
  app.post('/api/v1/chats/unarchive/all', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    for (const c of own(user)) c.archived = false;
    res.json(true);
  });

  app.post('/api/v1/chats/new', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const b = req.body || {};
    if (!b.chat || typeof b.chat !== 'object') {
      return res.status(422).json({ detail: [{ type: 'missing', loc: ['body', 'chat'], msg: 'Field required', input: b }] });
    }
    const id = ctx.uuid();
    const t = ctx.now();
    const c = {
      id, user_id: user.id, title: b.chat.title || 'New Chat', chat: b.chat,
      updated_at: t, created_at: t, share_id: null, archived: false, pinned: false,
      meta: { tags: [] }, folder_id: b.folder_id ?? null,
    };
    S.chats.set(id, c);
    res.json(full(c));
  });

  app.delete('/api/v1/chats/', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    for (const c of own(user)) S.chats.delete(c.id);
    res.json(true);
  });

  app.get('/api/v1/chats/:id', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user);
    if (c) res.json(full(c));
  });

  // Up to 0.9 the sent chat keys replace the stored ones; from 0.10 the history is
  // merged message by message and every childrenIds is rebuilt from parentId.
  function mergeChat(stored, sent) {
    if (!ctx.atLeast('0.10.0') || !sent.history || !stored.history) return { ...stored, ...sent };
    const messages = { ...(stored.history.messages || {}) };
    for (const [id, m] of Object.entries(sent.history.messages || {})) messages[id] = { ...(messages[id] || {}), ...m };
    for (const m of Object.values(messages)) m.childrenIds = [];
    for (const [id, m] of Object.entries(messages)) {
      const parent = m.parentId && messages[m.parentId];
      if (parent) parent.childrenIds.push(id);
    }
    const currentId = sent.history.currentId in messages ? sent.history.currentId : stored.history.currentId;
    return { ...stored, ...sent, history: { ...stored.history, ...sent.history, messages, currentId } };
  }

  app.post('/api/v1/chats/:id', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user, 401, TEXT.ACCESS_PROHIBITED);
    if (!c) return;
    const b = req.body || {};
    if (!b.chat || typeof b.chat !== 'object') {
      return res.status(422).json({ detail: [{ type: 'missing', loc: ['body', 'chat'], msg: 'Field required', input: b }] });
    }
    c.chat = mergeChat(c.chat || {}, b.chat);
    // The title is the merged chat's, as on the real server: a save without one keeps the
    // stored one, and a chat object that never had one reads "New Chat".
    c.title = typeof c.chat.title === 'string' ? c.chat.title : 'New Chat';
    touch(c);
    res.json(full(c));
  });

  app.delete('/api/v1/chats/:id', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = S.chats.get(req.params.id);
    if (!c || c.user_id !== user.id) {
      if (ctx.atLeast('0.11.0')) return ctx.detail(res, 404, TEXT.NOT_FOUND);
      if (ctx.atLeast('0.9.0')) return res.json(false);
      return ctx.detail(res, 500, TEXT.DEFAULT);
    }
    S.chats.delete(c.id);
    res.json(true);
  });

  app.get('/api/v1/chats/:id/pinned', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user);
    if (c) res.json(c.pinned);
  });

  app.post('/api/v1/chats/:id/pin', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user);
    if (!c) return;
    c.pinned = !c.pinned;
    touch(c);
    res.json(full(c));
  });

  app.post('/api/v1/chats/:id/archive', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user);
    if (!c) return;
    c.archived = !c.archived;
    if (c.archived) c.pinned = false;
    touch(c);
    res.json(full(c));
  });

  app.post('/api/v1/chats/:id/clone', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user);
    if (!c) return;
    const title = (req.body && req.body.title) || `Clone of ${c.title}`;
    const chat = JSON.parse(JSON.stringify(c.chat || {}));
    chat.title = title;
    chat.originalChatId = c.id;
    chat.branchPointMessageId = (c.chat && c.chat.history && c.chat.history.currentId) || null;
    const id = ctx.uuid();
    const t = ctx.now();
    const copy = { ...c, id, title, chat, updated_at: t, created_at: t, share_id: null, archived: false, pinned: false, meta: { tags: [...c.meta.tags] } };
    S.chats.set(id, copy);
    res.json(full(copy));
  });

  app.post('/api/v1/chats/:id/fork', (req, res) => {
    if (!ctx.atLeast('0.11.0')) return ctx.detail(res, 405, 'Method Not Allowed');
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user);
    if (!c) return;
    const mid = req.body && req.body.message_id;
    const all = (c.chat && c.chat.history && c.chat.history.messages) || {};
    if (!mid || !all[mid]) return ctx.detail(res, 404, TEXT.NOT_FOUND);
    const keep = {};
    for (let id = mid; id && all[id]; id = all[id].parentId) keep[id] = JSON.parse(JSON.stringify(all[id]));
    for (const m of Object.values(keep)) m.childrenIds = (m.childrenIds || []).filter((k) => k in keep);
    const title = `${c.title} (fork)`;
    const chat = { ...JSON.parse(JSON.stringify(c.chat)), title, history: { messages: keep, currentId: mid } };
    const id = ctx.uuid();
    const t = ctx.now();
    const copy = { ...c, id, title, chat, updated_at: t, created_at: t, share_id: null, archived: false, pinned: false, meta: { tags: [] } };
    S.chats.set(id, copy);
    res.json(full(copy));
  });

  app.post('/api/v1/chats/:id/share', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user);
    if (!c) return;
    if (!c.share_id) c.share_id = ctx.uuid();
    res.json(full(c));
  });
  app.delete('/api/v1/chats/:id/share', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user);
    if (!c) return;
    c.share_id = null;
    res.json(true);
  });

  app.post('/api/v1/chats/:id/folder', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user);
    if (!c) return;
    const fid = req.body ? req.body.folder_id ?? null : null;
    if (fid !== null && S.folders && !(S.folders.get(fid) && S.folders.get(fid).user_id === user.id)) {
      return ctx.detail(res, 404, TEXT.NOT_FOUND);
    }
    c.folder_id = fid;
    touch(c);
    res.json(full(c));
  });

  const tagsOf = (c) => c.meta.tags.map((id) => S.tags.get(`${c.user_id}:${id}`)).filter(Boolean);
  app.get('/api/v1/chats/:id/tags', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user);
    if (c) res.json(tagsOf(c));
  });
  app.post('/api/v1/chats/:id/tags', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user);
    if (!c) return;
    const name = req.body && req.body.name;
    if (typeof name !== 'string') return res.status(422).json({ detail: [{ type: 'missing', loc: ['body', 'name'], msg: 'Field required', input: req.body ?? null }] });
    if (tagId(name) === 'none') return ctx.detail(res, 400, `[ERROR: Tag name cannot be "None"]`);
    const tag = addTag(user.id, name);
    if (!c.meta.tags.includes(tag.id)) c.meta.tags.push(tag.id);
    touch(c);
    res.json(tagsOf(c));
  });
  app.delete('/api/v1/chats/:id/tags', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user);
    if (!c) return;
    const name = req.body && req.body.name;
    if (typeof name !== 'string') return res.status(422).json({ detail: [{ type: 'missing', loc: ['body', 'name'], msg: 'Field required', input: req.body ?? null }] });
    c.meta.tags = c.meta.tags.filter((t) => t !== tagId(name));
    touch(c);
    res.json(tagsOf(c));
  });

  app.delete('/api/v1/chats/:id/messages/:mid', (req, res) => {
    // Before 0.10 the route does not exist: the page mount refuses the method.
    if (!ctx.atLeast('0.10.0')) return ctx.detail(res, 405, 'Method Not Allowed');
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = owned(req, res, user);
    if (!c) return;
    const h = c.chat && c.chat.history;
    if (!h || !h.messages || !h.messages[req.params.mid]) return ctx.detail(res, 404, TEXT.NOT_FOUND);
    const m = h.messages[req.params.mid];
    delete h.messages[req.params.mid];
    for (const other of Object.values(h.messages)) {
      other.childrenIds = (other.childrenIds || []).filter((k) => k !== req.params.mid);
      if (other.parentId === req.params.mid) other.parentId = m.parentId ?? null;
    }
    if (h.currentId === req.params.mid) h.currentId = m.parentId ?? null;
    touch(c);
    res.json(true);
  });
};
