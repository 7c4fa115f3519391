'use strict';
// The live connection: socket.io at /ws/socket.io as Open WebUI mounts it.
// Tests push "events" (with or without acknowledgement) and read what the clients sent.

exports.register = (ctx) => {
  const { app, io, S } = ctx;

  ctx.onReset((s) => {
    s.socketLog = [];  // {ev: 'connect'|'user-join'|'disconnect'|'ack', sid, ...}
  });

  io.on('connection', (socket) => {
    // The real server never rejects a connection; the token only decides the rooms.
    const auth = socket.handshake.auth || {};
    S.socketLog.push({ ev: 'connect', sid: socket.id, auth });
    const uid = S.tokens.get(auth.token);
    if (uid) socket.join(`user:${uid}`);

    socket.on('user-join', (data, ack) => {
      const id = S.tokens.get(data && data.auth && data.auth.token);
      S.socketLog.push({ ev: 'user-join', sid: socket.id, data, user: id || null });
      if (!id) return;
      socket.join(`user:${id}`);
      const user = S.users.get(id);
      if (typeof ack === 'function') ack({ id, name: user ? user.name : '' });
    });
    socket.on('heartbeat', () => {});
    socket.on('usage', () => {});
    socket.on('disconnect', () => S.socketLog.push({ ev: 'disconnect', sid: socket.id }));
  });

  const target = (body) => (body.sid ? io.to(body.sid) : body.user ? io.to(`user:${body.user}`) : io);

  // {sid?|user?, data, name?}: a plain event.
  app.post('/__admin/socket/emit', (req, res) => {
    const body = req.body || {};
    target(body).emit(body.name || 'events', body.data);
    res.json(true);
  });

  // {sid, data, timeout_ms?, name?}: an event call; answers once the client acknowledged it.
  app.post('/__admin/socket/call', async (req, res) => {
    const body = req.body || {};
    const socket = io.sockets.sockets.get(body.sid);
    if (!socket) return res.status(404).json({ detail: 'no such socket' });
    try {
      const answer = await socket.timeout(body.timeout_ms || 5000).emitWithAck(body.name || 'events', body.data);
      S.socketLog.push({ ev: 'ack', sid: body.sid, answer });
      res.json({ answer });
    } catch (err) {
      res.status(504).json({ detail: 'no answer' });
    }
  });

  // Drops every connection, as a restarting server does; clients come back with new session ids.
  app.post('/__admin/socket/drop', (req, res) => {
    io.disconnectSockets(true);
    res.json(true);
  });

  // {newKeys?}: the server restarts. Live connections drop, running replies die without a
  // word; with new keys every session token it gave out is refused from now on (API keys,
  // kept in its database, still work).
  ctx.onReset((s) => { s.run = 0; });
  app.post('/__admin/restart', (req, res) => {
    S.run += 1;
    S.tasks.clear();
    if (req.body && req.body.newKeys) {
      const keys = new Set(S.apiKeys.values());
      for (const token of [...S.tokens.keys()]) if (!keys.has(token)) S.tokens.delete(token);
    }
    io.disconnectSockets(true);
    res.json(true);
  });

  app.get('/__admin/socket/sockets', (req, res) => res.json([...io.sockets.sockets.keys()]));
};
