'use strict';
// Test control: reset, seeding, the request log, scripted faults, the played version.

function plain(value) {
  if (value instanceof Map) return Object.fromEntries([...value].map(([k, v]) => [k, plain(v)]));
  if (value instanceof Set) return [...value];
  return value;
}

exports.register = (ctx) => {
  const { app, S } = ctx;

  app.post('/__admin/reset', (req, res) => { ctx.reset(); res.json(true); });

  // {users: [...], chats: [...], ...}: each key goes to the seeder of its module.
  app.post('/__admin/seed', (req, res) => {
    const body = req.body || {};
    for (const [key, items] of Object.entries(body)) {
      const seed = ctx.seeders[key];
      if (!seed) return res.status(400).json({ detail: `no seeder for ${key}` });
      seed(items);
    }
    res.json(true);
  });

  app.get('/__admin/log', (req, res) => res.json(S.log));
  app.post('/__admin/log/clear', (req, res) => { S.log = []; res.json(true); });

  app.post('/__admin/faults', (req, res) => {
    const list = Array.isArray(req.body) ? req.body : [req.body];
    S.faults.push(...list);
    res.json(true);
  });
  // Requests that a `held` fault keeps: how many wait, and letting them all go on.
  app.get('/__admin/faults/held', (req, res) => res.json(S.heldFaults.length));
  app.post('/__admin/faults/release', (req, res) => {
    const waiting = S.heldFaults;
    S.heldFaults = [];
    for (const go of waiting) go();
    res.json(waiting.length);
  });

  // Behaviours of particular servers, e.g. {signoutByGet: true} for an older one.
  ctx.onReset((s) => { s.switches = {}; });
  app.post('/__admin/switches', (req, res) => { Object.assign(S.switches, req.body || {}); res.json(true); });

  app.post('/__admin/version', (req, res) => { S.version = String(req.body.version); res.json(true); });

  // A body sent in two pieces: the second only after POST /__admin/release.
  let release = [];
  app.get('/__admin/stream', (req, res) => {
    res.status(200).type('text/plain');
    res.write('first');
    release.push(() => res.end('second'));
  });
  app.post('/__admin/release', (req, res) => {
    const waiting = release;
    release = [];
    for (const fn of waiting) fn();
    res.json(waiting.length);
  });

  app.get('/__admin/state/:key', (req, res) => res.json(plain(S[req.params.key]) ?? null));
};
