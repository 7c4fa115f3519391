'use strict';
// The live connection: socket.io at /ws/socket.io as Open WebUI mounts it.
// Tests push "events" (with or without acknowledgement) and read what the clients sent.

exports.register = (ctx) => {
  const { app, io, S } = ctx;

  let flood = null;
  ctx.onReset((s) => {
    s.socketLog = [];  // {ev: 'connect'|'user-join'|'disconnect'|'ack', sid, ...}
    if (flood) flood.stop = true;
    flood = null;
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

  // {user, chat_id, message_id, count?, kind?, text?, words?}: events for that message to the user's sockets as
  // fast as each socket takes them (an emit waits while the connection's write buffer is full).
  // kind "status" (default): status lines, every tenth hidden, then a shown "Flood over";
  // kind "delta": deltas of `text` each (default "x"); with `words` each delta is a word of its own,
  // "w<n> " for the n-th, as a model writes. Progress at GET /__admin/socket/flood.
  app.post('/__admin/socket/flood', (req, res) => {
    const body = req.body || {};
    if (flood) flood.stop = true;
    const state = { sent: 0, waitingSince: 0, over: false, read: false, stop: false };
    flood = state;
    const count = Number(body.count) || Infinity;
    const room = `user:${body.user}`;
    const status = (description, hidden) => ({
      chat_id: body.chat_id,
      message_id: body.message_id,
      data: { type: 'status', data: { action: 'web_search', description, done: false, hidden } },
    });
    const piece = typeof body.text === 'string' && body.text.length > 0 ? body.text : 'x';
    const delta = (n) => ({
      chat_id: body.chat_id,
      message_id: body.message_id,
      data: { type: 'chat:message:delta', data: { content: body.words ? `w${n} ` : piece } },
    });
    const deltas = body.kind === 'delta';
    const sockets = () => [...io.sockets.sockets.values()].filter((s) => s.rooms.has(room));
    const step = () => {
      if (state.stop) return;
      const open = sockets();
      const full = open.filter((s) => !s.conn.transport.writable || s.conn.writeBuffer.length > 64);
      if (open.length === 0 || full.length > 0) {
        // Held back by the client: look again shortly. A socket's 'drain' fires only when it
        // flushes, so a transport that became writable with nothing queued would wait for the
        // next ping (25 s) if we waited for that event.
        if (!state.waitingSince) state.waitingSince = Date.now();
        setTimeout(step, full.length > 0 ? 2 : 20);
        return;
      }
      state.waitingSince = 0;
      for (let i = 0; i < 200 && state.sent < count; i += 1) {
        state.sent += 1;
        // Every tenth one hidden, as tools that report progress quietly do.
        io.to(room).emit('events', deltas ? delta(state.sent) : status(`Searching ${state.sent}`, state.sent % 10 === 0));
      }
      if (state.sent >= count) {
        if (!deltas) io.to(room).emit('events', status('Flood over', false));
        state.over = true;
        // Sent is not read: the kernel holds megabytes of it. A ping after the last event is
        // answered once the client has read everything before it (a ping still unanswered
        // from before gets its pong first).
        const reading = sockets();
        let left = reading.length;
        for (const s of reading) {
          let pongs = s.conn.pingTimeoutTimer ? 2 : 1;
          const onPacket = (packet) => {
            if (packet.type !== 'pong' || --pongs > 0) return;
            s.conn.off('packet', onPacket);
            if (--left === 0) state.read = true;
          };
          s.conn.on('packet', onPacket);
          s.conn.sendPacket('ping');
        }
        return;
      }
      setImmediate(step);
    };
    setImmediate(step);
    res.json(true);
  });
  // sent, over (all sent), read (the client has read all of it), and how long the flood has
  // been held back (0 while it flows).
  app.get('/__admin/socket/flood', (req, res) => {
    if (!flood) return res.json({});
    res.json({ sent: flood.sent, over: flood.over, read: flood.read, heldMs: flood.waitingSince ? Date.now() - flood.waitingSince : 0 });
  });
  app.post('/__admin/socket/flood/stop', (req, res) => {
    if (flood) flood.stop = true;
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
