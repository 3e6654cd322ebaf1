// Checks an installed viewer page (stage 90: the one of the package
// jwfilter-viewer, unpacked): it is self-contained, and the host core inside it
// reads a document. The worker's script, as the page stores it, runs in a
// Node.js worker thread standing in for the browser's worker; it opens the
// document and exports its text, which must be the given text (jwconv's
// --to text) byte for byte. The page itself in a browser is stage 60's.
//
//   node check-staged-viewer.mjs PAGE DOCUMENT EXPECTED_TEXT
import {readFileSync} from 'node:fs';
import {basename} from 'node:path';
import {Worker} from 'node:worker_threads';

const [pagePath, docPath, textPath] = process.argv.slice(2);
const fail = (why) => {
  console.error(`check-staged-viewer: ${pagePath}: ${why}`);
  process.exit(1);
};

const page = readFileSync(pagePath, 'utf8');
const source = /<script type="application\/octet-stream" id="worker-source">([A-Za-z0-9+/=]+)<\/script>/
    .exec(page);
if (!source) fail('no worker source in the page');
const script = Buffer.from(source[1], 'base64').toString('utf8');
// Self-contained: nothing of the page or of its worker names a network
// address, no element loads anything, and the page's policy forbids it.
for (const [what, text] of [['page', page], ['worker', script]]) {
  const url = /\b(?:https?|wss?|ftp):\/\/[^\s"'<>)]*/i.exec(text);
  if (url) fail(`the ${what} names ${url[0]}`);
}
const load = /<(?:script|link|img|iframe|embed|object|source)\b[^>]*\b(?:src|href)\s*=/i.exec(page);
if (load) fail(`an element loads a resource: ${load[0]}`);
if (!/Content-Security-Policy"\s+content="default-src 'none';/.test(page)) {
  fail('the page has no Content-Security-Policy of default-src \'none\'');
}

// The worker thread: `self` and `postMessage` as a browser's worker has them.
const shim = `
const {parentPort, workerData} = require('node:worker_threads');
globalThis.self = globalThis;
globalThis.require = require;
globalThis.postMessage = (message, transfer) => parentPort.postMessage(message, transfer);
parentPort.on('message', (data) => self.onmessage({data}));
require('node:vm').runInThisContext(workerData, {filename: 'worker-source.js'});
`;
const worker = new Worker(shim, {eval: true, workerData: script});
const timer = setTimeout(() => fail('the worker did not answer in 60 s'), 60000);
const bytes = new Uint8Array(readFileSync(docPath));
const parts = [];
worker.on('error', (e) => fail(`the worker failed: ${e && e.stack || e}`));
worker.on('message', (msg) => {
  switch (msg.type) {
    case 'opened':
      console.log(`check-staged-viewer: the page's core opened ${basename(docPath)}: ` +
                  `version ${msg.version}`);
      worker.postMessage({type: 'export', id: 1, codePage: 'windows-1252', format: 'text'});
      break;
    case 'export-part':
      parts.push(Buffer.from(msg.part));
      break;
    case 'export': {
      if (msg.failure) fail(`the text export failed: ${msg.failure.message}`);
      const text = Buffer.concat(parts);
      const expected = readFileSync(textPath);
      if (!text.equals(expected)) {
        fail(`the page's text (${text.length} bytes) is not jwconv's (${expected.length} bytes)`);
      }
      console.log(`check-staged-viewer: the page's text export is jwconv's (${text.length} bytes)`);
      clearTimeout(timer);
      worker.terminate();
      break;
    }
    case 'failed':
    case 'error':
      fail(`the worker says ${JSON.stringify(msg)}`);
      break;
    default:
      break;
  }
});
worker.postMessage({type: 'open', file: bytes, name: basename(docPath),
                    codePage: 'windows-1252', checkpointEvery: 50, outputLimit: 0});
