'use strict';
// Models, tools, the account, admin user management, user settings, task status
// and feedback.

exports.register = (ctx) => {
  const { app, S, TEXT } = ctx;

  ctx.onReset((s) => {
    s.models = [];
    s.tools = new Map();
    s.settings = new Map();
    s.tasks = new Map();
    s.feedback = new Map();
  });

  const missing = (res, field, input) =>
    res.status(422).json({ detail: [{ type: 'missing', loc: ['body', field], msg: 'Field required', input: input ?? null }] });

  // ---------------------------------------------------------------- models and tools
  // {id, name?, owned_by?, info?, ...}: kept as given, with the usual defaults.
  ctx.seeders.models = (list) => {
    for (const m of list) {
      S.models.push({ object: 'model', created: ctx.now(), owned_by: 'openai', name: m.id, info: null, tags: [], ...m });
    }
  };
  const models = (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    res.json({ data: S.models });
  };
  app.get('/api/models', models);
  app.get('/api/v1/models', models);

  ctx.seeders.tools = (list) => {
    for (const t of list) {
      S.tools.set(t.id, { id: t.id, user_id: t.user_id ?? null, name: t.name ?? t.id, meta: t.meta ?? { description: '', manifest: {} }, access_control: null, updated_at: ctx.now(), created_at: ctx.now() });
    }
  };
  app.get('/api/v1/tools/', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    res.json([...S.tools.values()]);
  });

  // ---------------------------------------------------------------- profile images
  // A 1x1 PNG unless a model or user was seeded with {profile_image: base64}.
  const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
  app.get('/api/v1/models/model/profile/image', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const m = S.models.find((x) => x.id === req.query.id);
    res.type('image/png').send(m && m.profile_image ? Buffer.from(m.profile_image, 'base64') : PIXEL);
  });
  // As the server does: a picture stored as a data URL is decoded and sent with its type;
  // a user without one gets the default picture.
  app.get('/api/v1/users/:id/profile/image', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const u = S.users.get(req.params.id);
    if (!u) return ctx.detail(res, 400, "We could not find what you're looking for :/");
    const stored = /^data:(image\/[\w.+-]+);base64,(.*)$/s.exec(u.profile_image_url || '');
    if (stored) return res.type(stored[1]).send(Buffer.from(stored[2], 'base64'));
    res.type('image/png').send(u.profile_image ? Buffer.from(u.profile_image, 'base64') : PIXEL);
  });

  // The server's icon, served to anyone as the real server's static files are: an orange 4x4 PNG.
  const FAVICON = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGN4licCRwzEcQBWchaB++tc9gAAAABJRU5ErkJggg==', 'base64');
  app.get('/static/favicon.png', (req, res) => {
    res.type('image/png').send(FAVICON);
  });

  // ---------------------------------------------------------------- the account
  app.post('/api/v1/auths/update/password', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const b = req.body || {};
    for (const k of ['password', 'new_password']) if (typeof b[k] !== 'string') return missing(res, k, b);
    if (b.password !== user.password) return ctx.detail(res, 400, 'The password provided is incorrect. Please check for typos and try again.');
    user.password = b.new_password;
    res.json(true);
  });
  app.post('/api/v1/auths/update/profile', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const b = req.body || {};
    for (const k of ['name', 'profile_image_url']) if (typeof b[k] !== 'string') return missing(res, k, b);
    user.name = b.name;
    user.profile_image_url = b.profile_image_url;
    res.json({ id: user.id, email: user.email, name: user.name, role: user.role, profile_image_url: user.profile_image_url });
  });

  // ---------------------------------------------------------------- admin: users
  const row = (u) => ({ id: u.id, name: u.name, email: u.email, role: u.role, profile_image_url: u.profile_image_url, last_active_at: u.last_active_at, updated_at: u.updated_at, created_at: u.created_at });
  app.get('/api/v1/users/', (req, res) => {
    const admin = ctx.auth(req, res, ['admin']);
    if (!admin) return;
    const q = String(req.query.query || '').toLowerCase();
    const users = [...S.users.values()].filter((u) => !q || u.name.toLowerCase().includes(q) || u.email.includes(q))
      .sort((a, b) => b.created_at - a.created_at);
    res.json({ users: ctx.paginate(users, req.query.page || 1, 30).map(row), total: users.length });
  });
  app.post('/api/v1/auths/add', (req, res) => {
    const admin = ctx.auth(req, res, ['admin']);
    if (!admin) return;
    const b = req.body || {};
    for (const k of ['name', 'email', 'password']) if (typeof b[k] !== 'string') return missing(res, k, b);
    const email = b.email.toLowerCase();
    // The server's own check of the address's shape.
    if (!/^[^@]+@[^@]+\.[^@]+$/.test(email) && !/^[^@]+@localhost$/.test(email)) {
      return ctx.detail(res, 400, "The email format you entered is invalid. Please double-check and make sure you're using a valid email address (e.g., yourname@domain.com).");
    }
    if ([...S.users.values()].some((u) => u.email === email)) return ctx.detail(res, 400, 'Uh-oh! This email is already registered. Sign in with your existing account or choose another email to start anew.');
    const id = ctx.uuid();
    ctx.seeders.users([{ id, email, password: b.password, name: b.name, role: b.role || 'pending' }]);
    const u = S.users.get(id);
    res.json({ token: '', token_type: 'Bearer', id, email: u.email, name: u.name, role: u.role, profile_image_url: u.profile_image_url });
  });
  app.post('/api/v1/users/:id/update', (req, res) => {
    const admin = ctx.auth(req, res, ['admin']);
    if (!admin) return;
    const u = S.users.get(req.params.id);
    if (!u) return ctx.detail(res, 400, 'User not found');
    const b = req.body || {};
    for (const k of ['name', 'email', 'role']) if (typeof b[k] !== 'string') return missing(res, k, b);
    // 0.6 requires the picture as a text; later servers take null as "unchanged".
    if (!ctx.atLeast('0.9.0') && typeof b.profile_image_url !== 'string') {
      return res.status(422).json({ detail: [{ type: 'string_type', loc: ['body', 'profile_image_url'], msg: 'Input should be a valid string', input: b.profile_image_url ?? null }] });
    }
    Object.assign(u, { name: b.name, email: b.email.toLowerCase(), role: b.role, updated_at: ctx.now() });
    if (typeof b.profile_image_url === 'string') u.profile_image_url = b.profile_image_url;
    if (typeof b.password === 'string' && b.password) u.password = b.password;
    res.json(row(u));
  });
  app.delete('/api/v1/users/:id', (req, res) => {
    const admin = ctx.auth(req, res, ['admin']);
    if (!admin) return;
    if (req.params.id === admin.id) return ctx.detail(res, 403, 'Action prohibited');
    if (!S.users.delete(req.params.id)) return ctx.detail(res, 500, 'Something went wrong :/');
    res.json(true);
  });

  // ---------------------------------------------------------------- user settings
  app.get('/api/v1/users/user/settings', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    res.json(S.settings.has(user.id) ? S.settings.get(user.id) : null);
  });
  app.post('/api/v1/users/user/settings/update', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    if (!req.body || typeof req.body !== 'object' || Array.isArray(req.body)) return missing(res, 'ui', req.body);
    S.settings.set(user.id, req.body);
    res.json(req.body);
  });
  ctx.seeders.settings = (map) => { for (const [uid, s] of Object.entries(map)) S.settings.set(uid, s); };

  // ---------------------------------------------------------------- running tasks of chats
  // {chat_id: [task ids]}; a chat that is not the caller's has none.
  ctx.seeders.tasks = (map) => { for (const [cid, ids] of Object.entries(map)) S.tasks.set(cid, ids); };
  app.get('/api/tasks/chat/:id', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const chat = S.chats.get(req.params.id);
    const mine = chat && (chat.user_id === user.id || user.role === 'admin');
    res.json({ task_ids: mine ? S.tasks.get(req.params.id) || [] : [] });
  });
  app.post('/api/tasks/chat/:id/stop', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    if (!ctx.atLeast('0.9.0')) return ctx.detail(res, 405, 'Method Not Allowed');
    const chat = S.chats.get(req.params.id);
    if (!chat || (chat.user_id !== user.id && user.role !== 'admin')) return ctx.detail(res, 404, TEXT.NOT_FOUND);
    S.tasks.delete(req.params.id);
    res.json({ status: true, message: `All tasks for item ${req.params.id} stopped.` });
  });

  // Stops one task. Any signed-in user before 0.9; an administrator's route from then on.
  app.post('/api/tasks/stop/:tid', (req, res) => {
    const user = ctx.auth(req, res, ctx.atLeast('0.9.0') ? ['admin'] : ['admin', 'user']);
    if (!user) return;
    const entry = [...S.tasks.entries()].find(([, ids]) => ids.includes(req.params.tid));
    if (!entry) return ctx.detail(res, 404, TEXT.NOT_FOUND);
    const left = entry[1].filter((t) => t !== req.params.tid);
    if (left.length) S.tasks.set(entry[0], left); else S.tasks.delete(entry[0]);
    res.json({ status: true, message: `Task ${req.params.tid} stopped.` });
  });

  // ---------------------------------------------------------------- feedback
  function saveFeedback(user, id, b) {
    const t = ctx.now();
    const old = S.feedback.get(id);
    const f = { id, user_id: user.id, version: 0, type: b.type ?? 'rating', data: b.data ?? null, meta: b.meta ?? null, snapshot: b.snapshot ?? null, created_at: old ? old.created_at : t, updated_at: t };
    S.feedback.set(id, f);
    return f;
  }
  app.post('/api/v1/evaluations/feedback', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    res.json(saveFeedback(user, ctx.uuid(), req.body || {}));
  });
  app.post('/api/v1/evaluations/feedback/:id', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const old = S.feedback.get(req.params.id);
    if (!old || old.user_id !== user.id) return ctx.detail(res, 404, TEXT.NOT_FOUND);
    res.json(saveFeedback(user, req.params.id, req.body || {}));
  });

};
