'use strict';
// The viewer page: KT9 files chosen or dropped are read here, decoded by the
// library built to WebAssembly (kt9.js, kt9.wasm), and drawn on a canvas.
// When a file is done, body's data-opened counts it and data-draw-ms tells
// how long it took from being chosen to being on the canvas.

const MaxFileBytes = 32 * 1024 * 1024; // beyond any picture the page holds
const ThumbnailSide = 96;
const StageWidth = 768;
const StageHeight = 576;
const TextBytes = /^[\x20-\x7e]*$/;

const $ = (id) => document.getElementById(id);
let library = null; // the WebAssembly module, made again after a fault
let shown = null; // {name, result} of the file in the view
let opening = 0; // each set of files opened replaces the one before
let viewing = 0; // and each file asked for in the view the one before

function loadLibrary() {
  if (!library) library = createKt9();
  return library;
}

// What the library makes of a file, or {message} when it cannot be read.
async function openFile(file) {
  if (file.size > MaxFileBytes) {
    return { message: `the file is larger than ${MaxFileBytes >> 20} MiB: not read` };
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  try {
    return (await loadLibrary()).openFile(bytes);
  } catch (fault) {
    library = null;
    return { message: `the viewer failed on this file: ${fault.message}` };
  }
}

function pixelAspect(result) {
  const display = document.querySelector('input[name=aspect]:checked').value === 'display';
  return display ? result.aspect : 1;
}

function drawPixels(canvas, result) {
  canvas.width = result.width;
  canvas.height = result.height;
  const image = new ImageData(result.pixels, result.width, result.height);
  canvas.getContext('2d').putImageData(image, 0, 0);
}

// The picture's on-screen size: whole multiples of its pixels where it fits
// the stage, shrunk to it where not.
function sizeCanvas(canvas, result) {
  const aspect = pixelAspect(result);
  let scale = Math.min(StageWidth / result.width, StageHeight / (result.height * aspect));
  if (scale >= 1) scale = Math.floor(scale);
  canvas.style.width = `${result.width * scale}px`;
  canvas.style.height = `${result.height * aspect * scale}px`;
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
    ['HorSize × VerSize', `${header.horSize} × ${header.verSize} (units ${header.sizeUnits})`],
    ['PaletteType', `0x${hex(header.paletteType, 2)} (${kind})`],
    ['BitmapBlks', header.bitmapBlocks],
    ['Picture', `${header.width} × ${header.height} pixels`],
    ['Display mode', header.mode],
  ];
  if (header.tagAreaTruncated) rows.push(['Tag area', 'longer than a reader holds: cut']);
  for (const row of rows) addRow(table, row);
}

function showPalette(result) {
  const swatches = $('palette');
  swatches.replaceChildren();
  const colours = result.palette.length / 3;
  $('palette-note').textContent = result.ownPalette
    ? `The file's palette, ${colours} colours.`
    : colours > 0
      ? `The file has no palette: the standard colours of ${result.header.pixelBits} bits.`
      : 'The file has no palette.';
  for (let i = 0; i < colours; ++i) {
    const rgb = result.palette.subarray(3 * i, 3 * i + 3);
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.backgroundColor = `rgb(${rgb[0]}, ${rgb[1]}, ${rgb[2]})`;
    swatch.title = `${i}: #${Array.from(rgb, (c) => hex(c, 2)).join('')}`;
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

// The file's picture, header, palette and tags in the view, or its message.
function showResult(name, result, started) {
  shown = { name, result };
  $('view').hidden = false;
  $('intro').hidden = true;
  $('name').textContent = name;
  $('picture').setAttribute('aria-label', `the picture of ${name}`);
  $('message').hidden = !result.message;
  $('message').textContent = result.message ? `${name}: ${result.message}` : '';
  const canvas = $('picture');
  canvas.hidden = !result.pixels;
  $('details').hidden = !result.header;
  $('save').disabled = !result.pixels;
  if (result.pixels) {
    drawPixels(canvas, result);
    sizeCanvas(canvas, result);
    const drawMs = performance.now() - started;
    document.body.dataset.drawMs = drawMs.toFixed(1);
    $('status').textContent =
      `${result.width} × ${result.height}, on the canvas ${drawMs.toFixed(1)} ms after it was chosen`;
  } else {
    $('status').textContent = '';
  }
  if (result.header) {
    showHeader(result.header);
    showPalette(result);
    showTags(result.tags);
  }
  document.body.dataset.opened = Number(document.body.dataset.opened || 0) + 1;
}

async function showFile(file, started) {
  const mine = ++viewing;
  const result = await openFile(file);
  if (mine === viewing) showResult(file.name, result, started);
}

// A tile of the gallery: the picture shrunk to fit, its name, its message.
function addTile(file, result) {
  const tile = document.createElement('button');
  tile.type = 'button';
  tile.className = 'tile';
  tile.dataset.name = file.name;
  if (result.pixels) {
    const full = document.createElement('canvas');
    drawPixels(full, result);
    const scale = Math.min(ThumbnailSide / result.width, ThumbnailSide / result.height);
    const thumbnail = document.createElement('canvas');
    thumbnail.width = Math.max(1, Math.round(result.width * scale));
    thumbnail.height = Math.max(1, Math.round(result.height * scale));
    const context = thumbnail.getContext('2d');
    context.imageSmoothingEnabled = scale < 1;
    context.drawImage(full, 0, 0, thumbnail.width, thumbnail.height);
    tile.append(thumbnail);
  }
  const name = document.createElement('span');
  name.className = 'tile-name';
  name.textContent = file.webkitRelativePath || file.name;
  tile.append(name);
  if (result.message) {
    const message = document.createElement('span');
    message.className = 'tile-message';
    message.textContent = result.message;
    tile.append(message);
  }
  tile.addEventListener('click', (event) => {
    for (const other of $('gallery').children) other.classList.toggle('chosen', other === tile);
    showFile(file, event.timeStamp);
  });
  $('gallery').append(tile);
  return tile;
}

async function showFiles(files, started) {
  if (files.length === 0) {
    $('status').textContent = 'No files to open there: of a folder, the files named *.kt9.';
    return;
  }
  const mine = ++opening;
  files.sort((a, b) => (a.webkitRelativePath || a.name).localeCompare(
    b.webkitRelativePath || b.name, undefined, { numeric: true }));
  const gallery = $('gallery');
  gallery.replaceChildren();
  delete gallery.dataset.tiles;
  gallery.hidden = files.length < 2;
  if (files.length === 1) return showFile(files[0], started);
  const first = files.shift();
  const view = ++viewing;
  const result = await openFile(first);
  if (mine !== opening) return;
  addTile(first, result).classList.add('chosen');
  if (view === viewing) showResult(first.name, result, started);
  for (const file of files) {
    const other = await openFile(file);
    if (mine !== opening) return;
    addTile(file, other);
  }
  gallery.dataset.tiles = gallery.children.length;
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
for (const choice of document.querySelectorAll('input[name=aspect]')) {
  choice.addEventListener('change', () => {
    if (shown && shown.result.pixels) sizeCanvas($('picture'), shown.result);
  });
}
$('save').addEventListener('click', () => {
  const name = shown.name.replace(/\.kt9$/i, '') + '.png';
  $('picture').toBlob((blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
  }, 'image/png');
});
loadLibrary().then(() => {
  document.body.dataset.ready = 'yes';
}, (fault) => {
  $('status').textContent = `The viewer's WebAssembly did not load (${fault.message}): ` +
    'serve the page\'s folder, for instance with python3 -m http.server there.';
});
