// The web module in Node against the program: every reading of pictures of
// both forms, cut and damaged ones, identification, encoding images of
// every kind the page reads itself, and bad input, after which the module
// must go on working.
//
//   node module_test.mjs SITE SPCCONV EXAMPLES WORK
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { deflateSync } from 'node:zlib';

const [site, spcconv, examples, work] = process.argv.slice(2);
const { decode, encode, identify, version } = await import(join(site, 'spectrum512.mjs'));
const { readPng, readPnm } = await import(join(site, 'images.mjs'));
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });

function run(args) {
  const result = spawnSync(spcconv, args, { encoding: 'buffer', maxBuffer: 1 << 24 });
  return { status: result.status, out: result.stdout, err: result.stderr.toString() };
}

function fixture(name, bytes) {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
}

// The program's PPM of a picture as 8-bit RGBA.
function programPixels(path, reading) {
  const { status, out } = run([`--${reading}`, path]);
  assert.equal(status, 0);
  const header = reading === 'st' ? 'P6\n320 200\n7\n' : 'P6\n320 200\n15\n';
  assert.equal(out.subarray(0, header.length).toString('latin1'), header);
  const samples = out.subarray(header.length);
  const rgba = new Uint8ClampedArray(320 * 200 * 4);
  for (let p = 0; p < 320 * 200; ++p) {
    for (let k = 0; k < 3; ++k) {
      const v = samples[3 * p + k];
      rgba[4 * p + k] = reading === 'st' ? Math.round((v * 255) / 7) : v * 17;
    }
    rgba[4 * p + 3] = 255;
  }
  return rgba;
}

function firstDifference(a, b) {
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : Math.min(a.length, b.length);
}

function assertPixels(actual, expected, what) {
  assert.equal(actual.length, expected.length, what);
  const at = firstDifference(actual, expected);
  assert.equal(at, -1, `${what}: pixel ${at >> 2} differs`);
}

// A deterministic stream of bytes.
function noise(length, seed) {
  const bytes = new Uint8Array(length);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    bytes[i] = x & 0xff;
  }
  return bytes;
}

const sunset = readFileSync(join(examples, 'sunset.spc'));
const pictures = {
  'sunset.spc': sunset,
  'sunset.spu': readFileSync(join(examples, 'sunset.spu')),
  'sunset-ste.spc': readFileSync(join(examples, 'sunset-ste.spc')),
  'random.spu': noise(51104, 7),
  'padded.spu': Buffer.concat([readFileSync(join(examples, 'sunset.spu')), Buffer.alloc(96, 0x1a)]),
  'cut.spc': sunset.subarray(0, 20000),
  'cut-header.spc': sunset.subarray(0, 5),
  // bitmap_size past the records: the palettes are read as more records.
  'mismatch.spc': (() => {
    const bytes = Buffer.from(sunset);
    bytes.writeInt32BE(bytes.readInt32BE(4) + 4, 4);
    return bytes;
  })(),
};

test('decodes every picture in every reading as the program does', async () => {
  for (const [name, bytes] of Object.entries(pictures)) {
    const path = fixture(name, bytes);
    for (const reading of ['st', 'ste']) {
      const picture = decode(bytes, { ste: reading === 'ste' });
      assert.equal(picture.width, 320);
      assert.equal(picture.height, 200);
      assert.ok(picture.data instanceof Uint8ClampedArray);
      assert.equal(picture.ste, reading === 'ste');
      assertPixels(picture.data, programPixels(path, reading), `${name} --${reading}`);
    }
    // The picture's own reading is the one the program's PNG shows.
    const own = decode(bytes);
    const png = run(['--png', path]);
    assert.equal(png.status, 0, png.err);
    const image = await readPng(new Uint8Array(png.out));
    assertPixels(own.data, image.data, `${name} in its own reading`);
  }
});

test('says what the program says of a picture: form, colours, outcome', async () => {
  const cases = [
    ['sunset.spc', 'spc', false, 'complete'],
    ['sunset.spu', 'spu', false, 'complete'],
    ['sunset-ste.spc', 'spc', true, 'complete'],
    ['padded.spu', 'spu', false, 'complete'],
    ['cut.spc', 'spc', false, 'ended early'],
    ['cut-header.spc', 'spc', false, 'ended early'],
    ['mismatch.spc', 'spc', null, 'bitmap mismatch'],
  ];
  for (const [name, form, steColours, outcome] of cases) {
    const picture = decode(pictures[name]);
    assert.deepEqual([picture.form, picture.outcome], [form, outcome], name);
    if (steColours !== null) assert.equal(picture.steColours, steColours, name);
    assert.equal(picture.ste, picture.steColours, name);
    const { err } = run([join(work, name)]);
    const warned = { complete: '', 'ended early': 'ends early', 'bitmap mismatch': 'does not match its header' }[outcome];
    assert.equal(err.includes('warning'), outcome !== 'complete', `${name}: ${err}`);
    if (warned) assert.ok(err.includes(warned), err);
  }
});

test('reads any view at any offset, and fills a caller\'s image', () => {
  const expected = decode(sunset).data;
  const holder = new Uint8Array(sunset.length + 7);
  holder.set(sunset, 3);
  const view = holder.subarray(3, 3 + sunset.length);
  assertPixels(decode(view).data, expected, 'a view at offset 3');
  assertPixels(decode(new DataView(holder.buffer, 3, sunset.length)).data, expected, 'a DataView');
  assertPixels(decode(holder.buffer.slice(3, 3 + sunset.length)).data, expected, 'an ArrayBuffer');
  const into = { width: 320, height: 200, data: new Uint8ClampedArray(320 * 200 * 4).fill(9) };
  const result = decode(sunset, { into });
  assert.equal(result.data, into.data);
  assertPixels(into.data, expected, 'into');
  // Filled again in another reading, the same buffer.
  decode(pictures['sunset-ste.spc'], { ste: false, into });
  assertPixels(into.data, decode(pictures['sunset-ste.spc'], { ste: false }).data, 'into, again');
});

test('identifies files by their content', () => {
  const zeros = (n, fill = 0) => new Uint8Array(n).fill(fill);
  const cases = [
    [zeros(0), null, true],
    [new Uint8Array([0x53]), null, true],
    [new Uint8Array([0x53, 0x50]), 'spc', false],
    [zeros(51103), null, true],
    [zeros(51104), 'spu', false],
    [Buffer.concat([zeros(51104), zeros(96, 0x1a)]), 'spu', false],
    [Buffer.concat([zeros(51104), zeros(97, 0x1a)]), null, false],
    [Buffer.concat([zeros(51104), new Uint8Array([0x00, 0x1a])]), null, false],
    [Buffer.concat([zeros(51104), new Uint8Array([0x41])]), null, false],
    [zeros(200000), null, false],
  ];
  for (const [bytes, form, needMore] of cases) {
    const identity = identify(bytes);
    assert.deepEqual([identity.form, identity.needMore], [form, needMore], `${bytes.length} bytes`);
  }
  // A long tail after a compressed picture changes nothing.
  const tailed = Buffer.concat([sunset, noise(300000, 3)]);
  assert.equal(identify(tailed).readable, identify(sunset).readable);
  assertPixels(decode(tailed).data, decode(sunset).data, 'a picture with a long tail');
});

test('bad input throws an Error with words, and the module goes on', () => {
  const before = decode(sunset).data;
  const bad = [
    [() => decode(new Uint8Array(0)), /^not a Spectrum picture$/],
    [() => decode(new TextEncoder().encode('hello, world\n')), /^not a Spectrum picture$/],
    [() => decode(new Uint8Array(51103)), /^not a Spectrum picture$/],
    [() => decode('SP'), /Uint8Array/],
    [() => decode(sunset, { into: { width: 320, height: 100, data: new Uint8ClampedArray(128000) } }), /320 × 200/],
    [() => decode(sunset, { ste: 'yes' }), /ste/],
    [() => encode({ width: 0, height: 5, data: new Uint8Array(0) }), /^an image of no pixels$/],
    [() => encode({ width: 2, height: 2, data: new Uint8Array(15) }), /holds 15 bytes/],
    [() => encode({ width: 8193, height: 8193, data: new Uint8Array(4) }), /^image too large$/],
    [() => encode({ width: 1, height: 1, data: new Uint8Array(4) }, { dither: 'lots' }), /invalid dither kind 'lots': use best, diffusion, ordered or none/],
    [() => encode({ width: 1, height: 1, data: new Uint8Array(4) }, { ditherStrength: 101 }), /invalid dither strength '101'/],
    [() => encode({ width: 1, height: 1, data: new Uint8Array(4) }, { ditherStrength: 0.5 }), /invalid dither strength '0.5'/],
    [() => encode({ width: 1, height: 1, data: new Uint8Array(4) }, { form: 'gif' }), /invalid form 'gif'/],
    [() => encode({ width: 1, height: 1, data: new Uint8Array(4) }, { machine: 'falcon' }), /invalid machine/],
    [() => encode(null), /width and height/],
  ];
  for (const [call, words] of bad) {
    assert.throws(call, (error) => {
      assert.ok(!(error instanceof WebAssembly.RuntimeError), `${error}`);
      assert.match(error.message, words);
      return true;
    });
    assertPixels(decode(sunset).data, before, 'after a bad call');
  }
});

// --- encoding -----------------------------------------------------------------

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, body) {
  const out = Buffer.alloc(12 + body.length);
  out.writeUInt32BE(body.length, 0);
  out.write(type, 4, 'latin1');
  Buffer.from(body).copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
  return out;
}

// A PNG of rows of packed samples, each row given its filter byte in turn
// (0 to 4), so that every filter is read back.
function png({ width, height, depth, colour, rows, palette, transparency, gamma }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = depth;
  header[9] = colour;
  const raw = Buffer.concat(rows.map((row, y) => Buffer.concat([Buffer.from([y % 5]), filtered(row, y % 5, rows[y - 1], depth, colour)])));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    gamma ? chunk('gAMA', Buffer.from([0, 0, 0x3a, 0x98])) : Buffer.alloc(0),
    palette ? chunk('PLTE', palette) : Buffer.alloc(0),
    transparency ? chunk('tRNS', transparency) : Buffer.alloc(0),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function filtered(row, filter, above, depth, colour) {
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colour];
  const bpp = Math.max(1, (channels * depth) >> 3);
  const out = Buffer.alloc(row.length);
  for (let x = 0; x < row.length; ++x) {
    const a = x >= bpp ? row[x - bpp] : 0;
    const b = above ? above[x] : 0;
    const c = above && x >= bpp ? above[x - bpp] : 0;
    const p = a + b - c;
    const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
    const predicted = [0, a, b, (a + b) >> 1, paeth][filter];
    out[x] = (row[x] - predicted) & 0xff;
  }
  return out;
}

function rowsOf(width, height, bytesPerRow, seed) {
  const all = noise(height * bytesPerRow, seed);
  // Smooth in part, so that dithering has gradients to work on.
  return [...Array(height)].map((_, y) => Buffer.from(all.subarray(y * bytesPerRow, (y + 1) * bytesPerRow)).map((v, x) => (y * 3 + x * 2 + (v & 31)) & 0xff));
}

const images = {
  'scene.png': readFileSync(join(examples, 'sunset-scene.png')),
  'alpha.png': png({ width: 37, height: 23, depth: 8, colour: 6, rows: rowsOf(37, 23, 37 * 4, 11) }),
  'wide16.png': png({ width: 411, height: 97, depth: 16, colour: 2, rows: rowsOf(411, 97, 411 * 6, 12), gamma: true }),
  'grey-alpha16.png': png({ width: 64, height: 80, depth: 16, colour: 4, rows: rowsOf(64, 80, 256, 13) }),
  'palette4.png': png({
    width: 50,
    height: 31,
    depth: 4,
    colour: 3,
    rows: rowsOf(50, 31, 25, 14),
    palette: noise(16 * 3, 15),
    transparency: Buffer.from([0, 128, 255, 7]),
  }),
  'grey2-key.png': png({ width: 30, height: 20, depth: 2, colour: 0, rows: rowsOf(30, 20, 8, 16), transparency: Buffer.from([0, 2]) }),
  'rgb-key.png': png({ width: 20, height: 20, depth: 8, colour: 2, rows: rowsOf(20, 20, 60, 17).map((r) => r.fill(0, 0, 6)), transparency: Buffer.from([0, 0, 0, 0, 0, 0]) }),
  'deep.ppm': Buffer.concat([Buffer.from('P6\n# a comment\n40 30\n1000\n'), noise(40 * 30 * 6, 18)]),
  'grey.pgm': Buffer.concat([Buffer.from('P5 33 17 255 '), noise(33 * 17, 19)]),
};

function readImage(name, bytes) {
  return name.endsWith('.png') ? readPng(new Uint8Array(bytes)) : readPnm(new Uint8Array(bytes));
}

const hasConvert = spawnSync('convert', ['-version']).status === 0;
if (hasConvert) {
  // Interlaced, through ImageMagick, which writes Adam7 passes.
  const path = join(work, 'source-interlaced.png');
  writeFileSync(path, images['alpha.png']);
  images['interlaced.png'] = execFileSync('convert', [path, '-interlace', 'PNG', 'PNG32:-']);
}

test('encodes images as the program does', async () => {
  // Dithered encoding takes a second or so in either; each image is
  // encoded once in a combination of the options.
  const cases = [
    ['scene.png', {}],
    ['scene.png', { form: 'spu', machine: 'ste', dither: 'none' }],
    ['alpha.png', { dither: 'none' }],
    ['wide16.png', { machine: 'ste', dither: 'none', fit: 'fill' }],
    ['wide16.png', { form: 'spu' }],
    ['grey-alpha16.png', { dither: 'none', form: 'spu' }],
    ['palette4.png', { dither: false }],
    ['grey2-key.png', { dither: 'none', machine: 'ste' }],
    ['rgb-key.png', { dither: 'none' }],
    ['wide16.png', { dither: 'ordered', ditherStrength: 60 }],
    ['alpha.png', { dither: 'diffusion', machine: 'ste', ditherStrength: 30 }],
    ['deep.ppm', { dither: 'none', machine: 'ste' }],
    ['grey.pgm', { dither: 'none', fit: 'fill' }],
    ...(hasConvert ? [['interlaced.png', { dither: 'none' }]] : []),
  ];
  for (const [name, options] of cases) {
    const path = fixture(name, images[name]);
    const form = options.form ?? 'spc';
    const out = join(work, `${name}.${form}`);
    const args = ['-o', out];
    if (options.machine === 'ste') args.push('--ste');
    if (options.dither === 'none' || options.dither === false) args.push('--dither', 'none');
    if (typeof options.dither === 'string' && options.dither !== 'none') args.push('--dither', options.dither);
    if (options.ditherStrength !== undefined) args.push('--dither-strength', String(options.ditherStrength));
    if (options.fit === 'fill') args.push('--fill');
    const { status, err } = run([...args, path]);
    assert.equal(status, 0, err);
    const image = await readImage(name, images[name]);
    const file = encode(image, options);
    assert.ok(file instanceof Uint8Array);
    const expected = readFileSync(out);
    assert.equal(firstDifference(file, expected), -1, `${name} ${JSON.stringify(options)}: bytes differ`);
  }
});

test('reads each filter of a PNG back to its samples', async () => {
  // Random samples: every filter, and Paeth's ties between its predictors.
  const width = 64;
  const height = 40;
  const samples = noise(width * height * 4, 21);
  const rows = [...Array(height)].map((_, y) => Buffer.from(samples.subarray(y * width * 4, (y + 1) * width * 4)));
  const image = await readPng(new Uint8Array(png({ width, height, depth: 8, colour: 6, rows })));
  assert.equal(firstDifference(image.data, samples), -1);
});

test('reads damaged images with the program\'s reasons', async () => {
  const scene = images['scene.png'];
  const cases = [
    [scene.subarray(0, scene.length - 30), /the file ends early/],
    [scene.subarray(0, 40), /the file ends early/],
    [Buffer.concat([scene.subarray(0, 16), Buffer.from([1]), scene.subarray(17)]), /IHDR: CRC error/],
    [Buffer.from('P6\n10 10\n'), /a header that is not whole/],
    [Buffer.from('P6\n0 10\n255\n'), /an image of no pixels/],
    [Buffer.from('P6\n10 10\n70000\n'), /a maximum value of 70000/],
    [Buffer.from('P5\n10 10\n255\nabc'), /the file ends early/],
    [Buffer.from('P5\n10000 10000\n255\n'), /10000x10000 pixels, more than the 33554432 an image may have/],
  ];
  for (const [bytes, words] of cases) {
    const name = bytes[0] === 0x89 ? 'bad.png' : 'bad.ppm';
    const path = fixture(name, bytes);
    await assert.rejects(async () => readImage(name, bytes), words);
    const { status, err } = run(['-o', join(work, 'bad.spc'), path]);
    assert.equal(status, 1);
    assert.match(err, words, 'the program says so too');
  }
});

test('packs into a package that Node imports', (t) => {
  if (spawnSync('npm', ['--version']).status !== 0) {
    t.skip('npm is not installed');
    return;
  }
  const packs = join(work, 'packs');
  const project = join(work, 'project');
  mkdirSync(packs, { recursive: true });
  mkdirSync(join(project, 'node_modules', 'spectrum512'), { recursive: true });
  const env = { ...process.env, npm_config_cache: join(work, 'npm-cache'), npm_config_update_notifier: 'false' };
  const name = execFileSync('npm', ['pack', site, '--pack-destination', packs, '--silent'], { env }).toString().trim();
  execFileSync('tar', ['-xzf', join(packs, name), '-C', join(project, 'node_modules', 'spectrum512'), '--strip-components=1']);
  assert.ok(existsSync(join(project, 'node_modules', 'spectrum512', 'spectrum512.d.ts')));
  assert.ok(!existsSync(join(project, 'node_modules', 'spectrum512', 'index.html')), 'the page stays out of the package');
  const script = `import { decode, version } from 'spectrum512';
import { readFileSync } from 'node:fs';
const p = decode(readFileSync(process.argv[2]));
console.log(version, p.width, p.height, p.form);`;
  writeFileSync(join(project, 'check.mjs'), script);
  const out = execFileSync('node', ['check.mjs', join(examples, 'sunset.spc')], { cwd: project }).toString();
  assert.equal(out.trim(), `${version} 320 200 spc`);
  const manifest = JSON.parse(readFileSync(join(site, 'package.json')));
  assert.equal(manifest.version, version, 'the package carries the library\'s version');
});
