#include "portable_map/reports.h"

#include <cstdint>
#include <string>

#include "portable_map/paths.h"

namespace {

// How many bytes the UTF-8 sequence at the start of `text` takes, or 0 when it
// is not one, or is a control character (C1, U+0080 to U+009F). Overlong
// forms, surrogates and code points past U+10FFFF are not UTF-8.
std::size_t printable_utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  std::uint8_t low = 0x80;  // the range of the second byte
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080 to U+009F are controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// The code point of a valid UTF-8 sequence of two or three bytes.
std::uint32_t code_point_of(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(sequence[i]) & 0xFFU; };
  if (sequence.size() == 2) return (byte(0) & 0x1FU) << 6 | (byte(1) & 0x3FU);
  return (byte(0) & 0x0FU) << 12 | (byte(1) & 0x3FU) << 6 | (byte(2) & 0x3FU);
}

// Characters that are valid UTF-8 but reorder or break what a terminal
// shows: the bidirectional marks (U+061C, U+200E, U+200F), embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069), and the line
// and paragraph separators (U+2028, U+2029). All are two or three bytes
// long.
bool reorders_or_breaks(std::uint32_t code_point) {
  return code_point == 0x061C || code_point == 0x200E || code_point == 0x200F ||
         (code_point >= 0x2028 && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

// `text` with everything that could break a report's line or drive a
// terminal shown as an escape; printable ASCII and UTF-8 stay as they are,
// but for the characters that reorder or break a line, shown as \uXXXX.
std::string escaped(std::string_view text, bool in_quotes) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b >= 0x80) {
      const std::size_t length = printable_utf8_length(text.substr(i));
      if (length == 2 || length == 3) {
        const std::uint32_t code_point = code_point_of(text.substr(i, length));
        if (reorders_or_breaks(code_point)) {
          out.append("\\u");
          for (const unsigned shift : {12U, 8U, 4U, 0U})
            out.push_back(kHex[code_point >> shift & 0xFU]);
          i += length;
          continue;
        }
      }
      if (length > 0) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    if (b == '\n') {
      out.append("\\n");
    } else if (b == '\t') {
      out.append("\\t");
    } else if (b == '\\') {
      out.append("\\\\");
    } else if (b == '\'' && in_quotes) {
      out.append("\\'");
    } else if (b < 0x20 || b >= 0x7F) {
      out.append("\\x").push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xFU]);
    } else {
      out.push_back(static_cast<char>(b));
    }
    ++i;
  }
  return out;
}

}  // namespace

void pm_error(std::string_view message) {
  throw pm_exit{kFailureStatus, std::string(message)};
}

void pm_usage_error(std::string_view message) {
  throw pm_exit{kUsageStatus, std::string(message)};
}

std::string pm_program_name(int argc, const char* const* argv, std::string_view fallback) {
  if (argc > 0 && argv[0] != nullptr) {
    const std::string_view name = last_path_component(argv[0]);
    if (!name.empty()) return escaped(name, false);
  }
  return escaped(fallback, false);
}

std::string pm_quote(std::string_view name) {
  std::string quoted(1, '\'');
  quoted.append(escaped(name, true)).push_back('\'');
  return quoted;
}
