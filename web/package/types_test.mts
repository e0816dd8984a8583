// The package's declarations against their use: tsc --strict checks this
// file against kt9.d.ts, through the package's exports, and refuses each line
// marked as an error (it fails where one is let through).
import { decode, encode, info, Kt9Error, type Info, type Picture, type PictureInput } from 'kt9';

export function use(bytes: Uint8Array): Uint8Array {
  const picture: Picture = decode(bytes);
  const across: number = picture.width * picture.height;
  const canvas: Uint8ClampedArray = picture.rgba;
  const shown: Uint8Array = picture.colours;
  const names: string[] = picture.tags.map((tag) => tag.name);
  const header: Info = info(bytes);
  const planar: boolean = header.planar && picture.planar;
  const made: PictureInput = { width: 1, height: 1, indices: Uint8Array.of(0) };
  const file: Uint8Array = encode(across > 0 && planar ? picture : made);
  picture.free();
  try {
    decode(file.subarray(0, canvas.length));
  } catch (fault) {
    if (fault instanceof Kt9Error) {
      const code: number = fault.code;
      const read: Info | undefined = fault.info;
      console.log(code, read, names, shown);
    }
  }
  // @ts-expect-error decode takes the file's bytes, not its name
  decode('picture.kt9');
  // @ts-expect-error a picture to encode has its indices
  encode({ width: 1, height: 1 });
  // @ts-expect-error the RGBA is the picture's own
  picture.rgba = new Uint8ClampedArray(4);
  // @ts-expect-error a header has no pixels
  info(bytes).indices;
  return file;
}
