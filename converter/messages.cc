/*
 * Turns the status codes of the decoder, image reader, PNG writer and encoder into report texts,
 * starting with the input's name where one is given. Each switch breaks out on its ok or complete
 * case and falls through to an empty string, so an empty result means there is nothing to report.
 */
#include "converter/messages.h"

#include "portable_map/reports.h"

using namespace spectrum512;

std::string decode_failure_report(decode_status status, const std::string& input) {
  switch (status) {
    case decode_status::ok:
      break;
    case decode_status::not_a_picture:
      // The name comes first, as in every report here that names an input.
      return input + ": not a Spectrum picture, nor a PNG, PPM or PGM image";
    case decode_status::out_of_memory:
      return "out of memory";
  }
  return {};
}

std::string outcome_text(decode_outcome outcome) {
  switch (outcome) {
    case decode_outcome::complete:
      break;
    case decode_outcome::ended_early:
      return "ends early; the picture is incomplete";
    case decode_outcome::bitmap_mismatch:
      return "its bitmap does not match its header; the picture may be damaged or of another "
             "kind";
  }
  return {};
}

std::string outcome_warning(decode_outcome outcome, const std::string& input) {
  switch (outcome) {
    case decode_outcome::complete:
      break;
    case decode_outcome::ended_early:
      // ended_early joins name and text with a space ("'a.spc' ends early; …"), bitmap_mismatch
      // with a colon, so each reads as one sentence.
      return input + " " + outcome_text(outcome);
    case decode_outcome::bitmap_mismatch:
      return input + ": " + outcome_text(outcome);
  }
  return {};
}

std::string conversion_line(const char* input, const char* output) {
  // A null name stands for the standard stream on that side; real names are quoted with pm_quote.
  return (input == nullptr ? std::string("standard input") : pm_quote(input)) + " -> " +
         (output == nullptr ? std::string("standard output") : pm_quote(output));
}

std::string png_failure_report(const png_result& result) {
  switch (result.status) {
    case png_status::ok:
      break;
    case png_status::out_of_memory:
      return "out of memory";
    case png_status::not_an_image:
      // not_an_image shows the writer's reason as it is, while libpng_failed is marked as an error
      // writing the output.
      return result.reason.data();
    case png_status::libpng_failed:
      return std::string("error writing output: ") + result.reason.data();
  }
  return {};
}

std::string image_failure_report(const image_result& result, image_kind kind,
                                 const std::string& input) {
  // Any kind other than png, none included, is called "PPM or PGM".
  const std::string what = kind == image_kind::png ? "PNG" : "PPM or PGM";
  switch (result.status) {
    case image_status::ok:
      break;
    case image_status::too_large:
      // The reader's reason follows "an image of", so it has to read on from those words.
      return input + ": an image of " + result.reason;
    case image_status::damaged:
      return input + ": a damaged " + what + " image: " + result.reason;
    case image_status::out_of_memory:
      return "out of memory";
  }
  return {};
}

std::string encode_failure_report(encode_status status, const std::string& input) {
  switch (status) {
    case encode_status::ok:
      break;
    case encode_status::not_an_image:
      return input + ": an image of no pixels";
    case encode_status::too_large:
      return input + ": an image of more pixels than can be encoded";
    case encode_status::out_of_memory:
      return "out of memory";
  }
  return {};
}
