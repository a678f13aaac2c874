// encoder-worker.mjs: encodes images for the page away from its own thread,
// so that the page stays responsive during a dithered encode of a second or
// more. It says { ready: true } once the module has loaded (false if it
// cannot); then each message { id, image, options } gets { id, file } or
// { id, error } with the module's words.
//
// The module is imported without a top-level await here, so that the
// handler is in place before the first message comes: a message that
// arrives while a worker's module is still loading finds no handler and is
// lost. Messages wait for the module in the order they came.
const loading = import('./spectrum512.mjs');
loading.then(
  () => self.postMessage({ ready: true }),
  () => self.postMessage({ ready: false }),
);

self.onmessage = async ({ data: { id, image, options } }) => {
  try {
    const { encode } = await loading;
    const file = encode(image, options);
    self.postMessage({ id, file }, [file.buffer]);
  } catch (error) {
    self.postMessage({ id, error: error.message });
  }
};
