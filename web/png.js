// An indexed PNG of a decoded picture: its indices at the fewest bits a pixel
// PNG has for its depth (1, 2, 4 or 8), with its colours as the palette,
// compressed by the browser's own zlib (CompressionStream).

const Signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const IndexedColour = 3;
const PngDepths = [1, 2, 4, 8];
const ByteBits = 8;
const NoFilter = 0;

const crcTable = Uint32Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A chunk: its length, type, data and the CRC of type and data.
function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

// Each row its filter byte and its indices packed, the leftmost in the top bits.
function packRows(picture, depth) {
  const { width, height, indices } = picture;
  const rowBytes = 1 + Math.ceil((width * depth) / ByteBits);
  const rows = new Uint8Array(rowBytes * height);
  const perByte = ByteBits / depth;
  for (let y = 0; y < height; ++y) {
    rows[y * rowBytes] = NoFilter;
    for (let x = 0; x < width; ++x) {
      const at = y * rowBytes + 1 + Math.floor(x / perByte);
      rows[at] |= indices[y * width + x] << (ByteBits - depth * (1 + (x % perByte)));
    }
  }
  return rows;
}

async function deflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

/** The PNG file of picture (width and height at least 1), as a Blob. */
export async function indexedPng(picture) {
  const depth = PngDepths.find((d) => d >= picture.bits);
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, picture.width);
  view.setUint32(4, picture.height);
  header.set([depth, IndexedColour, 0, 0, 0], 8);
  const parts = [
    Uint8Array.from(Signature),
    chunk('IHDR', header),
    chunk('PLTE', picture.colours),
    chunk('IDAT', await deflate(packRows(picture, depth))),
    chunk('IEND', new Uint8Array(0)),
  ];
  return new Blob(parts, { type: 'image/png' });
}
