// The one place where the program meets libpng's C conventions: errors that
// jump, warnings, memory and the stream of bytes. Both the image reader and
// the PNG writer make their libpng structures here.
//
// libpng reports an error by calling back and never returning; the callback
// here keeps the reason in plain storage and jumps back to the frame that
// called setjmp on png_jmpbuf. Warnings (a damaged ancillary chunk, say) are
// dropped: the program's reports are its own. Every allocation libpng (and
// zlib through it) makes is counted against a budget, so that a file cannot
// make libpng hold more than the budget whatever its chunks claim; one that
// fails, or would pass the budget, marks the run out of memory, whatever
// libpng then says.
#pragma once

#include <png.h>

#include <array>
#include <cstddef>

struct libpng_state {
  std::array<char, 256> reason{};
  bool out_of_memory = false;
  // What libpng holds now, and the most it may hold.
  std::size_t held = 0;
  std::size_t budget = 0;
  // The read or write callback's own data: a byte source, or the file made.
  void* io = nullptr;

  // Keeps the first bytes of `text` that fit, ended by a NUL.
  void set(const char* text);
};

// A read or write structure with its info structure, calling back into
// `state`, which must outlive them; null members when there was no memory
// for them (and state.out_of_memory set). `budget` 0 is no budget.
struct libpng_handles {
  png_structp png = nullptr;
  png_infop info = nullptr;
};
libpng_handles libpng_create_read(libpng_state& state, std::size_t budget);
libpng_handles libpng_create_write(libpng_state& state);
void libpng_destroy_read(libpng_handles& handles);
void libpng_destroy_write(libpng_handles& handles);

// The state a structure was made with, from inside a callback.
libpng_state& libpng_state_of(png_structp png);
