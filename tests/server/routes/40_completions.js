'use strict';
// Scripted answers of the completion endpoint for the streamed-answer reader.
// POST /__admin/completion_script queues {contentType, pieces, pauseMs, cut, status};
// the next POST /api/chat/completions writes the pieces one by one (pausing
// between them), then ends the body, or cuts the connection when `cut` is set.
// Without a queued script the request goes on to the other routes.

exports.register = (ctx) => {
  const { app, S } = ctx;
  ctx.onReset((s) => { s.completionScripts = []; });

  app.post('/__admin/completion_script', (req, res) => {
    S.completionScripts.push(req.body || {});
    res.json(true);
  });

  app.post('/api/chat/completions', (req, res, next) => {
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
    step(0);
  });
};
