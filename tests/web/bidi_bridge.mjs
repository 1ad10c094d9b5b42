// Firefox ESR driven over WebDriver BiDi with puppeteer-core, for a checker
// written in Python: one command a line on standard input, as JSON, and one
// JSON reply a line on standard output.
//
//   node bidi_bridge.mjs NODE_MODULES FIREFOX
//
// {"op": "goto", "url": U}         loads U, replies {"ok": true}
// {"op": "evaluate", "expression": E}  replies {"value": V} or {"error": M}
// {"op": "problems"}               replies {"value": [...]}: console errors
//                                  and warnings, uncaught exceptions and failed
//                                  requests since the last such command
// {"op": "requests"}               replies {"value": [...]}: URLs requested since
//                                  the last goto
// {"op": "close"}                  ends the browser and this program
import path from 'node:path';
import readline from 'node:readline';
import { pathToFileURL } from 'node:url';

const [nodeModules, firefox] = process.argv.slice(2);
const { default: puppeteer } = await import(
  pathToFileURL(path.join(nodeModules, 'puppeteer-core/lib/esm/puppeteer/puppeteer-core.js')).href);

const browser = await puppeteer.launch({
  browser: 'firefox', protocol: 'webDriverBiDi', executablePath: firefox, headless: true,
  extraPrefsFirefox: { 'network.proxy.type': 0, 'app.update.enabled': false, 'browser.safebrowsing.malware.enabled': false,
                       'browser.safebrowsing.phishing.enabled': false, 'datareporting.policy.dataSubmissionEnabled': false },
});
const page = await browser.newPage();
let problems = [];
let requests = [];
page.on('console', m => { if (['error', 'warn', 'assert'].includes(m.type())) problems.push('console: ' + m.text()); });
page.on('pageerror', e => problems.push('exception: ' + e.message));
page.on('request', r => requests.push(r.url()));
// A request that the next navigation cuts short (such as the icon of a page that moves on) is no fault.
page.on('requestfailed', r => {
  const error = (r.failure() || {}).errorText;
  if (error !== 'NS_BINDING_ABORTED') problems.push('request failed: ' + r.url() + ' ' + error);
});

function reply(value) { process.stdout.write(JSON.stringify(value) + '\n'); }

for await (const line of readline.createInterface({ input: process.stdin })) {
  const command = JSON.parse(line);
  try {
    if (command.op === 'goto') {
      requests = [];
      await page.goto(command.url, { waitUntil: 'load' });
      reply({ ok: true });
    } else if (command.op === 'evaluate') {
      // eslint-disable-next-line no-eval
      reply({ value: await page.evaluate(e => { const v = (0, eval)(e); return v === undefined ? null : v; },
                                         command.expression) });
    } else if (command.op === 'problems') {
      reply({ value: problems });
      problems = [];
    } else if (command.op === 'requests') {
      reply({ value: requests });
    } else if (command.op === 'close') {
      await browser.close();
      reply({ ok: true });
      process.exit(0);
    } else {
      reply({ error: 'unknown command ' + command.op });
    }
  } catch (e) {
    reply({ error: String(e && e.message || e) });
  }
}
await browser.close();
