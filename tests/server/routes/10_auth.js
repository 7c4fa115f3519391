'use strict';
// Sign-in, the session check, sign-out and API keys.

exports.register = (ctx) => {
  const { app, S, TEXT } = ctx;

  ctx.onReset((s) => {
    s.users = new Map();
    s.tokens = new Map();
    s.revoked = new Set();
    s.apiKeys = new Map();
    s.features = {};
  });

  // Features the administrator switched on, e.g. {enable_web_search: true}.
  ctx.seeders.features = (flags) => Object.assign(S.features, flags);

  // {id?, email, password, name?, role?, token?}
  ctx.seeders.users = (list) => {
    for (const u of list) {
      const id = u.id || ctx.uuid();
      const user = {
        id,
        email: String(u.email || `${id}@example.com`).toLowerCase(),
        password: u.password || 'secret',
        name: u.name || 'User',
        role: u.role || 'user',
        profile_image_url: u.profile_image_url || `/api/v1/users/${id}/profile/image`,
        profile_image: u.profile_image,
        created_at: u.created_at || ctx.now(),
        updated_at: u.updated_at || ctx.now(),
        last_active_at: u.last_active_at || ctx.now(),
        bio: u.bio ?? null,
        gender: null,
        date_of_birth: null,
      };
      S.users.set(id, user);
      if (u.token) S.tokens.set(u.token, id);
    }
  };

  const permissions = () => ({ chat: { delete: true, edit: true, temporary: true }, features: { api_keys: true, notes: true } });

  const session = (user, token, extra) => ({
    token,
    token_type: 'Bearer',
    expires_at: null,
    id: user.id,
    email: user.email,
    name: user.name,
    role: user.role,
    profile_image_url: user.profile_image_url,
    permissions: permissions(),
    ...extra,
  });

  app.post('/api/v1/auths/signin', (req, res) => {
    const b = req.body || {};
    if (typeof b.email !== 'string' || typeof b.password !== 'string') {
      return res.status(422).json({ detail: [{ type: 'missing', loc: ['body', typeof b.email !== 'string' ? 'email' : 'password'], msg: 'Field required', input: b }] });
    }
    const email = b.email.toLowerCase();
    const user = [...S.users.values()].find((u) => u.email === email);
    if (!user || user.password !== b.password) return ctx.detail(res, 400, TEXT.INVALID_CRED);
    const token = `tok-${ctx.uuid()}`;
    S.tokens.set(token, user.id);
    res.json(session(user, token));
  });

  app.get('/api/v1/auths/', (req, res) => {
    const user = ctx.auth(req, res, ['admin', 'user', 'pending']);
    if (!user) return;
    const token = /^Bearer (.*)$/.exec(req.get('authorization'))[1];
    res.json(session(user, token, {
      bio: user.bio, gender: user.gender, date_of_birth: user.date_of_birth,
      status_emoji: null, status_message: null, status_expires_at: null,
    }));
  });

  // Without a revocation store the real server keeps the token valid. Current
  // servers serve POST, and a GET there reaches the web pages; older ones
  // (switch signoutByGet) serve GET, and any other method is a 405 from the page mount.
  const signout = (req, res) => res.json({ status: true });
  app.get('/api/v1/auths/signout', (req, res) => (S.switches.signoutByGet ? signout(req, res) : ctx.webPage(res)));
  app.post('/api/v1/auths/signout', (req, res) =>
    (S.switches.signoutByGet ? ctx.detail(res, 405, 'Method Not Allowed') : signout(req, res)));

  app.get('/api/v1/auths/api_key', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const key = S.apiKeys.get(user.id);
    if (!key) return ctx.detail(res, 404, 'API key not found');
    res.json({ api_key: key });
  });
  app.post('/api/v1/auths/api_key', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const key = `sk-${ctx.uuid().replace(/-/g, '')}`;
    S.apiKeys.set(user.id, key);
    S.tokens.set(key, user.id);
    res.json({ api_key: key });
  });
  app.delete('/api/v1/auths/api_key', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const key = S.apiKeys.get(user.id);
    if (key) S.tokens.delete(key);
    S.apiKeys.delete(user.id);
    res.json(true);
  });

  app.get('/api/config', (req, res) => {
    const header = req.get('authorization');
    const m = header && /^Bearer (.*)$/.exec(header);
    const user = m && S.tokens.has(m[1]) ? S.users.get(S.tokens.get(m[1])) : null;
    const cfg = {
      status: true,
      name: 'Open WebUI',
      version: S.version,
      default_locale: '',
      oauth: { providers: {} },
      features: {
        auth: true, auth_trusted_header: false, enable_signup: true, enable_login_form: true,
        enable_api_keys: true, enable_websocket: true, enable_ldap: false,
      },
    };
    if (S.users.size === 0) cfg.onboarding = true;
    if (user && (user.role === 'admin' || user.role === 'user')) {
      Object.assign(cfg.features, {
        enable_folders: true, enable_channels: false, enable_notes: true, enable_web_search: false,
        enable_code_interpreter: false, enable_image_generation: false, enable_message_rating: true,
        enable_community_sharing: false,
      }, S.features);
      cfg.default_models = '';
      cfg.default_pinned_models = null;
      cfg.default_prompt_suggestions = [];
      cfg.user_count = S.users.size;
      cfg.audio = { tts: { engine: S.audio.engine, voice: S.audio.voice, split_on: 'punctuation' }, stt: { engine: '' } };
      cfg.file = { max_size: null, max_count: null, image_compression: { width: null, height: null } };
      cfg.permissions = permissions();
      cfg.ui = {};
    }
    res.json(cfg);
  });

  app.get('/api/version', (req, res) => res.json({ version: S.version, deployment_id: null }));
};
