'use strict';
// A stand-in for the release server: the latest-release record at
// /api/v1/repos/halvenmoor/corvane-gui/releases/latest and release files under
// /halvenmoor/corvane-gui/releases/download/<tag>/<name>. Nothing is published
// after a reset (the record answers 404). Tests publish through
// POST /__admin/publish {record, files: {"<tag>/<name>": base64}, chunked}:
// `chunked` sends the files without a Content-Length.

exports.register = (ctx) => {
  const { app, S } = ctx;

  ctx.onReset((s) => { s.release = { record: null, files: {}, chunked: false }; });

  app.post('/__admin/publish', (req, res) => {
    const b = req.body || {};
    if (b.record !== undefined) S.release.record = b.record;
    for (const [name, data] of Object.entries(b.files || {})) S.release.files[name] = Buffer.from(String(data), 'base64');
    if (b.chunked !== undefined) S.release.chunked = !!b.chunked;
    res.json(true);
  });

  app.get('/api/v1/repos/halvenmoor/corvane-gui/releases/latest', (req, res) => {
    if (S.release.record === null) return res.status(404).json({ message: 'Not Found' });
    res.json(S.release.record);
  });

  app.get('/halvenmoor/corvane-gui/releases/download/:tag/:name', (req, res) => {
    const data = S.release.files[`${req.params.tag}/${req.params.name}`];
    if (!data) return res.status(404).type('text/plain').send('Not Found');
    res.status(200).type('application/octet-stream');
    if (!S.release.chunked) return res.set('Content-Length', String(data.length)).end(data);
    // In pieces, with no length announced.
    const step = Math.max(1, Math.ceil(data.length / 4));
    for (let at = 0; at < data.length; at += step) res.write(data.subarray(at, at + step));
    res.end();
  });
};
