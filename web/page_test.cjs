'use strict';
// The viewer page in headless Chromium, served as docs/web.md says
// (python3 -m http.server in the built folder):
//
//   node page_test.cjs PAGE FOLDER EXPECTED SHOT DOWNLOADS
//
// FOLDER holds the files to open, EXPECTED what the host API makes of each
// (kt9_page_fixtures expect). Each file dropped on the page alone gives canvas
// pixels equal to the host API's colours, or shows the host API's message;
// the file picker, the display's pixel shape, the PNG saved, and the gallery
// of the whole folder are checked; the page fetches nothing but its own
// files and never fails. Ends with the screenshot of the gallery in SHOT.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const [pageDir, folder, expectedPath, shotPath, downloads] = process.argv.slice(2);
const expected = new Map(
  JSON.parse(fs.readFileSync(expectedPath, 'utf8')).map((entry) => [entry.name, entry]));
const files = fs.readdirSync(folder).filter((name) => name.endsWith('.kt9')).sort();
const PageFiles = ['/', '/page.css', '/page.js', '/png.js', '/kt9.js', '/kt9.wasm'];
const Wait = { timeout: 30000 }; // a loaded machine runs other tests beside

// A display pixel's height over its width for files whose display mode is
// known: mode 15 (8 bits) and mode 4 (2 bits) hold a 320 by 200 screen at most,
// 4:3 over 320:200 is 1.2; mode 13 (4 bits, width a multiple of 8) holds 640 by 480.
const Aspects = { 'screen.kt9': 1.2, 'plain.kt9': 1.2, 'picture.kt9': 1.0 };

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok' : 'FAIL'}: ${what}`);
  if (!ok) failures += 1;
}

// python3 -m http.server on a free port of the loopback address.
function serve(dir) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '0'],
    { cwd: dir, stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let said = '';
    server.stdout.on('data', (chunk) => {
      said += chunk;
      const port = /port (\d+)/.exec(said);
      if (port) resolve({ server, origin: `http://127.0.0.1:${port[1]}` });
    });
    server.on('exit', (code) => reject(new Error(`http.server ended with ${code}`)));
  });
}

function openedCount(page) {
  return page.evaluate(() => Number(document.body.dataset.opened || 0));
}

async function waitOpened(page, before) {
  await page.waitForFunction((n) => Number(document.body.dataset.opened || 0) > n, Wait, before);
}

// Drops paths (files or folders) on the page as a desktop's file manager does.
async function drop(page, paths) {
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  const point = { x: 400, y: 300 };
  await page.mouse.dragEnter(point, data);
  await page.mouse.dragOver(point, data);
  await page.mouse.drop(point, data);
}

// The RGB bytes of a canvas (or a picture in the page), as hexadecimal.
const readRgb = (source) => {
  const canvas = document.createElement('canvas');
  canvas.width = source.width;
  canvas.height = source.height;
  const context = canvas.getContext('2d');
  context.drawImage(source, 0, 0);
  const rgba = context.getImageData(0, 0, canvas.width, canvas.height).data;
  const digits = '0123456789abcdef';
  let rgb = '';
  let opaque = true;
  for (let i = 0; i < rgba.length; i += 4) {
    for (let k = 0; k < 3; ++k) rgb += digits[rgba[i + k] >> 4] + digits[rgba[i + k] & 15];
    opaque = opaque && rgba[i + 3] === 255;
  }
  return { width: canvas.width, height: canvas.height, rgb, opaque };
};

function samePicture(got, want) {
  if (!got) return 'no picture';
  if (got.width !== want.width || got.height !== want.height) {
    return `${got.width}x${got.height}, not ${want.width}x${want.height}`;
  }
  if (!got.opaque) return 'pixels not opaque';
  if (got.rgb === want.rgb) return '';
  let at = 0;
  while (got.rgb.substr(at, 6) === want.rgb.substr(at, 6)) at += 6;
  const pixel = at / 6;
  return `pixel (${pixel % want.width}, ${Math.floor(pixel / want.width)}) is ` +
    `#${got.rgb.substr(at, 6)}, not #${want.rgb.substr(at, 6)}`;
}

async function shownPicture(page) {
  if (await page.$eval('#picture', (canvas) => canvas.hidden)) return null;
  return page.evaluate(`(${readRgb})(document.getElementById('picture'))`);
}

// What the view shows for name against the host API's picture or message.
async function checkShown(page, name, how) {
  const want = expected.get(name);
  const message = await page.$eval('#message', (p) => (p.hidden ? '' : p.textContent));
  if (want.message) {
    check(message.includes(want.message) && (await shownPicture(page)) === null,
      `${name} ${how}: shows "${want.message}" and no picture (shown: "${message}")`);
    return;
  }
  const differs = samePicture(await shownPicture(page), want);
  check(!differs && !message, `${name} ${how}: canvas pixels equal the host API's colours` +
    (differs ? ` (${differs})` : '') + (message ? ` (message "${message}")` : ''));
}

// The canvas's shown height over its width against the picture's times aspect.
async function checkShape(page, name, aspect) {
  const want = expected.get(name);
  const [width, height] = await page.$eval('#picture', (c) => [c.clientWidth, c.clientHeight]);
  const ratio = height / width;
  const wanted = (want.height * aspect) / want.width;
  check(Math.abs(ratio - wanted) < 0.01 * wanted,
    `${name} shown ${width}x${height}: pixels ${aspect} times as tall as wide`);
}

async function choosePixels(page, value) {
  await page.click(`input[name=aspect][value=${value}]`);
}

async function checkEachFileDropped(page) {
  for (const name of files) {
    const before = await openedCount(page);
    await drop(page, [path.join(folder, name)]);
    await waitOpened(page, before);
    await checkShown(page, name, 'dropped');
    if (name === 'screen.kt9') {
      const ms = await page.evaluate(() => document.body.dataset.drawMs);
      console.log(`measured: the 320x200 picture on the canvas ${ms} ms after it was dropped`);
    }
    if (name === 'huge.kt9') {
      const header = await page.$eval('#header', (table) => table.textContent);
      check(header.includes('8192 × 65535'), `huge.kt9: refused with its header shown (${header})`);
    }
    if (name in Aspects) {
      await choosePixels(page, 'display');
      await checkShape(page, name, Aspects[name]);
      await choosePixels(page, 'square');
      await checkShape(page, name, 1);
    }
  }
}

async function checkFilePicker(page) {
  const before = await openedCount(page);
  await (await page.$('#files')).uploadFile(path.join(folder, 'screen.kt9'));
  await waitOpened(page, before);
  await checkShown(page, 'screen.kt9', 'chosen with the file picker');
  const ms = await page.evaluate(() => document.body.dataset.drawMs);
  console.log(`measured: the 320x200 picture on the canvas ${ms} ms after it was chosen`);
}

async function checkSavedPng(page, name) {
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.click('#save');
  const saved = path.join(downloads, name.replace(/\.kt9$/, '.png'));
  for (let tries = 0; tries < 100 && !fs.existsSync(saved); ++tries) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  if (!fs.existsSync(saved)) return check(false, `${name}: Save as PNG wrote ${saved}`);
  const png = fs.readFileSync(saved).toString('base64');
  // Decoded by the browser's own PNG reader.
  const got = await page.evaluate(`(async () => {
    const bytes = Uint8Array.from(atob('${png}'), (c) => c.charCodeAt(0));
    const picture = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
      { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    return (${readRgb})(picture);
  })()`);
  const differs = samePicture(got, expected.get(name));
  check(!differs, `${name}: the PNG saved holds the host API's colours${differs ? ` (${differs})` : ''}`);
}

// The gallery made by open(), against the files named.
async function checkGallery(page, how, names, open) {
  const before = await openedCount(page);
  await open();
  await waitOpened(page, before);
  await page.waitForFunction(() => document.getElementById('gallery').dataset.tiles, Wait);
  const tiles = await page.$$eval('.tile', (all) => all.map((tile) => ({
    name: tile.dataset.name,
    message: tile.querySelector('.tile-message')?.textContent ?? '',
    thumbnail: tile.querySelector('canvas') !== null,
  })));
  check(tiles.map((tile) => tile.name).join(' ') === names.join(' '),
    `${how}: a tile for each file (${tiles.map((tile) => tile.name).join(' ')})`);
  for (const tile of tiles) {
    const want = expected.get(tile.name);
    if (!want) continue;
    check(want.message ? tile.message === want.message && !tile.thumbnail
      : tile.thumbnail && !tile.message,
    `${how}, tile ${tile.name}: ${want.message ? `"${want.message}"` : 'a thumbnail'}`);
  }
}

async function chooseTile(page, name) {
  const opened = await openedCount(page);
  await page.click(`.tile[data-name="${name}"]`);
  await waitOpened(page, opened);
  await checkShown(page, name, 'chosen in the gallery');
}

async function checkGalleries(page) {
  const some = ['cut.kt9', 'picture.kt9', 'tags.kt9'];
  await checkGallery(page, 'files chosen with the file picker', some, async () =>
    (await page.$('#files')).uploadFile(...some.map((name) => path.join(folder, name))));
  await chooseTile(page, 'tags.kt9');
  await checkGallery(page, 'the folder chosen with the folder picker', files, async () =>
    (await page.$('#folder')).uploadFile(folder));
  await checkGallery(page, 'the folder dropped', files, () => drop(page, [folder]));
  await chooseTile(page, 'picture.kt9');
}

async function main() {
  const { server, origin } = await serve(pageDir);
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: process.getuid() === 0 ? ['--no-sandbox'] : [],
  });
  const problems = [];
  const fetched = [];
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 900 });
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error' || message.type() === 'warn') {
        problems.push(`console ${message.type()}: ${message.text()}`);
      }
    });
    page.on('request', (request) => fetched.push(request.url()));
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => document.body.dataset.ready === 'yes', Wait);

    await checkEachFileDropped(page);
    await checkFilePicker(page);
    await checkGalleries(page);
    await checkSavedPng(page, 'picture.kt9');
    // The screenshot with a file of many colours and a tag chosen.
    const opened = await openedCount(page);
    await page.click('.tile[data-name="screen.kt9"]');
    await waitOpened(page, opened);
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    await page.setViewport({ width: 1200, height });
    await page.screenshot({ path: shotPath });
    console.log(`screenshot: ${shotPath}`);
  } finally {
    await browser.close();
    server.kill();
  }
  const foreign = fetched.filter((url) => !url.startsWith('blob:') && !url.startsWith('data:') &&
    !PageFiles.includes(url.slice(origin.length)));
  check(foreign.length === 0, `the page fetched only its own files${foreign.length ? `: ${foreign}` : ''}`);
  check(problems.length === 0, `no page errors or console errors${problems.length ? `: ${problems.join('; ')}` : ''}`);
  if (failures > 0) {
    console.log(`${failures} checks failed`);
    process.exit(1);
  }
}

main().catch((error) => {
  console.error(`FAIL: ${error.stack}`);
  process.exit(1);
});
