'use strict';
// The model behind direct-mode completions (no chat or socket session in the body), as a
// code-mode agent uses them: the server checks the token and the model, then passes the
// model's own OpenAI-style answer through. Tests queue the model's turns with
// POST /__admin/model_turns {turns: [...]}; each direct completion takes the next turn.
// Without one, a script set by POST /__admin/default_model_turns {turns: [...]} answers
// (the demo's agent): its turn n answers a request whose messages hold n assistant
// messages after the last user message, so every new request of the person plays the
// script from its start. Past its end, or without it, the model answers "Done.". A turn:
//   {text, reasoning, tool_calls: [{id?, name, arguments, fragment?}], usage, errors: [..],
//    format: 'sse' | 'ndjson' | 'json', pieces: n (text in that many parts),
//    cut: true (the connection breaks before the end), lines: [..] (raw body lines),
//    pauseMs}
// `fragment` splits a call's arguments into parts of that many characters; a call whose
// arguments are `null` streams its name only.
// A turn may also wait in the model queue first: `queue: [status data, ...]` are sent, `queueMs`
// apart, as "status" events of the chat "code:<X-Model-Queue-Tag>" to the live connection named
// by X-Model-Queue-Session, as a queueing server reports a request's place; a request without
// both headers is not queued and hears nothing.

exports.register = (ctx) => {
  const { app, S, TEXT } = ctx;
  ctx.onReset((s) => {
    s.modelTurns = [];
    s.defaultModelTurns = [];
  });

  app.post('/__admin/model_turns', (req, res) => {
    S.modelTurns.push(...((req.body && req.body.turns) || []));
    res.json(true);
  });
  app.get('/__admin/model_turns', (req, res) => res.json({ left: S.modelTurns.length }));
  app.post('/__admin/default_model_turns', (req, res) => {
    S.defaultModelTurns = (req.body && req.body.turns) || [];
    res.json(true);
  });

  // The default script's turn for this conversation: one per answer since the person spoke.
  function scriptedTurn(messages) {
    let answers = 0;
    for (let i = messages.length - 1; i >= 0 && messages[i] && messages[i].role !== 'user'; i--) {
      if (messages[i].role === 'assistant') answers++;
    }
    return S.defaultModelTurns[answers];
  }

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  // The chunks of one streamed turn, in the order a model sends them.
  function chunks(turn) {
    const out = [];
    const delta = (d) => out.push({ id: 'chatcmpl-1', object: 'chat.completion.chunk', choices: [{ index: 0, delta: d, finish_reason: null }] });
    if (turn.reasoning) delta({ reasoning_content: turn.reasoning });
    if (turn.text) {
      const n = Math.max(1, turn.pieces || 1);
      const size = Math.ceil(turn.text.length / n);
      for (let i = 0; i < turn.text.length; i += size) delta({ content: turn.text.slice(i, i + size) });
    }
    (turn.tool_calls || []).forEach((call, index) => {
      const first = { index, type: 'function', function: { name: call.name, arguments: '' } };
      if (call.id !== undefined) first.id = call.id;
      const args = call.arguments === null || call.arguments === undefined ? '' :
        (typeof call.arguments === 'string' ? call.arguments : JSON.stringify(call.arguments));
      const size = call.fragment || args.length || 1;
      if (!call.fragment) first.function.arguments = args;
      delta({ role: 'assistant', tool_calls: [first] });
      if (call.fragment) {
        for (let i = 0; i < args.length; i += size) delta({ tool_calls: [{ index, function: { arguments: args.slice(i, i + size) } }] });
      }
    });
    for (const e of turn.errors || []) out.push({ error: { message: e } });
    out.push({ id: 'chatcmpl-1', object: 'chat.completion.chunk', choices: [{ index: 0, delta: {}, finish_reason: turn.tool_calls ? 'tool_calls' : 'stop' }] });
    if (turn.usage) out.push({ id: 'chatcmpl-1', object: 'chat.completion.chunk', choices: [], usage: turn.usage });
    return out;
  }

  app.post('/api/chat/completions', async (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const b = req.body || {};
    if (typeof b.model !== 'string' || !S.models.some((m) => m.id === b.model)) return ctx.detail(res, 400, 'Model not found');
    if (!Array.isArray(b.messages)) return ctx.detail(res, 400, TEXT.DEFAULT);
    const turn = S.modelTurns.shift() || scriptedTurn(b.messages) || { text: 'Done.' };
    const pause = turn.pauseMs || 0;
    const sid = req.get('x-model-queue-session');
    const tag = req.get('x-model-queue-tag');
    if (turn.queue && sid && tag) {
      for (const status of turn.queue) {
        ctx.io.to(sid).emit('events', { chat_id: `code:${tag}`, message_id: '', data: { type: 'status', data: status } });
        await sleep(turn.queueMs || 0);
      }
    }
    const format = turn.format || 'sse';
    if (format === 'json') {
      const message = { role: 'assistant', content: turn.text || '' };
      if (turn.tool_calls) {
        message.tool_calls = turn.tool_calls.map((c, i) => ({ id: c.id, type: 'function', index: i,
          function: { name: c.name, arguments: typeof c.arguments === 'string' ? c.arguments : JSON.stringify(c.arguments) } }));
      }
      return res.json({ id: 'chatcmpl-1', object: 'chat.completion', choices: [{ index: 0, message, finish_reason: 'stop' }], usage: turn.usage });
    }
    res.status(200);
    res.set('Content-Type', format === 'ndjson' ? 'application/x-ndjson' : 'text/event-stream; charset=utf-8');
    res.flushHeaders();
    const lines = turn.lines || chunks(turn).map((c) => (format === 'ndjson' ? JSON.stringify(c) : 'data: ' + JSON.stringify(c)));
    if (!turn.lines && format === 'sse') lines.push('data: [DONE]');
    for (let i = 0; i < lines.length; i++) {
      if (turn.cut && i === Math.floor(lines.length / 2)) return res.socket.destroy();
      res.write(lines[i] + (format === 'sse' && !turn.lines ? '\n\n' : '\n'));
      if (pause) await sleep(pause);
    }
    if (turn.cut) return res.socket.destroy();
    res.end();
  });
};
