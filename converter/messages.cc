#include "converter/messages.h"

std::string decode_failure_report(decode_status status, const std::string& input) {
  switch (status) {
    case decode_status::ok:
      break;
    case decode_status::not_a_picture:
      return input + ": not a Spectrum picture";
    case decode_status::out_of_memory:
      return "out of memory";
  }
  return {};
}

std::string outcome_warning(decode_outcome outcome, const std::string& input) {
  switch (outcome) {
    case decode_outcome::complete:
      break;
    case decode_outcome::ended_early:
      return input + " ends early; the picture is incomplete";
    case decode_outcome::bitmap_mismatch:
      return input +
             ": its bitmap does not match its header; the picture may be damaged or of another "
             "kind";
  }
  return {};
}

std::string png_failure_report(const png_result& result) {
  switch (result.status) {
    case png_status::ok:
      break;
    case png_status::out_of_memory:
      return "out of memory";
    case png_status::not_an_image:
      return result.reason.data();
    case png_status::libpng_failed:
      return std::string("error writing output: ") + result.reason.data();
  }
  return {};
}
