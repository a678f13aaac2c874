// page.mjs: the page's behaviour. Files chosen or dropped are read in the
// browser; pictures are drawn and offered as PNG, images are encoded into
// pictures with the options chosen and offered as .spc or .spu. The words of
// reports are spcconv's.
import { decode, encode, identify } from './spectrum512.mjs';
import { imageKind, ImageError, readPng, readPnm } from './images.mjs';

const results = document.getElementById('results');
const status = document.getElementById('status');
const fileInput = document.getElementById('files');

// Every file opened, in order, with what re-drawing it needs.
const entries = [];
// Files are worked through one at a time, in the order they came.
let queue = Promise.resolve();

// A name as a report quotes it.
const quoted = (name) => `'${name}'`;

// The name of a result: the file's name with `suffix` in place of its own
// (from its last dot; a leading dot starts a hidden name, not a suffix).
function resultName(name, suffix) {
  const dot = name.lastIndexOf('.');
  return (dot > 0 ? name.slice(0, dot) : name) + suffix;
}

function element(tag, properties = {}, children = []) {
  const node = document.createElement(tag);
  Object.assign(node, properties);
  for (const child of children) node.append(child);
  return node;
}

const colourWords = (count) => `${count} ${count === 1 ? 'colour' : 'colours'}`;

function countColours(data) {
  const seen = new Set();
  for (let i = 0; i < data.length; i += 4) seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
  return seen.size;
}

function canvasBlob(canvas) {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('the PNG could not be made'))), 'image/png'),
  );
}

// Points a download link at new bytes, giving the old ones back.
function offer(link, blob) {
  if (link.href.startsWith('blob:')) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(blob);
}

function readingChoice() {
  const value = document.querySelector('input[name="reading"]:checked').value;
  return value === 'auto' ? undefined : value === 'ste';
}

function encodingChoice() {
  return {
    form: document.querySelector('input[name="form"]:checked').value,
    machine: document.querySelector('input[name="machine"]:checked').value,
    dither: document.getElementById('dither').value,
    fit: document.getElementById('fill').checked ? 'fill' : 'contain',
  };
}

function pictureCanvas(label) {
  const canvas = element('canvas', { width: 320, height: 200, className: 'picture' });
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', label);
  return canvas;
}

function problem(name, words) {
  const line = element('p', { className: 'problem', textContent: `${quoted(name)}: ${words}` });
  line.setAttribute('role', 'alert');
  results.append(element('li', { className: 'card problem-card' }, [line]));
}

// The words of a warning about a picture drawn as far as its data goes.
function outcomeWarning(outcome, name) {
  if (outcome === 'ended early') return `warning: ${quoted(name)} ends early; the picture is incomplete`;
  if (outcome === 'bitmap mismatch') {
    return `warning: ${quoted(name)}: its bitmap does not match its header; the picture may be damaged or of another kind`;
  }
  return null;
}

const formWords = { spc: 'compressed (.spc)', spu: 'uncompressed (.spu)' };

// --- pictures ---------------------------------------------------------------

function addPicture(name, bytes) {
  const canvas = pictureCanvas(`the picture ${name}`);
  const caption = element('figcaption');
  const warning = element('p', { className: 'warning' });
  const link = element('a', { download: resultName(name, '.png'), textContent: `Download ${resultName(name, '.png')}` });
  const card = element('li', { className: 'card picture-card' }, [
    element('h3', { textContent: name }),
    element('figure', {}, [canvas, caption]),
    warning,
    element('p', { className: 'downloads' }, [link]),
  ]);
  card.dataset.name = name;
  const entry = {
    kind: 'picture',
    card,
    async draw() {
      const context = canvas.getContext('2d');
      const image = context.createImageData(320, 200);
      const picture = decode(bytes, { ste: readingChoice(), into: image });
      context.putImageData(image, 0, 0);
      const colours = countColours(image.data);
      caption.textContent =
        `${formWords[picture.form]}, ${picture.steColours ? 'STE colours' : 'ST colours'}, ` +
        `shown in the ${picture.ste ? "STE's" : "ST's"} reading, ${colourWords(colours)}`;
      canvas.setAttribute('aria-label', `the picture ${name}, ${caption.textContent}`);
      warning.textContent = outcomeWarning(picture.outcome, name) ?? '';
      warning.hidden = !warning.textContent;
      card.dataset.form = picture.form;
      card.dataset.ste = String(picture.ste);
      card.dataset.colours = String(colours);
      offer(link, await canvasBlob(canvas));
      card.dataset.ready = 'true';
    },
  };
  // Decoded once before it is shown, so that a bad file gets its report
  // instead of a card.
  decode(bytes);
  results.append(card);
  return entry;
}

// --- images -----------------------------------------------------------------

// Straight RGBA of an image the page reads itself or the browser decodes.
async function readImage(kind, bytes) {
  if (kind === 'png') return readPng(bytes);
  if (kind === 'pnm') return readPnm(bytes);
  // The browser's decoder, asked to keep the stored colours and alpha as
  // they are.
  let bitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes]), {
      colorSpaceConversion: 'none',
      premultiplyAlpha: 'none',
    });
  } catch {
    throw new ImageError('damaged', 'this browser cannot decode it');
  }
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return context.getImageData(0, 0, canvas.width, canvas.height);
}

const imageWords = { png: 'PNG', pnm: 'PPM or PGM' };

// Images are encoded in a worker, one at a time; where a worker cannot
// load the module, in the page itself. The worker starts with the page, so
// that everything it needs has loaded before the network may be gone.
const waiting = new Map();
let nextId = 0;
let workerFailed = false;
const worker = new Worker(new URL('./encoder-worker.mjs', import.meta.url), { type: 'module' });
const workerReady = new Promise((resolve) => {
  worker.onmessage = ({ data }) => {
    if (data.ready !== undefined) {
      workerFailed = !data.ready;
      resolve();
      return;
    }
    const { resolve: done, reject } = waiting.get(data.id);
    waiting.delete(data.id);
    if (data.error !== undefined) reject(new Error(data.error));
    else done(data.file);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    workerFailed = true;
    worker.terminate();
    resolve();
  };
});

async function encodeAway(image, options) {
  await workerReady;
  if (workerFailed) return encode(image, options);
  return new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    worker.postMessage({ id, image, options });
  });
}

async function addImage(name, kind, bytes) {
  let image;
  try {
    image = await readImage(kind, bytes);
  } catch (error) {
    if (!(error instanceof ImageError)) throw error;
    const what = imageWords[kind] ?? (bytes[0] === 0xff ? 'JPEG' : bytes[0] === 0x52 ? 'WebP' : 'GIF');
    problem(name, error.kind === 'too large' ? `an image of ${error.message}` : `a damaged ${what} image: ${error.message}`);
    return null;
  }
  const source = element('canvas', { width: image.width, height: image.height, className: 'source' });
  source.setAttribute('role', 'img');
  source.setAttribute('aria-label', `the image ${name}, ${image.width} × ${image.height} pixels`);
  source.getContext('2d').putImageData(new ImageData(image.data, image.width, image.height), 0, 0);
  const canvas = pictureCanvas(`${name} encoded`);
  const caption = element('figcaption');
  const link = element('a');
  const card = element('li', { className: 'card image-card' }, [
    element('h3', { textContent: name }),
    element('div', { className: 'pair' }, [
      element('figure', {}, [source, element('figcaption', { textContent: `the image, ${image.width} × ${image.height}` })]),
      element('figure', {}, [canvas, caption]),
    ]),
    element('p', { className: 'downloads' }, [link]),
  ]);
  card.dataset.name = name;
  results.append(card);
  return {
    kind: 'image',
    card,
    async draw() {
      const choice = encodingChoice();
      card.dataset.ready = 'false';
      caption.textContent = 'encoding…';
      const file = await encodeAway(image, choice);
      const context = canvas.getContext('2d');
      const shown = context.createImageData(320, 200);
      decode(file, { ste: choice.machine === 'ste', into: shown });
      context.putImageData(shown, 0, 0);
      const colours = countColours(shown.data);
      const fileName = resultName(name, `.${choice.form}`);
      caption.textContent =
        `encoded as ${formWords[choice.form]}, ${choice.machine === 'ste' ? "the STE's" : "the ST's"} colours, ` +
        `dithering ${choice.dither}, ${colourWords(colours)}, ${file.length} bytes`;
      canvas.setAttribute('aria-label', `${name} encoded, ${caption.textContent}`);
      link.download = fileName;
      link.textContent = `Download ${fileName}`;
      offer(link, new Blob([file], { type: 'application/octet-stream' }));
      card.dataset.form = choice.form;
      card.dataset.colours = String(colours);
      card.dataset.ready = 'true';
    },
  };
}

// --- files ------------------------------------------------------------------

async function open(file) {
  const name = file.name;
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    problem(name, `error reading it: ${error.message}`);
    return;
  }
  try {
    const kind = imageKind(bytes);
    let entry;
    if (kind !== null) {
      entry = await addImage(name, kind, bytes);
    } else if (identify(bytes).form !== null) {
      entry = addPicture(name, bytes);
    } else {
      problem(name, 'not a Spectrum picture, nor a PNG, PPM, PGM, JPEG or WebP image');
      return;
    }
    if (entry === null) return;
    entries.push(entry);
    await entry.draw();
  } catch (error) {
    problem(name, error.message);
  }
}

// Runs `task` after the ones before it; a task that fails says so and
// leaves the queue working for the next.
// The page's body says how many are waiting or under way, for scripts that
// drive it.
let pending = 0;
document.body.dataset.pending = '0';

function enqueue(task) {
  document.body.dataset.pending = String(++pending);
  queue = queue
    .then(task)
    .catch((error) => {
      status.textContent = `error: ${error.message}`;
    })
    .finally(() => {
      document.body.dataset.pending = String(--pending);
    });
}

function openAll(files) {
  const list = [...files];
  if (list.length === 0) return;
  enqueue(async () => {
    status.textContent = `Opening ${list.length} ${list.length === 1 ? 'file' : 'files'}…`;
    for (const file of list) await open(file);
    status.textContent = `${list.length} ${list.length === 1 ? 'file' : 'files'} opened.`;
  });
}

// Draws every entry of `kind` again after its options changed.
function redraw(kind) {
  enqueue(async () => {
    for (const entry of entries) {
      if (entry.kind !== kind) continue;
      try {
        await entry.draw();
      } catch (error) {
        problem(entry.card.dataset.name, error.message);
      }
    }
  });
}

fileInput.addEventListener('change', () => {
  openAll(fileInput.files);
  fileInput.value = '';
});

for (const input of document.querySelectorAll('input[name="reading"]')) {
  input.addEventListener('change', () => redraw('picture'));
}
for (const control of document.querySelectorAll('#encoding input, #encoding select')) {
  control.addEventListener('change', () => redraw('image'));
}

// Files dropped anywhere open as if chosen; nothing dropped makes the
// browser navigate away from the page.
let dragDepth = 0;
document.addEventListener('dragenter', (event) => {
  event.preventDefault();
  if (++dragDepth === 1) document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => {
  if (--dragDepth <= 0) {
    dragDepth = 0;
    document.body.classList.remove('dragging');
  }
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dragDepth = 0;
  document.body.classList.remove('dragging');
  openAll(event.dataTransfer?.files ?? []);
});

workerReady.then(() => {
  document.body.dataset.ready = 'true';
});
