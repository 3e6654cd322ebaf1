// Assembles the viewer into one self-contained HTML file: the styles and the
// page's scripts inlined, and the worker's script (the host core's module,
// its wrapper and the worker itself) stored base64-coded, from which the page
// makes a Blob URL. One file and no fetches: it works when opened straight
// from disk.
//
//   node build-page.mjs --src DIR --module jwcore.js --codepages codepages.js \
//       --messages messages.js --out index.html [--embed DOC]
//
// codepages.js (generated with the host's decoder) comes first in the page
// and in the worker. messages.js, the core's table of messages (an ES
// module), goes into the page as JwMessages {messages, messageFor}.
//
// With --embed the page carries a document of its own and opens it at once
// (a page to send someone together with the document it shows).
import {readFileSync, writeFileSync, mkdirSync} from 'node:fs';
import {dirname, join} from 'node:path';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
for (const need of ['src', 'module', 'codepages', 'messages', 'out']) {
  if (!args[need]) {
    console.error(`build-page: --${need} is missing`);
    process.exit(2);
  }
}

const read = (name) => readFileSync(join(args.src, name), 'utf8');
const inlineSafe = (name, text) => {
  // An inline script or style ends at the first "</script" or "</style".
  if (/<\/(script|style)/i.test(text)) {
    console.error(`build-page: ${name} contains a closing tag and cannot be inlined`);
    process.exit(1);
  }
  return text;
};

const codepages = inlineSafe('codepages.js', readFileSync(args.codepages, 'utf8'));
const workerScript = [
  readFileSync(args.module, 'utf8'),
  codepages,
  read('core.js'),
  read('worker.js'),
].join('\n;\n');

let page = read('index.html');
let missing = false;
page = page.replace(/\/\*@inline ([\w.-]+)\*\//g, (m, name) => inlineSafe(name, read(name)));
page = page.replace('/*@codepages*/', () => codepages);
// The module's exports become the members of one object; a classic script
// cannot hold `export`.
const messages = inlineSafe('messages.js', readFileSync(args.messages, 'utf8'))
    .replace(/^export /gm, '');
page = page.replace('/*@messages*/', () =>
  `const JwMessages = (function() {\n${messages}\nreturn {messages, messageFor};\n})();`);
page = page.replace('/*@worker*/', () => Buffer.from(workerScript, 'utf8').toString('base64'));
let embed = '';
if (args.embed) {
  const name = args.embed.split(/[\\/]/).pop().replace(/[^\w. -]/g, '_');
  embed = `<script type="application/octet-stream" id="embedded-document" data-name="${name}">` +
      `${readFileSync(args.embed).toString('base64')}</script>`;
}
page = page.replace('<!--@embed-->', () => embed);
if (/\/\*@(inline|worker|codepages|messages)|<!--@embed/.test(page)) missing = true;
if (missing) {
  console.error('build-page: a placeholder was left in the page');
  process.exit(1);
}
mkdirSync(dirname(args.out), {recursive: true});
writeFileSync(args.out, page);
console.log(`build-page: wrote ${args.out} (${page.length} bytes)`);
