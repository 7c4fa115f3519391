'use strict';
// Speech and transcription: POST /api/v1/audio/speech answers audio bytes for
// {input, voice?, model?}; POST /api/v1/audio/transcriptions takes the multipart
// part "file" and answers {"text": ...}. The configured engine, voice, audio
// bytes and recognised text are set through POST /__admin/audio.

const AUDIO_TYPES = ['audio/mpeg', 'audio/wav', 'audio/x-wav', 'audio/ogg', 'audio/x-m4a', 'audio/webm', 'audio/mp4'];

exports.register = (ctx) => {
  const { app, S } = ctx;

  ctx.onReset((s) => {
    // A few bytes that start like an MP3 frame with an ID3 header.
    s.audio = { engine: '', voice: '', speech: Buffer.from('ID3\x03\x00\x00\x00\x00\x00\x00fake-mp3', 'latin1'), transcript: 'hello from the server' };
  });

  // {engine, voice, speech (base64), transcript}
  app.post('/__admin/audio', (req, res) => {
    const b = req.body || {};
    if (b.engine !== undefined) S.audio.engine = String(b.engine);
    if (b.voice !== undefined) S.audio.voice = String(b.voice);
    if (b.speech !== undefined) S.audio.speech = Buffer.from(String(b.speech), 'base64');
    if (b.transcript !== undefined) S.audio.transcript = b.transcript;
    res.json(true);
  });

  app.post('/api/v1/audio/speech', (req, res) => {
    if (!ctx.auth(req, res)) return;
    const b = req.body;
    if (!b || typeof b !== 'object' || Array.isArray(b)) {
      return res.status(422).json({ detail: [{ type: 'model_attributes_type', loc: ['body'], msg: 'Input should be a valid dictionary or object to extract fields from', input: b ?? null }] });
    }
    if (typeof b.input !== 'string') {
      return res.status(422).json({ detail: [{ type: 'missing', loc: ['body', 'input'], msg: 'Field required', input: b }] });
    }
    res.status(200).type('audio/mpeg').send(S.audio.speech);
  });

  app.post('/api/v1/audio/transcriptions', (req, res) => {
    if (!ctx.auth(req, res)) return;
    const file = (req.form || []).find((p) => p.name === 'file' && p.filename !== null);
    if (!file) {
      return res.status(422).json({ detail: [{ type: 'missing', loc: ['body', 'file'], msg: 'Field required', input: null }] });
    }
    const type = (file.contentType || '').split(';')[0].trim().toLowerCase();
    if (!AUDIO_TYPES.includes(type)) return ctx.detail(res, 400, 'The file type is not supported for transcription.');
    res.json({ text: S.audio.transcript });
  });
};
