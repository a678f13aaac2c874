#include "converter/picture_input.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace spectrum512;

namespace {

// The bytes of a picture's file that the library can read, and one more,
// which tells a file too long for the uncompressed form: as many as the
// bytes read so far say, read as they come, so that memory grows only with
// what the input holds.
std::vector<std::uint8_t> read_picture_bytes(pm_input& input) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::vector<std::uint8_t> bytes;
  for (;;) {
    const file_identity identity = identify(bytes);
    if (identity.kind == file_kind::not_a_picture || bytes.size() > identity.readable) break;
    const std::size_t wanted = std::min(kPiece, identity.readable + 1 - bytes.size());
    const std::size_t had = bytes.size();
    bytes.resize(had + wanted);
    const std::size_t got = input.read(bytes.data() + had, wanted);
    bytes.resize(had + got);
    if (got < wanted) break;
  }
  return bytes;
}

}  // namespace

decoded_picture decode_input(pm_input& input) {
  const std::vector<std::uint8_t> bytes = read_picture_bytes(input);
  decoded_picture decoded = decode(bytes);
  input.give_back(bytes.size() - std::min(decoded.used, bytes.size()));
  pm_close(input);
  return decoded;
}
