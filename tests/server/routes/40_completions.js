'use strict';
// The completion endpoint.
//
// Direct mode (no chat_id/session_id in the body), for the streamed-answer reader:
// POST /__admin/completion_script queues {contentType, pieces, pauseMs, cut, status};
// the next direct POST /api/chat/completions writes the pieces one by one (pausing
// between them), then ends the body, or cuts the connection when `cut` is set.
//
// Socket mode (the body names the socket session and the chat), as the real server runs it:
// the answer comes at once ({status, task_ids, chat_id}; {status, task_id} before 0.9.0),
// the reply runs as a background task of the chat and streams as "events" to the user's
// sockets, and the stored chat is kept as the real server keeps it. A test scripts the next
// replies with POST /__admin/reply_script {steps: [...], pauseMs}; without one the reply is
// the one POST /__admin/default_reply {steps, pauseMs} set (the demo's), else "Hello there". Steps:
//   {delta: text}            the reply grows; full-state chat:completion ({output} from 0.10.0, else {content})
//   {raw_delta: text}        the reply grows by a chat:message:delta event
//   {think: text}            reasoning grows (a reasoning item, or the reasoning details markup)
//   {tool: {name, arguments, result, call_id?}}   a finished tool call with its result
//   {status: obj} {source: obj} {usage: obj} {follow_ups: [..]} {title: text} {active: bool}
//   {tags: [names]}          the chat gets these tags, then chat:tags with the names
//   {generate_title: true}   the title generation of real servers, when the body asked for it
//                            (background_tasks.title_generation) in a saved chat: the chat is
//                            named after the question (its first words), then chat:title
//   {error: text}            the reply fails: chat:message:error, then chat:tasks:cancel; the task ends
//   {done: true, title?}     the final chat:completion; the stored message is done
//   {event: {type, data}, chat_id?, message_id?}   any envelope, as given
//   {call: {type, data}, timeout_ms?}              an event call to the requesting socket; the
//                            answer lands in GET /__admin/state/callAnswers
//   {pause: {name, arguments, call_id?, status?}, then: [steps]}  a tool call that waits for
//                            the user (status requires_approval); the task ends and
//                            POST .../resolve resumes the reply with `then`
//   {hold: true}             waits until POST /__admin/reply/release or the chat's stop
//   {drop: true}             drops every live connection; the reply goes on without them
//   {wait: ms}
// Between steps the task checks that it still runs; a stop ends it with chat:tasks:cancel.

exports.register = (ctx) => {
  const { app, io, S, TEXT } = ctx;
  ctx.onReset((s) => {
    s.completionScripts = [];
    s.replyScripts = [];
    s.defaultReply = null;
    s.callAnswers = [];
    s.paused = new Map();   // call id -> {chat_id, message_id, uid, sid, steps, reply}
    s.released = 0;
    s.completed = [];
  });

  app.post('/__admin/completion_script', (req, res) => {
    S.completionScripts.push(req.body || {});
    res.json(true);
  });
  app.post('/__admin/reply_script', (req, res) => {
    S.replyScripts.push(req.body || {});
    res.json(true);
  });
  app.post('/__admin/default_reply', (req, res) => {
    S.defaultReply = req.body || null;
    res.json(true);
  });
  app.post('/__admin/reply/release', (req, res) => {
    S.released += 1;
    res.json(true);
  });

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const escape = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  const isTemporary = (id) => /^(local|temporary|channel):/.test(id);

  function storedMessages(chatId) {
    const c = S.chats.get(chatId);
    if (!c) return null;
    c.chat = c.chat || {};
    c.chat.history = c.chat.history || { messages: {}, currentId: null };
    c.chat.history.messages = c.chat.history.messages || {};
    return c.chat.history.messages;
  }
  function storedMessage(reply) {
    const messages = reply.temporary ? null : storedMessages(reply.chat_id);
    return messages ? messages[reply.message_id] : null;
  }

  // What the reply holds so far, in the form of the played version.
  function outputItems(reply) {
    const items = [];
    if (reply.reasoning) {
      // Reasoning ends when the text or a tool call begins.
      const finished = reply.done || reply.text !== '' || reply.tools.length > 0;
      const item = { type: 'reasoning', id: `rs_${reply.message_id}`, status: finished ? 'completed' : 'in_progress',
        summary: [{ type: 'summary_text', text: reply.reasoning }] };
      if (finished) item.duration = 2;
      items.push(item);
    }
    items.push(...reply.tools);
    if (reply.text) {
      items.push({ type: 'message', id: `msg_${reply.message_id}`, status: reply.done ? 'completed' : 'in_progress', role: 'assistant',
        content: [{ type: 'output_text', text: reply.text }] });
    }
    return items;
  }
  // Legacy markup as those servers write it: the arguments text and a text result each go
  // through the JSON encoder once more, then HTML escaping.
  function markup(reply) {
    let out = '';
    if (reply.reasoning) {
      const quoted = reply.reasoning.split('\n').map((l) => (l ? `> ${escape(l)}` : '>')).join('\n');
      out += reply.done || reply.text
        ? `<details type="reasoning" done="true" duration="1">\n<summary>Thought for 1 seconds</summary>\n${quoted}\n</details>\n`
        : `<details type="reasoning" done="false">\n<summary>Thinking…</summary>\n${quoted}\n</details>\n`;
    }
    for (const t of reply.tools) {
      if (t.type !== 'function_call') continue;
      const result = reply.tools.find((o) => o.type === 'function_call_output' && o.call_id === t.call_id);
      out += result
        ? `<details type="tool_calls" done="true" id="${t.call_id}" name="${escape(t.name)}" arguments="${escape(JSON.stringify(t.arguments))}" result="${escape(JSON.stringify(result.output[0].text))}">\n<summary>Tool Executed</summary>\n</details>\n`
        : `<details type="tool_calls" done="false" id="${t.call_id}" name="${escape(t.name)}" arguments="${escape(JSON.stringify(t.arguments))}">\n<summary>Executing...</summary>\n</details>\n`;
    }
    return out + reply.text;
  }
  const outputEra = () => ctx.atLeast('0.10.0');
  function fullState(reply) {
    return outputEra() ? { output: outputItems(reply) } : { content: markup(reply) };
  }
  // The stored copy. The text is written when the reply ends, stops, fails or waits for
  // the user; while it streams it is written only with the server's realtime save on
  // (switch realtimeSave; off by default, as on real servers), so until then a read of the
  // chat shows the placeholder. What comes with the text (usage, follow-ups) is written
  // at once.
  function saveLive(reply, extra = {}) {
    if (S.switches.realtimeSave) return save(reply, extra);
    const m = storedMessage(reply);
    if (m) Object.assign(m, extra);
  }
  function save(reply, extra = {}) {
    const m = storedMessage(reply);
    if (!m) return;
    if (outputEra()) {
      m.output = outputItems(reply);
      m.content = reply.text;
    } else {
      m.content = markup(reply);
    }
    // Servers before 0.9 write the reply's text and what came with it, but never mark it
    // done: the web client saves the chat once more when the reply ends.
    const { done, ...rest } = extra;
    Object.assign(m, ctx.atLeast('0.9.0') ? extra : rest);
    const c = S.chats.get(reply.chat_id);
    if (c) c.updated_at = ctx.now();
  }

  function emit(reply, type, data, over = {}) {
    const envelope = { chat_id: over.chat_id ?? reply.chat_id, message_id: over.message_id ?? reply.message_id, data: { type, data } };
    io.to(`user:${reply.uid}`).emit('events', envelope);
  }
  // The running mark of a chat: servers from 0.8 on send it.
  function emitActive(reply, active) {
    if (ctx.atLeast('0.8.0')) emit(reply, 'chat:active', { active });
  }
  const running = (reply) => (S.tasks.get(reply.chat_id) || []).includes(reply.task_id);
  function endTask(reply) {
    const left = (S.tasks.get(reply.chat_id) || []).filter((t) => t !== reply.task_id);
    if (left.length) S.tasks.set(reply.chat_id, left); else S.tasks.delete(reply.chat_id);
  }
  function startTask(reply) {
    reply.task_id = ctx.uuid();
    S.tasks.set(reply.chat_id, [...(S.tasks.get(reply.chat_id) || []), reply.task_id]);
    return reply.task_id;
  }

  async function runSteps(reply, steps, pauseMs) {
    emitActive(reply, true);
    for (const step of steps) {
      await sleep(pauseMs);
      // The server restarted: its tasks died with it, without a word.
      if (reply.run !== S.run) return;
      if (!running(reply)) {
        // Stopped: the text so far stays, and the clients hear of the cancel.
        reply.done = true;
        save(reply, { done: true });
        emit(reply, 'chat:tasks:cancel', undefined);
        emitActive(reply, false);
        return;
      }
      if (step.delta !== undefined) {
        reply.text += step.delta;
        emit(reply, 'chat:completion', fullState(reply));
        saveLive(reply);
      } else if (step.raw_delta !== undefined) {
        reply.text += step.raw_delta;
        emit(reply, 'chat:message:delta', { content: step.raw_delta });
        saveLive(reply);
      } else if (step.think !== undefined) {
        reply.reasoning += step.think;
        emit(reply, 'chat:completion', fullState(reply));
        saveLive(reply);
      } else if (step.tool) {
        const callId = step.tool.call_id || `call_${reply.tools.length + 1}`;
        reply.tools.push({ type: 'function_call', id: `fc_${callId}`, call_id: callId, name: step.tool.name,
          arguments: JSON.stringify(step.tool.arguments ?? {}), status: 'completed' });
        reply.tools.push({ type: 'function_call_output', id: `fco_${callId}`, call_id: callId, status: 'completed',
          output: [{ type: 'input_text', text: String(step.tool.result ?? '') }] });
        emit(reply, 'chat:completion', fullState(reply));
        saveLive(reply);
      } else if (step.status) {
        emit(reply, 'status', step.status);
        const m = storedMessage(reply);
        if (m) (m.statusHistory = m.statusHistory || []).push(step.status);
      } else if (step.source) {
        emit(reply, 'source', step.source);
        const m = storedMessage(reply);
        if (m) (m.sources = m.sources || []).push(step.source);
      } else if (step.usage) {
        emit(reply, 'chat:completion', { usage: step.usage });
        saveLive(reply, { usage: step.usage });
      } else if (step.follow_ups) {
        emit(reply, 'chat:message:follow_ups', { follow_ups: step.follow_ups });
        saveLive(reply, { followUps: step.follow_ups });
      } else if (step.title !== undefined && !step.done) {
        const c = S.chats.get(reply.chat_id);
        if (c && !reply.temporary) { c.title = step.title; c.chat.title = step.title; }
        emit(reply, 'chat:title', step.title);
      } else if (step.generate_title) {
        const c = S.chats.get(reply.chat_id);
        const title = titleOf(reply.question);
        if (c && !reply.temporary && reply.titleAsked && title) {
          c.title = title;
          c.chat.title = title;
          c.updated_at = ctx.now();
          emit(reply, 'chat:title', title);
        }
      } else if (step.tags) {
        // Generated tags: stored on the chat, then announced.
        const c = S.chats.get(reply.chat_id);
        if (c && !reply.temporary) for (const name of step.tags) ctx.addChatTag(c, name);
        emit(reply, 'chat:tags', step.tags);
      } else if (step.active !== undefined) {
        emitActive(reply, step.active);
      } else if (step.error !== undefined) {
        reply.done = true;
        save(reply, { error: { content: step.error }, done: true });
        emit(reply, 'chat:message:error', { error: { content: step.error } });
        emit(reply, 'chat:tasks:cancel', undefined);
        endTask(reply);
        return;
      } else if (step.done) {
        reply.done = true;
        const data = { done: true, ...fullState(reply) };
        if (step.title !== undefined) {
          data.title = step.title;
          const c = S.chats.get(reply.chat_id);
          if (c && !reply.temporary) { c.title = step.title; c.chat.title = step.title; }
        }
        save(reply, { done: true });
        emit(reply, 'chat:completion', data);
      } else if (step.event) {
        emit(reply, step.event.type, step.event.data, step);
      } else if (step.call) {
        const socket = io.sockets.sockets.get(reply.sid);
        let answer;
        try {
          answer = socket ? await socket.timeout(step.timeout_ms || 10000).emitWithAck('events',
            { chat_id: reply.chat_id, message_id: reply.message_id, data: step.call }) : { error: 'Client session disconnected.' };
        } catch (e) {
          answer = { error: 'Event call timed out. The browser tab may be inactive or closed.' };
        }
        S.callAnswers.push({ type: step.call.type, answer });
      } else if (step.pause) {
        const callId = step.pause.call_id || `call_${reply.tools.length + 1}`;
        reply.tools.push({ type: 'function_call', id: `fc_${callId}`, call_id: callId, name: step.pause.name,
          arguments: JSON.stringify(step.pause.arguments ?? {}), status: step.pause.status || 'requires_approval' });
        emit(reply, 'chat:completion', fullState(reply));
        save(reply);
        S.paused.set(callId, { reply, steps: step.then || [{ delta: ' Done.' }, { done: true }], pauseMs });
        endTask(reply);
        emitActive(reply, false);
        return;
      } else if (step.hold) {
        // Each release lets one hold go on, also one that comes before the hold is reached.
        while (S.released === 0 && running(reply)) await sleep(10);
        if (S.released > 0) S.released -= 1;
      } else if (step.drop) {
        io.disconnectSockets(true);
      } else if (step.wait) {
        await sleep(step.wait);
      }
    }
    endTask(reply);
    emitActive(reply, false);
  }

  // A generated title: the question's first words, as a model would sum it up.
  function titleOf(question) {
    const words = String(question || '').replace(/\s+/g, ' ').trim().split(' ').filter(Boolean).slice(0, 6);
    const text = words.join(' ').replace(/[\s.,;:!?]+$/u, '');
    return text ? text[0].toUpperCase() + text.slice(1) : '';
  }
  // The question a completion answers: the user message it carries, else the last user
  // message of its list.
  function questionOf(b) {
    const um = b.user_message || b.parent_message;
    const text = (c) => (typeof c === 'string' ? c : Array.isArray(c) ? c.filter((p) => p && p.type === 'text').map((p) => p.text).join(' ') : '');
    if (um && typeof um === 'object' && um.content !== undefined) return text(um.content);
    const users = Array.isArray(b.messages) ? b.messages.filter((m) => m && m.role === 'user') : [];
    return users.length ? text(users[users.length - 1].content) : '';
  }

  function upsert(messages, m) {
    messages[m.id] = { ...(messages[m.id] || {}), ...m, childrenIds: (messages[m.id] && messages[m.id].childrenIds) || m.childrenIds || [] };
    const parent = m.parentId && messages[m.parentId];
    if (parent) {
      parent.childrenIds = parent.childrenIds || [];
      if (!parent.childrenIds.includes(m.id)) parent.childrenIds.push(m.id);
    }
  }

  app.post('/api/chat/completions', (req, res, next) => {
    const b = req.body || {};
    const socketMode = b.session_id !== undefined && b.chat_id !== undefined && (b.id !== undefined || b.message_ids !== undefined);
    if (!socketMode) {
      const script = S.completionScripts.shift();
      if (!script) return next();
      res.status(script.status || 200);
      if (script.contentType) res.set('Content-Type', script.contentType);
      res.flushHeaders();
      const pieces = script.pieces || [];
      const pause = script.pauseMs || 0;
      const step = (i) => {
        if (i >= pieces.length) {
          if (script.cut) return res.socket.destroy();
          return res.end();
        }
        res.write(pieces[i]);
        setTimeout(() => step(i + 1), pause);
      };
      return step(0);
    }
    const user = ctx.auth(req, res);
    if (!user) return;
    if (typeof b.model !== 'string' || !S.models.some((m) => m.id === b.model)) return ctx.detail(res, 400, 'Model not found');
    if (typeof b.chat_id !== 'string' || typeof b.session_id !== 'string' || typeof b.id !== 'string') {
      return ctx.detail(res, 400, TEXT.DEFAULT);
    }
    const temporary = isTemporary(b.chat_id);
    if (!temporary) {
      const c = S.chats.get(b.chat_id);
      if (!c || (c.user_id !== user.id && user.role !== 'admin')) return ctx.detail(res, 404, TEXT.DEFAULT);
      const messages = storedMessages(b.chat_id);
      if (!ctx.atLeast('0.9.0')) {
        // Older servers store nothing of the exchange themselves: the reply's entry is
        // written as it is (no role, no link from its parent) under `parent_id`.
        messages[b.id] = { ...(messages[b.id] || {}), parentId: b.parent_id ?? null, model: b.model };
        c.chat.history.currentId = b.id;
      } else {
        const um = b.user_message || b.parent_message;
        if (um && typeof um === 'object' && um.id) upsert(messages, um);
        // A continued reply keeps what it holds.
        const placeholder = { id: b.id, parentId: (um && um.id) || b.parent_id || null, childrenIds: [], role: 'assistant',
          done: false, model: b.model, timestamp: ctx.now() };
        if (!b.assistant_message_id) placeholder.content = '';
        upsert(messages, placeholder);
        c.chat.history.currentId = b.id;
      }
    }
    const reply = { chat_id: b.chat_id, message_id: b.id, uid: user.id, sid: b.session_id, temporary,
      text: '', reasoning: '', tools: [], done: false, run: S.run,
      question: questionOf(b), titleAsked: !!(b.background_tasks && b.background_tasks.title_generation) };
    // Continuing a reply starts from what it already holds.
    const stored = storedMessage(reply);
    if (b.assistant_message_id && stored && typeof stored.content === 'string') reply.text = stored.content;
    const tid = startTask(reply);
    const script = S.replyScripts.shift() || S.defaultReply || { steps: [{ delta: 'Hello' }, { delta: ' there' }, { done: true }] };
    res.json(ctx.atLeast('0.9.0') ? { status: true, task_ids: [tid], chat_id: b.chat_id } : { status: true, task_id: tid });
    runSteps(reply, script.steps || [], script.pauseMs ?? 5);
  });

  // Outlet filters; answers the body it got.
  app.post('/api/chat/completed', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const b = req.body || {};
    if (!b.chat_id || !b.id || !b.session_id) return ctx.detail(res, 400, TEXT.DEFAULT);
    S.completed.push(b);
    res.json(b);
  });

  // The user's answer to a tool call that waits for approval.
  app.post('/api/v1/chats/:id/messages/:mid/resolve', (req, res) => {
    const user = ctx.auth(req, res);
    if (!user) return;
    const c = S.chats.get(req.params.id);
    if (!c || (c.user_id !== user.id && user.role !== 'admin')) return ctx.detail(res, 401, TEXT.NOT_FOUND);
    const b = req.body || {};
    for (const field of ['call_id', 'action']) {
      if (typeof b[field] !== 'string') {
        return res.status(422).json({ detail: [{ type: 'missing', loc: ['body', field], msg: 'Field required', input: b }] });
      }
    }
    if (!['approve', 'reject', 'answer'].includes(b.action)) {
      return res.status(422).json({ detail: [{ type: 'literal_error', loc: ['body', 'action'], msg: "Input should be 'approve', 'reject' or 'answer'", input: b.action }] });
    }
    const messages = storedMessages(req.params.id);
    const m = messages && messages[req.params.mid];
    if (!m) return ctx.detail(res, 404, TEXT.NOT_FOUND);
    const output = Array.isArray(m.output) ? m.output : [];
    const item = output.find((o) => o.type === 'function_call' && o.call_id === b.call_id);
    if (!item) return ctx.detail(res, 404, TEXT.NOT_FOUND);
    const answered = output.some((o) => o.type === 'function_call_output' && o.call_id === b.call_id);
    if (answered || !['pending', 'queued', 'requires_approval'].includes(item.status) || item.approved) {
      return ctx.detail(res, 409, 'Tool call has already been resolved.');
    }
    if (b.action === 'approve' && item.name === 'ask_user') return ctx.detail(res, 400, 'ask_user requires an answer or deny.');
    if (b.action === 'answer' && item.name !== 'ask_user') return ctx.detail(res, 400, 'Tool call does not accept answers.');
    if (b.action === 'answer' && b.answers === undefined && !b.timed_out) return ctx.detail(res, 400, TEXT.DEFAULT);

    const paused = S.paused.get(b.call_id);
    S.paused.delete(b.call_id);
    const reply = paused ? paused.reply : { chat_id: req.params.id, message_id: req.params.mid, uid: user.id, sid: null,
      run: S.run, temporary: false, text: '', reasoning: '', tools: output.filter((o) => o.type !== 'message' && o.type !== 'reasoning'), done: false };
    const call = reply.tools.find((o) => o.type === 'function_call' && o.call_id === b.call_id) || item;
    const result = (text) => ({ type: 'function_call_output', id: `fco_${b.call_id}`, call_id: b.call_id, status: 'completed',
      output: [{ type: 'input_text', text }] });
    if (b.action === 'approve') {
      call.status = 'completed';
      call.approved = true;
      reply.tools.push(result('ok'));
    } else if (b.action === 'reject') {
      call.status = 'rejected';
      reply.tools.push({ ...result('Error: tool call rejected by user.'), status: 'rejected' });
    } else {
      call.status = 'completed';
      reply.tools.push(result(JSON.stringify({ status: 'answered', answers: b.answers ?? {} })));
    }
    save(reply, { done: false });
    emit(reply, 'chat:completion', { output: outputItems(reply) });
    const stillPending = reply.tools.some((o) => o.type === 'function_call' && ['pending', 'queued', 'requires_approval'].includes(o.status) &&
      !reply.tools.some((r) => r.type === 'function_call_output' && r.call_id === o.call_id));
    if (stillPending) return res.json({ status: true, task_ids: [] });
    const tid = startTask(reply);
    res.json({ status: true, task_ids: [tid], chat_id: req.params.id });
    runSteps(reply, paused ? paused.steps : [{ done: true }], paused ? paused.pauseMs : 5);
  });
};
