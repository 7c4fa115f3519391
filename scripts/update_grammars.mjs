#!/usr/bin/env node
// Refreshes assets/grammars/ from the npm package tm-grammars: copies the grammars the
// highlighter's built-in set uses and writes their licence notices.
// Usage: node scripts/update_grammars.mjs [version]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

// Grammars shown as syntaxes, plus the ones they embed.
const wanted = [
  'c', 'cpp', 'cpp-macro', 'csharp', 'css', 'diff', 'docker', 'go', 'html', 'html-derivative',
  'java', 'javascript', 'jsx', 'json', 'kotlin', 'lua', 'make', 'markdown', 'php', 'python',
  'ruby', 'rust', 'scala', 'shellscript', 'sql', 'swift', 'toml', 'tsx', 'typescript', 'xml',
  'yaml',
];

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const out = path.join(root, 'assets', 'grammars');
const version = process.argv[2] ?? 'latest';
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tm-grammars-'));
try {
  const tgz = execFileSync('npm', ['pack', `tm-grammars@${version}`, '--silent'], { cwd: tmp })
    .toString().trim().split('\n').pop();
  execFileSync('tar', ['xzf', tgz], { cwd: tmp });
  const pkg = path.join(tmp, 'package');
  const meta = JSON.parse(fs.readFileSync(path.join(pkg, 'package.json'), 'utf8'));
  const { grammars, injections } = await import(pathToFileURL(path.join(pkg, 'index.js')).href);
  const byName = new Map([...grammars, ...injections].map((g) => [g.name, g]));

  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });
  for (const name of wanted) {
    if (!byName.has(name)) throw new Error(`tm-grammars has no grammar "${name}"`);
    fs.copyFileSync(path.join(pkg, 'grammars', `${name}.json`), path.join(out, `${name}.json`));
  }

  // NOTICE holds one section per group of files, separated by lines of "=".
  const notice = fs.readFileSync(path.join(pkg, 'NOTICE'), 'utf8');
  const sections = notice.split(/^={20,}$/m).filter((s) => /^Files:/m.test(s));
  const covered = new Set();
  let text = `# Grammar licences\n\nThe grammars in this folder come from the npm package tm-grammars ${meta.version}\n` +
    `(${meta.homepage}), refreshed with scripts/update_grammars.mjs.\n\n` +
    `## tm-grammars\n\n${fs.readFileSync(path.join(pkg, 'LICENSE'), 'utf8').trim()}\n\n## Grammar sources\n\n`;
  for (const name of wanted) {
    const g = byName.get(name);
    text += `- ${name}.json: ${g.displayName}, ${g.license ?? 'no licence listed upstream'}, from ${g.source}\n`;
  }
  text += '\n## Licence texts\n';
  for (const s of sections) {
    const files = s.match(/^Files:\s*(.*)$/m)[1].split(',').map((f) => f.trim().replace(/\.json$/, ''));
    const mine = files.filter((f) => wanted.includes(f));
    if (!mine.length) continue;
    mine.forEach((f) => covered.add(f));
    const body = s.replace(/^Files:.*$/m, `Files:   ${mine.map((f) => `${f}.json`).join(', ')}`);
    text += `\n${'='.repeat(72)}\n${body.trim()}\n`;
  }
  const uncovered = wanted.filter((n) => !covered.has(n));
  if (uncovered.length) {
    text += `\n${'='.repeat(72)}\nFiles without a notice of their own in tm-grammars; they are shipped under the tm-grammars\nlicence above:\n`;
    for (const n of uncovered) {
      const g = byName.get(n);
      text += `- ${n}.json: ${g.license ?? 'no licence listed upstream'}${g.licenseUrl ? ` (${g.licenseUrl})` : ''}\n`;
    }
  }
  fs.writeFileSync(path.join(out, 'LICENSES.md'), text);
  console.log(`update_grammars: ${wanted.length} grammars from tm-grammars ${meta.version}`);
} finally {
  fs.rmSync(tmp, { recursive: true, force: true });
}
