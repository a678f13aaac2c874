// The library's C++ side, on which its C interface (spectrum512.h, where the
// format is described) and the command line stand: a file's bytes become a
// picture, a picture becomes a file of either form, and an image of any
// size becomes the picture that shows it best.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "spectrum512/encoder.h"
#include "spectrum512/picture.h"
#include "spectrum512/resample.h"

namespace spectrum512 {

enum class decode_status {
  ok,
  not_a_picture,  // neither "SP" at the start nor the uncompressed form's length
  out_of_memory,
};

enum class decode_outcome {
  complete,
  ended_early,      // the input ended before the picture; the rest reads as the format says
  bitmap_mismatch,  // a compressed bitmap section that is not one screen at bitmap_size
};

// What a decode gives: with status ok, the picture, its form and how it came
// out; otherwise no picture.
struct decoded_picture {
  decode_status status = decode_status::ok;
  picture_form form = picture_form::compressed;
  decode_outcome outcome = decode_outcome::complete;
  std::unique_ptr<spectrum_picture> picture;
  // How many of the file's first bytes decoding read: a compressed picture
  // up to the last value of its palette section, an uncompressed one its
  // length and what may be padding. Whatever follows is another file's.
  std::size_t used = 0;
};

// Decodes a whole file in memory. Never throws: a file that is no picture
// and a lack of memory come back as the status.
decoded_picture decode(std::span<const std::uint8_t> file) noexcept;

// For a file handed over in pieces: the most bytes of it that decode can
// read, as far as its first bytes, `start`, tell. Until they hold the
// compressed form's "SP" and bitmap_size (8 bytes), more may be needed, and
// the figure may grow as they come. No uncompressed picture is longer; of a
// compressed one, no byte past it is read, so decoding that many bytes gives
// what decoding the whole file gives.
std::size_t readable_length(std::span<const std::uint8_t> start) noexcept;

// What a file's first bytes, or all of them, are, by their content alone.
enum class file_kind {
  compressed,     // starts with "SP"
  uncompressed,   // the uncompressed form's length, perhaps with a transfer's padding
  not_a_picture,  // neither, and no longer file that starts so is either
  need_more,      // too short to tell: a longer file that starts so may be a picture
};
struct file_identity {
  file_kind kind = file_kind::need_more;
  std::size_t readable = 0;  // as readable_length
};
// For a whole file, decode succeeds exactly when the kind is one of the two
// forms.
file_identity identify(std::span<const std::uint8_t> start) noexcept;

// The file of a picture in either form. The compressed form's bitmap
// section is the shortest that its records allow, padded to an even length
// as the machine's readers need; palettes store only the colours that are
// not 0 (black), and never colour 15. The uncompressed form stores scan line
// 0 as zeros. Every file fits kLongestFile bytes.
inline constexpr std::size_t kLongestFile = 51206;
std::vector<std::uint8_t> write_picture(const spectrum_picture& picture, picture_form form);

enum class encode_status {
  ok,
  not_an_image,  // a side of 0, or rows shorter than their pixels
  too_large,     // more than kLargestFittedImage pixels
  out_of_memory,
};

struct encoded_picture {
  encode_status status = encode_status::ok;
  std::unique_ptr<spectrum_picture> picture;  // with status ok
};

// Encodes `width` × `height` pixels of 8-bit red, green and blue, `stride`
// bytes from the start of one row to the next, fitted to the screen by
// `fit` when of another size. Never throws.
encoded_picture encode(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                       std::size_t stride, const encode_options& options, fit_mode fit) noexcept;

}  // namespace spectrum512
