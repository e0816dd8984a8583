// The kt9 package's calls and what they give.

/** An application tag: a name of four bytes (one character a byte) and its data. */
export interface Tag {
  name: string;
  data: Uint8Array;
}

/** The header's physical size fields, as they stand. */
export interface PhysicalSize {
  horizontal: number;
  vertical: number;
  units: number;
}

/** What a header says, read without decoding the bitmap. */
export interface Info {
  version: number;
  headSize: number;
  pixelBits: number;
  linePixels: number;
  /** Lines of the file, and of the picture decode gives. */
  fileLines: number;
  size: PhysicalSize;
  /** The byte as stored: the palette kind in its low four bits, the planar flag on top. */
  paletteType: number;
  paletteKind: number;
  planar: boolean;
  /** The BitmapBlks field; not zero: the bitmap is a list of blocks. */
  bitmapBlocks: number;
  /** The tag area is longer than a reader holds, and was cut. */
  tagAreaTruncated: boolean;
  /** Pixels across the picture decode gives. */
  width: number;
  /** The display mode the picture is shown in by default. */
  mode: number;
  /** The palette entries the file holds, as RGB triples. */
  palette: Uint8Array;
  tags: Tag[];
}

/** A picture to encode: one palette index a pixel, row by row, top row first. */
export interface PictureInput {
  width: number;
  height: number;
  /** Width x height indices, each below 2 ** bits. */
  indices: Uint8Array;
  /** Bits of a pixel, 1 to 8 (for a planar picture its planes); the library's default when left out. */
  bits?: number;
  /** Stored plane by plane. */
  planar?: boolean;
  /** 0 no palette, 1 sixteen colours, 2 as many as the depth holds; the library's default when left out. */
  paletteKind?: number;
  /** The palette as RGB triples. */
  palette?: Uint8Array;
  tags?: Tag[];
  size?: PhysicalSize;
}

/** A decoded picture. Its arrays are views of the library's memory, never
 * copied, valid while the picture or one of them is held, until free(). */
export interface Picture extends Required<PictureInput> {
  /** The file's own palette as RGB triples: empty when it has none. */
  palette: Uint8Array;
  /** The colours the indices are shown in, RGB triples, 2 ** bits of them:
   * the file's palette, or the standard one of its depth, black past its end. */
  colours: Uint8Array;
  /** The picture in its colours, four bytes a pixel, painted when first asked
   * for: new ImageData(rgba, width, height). */
  readonly rgba: Uint8ClampedArray;
  /** A display pixel's height over its width, in the display mode the file is shown in. */
  aspect: number;
  info: Info;
  /** Gives the picture's memory back to the library for later calls: its
   * arrays are not to be read after. Optional: a picture no longer held gives it back. */
  free(): void;
}

/** A failure of the library: its message, its error code (0 where it has
 * none), and the header where it could be read. */
export class Kt9Error extends Error {
  code: number;
  info?: Info;
}

/** The header, palette and tags of a KT9 file, without decoding its bitmap. */
export function info(bytes: Uint8Array): Info;

/** A KT9 file's picture; pictures above the library's pixel limit are refused from their header. */
export function decode(bytes: Uint8Array): Picture;

/** The bytes of a KT9 file holding the picture, refused as the library refuses it. */
export function encode(picture: PictureInput): Uint8Array;
