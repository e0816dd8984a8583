// The npm package under node's own test runner, against the host API:
//
//   KT9_PACKAGE=DIR KT9_FOLDER=DIR KT9_EXPECTED=FILE KT9_FIXTURES=PROGRAM node --test package_test.mjs
//
// KT9_PACKAGE is the package as built (BUILD/package), KT9_FOLDER the files
// to read, KT9_EXPECTED what kt9_page_fixtures expect (KT9_FIXTURES) makes of
// each through kt9::readInfo, kt9::load, kt9::displayColours and kt9::save.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

const packageDir = process.env.KT9_PACKAGE;
const folder = process.env.KT9_FOLDER;
const fixtures = process.env.KT9_FIXTURES;
const expected = JSON.parse(fs.readFileSync(process.env.KT9_EXPECTED, 'utf8'));
const { decode, encode, info, Kt9Error } =
  await import(pathToFileURL(path.resolve(packageDir, 'kt9.js')));
const SizeLimit = 60 * 1024; // gzip -9, and the tarball
const PixelsNotPicture = 271; // kt9::Error's code

const hex = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).toString('hex');
const fromHex = (text) => new Uint8Array(Buffer.from(text, 'hex'));
const read = (name) => new Uint8Array(fs.readFileSync(path.join(folder, name)));

// The RGB of RGBA, and whether every pixel is opaque.
function rgbOf(rgba) {
  const rgb = new Uint8Array((rgba.length / 4) * 3);
  let opaque = true;
  for (let i = 0, o = 0; i < rgba.length; i += 4, o += 3) {
    rgb[o] = rgba[i];
    rgb[o + 1] = rgba[i + 1];
    rgb[o + 2] = rgba[i + 2];
    opaque &&= rgba[i + 3] === 255;
  }
  return { rgb: hex(rgb), opaque };
}

function tagsOf(tags) {
  return tags.map((tag) => ({ name: tag.name, data: hex(tag.data) }));
}

function infoOf(header) {
  return {
    version: header.version,
    headSize: header.headSize,
    pixelBits: header.pixelBits,
    linePixels: header.linePixels,
    fileLines: header.fileLines,
    horizontal: header.size.horizontal,
    vertical: header.size.vertical,
    units: header.size.units,
    paletteType: header.paletteType,
    paletteKind: header.paletteKind,
    planar: header.planar,
    bitmapBlocks: header.bitmapBlocks,
    tagAreaTruncated: header.tagAreaTruncated,
    width: header.width,
    mode: header.mode,
    palette: hex(header.palette),
    tags: tagsOf(header.tags),
  };
}

function pictureOf(picture) {
  return {
    width: picture.width,
    height: picture.height,
    bits: picture.bits,
    planar: picture.planar,
    paletteKind: picture.paletteKind,
    indices: hex(picture.indices),
    palette: hex(picture.palette),
    colours: hex(picture.colours),
    rgb: rgbOf(picture.rgba).rgb,
    tags: tagsOf(picture.tags),
  };
}

const wantedPicture = (want) => ({
  width: want.width,
  height: want.height,
  bits: want.bits,
  planar: want.planar,
  paletteKind: want.paletteKind,
  indices: want.indices,
  palette: want.palette,
  colours: want.colours,
  rgb: want.rgb,
  tags: want.tags,
});

function throwsLibrary(run, message) {
  assert.throws(run, (fault) => fault instanceof Kt9Error && fault.message === message,
    `fails with "${message}"`);
}

test('decode gives the host API\'s picture, colours and tags, or its message', () => {
  for (const want of expected) {
    const bytes = read(want.name);
    if (want.message) {
      throwsLibrary(() => decode(bytes), want.message);
      try {
        decode(bytes);
      } catch (fault) {
        if (want.info) assert.deepEqual(infoOf(fault.info), want.info, `${want.name}: the header`);
        else assert.equal(fault.info, undefined, `${want.name}: no header`);
      }
      continue;
    }
    const picture = decode(bytes);
    assert.deepEqual(pictureOf(picture), wantedPicture(want), want.name);
    assert.ok(rgbOf(picture.rgba).opaque, `${want.name}: opaque`);
    assert.deepEqual(infoOf(picture.info), want.info, `${want.name}: the header`);
    picture.free();
  }
});

test('info gives the header the host API reads, or its message', () => {
  for (const want of expected) {
    const bytes = read(want.name);
    if (want.infoMessage) throwsLibrary(() => info(bytes), want.infoMessage);
    else assert.deepEqual(infoOf(info(bytes)), want.info, want.name);
  }
});

test('encode of a decoded picture gives the bytes kt9::save makes of it', () => {
  for (const want of expected.filter((entry) => entry.saved || entry.saveMessage)) {
    const picture = decode(read(want.name));
    if (want.saveMessage) throwsLibrary(() => encode(picture), want.saveMessage);
    else assert.equal(hex(encode(picture)), want.saved, want.name);
  }
});

test('encode writes a picture made here as kt9::load reads it back', () => {
  const made = {
    width: 5,
    height: 3,
    bits: 2,
    indices: Uint8Array.of(0, 1, 2, 3, 0, 3, 2, 1, 0, 3, 1, 1, 2, 2, 0),
    palette: Uint8Array.of(10, 20, 30, 40, 50, 60, 70, 80, 90, 255, 254, 253),
    tags: [{ name: 'AUTH', data: Uint8Array.of(0x6d, 0x65) }, { name: 'NOTE', data: new Uint8Array(0) }],
  };
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kt9-encode-'));
  try {
    const file = path.join(work, 'made.kt9');
    fs.writeFileSync(file, encode(made));
    const [loaded] = JSON.parse(execFileSync(fixtures, ['expect', file], { encoding: 'utf8' }));
    assert.equal(loaded.message, undefined);
    assert.equal(loaded.width, made.width);
    assert.equal(loaded.height, made.height);
    assert.equal(loaded.bits, made.bits);
    assert.equal(loaded.indices, hex(made.indices));
    assert.equal(loaded.palette, hex(made.palette));
    assert.deepEqual(loaded.tags, [{ name: 'AUTH', data: '6d65' }, { name: 'NOTE', data: '' }]);
  } finally {
    fs.rmSync(work, { recursive: true });
  }
  assert.throws(() => encode({ ...made, indices: made.indices.subarray(1) }),
    (fault) => fault instanceof Kt9Error && fault.code === PixelsNotPicture);
});

test('a picture\'s arrays are views of the library\'s memory, valid while it is held', () => {
  const names = expected.filter((want) => !want.message && want.width > 0).map((want) => want.name);
  const held = names.map((name) => decode(read(name)));
  for (const picture of held) {
    assert.ok(picture.indices.buffer.byteLength > picture.indices.length, 'a view of a larger memory');
    assert.equal(picture.rgba.buffer, picture.indices.buffer, 'RGBA beside the indices');
  }
  for (let round = 0; round < 5; ++round) for (const name of names) decode(read(name)).free();
  held.forEach((picture, i) => {
    const want = expected.find((entry) => entry.name === names[i]);
    assert.deepEqual(pictureOf(picture), wantedPicture(want), `${names[i]} after other calls`);
  });
  // A freed picture's instance, memory and all, serves the next call.
  const memory = held[0].indices.buffer;
  held[0].free();
  assert.equal(decode(read(names[1])).indices.buffer, memory);
});

test('tsc takes the package\'s declarations as the package is used, and refuses misuse', () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kt9-types-'));
  try {
    fs.mkdirSync(path.join(work, 'node_modules'));
    fs.symlinkSync(path.resolve(packageDir), path.join(work, 'node_modules', 'kt9'));
    fs.copyFileSync(process.env.KT9_TYPES_TEST, path.join(work, 'use.mts'));
    execFileSync(process.env.KT9_TSC, ['--noEmit', '--strict', '--module', 'nodenext',
      '--moduleResolution', 'nodenext', '--target', 'es2022', '--lib', 'es2022,dom', 'use.mts'],
    { cwd: work, encoding: 'utf8' });
  } catch (fault) {
    assert.fail(`tsc: ${fault.stdout ?? fault.message}`);
  } finally {
    fs.rmSync(work, { recursive: true });
  }
});

test('npm pack makes a tarball of at most 60 KB that installs offline and decodes', (t) => {
  let compressed = 0;
  for (const file of ['kt9.wasm', 'kt9.js']) {
    const size = gzipSync(fs.readFileSync(path.join(packageDir, file)), { level: 9 }).length;
    t.diagnostic(`${file}: ${size} bytes gzip -9`);
    compressed += size;
  }
  t.diagnostic(`kt9.wasm and kt9.js: ${compressed} bytes gzip -9 (at most ${SizeLimit})`);
  assert.ok(compressed <= SizeLimit, `${compressed} bytes compressed`);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kt9-pack-'));
  try {
    const npm = (args, cwd) => execFileSync('npm', [...args, '--no-audit', '--no-fund',
      '--loglevel=error', `--cache=${path.join(work, 'cache')}`], { cwd, encoding: 'utf8' });
    const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', work], packageDir));
    const tarball = path.join(work, packed.filename);
    const size = fs.statSync(tarball).size;
    t.diagnostic(`${packed.filename}: ${size} bytes, ${packed.files.length} files`);
    assert.ok(size <= SizeLimit, `the tarball is ${size} bytes`);
    assert.deepEqual(packed.files.map((file) => file.path).sort(),
      ['LICENSE', 'README.md', 'kt9.d.ts', 'kt9.js', 'kt9.wasm', 'package.json']);
    const app = path.join(work, 'app');
    fs.mkdirSync(app);
    fs.writeFileSync(path.join(app, 'package.json'), '{"name": "app", "private": true, "type": "module"}');
    npm(['install', '--offline', tarball], app);
    const want = expected.find((entry) => entry.name === 'screen.kt9');
    const script = `import { decode } from 'kt9';
      import { readFileSync } from 'node:fs';
      const picture = decode(readFileSync(${JSON.stringify(path.join(folder, want.name))}));
      console.log(JSON.stringify({ width: picture.width, height: picture.height,
        indices: Buffer.from(picture.indices).toString('hex') }));`;
    fs.writeFileSync(path.join(app, 'main.js'), script);
    const got = JSON.parse(execFileSync(process.execPath, ['main.js'], { cwd: app, encoding: 'utf8' }));
    assert.deepEqual(got, { width: want.width, height: want.height, indices: want.indices });
  } finally {
    fs.rmSync(work, { recursive: true });
  }
});
