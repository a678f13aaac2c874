/* picture_to_ppm: the library's C interface in one small program. It reads
 * a Spectrum 512 picture of either form, decodes it, and writes it as a PPM
 * of 8-bit samples in the reading the picture was made for, the same pixels
 * as `spcconv --png`.
 *
 *   picture_to_ppm PICTURE > IMAGE.ppm
 *
 * Build it against an installed library with
 *   cc picture_to_ppm.c $(pkg-config --cflags --libs spectrum512)
 */
#include <spectrum512.h>
#include <stdio.h>
#include <stdlib.h>

/* Reads the file as far as the library can read it, and one byte more,
 * which tells a file too long for the uncompressed form: the first bytes
 * say how far that is (spectrum512_identify), which grows once a compressed
 * picture's header has come, so a long file is never held whole. */
static unsigned char* read_picture_bytes(FILE* in, size_t* size) {
  size_t capacity = 64u * 1024u;
  unsigned char* bytes = malloc(capacity);
  spectrum512_identity identity;
  *size = 0;
  while (bytes != NULL) {
    size_t wanted, got;
    if (spectrum512_identify(bytes, *size, &identity) != SPECTRUM512_OK ||
        identity.kind == SPECTRUM512_KIND_NOT_A_PICTURE || *size > identity.readable) {
      break;
    }
    wanted = identity.readable + 1;
    if (wanted > capacity) {
      unsigned char* larger = realloc(bytes, wanted);
      if (larger == NULL) free(bytes);
      bytes = larger;
      capacity = wanted;
      if (bytes == NULL) break;
    }
    got = fread(bytes + *size, 1, wanted - *size, in);
    *size += got;
    if (got == 0) break;
  }
  return bytes;
}

int main(int argc, char** argv) {
  FILE* in;
  unsigned char* file;
  size_t size = 0;
  spectrum512_picture* picture = NULL;
  spectrum512_decode_info info;
  static uint8_t rgb[SPECTRUM512_RGB_BYTES];
  int status;

  if (argc != 2) {
    fprintf(stderr, "usage: picture_to_ppm PICTURE > IMAGE.ppm\n");
    return 2;
  }
  in = fopen(argv[1], "rb");
  if (in == NULL) {
    perror(argv[1]);
    return 1;
  }
  file = read_picture_bytes(in, &size);
  fclose(in);
  if (file == NULL) {
    fprintf(stderr, "picture_to_ppm: out of memory\n");
    return 1;
  }

  status = spectrum512_decode(file, size, &picture, &info);
  free(file);
  if (status != SPECTRUM512_OK) {
    fprintf(stderr, "picture_to_ppm: %s: %s\n", argv[1], spectrum512_status_text(status));
    return 1;
  }
  if (info.outcome == SPECTRUM512_ENDED_EARLY) {
    fprintf(stderr, "picture_to_ppm: %s ends early\n", argv[1]);
  } else if (info.outcome == SPECTRUM512_BITMAP_MISMATCH) {
    fprintf(stderr, "picture_to_ppm: %s: its bitmap does not match its header\n", argv[1]);
  }

  /* Rows of 320 pixels of three bytes, one after another. */
  status = spectrum512_render_into(picture, spectrum512_default_reading(picture),
                                   SPECTRUM512_LAYOUT_RGB, rgb, SPECTRUM512_ROW_BYTES, sizeof rgb);
  spectrum512_free(picture);
  if (status != SPECTRUM512_OK) {
    fprintf(stderr, "picture_to_ppm: %s\n", spectrum512_status_text(status));
    return 1;
  }
  printf("P6\n%d %d\n255\n", SPECTRUM512_WIDTH, SPECTRUM512_HEIGHT);
  if (fwrite(rgb, 1, sizeof rgb, stdout) != sizeof rgb || fflush(stdout) != 0) {
    perror("picture_to_ppm: standard output");
    return 1;
  }
  return 0;
}
