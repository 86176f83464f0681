// Opens a profile in speedscope, as its release build runs in a browser, and prints what it
// made of it as a JSON object: "functions", the functions of its sandwich view as the importer
// named them, in its order, and "console", every message the page gave its console while it
// imported and showed the profile ("warn: ..." for a warning), in their order.
//
//   node speedscope_functions.mjs NODE_MODULES CHROMIUM PROFILE
//
// NODE_MODULES holds speedscope and puppeteer-core; CHROMIUM is the browser puppeteer drives,
// headless. Exit 0 with the object, 1 when the profile does not open.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {createRequire} from 'node:module';

const [modules, chromium, profile] = process.argv.slice(2);
const require = createRequire(path.join(modules, 'loader.js'));
const puppeteer = require('puppeteer-core');
const release = path.join(modules, 'speedscope', 'dist', 'release');
const WAIT_MS = 30000;

// speedscope fetches the profile named in its URL: both from one local server.
const server = http.createServer((req, res) => {
    const url = decodeURIComponent(req.url.split(/[?#]/)[0]);
    const file = url === '/profile.json' ? profile : path.join(release, path.normalize(url));
    fs.readFile(file, (err, data) => {
        res.writeHead(err ? 404 : 200);
        res.end(err ? '' : data);
    });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

// Chromium refuses to start as root with its sandbox on; a user's run keeps it.
const args = ['--enable-unsafe-swiftshader'];
if (process.getuid?.() === 0)
    args.push('--no-sandbox');
const browser = await puppeteer.launch({executablePath: chromium, headless: true, args});
let status = 0;
const messages = [];
try {
    const page = await browser.newPage();
    // Tall enough that the sandwich table shows every row of a boot's functions.
    await page.setViewport({width: 1600, height: 8000});
    page.on('console', (m) => messages.push(`${m.type()}: ${m.text()}`));
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html#profileURL=/profile.json`);
    await page.waitForFunction(() => document.body.innerText.includes('(tid 1)'), {timeout: WAIT_MS});
    await page.keyboard.press('3'); // the sandwich view
    // The table's header comes before its rows: wait for rows, then for the text to settle (a
    // loaded machine renders it late).
    await page.waitForFunction(() => {
        const t = document.body.innerText;
        const at = t.indexOf('Symbol Name');
        return at >= 0 && t.slice(at).split('\n').filter((l) => l.trim() !== '').length > 3;
    }, {timeout: WAIT_MS});
    let text = await page.evaluate(() => document.body.innerText);
    for (let waited = 0; waited < WAIT_MS; waited += 250) {
        await new Promise((resolve) => setTimeout(resolve, 250));
        const now = await page.evaluate(() => document.body.innerText);
        if (now === text)
            break;
        text = now;
    }
    // Each row is its total, its self time and its name, a line each.
    const lines = text.slice(text.indexOf('Symbol Name') + 'Symbol Name'.length)
                      .split('\n')
                      .map((l) => l.trim())
                      .filter((l) => l !== '');
    const functions = [];
    for (let i = 2; i < lines.length; i += 3)
        functions.push(lines[i]);
    process.stdout.write(JSON.stringify({functions, console: messages}) + '\n');
} catch (e) {
    process.stderr.write(`speedscope_functions: ${profile}: ${e.message}\n`);
    process.stderr.write(messages.join('\n') + '\n');
    status = 1;
} finally {
    await browser.close();
    server.close();
}
process.exit(status);
