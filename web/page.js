// The viewer page: KT9 files chosen or dropped are read here, decoded by the
// kt9 package (kt9.js, the library built to WebAssembly), and drawn on a
// canvas. When a file is done, body's data-opened counts it and data-draw-ms
// tells how long it took from being chosen to being on the canvas.
import { indexedPng } from './png.js';

const MaxFileBytes = 32 * 1024 * 1024; // beyond any picture's file the page reads
const ThumbnailSide = 96;
const MinStageHeight = 160;
const StageGap = 16; // below the stage, in CSS pixels
// The zooms offered besides fitting the window: shrinks average, enlargements
// are whole multiples of the pixels.
const Zooms = [1 / 8, 1 / 6, 1 / 4, 1 / 3, 1 / 2, 1, 2, 3, 4, 6, 8, 12, 16];
const TextBytes = /^[\x20-\x7e]*$/;
const WheelNotch = 100; // pixels a wheel's notch scrolls, as browsers report it

const $ = (id) => document.getElementById(id);
let kt9 = null; // the package, once loaded
let shown = null; // {name, result} of the file in the view
let zoom = 'fit'; // or one of Zooms
let gallery = []; // {file, tile} of the files opened together, in order
let opening = 0; // each set of files opened replaces the one before
let viewing = 0; // and each file asked for in the view the one before

// What the package makes of a file: {header, picture}, or a message with the
// header where it could be read.
async function openFile(file) {
  if (file.size > MaxFileBytes) {
    return { message: `the file is larger than ${MaxFileBytes >> 20} MiB: not read` };
  }
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (fault) {
    return { message: `the file could not be read: ${fault.message}` };
  }
  try {
    const picture = kt9.decode(bytes);
    const { width, height, info: header } = picture;
    if (width > 0 && height > 0) return { header, picture };
    return { header, message: `the picture is empty: ${width} × ${height} pixels` };
  } catch (fault) {
    if (fault instanceof kt9.Kt9Error) return { header: fault.info, message: fault.message };
    return { message: `the viewer failed on this file: ${fault.message}` };
  }
}

// For each of n cells across the result, the cells of m across the source it
// takes and their weights: an enlargement repeats each source cell, a
// shrink averages the source cells over each result cell's width, so none is
// left out.
function resampleWeights(m, n) {
  const step = m / n;
  return Array.from({ length: n }, (_, i) => {
    if (n >= m) return [[Math.min(m - 1, Math.floor((i + 0.5) * step)), 1]];
    const from = i * step;
    const to = from + step;
    const taken = [];
    for (let j = Math.floor(from); j < to && j < m; ++j) {
      const cover = Math.min(to, j + 1) - Math.max(from, j);
      if (cover > 0) taken.push([j, cover / step]);
    }
    return taken;
  });
}

// The picture as width by height RGBA pixels, a row at a time: the source
// rows it takes summed, then across. Made from the indices and colours, so
// that a shrunk picture never needs the whole picture's RGBA.
function resample(picture, width, height) {
  if (width === picture.width && height === picture.height) return picture.rgba;
  const { indices, colours } = picture;
  const across = picture.width;
  const row = new Float32Array(across * 3);
  const out = new Uint8ClampedArray(width * height * 4).fill(255);
  const columns = resampleWeights(across, width);
  resampleWeights(picture.height, height).forEach((rows, y) => {
    row.fill(0);
    for (const [from, weight] of rows) {
      const line = indices.subarray(from * across, (from + 1) * across);
      for (let x = 0; x < across; ++x) {
        const colour = line[x] * 3;
        row[x * 3] += colours[colour] * weight;
        row[x * 3 + 1] += colours[colour + 1] * weight;
        row[x * 3 + 2] += colours[colour + 2] * weight;
      }
    }
    for (let x = 0; x < width; ++x) {
      let r = 0;
      let g = 0;
      let b = 0;
      for (const [from, weight] of columns[x]) {
        r += row[from * 3] * weight;
        g += row[from * 3 + 1] * weight;
        b += row[from * 3 + 2] * weight;
      }
      const at = (y * width + x) * 4;
      out[at] = r;
      out[at + 1] = g;
      out[at + 2] = b;
    }
  });
  return out;
}

function drawPixels(canvas, picture, width, height) {
  canvas.width = width;
  canvas.height = height;
  const image = new ImageData(resample(picture, width, height), width, height);
  canvas.getContext('2d').putImageData(image, 0, 0);
}

function pixelAspect(picture) {
  const display = document.querySelector('input[name=aspect]:checked').value === 'display';
  return display ? picture.aspect : 1;
}

// The room the picture has, in screen pixels: the stage's width, and the
// window's height below the page's header.
function stageRoom() {
  const height = Math.max(MinStageHeight, window.innerHeight - $('top').offsetHeight - StageGap);
  $('stage').style.maxHeight = `${height}px`;
  const screen = window.devicePixelRatio;
  return { width: $('stage').clientWidth * screen, height: height * screen };
}

// The zoom the picture is drawn at: fitting the room, a whole multiple
// where it is smaller, or the zoom chosen.
function shownZoom(picture) {
  if (zoom !== 'fit') return zoom;
  const room = stageRoom();
  const fit = Math.min(room.width / picture.width,
    room.height / (picture.height * pixelAspect(picture)));
  return fit >= 1 ? Math.floor(fit) : fit;
}

// The canvas holds the picture's pixels, or where the zoom is below 1 the
// picture shrunk in the display's shape; the browser enlarges it to its
// size on the page, pixels crisp, each line at least one screen line. A
// zoom counts screen pixels: 1:1 is one pixel of the picture on one of the
// screen's, whatever its CSS pixels.
function drawView(picture) {
  const canvas = $('picture');
  const aspect = pixelAspect(picture);
  const scale = shownZoom(picture);
  const shrink = scale < 1;
  const width = shrink ? Math.max(1, Math.round(picture.width * scale)) : picture.width;
  const height = shrink ? Math.max(1, Math.round(picture.height * aspect * scale))
    : picture.height;
  drawPixels(canvas, picture, width, height);
  const screen = window.devicePixelRatio;
  const shownHeight = shrink ? height : Math.round(picture.height * aspect * scale);
  canvas.style.width = `${(shrink ? width : width * scale) / screen}px`;
  canvas.style.height = `${shownHeight / screen}px`;
  canvas.dataset.zoom = String(scale);
  const percent = `${Math.round(scale * 100)}%`;
  $('zoom-shown').textContent = zoom === 'fit' ? `fit: ${percent}` : percent;
}

function hex(value, digits) {
  return value.toString(16).padStart(digits, '0');
}

function addRow(table, cells) {
  const row = table.insertRow();
  for (const text of cells) row.insertCell().textContent = text;
}

function showHeader(header) {
  const table = $('header');
  table.replaceChildren();
  const kind = `kind ${header.paletteKind}${header.planar ? ', planar' : ''}`;
  const rows = [
    ['Version', header.version],
    ['HeadSize', header.headSize],
    ['PixelBits', header.pixelBits],
    ['LinePixels', header.linePixels],
    ['FileLines', header.fileLines],
    ['HorSize × VerSize',
      `${header.size.horizontal} × ${header.size.vertical} (units ${header.size.units})`],
    ['PaletteType', `0x${hex(header.paletteType, 2)} (${kind})`],
    ['BitmapBlks', header.bitmapBlocks],
    ['Picture', `${header.width} × ${header.fileLines} pixels`],
    ['Display mode', header.mode],
  ];
  if (header.tagAreaTruncated) rows.push(['Tag area', 'longer than a reader holds: cut']);
  for (const row of rows) addRow(table, row);
}

// The colours the picture is shown in, or the file's own palette where the
// picture could not be decoded.
function showPalette(result) {
  const swatches = $('palette');
  swatches.replaceChildren();
  const own = result.header.palette.length > 0;
  const rgb = result.picture ? result.picture.colours : result.header.palette;
  const colours = rgb.length / 3;
  $('palette-note').textContent = own
    ? `The file's palette, ${result.header.palette.length / 3} colours.`
    : colours > 0
      ? `The file has no palette: the standard colours of ${result.header.pixelBits} bits.`
      : 'The file has no palette.';
  for (let i = 0; i < colours; ++i) {
    const colour = rgb.subarray(3 * i, 3 * i + 3);
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.backgroundColor = `rgb(${colour[0]}, ${colour[1]}, ${colour[2]})`;
    swatch.title = `${i}: #${Array.from(colour, (c) => hex(c, 2)).join('')}`;
    swatches.append(swatch);
  }
}

function describeData(data) {
  const text = String.fromCharCode(...data);
  if (data.length > 0 && TextBytes.test(text)) return `"${text}"`;
  return Array.from(data, (b) => hex(b, 2)).join(' ');
}

function showTags(tags) {
  const table = $('tags');
  table.replaceChildren();
  $('tags-note').hidden = tags.length > 0;
  for (const tag of tags) {
    addRow(table, [tag.name, `${tag.data.length} bytes`, describeData(tag.data)]);
  }
}

// The file's picture, header, palette and tags in the view, or its message:
// the picture is drawn first, so that a failure leaves nothing of the new
// file over the previous one.
function showResult(name, result, started) {
  const canvas = $('picture');
  $('view').hidden = false; // its room is measured for the picture
  $('intro').hidden = true;
  let { message } = result;
  if (result.picture) {
    try {
      drawView(result.picture);
    } catch (fault) {
      message = `the viewer could not draw this picture: ${fault.message}`;
    }
  }
  const drawn = result.picture && !message;
  const before = shown;
  shown = { name, result: drawn ? result : { message } };
  $('name').textContent = name;
  canvas.setAttribute('aria-label', `the picture of ${name}`);
  canvas.hidden = !drawn;
  $('message').hidden = !message;
  $('message').textContent = message ? `${name}: ${message}` : '';
  $('details').hidden = !result.header;
  $('save').disabled = !drawn;
  if (drawn) {
    const drawMs = performance.now() - started;
    document.body.dataset.drawMs = drawMs.toFixed(1);
    $('status').textContent = `${result.picture.width} × ${result.picture.height}, ` +
      `on the canvas ${drawMs.toFixed(1)} ms after it was chosen`;
  } else {
    $('status').textContent = '';
  }
  if (result.header) {
    showHeader(result.header);
    showPalette(result);
    showTags(result.header.tags);
  }
  // The picture shown before, and one not drawn, give their memory back to the library.
  if (before && before.result.picture && before.result.picture !== result.picture) {
    before.result.picture.free();
  }
  if (result.picture && !drawn) result.picture.free();
  document.body.dataset.opened = Number(document.body.dataset.opened || 0) + 1;
}

async function showFile(file, started) {
  const mine = ++viewing;
  const result = await openFile(file);
  if (mine === viewing) showResult(file.name, result, started);
  else result.picture?.free();
}

function thumbnail(picture) {
  const scale = Math.min(ThumbnailSide / picture.width, ThumbnailSide / picture.height);
  const canvas = document.createElement('canvas');
  drawPixels(canvas, picture, Math.max(1, Math.round(picture.width * scale)),
    Math.max(1, Math.round(picture.height * scale)));
  return canvas;
}

// A tile of the gallery: the picture shrunk to fit, its name, its message.
function addTile(file, result) {
  const tile = document.createElement('button');
  tile.type = 'button';
  tile.className = 'tile';
  tile.dataset.name = file.name;
  let { message } = result;
  if (result.picture) {
    try {
      tile.append(thumbnail(result.picture));
    } catch (fault) {
      message = `the viewer could not draw this picture: ${fault.message}`;
    }
  }
  const name = document.createElement('span');
  name.className = 'tile-name';
  name.textContent = file.webkitRelativePath || file.name;
  tile.append(name);
  if (message) {
    const text = document.createElement('span');
    text.className = 'tile-message';
    text.textContent = message;
    tile.append(text);
  }
  const index = gallery.length;
  tile.addEventListener('click', (event) => chooseTile(index, event.timeStamp));
  gallery.push({ file, tile });
  $('gallery').append(tile);
  return tile;
}

function chooseTile(index, started) {
  gallery.forEach((entry, i) => entry.tile.classList.toggle('chosen', i === index));
  showFile(gallery[index].file, started);
}

// The gallery's file before or after the one chosen (by step), or its first or last.
function moveInGallery(where, started) {
  if (gallery.length < 2) return false;
  const now = gallery.findIndex((entry) => entry.tile.classList.contains('chosen'));
  const index = where === 'first' ? 0 : where === 'last' ? gallery.length - 1
    : Math.min(gallery.length - 1, Math.max(0, now + where));
  if (index !== now) {
    chooseTile(index, started);
    gallery[index].tile.scrollIntoView({ block: 'nearest' });
  }
  return true;
}

async function showFiles(files, started) {
  if (files.length === 0) {
    $('status').textContent = 'No files to open there: of a folder, the files named *.kt9.';
    return;
  }
  const mine = ++opening;
  files.sort((a, b) => (a.webkitRelativePath || a.name).localeCompare(
    b.webkitRelativePath || b.name, undefined, { numeric: true }));
  const tiles = $('gallery');
  tiles.replaceChildren();
  gallery = [];
  delete tiles.dataset.tiles;
  tiles.hidden = files.length < 2;
  if (files.length === 1) return showFile(files[0], started);
  const view = ++viewing;
  for (const [i, file] of files.entries()) {
    const result = await openFile(file);
    if (mine !== opening) return;
    const tile = addTile(file, result);
    if (i === 0 && view === viewing) {
      tile.classList.add('chosen');
      showResult(file.name, result, started);
    } else {
      result.picture?.free(); // its tile holds its thumbnail
    }
  }
  tiles.dataset.tiles = tiles.children.length;
}

// The files under a dropped folder whose names end in .kt9.
async function folderFiles(entry) {
  const reader = entry.createReader();
  const found = [];
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) return found;
    for (const child of batch) {
      if (child.isDirectory) found.push(...await folderFiles(child));
      else if (/\.kt9$/i.test(child.name)) {
        found.push(await new Promise((resolve, reject) => child.file(resolve, reject)));
      }
    }
  }
}

async function droppedFiles(transfer) {
  const entries = Array.from(transfer.items, (item) => item.webkitGetAsEntry()).filter(Boolean);
  if (!entries.some((entry) => entry.isDirectory)) return Array.from(transfer.files);
  const files = [];
  for (const entry of entries) {
    if (entry.isDirectory) files.push(...await folderFiles(entry));
    else files.push(await new Promise((resolve, reject) => entry.file(resolve, reject)));
  }
  return files;
}

function redraw() {
  if (shown && shown.result.picture) drawView(shown.result.picture);
}

function setZoom(next) {
  zoom = next;
  redraw();
}

// The next zoom offered in direction (1 larger, -1 smaller) from the one shown.
function stepZoom(direction) {
  if (!shown || !shown.result.picture) return;
  const now = shownZoom(shown.result.picture);
  const next = direction > 0 ? Zooms.find((z) => z > now * 1.0001)
    : Zooms.findLast((z) => z < now / 1.0001);
  if (next !== undefined) setZoom(next);
}

function saveAsPng() {
  const name = shown.name.replace(/\.kt9$/i, '') + '.png';
  indexedPng(shown.result.picture).then((blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
  });
}

// The keys of image viewers: the gallery's files, and the zoom.
const Keys = {
  ArrowLeft: (t) => moveInGallery(-1, t),
  ArrowUp: (t) => moveInGallery(-1, t),
  PageUp: (t) => moveInGallery(-1, t),
  ArrowRight: (t) => moveInGallery(1, t),
  ArrowDown: (t) => moveInGallery(1, t),
  PageDown: (t) => moveInGallery(1, t),
  Home: (t) => moveInGallery('first', t),
  End: (t) => moveInGallery('last', t),
  '+': () => stepZoom(1),
  '=': () => stepZoom(1),
  '-': () => stepZoom(-1),
  1: () => setZoom(1),
  f: () => setZoom('fit'),
  0: () => setZoom('fit'),
};

function listen() {
  $('files').addEventListener('change', (event) => {
    showFiles(Array.from(event.target.files), event.timeStamp);
    event.target.value = '';
  });
  $('folder').addEventListener('change', (event) => {
    const files = Array.from(event.target.files).filter((file) => /\.kt9$/i.test(file.name));
    showFiles(files, event.timeStamp);
    event.target.value = '';
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) document.body.classList.remove('dropping'); // left the page
  });
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    const started = event.timeStamp;
    showFiles(await droppedFiles(event.dataTransfer), started);
  });
  document.addEventListener('keydown', (event) => {
    const action = Keys[event.key];
    // Keys typed into the page's controls (a choice of radio buttons) stay theirs.
    if (!action || event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.target instanceof HTMLInputElement) return;
    if (action(event.timeStamp) !== false) event.preventDefault();
  });
  // A zoom a wheel's notch; a touchpad's many small turns add up to one.
  let turned = 0;
  $('stage').addEventListener('wheel', (event) => {
    if (!shown || !shown.result.picture || event.deltaY === 0) return;
    event.preventDefault();
    const lines = event.deltaMode === WheelEvent.DOM_DELTA_PIXEL ? event.deltaY / WheelNotch
      : Math.sign(event.deltaY);
    turned = Math.sign(turned) === Math.sign(lines) ? turned + lines : lines;
    if (Math.abs(turned) < 1) return;
    stepZoom(turned < 0 ? 1 : -1);
    turned = 0;
  }, { passive: false });
  for (const choice of document.querySelectorAll('input[name=aspect]')) {
    choice.addEventListener('change', redraw);
  }
  $('zoom-fit').addEventListener('click', () => setZoom('fit'));
  $('zoom-one').addEventListener('click', () => setZoom(1));
  $('zoom-in').addEventListener('click', () => stepZoom(1));
  $('zoom-out').addEventListener('click', () => stepZoom(-1));
  // The window's size, and its screen pixels to a CSS pixel, change the shown size.
  window.addEventListener('resize', redraw);
  $('save').addEventListener('click', saveAsPng);
}

try {
  kt9 = await import('./kt9.js');
  listen();
  document.body.dataset.ready = 'yes';
} catch (fault) {
  $('status').textContent = `The viewer's WebAssembly did not load (${fault.message}): ` +
    'serve the page\'s folder, for instance with python3 -m http.server there.';
} finally {
  $('loading').hidden = true;
}
