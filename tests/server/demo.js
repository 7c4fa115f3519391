'use strict';
// Fills a loopback server with the demo account: a model, a folder, a few chats that
// show what replies look like (Markdown with headings, code and a table; a regenerated
// reply, i.e. a branch; a chat in a folder), a streamed Markdown answer for every
// new message (a new chat is then named after its first question), and in code mode an
// agent that reads hello.py (which scripts/run.sh puts in the demo's scratch folder), asks
// to change it and runs it.
//
//   DEMO_TOKEN=<token the client stored last time> node demo.js <server address>

const base = process.argv[2];
const storedToken = process.env.DEMO_TOKEN;
if (!base) {
  process.stderr.write('usage: node demo.js <server address>\n');
  process.exit(2);
}

const USER = 'demo';
const MODEL = 'demo-model';
const MODEL_NAME = 'Demo Model';
const now = Math.floor(Date.now() / 1000);

// A chat record as the web client stores it: a message tree and the visible branch.
// `turns` lists messages in order; each names its parent by index (default: the one before).
function chat(title, turns, current) {
  const ids = turns.map((_, i) => `m${i + 1}`);
  const messages = {};
  let at = now - 3600;
  turns.forEach((t, i) => {
    const parent = t.parent === undefined ? (i === 0 ? null : ids[i - 1]) : (t.parent === null ? null : ids[t.parent]);
    at += 30;
    const m = { id: ids[i], parentId: parent, childrenIds: [], role: t.role, content: t.content, timestamp: at };
    if (t.role === 'user') {
      m.models = [MODEL];
    } else {
      Object.assign(m, { model: MODEL, modelName: MODEL_NAME, modelIdx: 0, done: true });
      if (t.followUps) m.followUps = t.followUps;
    }
    messages[ids[i]] = m;
    if (parent) messages[parent].childrenIds.push(ids[i]);
  });
  const currentId = ids[current ?? turns.length - 1];
  // The flat list of the visible branch, which older web clients still read.
  const branch = [];
  for (let id = currentId; id; id = messages[id].parentId) branch.unshift(messages[id]);
  return { id: '', title, models: [MODEL], params: {}, history: { currentId, messages }, messages: branch, tags: [], files: [], timestamp: at * 1000 };
}

const fence = '```';

const welcome = chat('Welcome to Corvane', [
  { role: 'user', content: 'What can a reply look like here?' },
  {
    role: 'assistant',
    content: `# Replies are Markdown

Corvane draws **bold**, *italic*, ~~struck~~ and \`inline code\`, [links](https://example.com),
lists and quotes:

- Headings of three sizes
- Tables with aligned columns
- Code blocks with highlighting and a copy button

> A quote stands out from the text around it.

## Code

${fence}python
from dataclasses import dataclass


@dataclass
class Reply:
    text: str
    tokens: int = 0

    def words(self) -> int:
        return len(self.text.split())


print(Reply("Hello from the demo").words())
${fence}

## A table

| Feature | Where | Shortcut |
|:--------|:-----:|---------:|
| Search chats | Sidebar | Ctrl+K |
| New chat | Sidebar | Ctrl+Shift+O |
| All shortcuts | Anywhere | Ctrl+/ |

### Try it

Type a message below: the demo model answers with a reply that streams in.`,
    followUps: ['Show me a code block in Rust', 'How do branches work?'],
  },
]);

const ideas = chat('Weekend ideas', [
  { role: 'user', content: 'Give me three ideas for a rainy weekend.' },
  {
    role: 'assistant',
    content: `1. **Bake bread.** A simple loaf needs flour, water, salt and yeast, and a whole afternoon.
2. **Start a puzzle.** A thousand pieces fill a weekend nicely.
3. **Watch a trilogy.** Pick three films that belong together and make popcorn.`,
  },
  // A second answer to the same question: the arrows under the reply switch between the two.
  {
    role: 'assistant',
    parent: 0,
    content: `Here are three that need nothing but what is at home:

1. **Write letters** to friends you have not seen in a while.
2. **Cook something new** from a cuisine you have never tried.
3. **Sort old photos** into an album, one year per page.`,
  },
  { role: 'user', content: 'Which one costs the least?' },
  {
    role: 'assistant',
    content: 'Sorting old photos: it needs only what you already have. Writing letters comes second, with the price of the stamps.',
    followUps: ['What else is free to do?', 'How do I start an album?'],
  },
]);

const plan = chat('Project plan', [
  { role: 'user', content: 'Draft a plan for moving our build to CMake presets.' },
  {
    role: 'assistant',
    content: `## Plan

- [x] List the build types we use today
- [ ] Write one configure preset per build type
- [ ] Point the CI at the presets
- [ ] Remove the old scripts

| Week | Step | Owner |
|-----:|------|-------|
| 1 | Presets for Debug and Release | Ana |
| 2 | CI uses the presets | Sam |
| 3 | Old scripts removed | Ana |

A first preset:

${fence}json
{
  "version": 6,
  "configurePresets": [
    {
      "name": "release",
      "generator": "Ninja",
      "binaryDir": "build/release",
      "cacheVariables": { "CMAKE_BUILD_TYPE": "Release" }
    }
  ]
}
${fence}`,
  },
]);

// The answer to every new message, sent a few characters at a time.
const answer = `Here is a small program, as the demo model writes every answer:

${fence}cpp
#include <iostream>
#include <string>

int main() {
    std::string name = "Corvane";
    for (int i = 0; i < 3; ++i) {
        std::cout << "Hello from " << name << " #" << i << "\\n";
    }
}
${fence}

| Part | What it does |
|------|--------------|
| \`#include\` | brings in the standard streams |
| \`for\` | prints three lines |

**Note:** this reply comes from the demo server on this machine; sign in to an
Open WebUI server of your own for real answers.`;

function pieces(text) {
  const out = [];
  for (let i = 0; i < text.length;) {
    const n = 3 + Math.floor(Math.random() * 6);
    out.push(text.slice(i, i + n));
    i += n;
  }
  return out;
}

const seed = {
  users: [{ id: USER, email: 'demo@example.com', password: 'demo', name: 'Demo User', role: 'admin', token: storedToken || null }],
  models: [{ id: MODEL, name: MODEL_NAME }],
  folders: [{ id: 'f-demo', user_id: USER, name: 'Projects', is_expanded: true }],
  chats: [
    { id: 'chat-welcome', user_id: USER, title: welcome.title, chat: welcome, pinned: true, created_at: now - 3600, updated_at: now - 60 },
    { id: 'chat-ideas', user_id: USER, title: ideas.title, chat: ideas, created_at: now - 7200, updated_at: now - 600 },
    { id: 'chat-plan', user_id: USER, title: plan.title, chat: plan, folder_id: 'f-demo', created_at: now - 90000, updated_at: now - 86400 },
  ],
};
const reply = {
  pauseMs: 30,
  steps: [
    ...pieces(answer).map((delta) => ({ delta })),
    { done: true },
    // After the reply, as real servers do: follow-ups, then the new chat's title.
    { follow_ups: ['Explain the loop', 'Write it in Python'] },
    { generate_title: true },
  ],
};

// Code mode: the demo model's turns for every request, one per answer since the person
// spoke. In the "Ask" mode the edit and the command wait for approval.
const say = (text, extra) => ({ text, pieces: Math.ceil(text.length / 6), pauseMs: 25, ...extra });
const agent = [
  say("I'll look at the script first.", {
    tool_calls: [{ id: 'demo-read', name: 'read_file', arguments: { path: 'hello.py' } }],
  }),
  say('It greets the world whatever name it is given. I will make it greet the name instead.', {
    tool_calls: [{
      id: 'demo-edit',
      name: 'edit_file',
      arguments: { path: 'hello.py', old_string: '    print("Hello, world!")', new_string: '    print(f"Hello, {name}!")' },
    }],
  }),
  say('Now I run it to check.', {
    tool_calls: [{ id: 'demo-run', name: 'run_command', arguments: { command: 'python3 hello.py Corvane' } }],
  }),
  say('Done: `hello.py` now greets the name on its command line (`python3 hello.py Corvane` prints ' +
    '"Hello, Corvane!"). This agent is the demo server playing a model; sign in to an Open WebUI server of ' +
    'your own for a real one.'),
];

async function post(path, body) {
  const res = await fetch(base + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
}

(async () => {
  await post('/__admin/seed', seed);
  await post('/__admin/default_reply', reply);
  await post('/__admin/default_model_turns', { turns: agent });
})().catch((e) => {
  process.stderr.write(`demo: ${e.message}\n`);
  process.exit(1);
});
