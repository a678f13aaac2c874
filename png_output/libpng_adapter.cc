/*
 * Makes libpng read and write structures whose error, warning and memory callbacks all use one
 * libpng_state. An error stores its text there and jumps back to the setjmp frame, and a warning
 * is dropped. Each block carries its size in a header, so release can take it off `held`. Allocate
 * refuses any request that would take `held` past a nonzero budget, and marks the state out of
 * memory.
 */
#include "png_output/libpng_adapter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Each block libpng is given starts with its size, so that freeing it can
// take it off what libpng holds; max_align_t keeps the rest aligned.
constexpr std::size_t kSizeField = alignof(std::max_align_t);

[[noreturn]] void stop_on_error(png_structp png, png_const_charp message) {
  // png_longjmp never returns, so the reason must be stored first; a null message still leaves
  // one.
  libpng_state_of(png).set(message != nullptr ? message : "libpng");
  png_longjmp(png, 1);
}

void drop_warning(png_structp, png_const_charp) {}

png_voidp allocate(png_structp png, png_alloc_size_t size) {
  libpng_state& state = libpng_state_of(png);
  // The min keeps the subtraction from wrapping once held passes budget. For example, with budget
  // 100 and held 90, 10 bytes pass and 11 are refused.
  const bool within =
      state.budget == 0 || (size <= state.budget - std::min(state.held, state.budget));
  // Refuses a size whose header would overflow size + kSizeField.
  void* block = within && size <= std::numeric_limits<std::size_t>::max() - kSizeField
                    ? std::malloc(size + kSizeField)
                    : nullptr;
  if (block == nullptr) {
    state.out_of_memory = true;
    return nullptr;
  }
  // The size goes in front of the aligned part libpng sees, and release reads it back from there.
  std::memcpy(block, &size, sizeof size);
  state.held += size;
  return static_cast<unsigned char*>(block) + kSizeField;
}

void release(png_structp png, png_voidp memory) {
  if (memory == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(memory) - kSizeField;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  libpng_state& state = libpng_state_of(png);
  // The min keeps held from wrapping below zero.
  state.held -= std::min(size, state.held);
  std::free(block);
}

}  // namespace

void libpng_state::set(const char* text) {
  // With 256 bytes of room, at most 255 characters are kept, and the NUL follows them.
  const std::size_t length = std::min(std::strlen(text), reason.size() - 1);
  std::memcpy(reason.data(), text, length);
  reason[length] = '\0';
}

libpng_state& libpng_state_of(png_structp png) {
  // Error and memory pointers are the same state.
  return *static_cast<libpng_state*>(png_get_mem_ptr(png));
}

libpng_handles libpng_create_read(libpng_state& state, std::size_t budget) {
  state.budget = budget;
  libpng_handles handles;
  handles.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, stop_on_error, drop_warning,
                                         &state, allocate, release);
  if (handles.png != nullptr) handles.info = png_create_info_struct(handles.png);
  // Info is also null when png is, and destroying frees png if it was made.
  if (handles.info == nullptr) {
    libpng_destroy_read(handles);
    state.out_of_memory = true;
  }
  return handles;
}

// Leaves state.budget as the caller set it; 0 is no budget.
libpng_handles libpng_create_write(libpng_state& state) {
  libpng_handles handles;
  handles.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &state, stop_on_error,
                                          drop_warning, &state, allocate, release);
  if (handles.png != nullptr) handles.info = png_create_info_struct(handles.png);
  if (handles.info == nullptr) {
    libpng_destroy_write(handles);
    state.out_of_memory = true;
  }
  return handles;
}

void libpng_destroy_read(libpng_handles& handles) {
  if (handles.png != nullptr) {
    png_destroy_read_struct(&handles.png, handles.info != nullptr ? &handles.info : nullptr,
                            nullptr);
  }
  // Clearing the handles makes a second destroy do nothing.
  handles = {};
}

void libpng_destroy_write(libpng_handles& handles) {
  if (handles.png != nullptr) {
    png_destroy_write_struct(&handles.png, handles.info != nullptr ? &handles.info : nullptr);
  }
  handles = {};
}
