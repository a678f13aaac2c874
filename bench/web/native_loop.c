/* The native side of the web benchmark: times the library's decode and
 * render of a picture, or its encode of an image, over many runs, and
 * prints microseconds a run, one figure a line, for each line read on
 * standard input (the count of runs), so that the benchmark can alternate
 * it with the browser's loop in one process.
 *
 *   native_loop decode PICTURE
 *   native_loop encode IMAGE.rgb WIDTH HEIGHT DITHER (0 best, 1 none)
 */
#include <spectrum512.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static unsigned char* slurp(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  size_t capacity = 1 << 16, length = 0;
  unsigned char* bytes = malloc(capacity);
  size_t got;
  while (bytes != NULL && (got = fread(bytes + length, 1, capacity - length, f)) > 0) {
    length += got;
    if (length == capacity) {
      capacity *= 2;
      bytes = realloc(bytes, capacity);
    }
  }
  fclose(f);
  *size = length;
  return bytes;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  size_t size = 0;
  unsigned char* bytes = slurp(argv[2], &size);
  if (bytes == NULL) return 1;
  const int encoding = strcmp(argv[1], "encode") == 0;
  unsigned width = 0, height = 0;
  spectrum512_encoder* encoder = NULL;
  if (encoding) {
    if (argc < 6) return 2;
    width = (unsigned)atoi(argv[3]);
    height = (unsigned)atoi(argv[4]);
    if (spectrum512_encoder_create(&encoder) != SPECTRUM512_OK) return 1;
    spectrum512_encoder_set(encoder, SPECTRUM512_OPTION_DITHER, atoi(argv[5]));
  }
  /* The RGBA rows a canvas takes, kept from run to run as the web module
     keeps its own. */
  static uint8_t pixels[SPECTRUM512_WIDTH * 4 * SPECTRUM512_HEIGHT];
  char line[64];
  while (fgets(line, sizeof line, stdin) != NULL) {
    const int runs = atoi(line);
    const double start = now_us();
    for (int i = 0; i < runs; ++i) {
      spectrum512_picture* picture = NULL;
      if (encoding) {
        if (spectrum512_encoder_encode(encoder, bytes, width, height, (size_t)width * 3,
                                       &picture) != SPECTRUM512_OK)
          return 1;
      } else {
        if (spectrum512_decode(bytes, size, &picture, NULL) != SPECTRUM512_OK) return 1;
        spectrum512_render_into(picture, spectrum512_default_reading(picture),
                                SPECTRUM512_LAYOUT_RGBA, pixels, SPECTRUM512_WIDTH * 4,
                                sizeof pixels);
      }
      spectrum512_free(picture);
    }
    printf("%.3f\n", (now_us() - start) / runs);
    fflush(stdout);
  }
  spectrum512_encoder_free(encoder);
  free(bytes);
  return 0;
}
