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

// A picture of no columns or no lines: the page's own message for it.
const emptyMessage = (want) => want.width === 0 || want.height === 0
  ? `the picture is empty: ${want.width} × ${want.height} pixels` : '';

// What the view shows for name against the host API's picture or message.
async function checkShown(page, name, how) {
  const want = { ...expected.get(name) };
  want.message ||= emptyMessage(want);
  const message = await page.$eval('#message', (p) => (p.hidden ? '' : p.textContent));
  const title = await page.$eval('#name', (h) => h.textContent);
  check(title === name, `${name} ${how}: its name over it (shown: "${title}")`);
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

// The canvas as it stands on the screen, from a screenshot.
async function screenPicture(page) {
  const clip = await page.$eval('#picture', (canvas) => {
    const box = canvas.getBoundingClientRect();
    return { x: box.x, y: box.y, width: box.width, height: box.height };
  });
  return decodePng(page, Buffer.from(await page.screenshot({ clip })));
}

// The host API's pixels with each zoom times as wide and as tall.
function enlarged(want, zoom) {
  const rows = [];
  for (let y = 0; y < want.height; ++y) {
    let row = '';
    for (let x = 0; x < want.width; ++x) row += want.rgb.substr((y * want.width + x) * 6, 6).repeat(zoom);
    for (let k = 0; k < zoom; ++k) rows.push(row);
  }
  return { width: want.width * zoom, height: want.height * zoom, rgb: rows.join('') };
}

// The host API's pixels averaged over each square of side pixels.
function averaged(want, side) {
  const width = Math.floor(want.width / side);
  const height = Math.floor(want.height / side);
  const out = [];
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      for (let k = 0; k < 3; ++k) {
        let sum = 0;
        for (let dy = 0; dy < side; ++dy) {
          for (let dx = 0; dx < side; ++dx) {
            const at = ((y * side + dy) * want.width + x * side + dx) * 6 + k * 2;
            sum += parseInt(want.rgb.substr(at, 2), 16);
          }
        }
        out.push(sum / (side * side));
      }
    }
  }
  return { width, height, channels: out };
}

// A screenshot of the window beside SHOT, named SHOT-what.png.
async function shoot(page, what) {
  const shot = shotPath.replace(/\.png$/, `-${what}.png`);
  await page.screenshot({ path: shot });
  console.log(`screenshot: ${shot}`);
}

const zoomShown = (page) => page.$eval('#picture', (canvas) => Number(canvas.dataset.zoom));

async function press(page, key) {
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press(key);
}

async function showAlone(page, name) {
  const before = await openedCount(page);
  await drop(page, [path.join(folder, name)]);
  await waitOpened(page, before);
}

// Zoom 1 and 2 from the keys and the wheel, and the fit, on the screen.
async function checkZooms(page) {
  const name = 'screen.kt9';
  const want = expected.get(name);
  await showAlone(page, name);
  // The room: the stage's width, the window's height below the page's header.
  const [width, height] = await page.evaluate(() => [document.getElementById('stage').clientWidth,
    window.innerHeight - document.getElementById('top').offsetHeight]);
  const fit = await zoomShown(page);
  const fits = (zoom) => want.width * zoom <= width && want.height * zoom <= height;
  check(Number.isInteger(fit) && fit >= 1 && fits(fit) && !fits(fit + 1),
    `${name} fits the window at the largest whole zoom (${fit}, the room ${width}x${height})`);
  let differs = samePicture(await screenPicture(page), enlarged(want, fit));
  check(!differs, `${name} fitted: the screen shows its pixels ${fit} times${differs ? ` (${differs})` : ''}`);
  await press(page, '1');
  differs = samePicture(await screenPicture(page), want);
  check((await zoomShown(page)) === 1 && !differs, `${name} at 1:1 (key 1) on the screen${differs ? ` (${differs})` : ''}`);
  await press(page, '+');
  differs = samePicture(await screenPicture(page), enlarged(want, 2));
  check((await zoomShown(page)) === 2 && !differs, `${name} at 2 (key +) on the screen${differs ? ` (${differs})` : ''}`);
  await shoot(page, 'zoom2');
  await page.mouse.move(100, 300);
  await page.hover('#picture');
  // A touchpad's small turns add up to a wheel's notch.
  await page.mouse.wheel({ deltaY: -40 });
  await page.mouse.wheel({ deltaY: -40 });
  const turned = await zoomShown(page);
  await page.mouse.wheel({ deltaY: -40 });
  check(turned === 2 && (await zoomShown(page)) === 3,
    `${name}: the wheel up zooms to 3 once turned a notch (${turned}, then ${await zoomShown(page)})`);
  await press(page, '-');
  await press(page, '-');
  await press(page, '-');
  check((await zoomShown(page)) === 0.5, `${name}: key - three times from 3 gives 1/2 (${await zoomShown(page)})`);
  const shot = await screenPicture(page);
  const half = averaged(want, 2);
  let worst = shot.width === half.width && shot.height === half.height ? 0 : 255;
  for (let i = 0; worst < 255 && i < half.channels.length; ++i) {
    const pixel = Math.floor(i / 3);
    const got = parseInt(shot.rgb.substr(pixel * 6 + (i % 3) * 2, 2), 16);
    worst = Math.max(worst, Math.abs(got - half.channels[i]));
  }
  check(worst <= 1, `${name} at 1/2: each screen pixel the average of its 2x2 pixels ` +
    `(${shot.width}x${shot.height}, off by ${worst} at most)`);
  await press(page, 'f');
  check((await zoomShown(page)) === fit, `${name}: key f fits it again`);
}

// A 1-bit checkerboard shrunk to fit a narrow window is grey everywhere: no
// row or column is left out.
async function checkShrink(page) {
  const name = 'dither.kt9';
  await showAlone(page, name);
  const zoom = await zoomShown(page);
  const shot = await screenPicture(page);
  let darkest = 255;
  let lightest = 0;
  let sum = 0;
  for (let i = 0; i < shot.rgb.length; i += 2) {
    const level = parseInt(shot.rgb.substr(i, 2), 16);
    darkest = Math.min(darkest, level);
    lightest = Math.max(lightest, level);
    sum += level;
  }
  const mean = sum / (shot.rgb.length / 2);
  check(zoom < 1 && darkest >= 64 && lightest <= 192 && Math.abs(mean - 127.5) < 3,
    `${name} fitted at ${zoom.toFixed(3)} (${shot.width}x${shot.height}): grey from ${darkest} ` +
    `to ${lightest}, ${mean.toFixed(1)} on average`);
}

// The display's shape on the screen at 1:1: each line of the picture on one
// or more whole screen lines, in order, none left out.
async function checkStretch(page, name, aspect) {
  const want = expected.get(name);
  await showAlone(page, name);
  await press(page, '1');
  await choosePixels(page, 'display');
  await shoot(page, 'display');
  const shot = await screenPicture(page);
  const lineChars = want.width * 6;
  const lines = Array.from({ length: want.height }, (_, y) => want.rgb.substr(y * lineChars, lineChars));
  let next = 0;
  let problem = shot.width === want.width ? '' : `${shot.width} wide`;
  for (let y = 0; !problem && y < shot.height; ++y) {
    const row = shot.rgb.substr(y * lineChars, lineChars);
    if (row === lines[next]) ++next;
    else if (next === 0 || row !== lines[next - 1]) problem = `screen line ${y} is not line ${next} or ${next - 1}`;
  }
  if (!problem && next !== want.height) problem = `lines ${next} to ${want.height - 1} left out`;
  const tall = Math.round(want.height * aspect);
  check(!problem && shot.height === tall,
    `${name} in the display's shape at 1:1: ${shot.height} screen lines (want ${tall}), ` +
    `every line in order${problem ? ` (${problem})` : ''}`);
  await choosePixels(page, 'square');
  await press(page, 'f');
}

// The keys of a gallery: arrows, Page Up and Down, Home and End.
async function checkGalleryKeys(page) {
  const chosen = () => page.$eval('.tile.chosen', (tile) => tile.dataset.name);
  const steps = [['End', files.length - 1], ['ArrowLeft', files.length - 2], ['Home', 0],
    ['ArrowLeft', 0], ['ArrowRight', 1], ['PageDown', 2], ['ArrowDown', 3], ['PageUp', 2],
    ['ArrowUp', 1]];
  for (const [key, index] of steps) {
    const before = await openedCount(page);
    const was = await chosen();
    await press(page, key);
    if (files[index] !== was) await waitOpened(page, before);
    const name = await chosen();
    const title = await page.$eval('#name', (h) => h.textContent);
    check(name === files[index] && title === files[index],
      `gallery key ${key}: ${files[index]} chosen and shown (chosen ${name}, shown ${title})`);
  }
}

// On a screen of two pixels to a CSS pixel, 1:1 is still one pixel of the
// picture on one of the screen's.
async function checkDenseScreen(page) {
  const name = 'screen.kt9';
  await page.setViewport({ width: 1200, height: 900, deviceScaleFactor: 2 });
  await showAlone(page, name);
  await press(page, '1');
  const differs = samePicture(await screenPicture(page), expected.get(name));
  check(!differs, `${name} at 1:1 on a screen of 2 pixels a CSS pixel${differs ? ` (${differs})` : ''}`);
  await press(page, 'f');
  await page.setViewport({ width: 1200, height: 900 });
}

// A phone's width: nothing wider than the window, the picture shrunk to it.
async function checkNarrow(page) {
  await page.setViewport({ width: 420, height: 800 });
  await checkShrink(page);
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  check(wide <= 420, `at 420 pixels wide the page is ${wide} wide`);
  await shoot(page, 'narrow');
  await page.setViewport({ width: 1200, height: 900 });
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

// A PNG's pixels, decoded by the browser's own PNG reader.
function decodePng(page, png) {
  return page.evaluate(`(async () => {
    const bytes = Uint8Array.from(atob('${png.toString('base64')}'), (c) => c.charCodeAt(0));
    const picture = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
      { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    return (${readRgb})(picture);
  })()`);
}

// The chunks of a PNG file: {type, data}.
function pngChunks(png) {
  const chunks = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    chunks.push({ type: png.toString('latin1', at + 4, at + 8), data: png.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
  }
  return chunks;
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
  const png = fs.readFileSync(saved);
  const want = expected.get(name);
  const differs = samePicture(await decodePng(page, png), want);
  check(!differs, `${name}: the PNG saved holds the host API's colours${differs ? ` (${differs})` : ''}`);
  // Indexed, at the fewest bits PNG has for the depth, the palette the file's colours.
  const chunks = pngChunks(png);
  const header = chunks.find((chunk) => chunk.type === 'IHDR').data;
  const palette = chunks.find((chunk) => chunk.type === 'PLTE');
  const depth = [1, 2, 4, 8].find((d) => d >= want.bits);
  check(header[9] === 3 && header[8] === depth && palette && palette.data.toString('hex') === want.colours,
    `${name}: the PNG is indexed, ${header[8]} bits a pixel (want ${depth}), with the file's colours ` +
    `(${png.length} bytes)`);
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
    if (!expected.has(tile.name)) continue;
    const want = { ...expected.get(tile.name) };
    want.message ||= emptyMessage(want);
    check(want.message ? tile.message === want.message && !tile.thumbnail
      : tile.thumbnail && !tile.message,
    `${how}, tile ${tile.name}: ${want.message ? `"${want.message}"` : 'a thumbnail'}`);
  }
}

// The checkerboard's thumbnail, shrunk to at most 96 pixels, is grey everywhere.
async function checkThumbnailGrey(page, how) {
  const thumbnail = await page.evaluate(`(${readRgb})(document.querySelector('.tile[data-name="dither.kt9"] canvas'))`);
  const levels = thumbnail.rgb.match(/../g).map((pair) => parseInt(pair, 16));
  const [darkest, lightest] = [Math.min(...levels), Math.max(...levels)];
  check(darkest >= 120 && lightest <= 135,
    `${how}: the checkerboard's ${thumbnail.width}x${thumbnail.height} thumbnail is grey, ${darkest} to ${lightest}`);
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
  await checkThumbnailGrey(page, 'the folder dropped');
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
    // Opened from the disk, the page cannot load its script, and says what to do.
    const fromDisk = await browser.newPage();
    await fromDisk.goto(`file://${path.resolve(pageDir, 'index.html')}`);
    const note = await fromDisk.$eval('#loading', (p) => (p.hidden ? '' : p.textContent));
    check(note.includes('python3 -m http.server'), `opened from the disk, the page says to serve it ("${note}")`);
    await fromDisk.close();
    page.on('request', (request) => fetched.push(request.url()));
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => document.body.dataset.ready === 'yes', Wait);
    check(await page.$eval('#loading', (p) => p.hidden), 'served, the page drops its note on loading');

    await checkEachFileDropped(page);
    await checkFilePicker(page);
    await checkGalleries(page);
    await checkSavedPng(page, 'picture.kt9');
    await checkGalleryKeys(page);
    await checkZooms(page);
    await checkSavedPng(page, 'screen.kt9');
    await checkStretch(page, 'screen.kt9', 1.2);
    await checkNarrow(page);
    await checkDenseScreen(page);
    await checkGallery(page, 'the folder dropped again', files, () => drop(page, [folder]));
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
