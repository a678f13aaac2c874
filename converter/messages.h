// The one table from what the library and the PNG writer return to the words
// a user reads. Every text here is a report without the program's name; a
// warning is shown with "warning: " before it, or, under --strict, ends the
// run as it stands.
#pragma once

#include <string>

#include "converter/image_reader.h"
#include "png_output/png_writer.h"
#include "spectrum512/codec.h"

// The report of a decode that gave no picture; `input` is the input's name
// as reports show it ("'PATH'" or "standard input").
std::string decode_failure_report(spectrum512::decode_status status, const std::string& input);

// What is wrong with a picture whose outcome is not complete, without its
// name ("ends early; the picture is incomplete"); empty for a complete one.
std::string outcome_text(spectrum512::decode_outcome outcome);

// The warning that a decoded picture's outcome calls for; empty for a
// complete picture. A run gives at most one: an input cut short rarely
// unpacks as its header says, and that it ended is what the user needs.
std::string outcome_warning(spectrum512::decode_outcome outcome, const std::string& input);

// The report of a PNG that could not be made.
std::string png_failure_report(const png_result& result);

// The report of an image that could not be read; `kind` is what it started
// as.
std::string image_failure_report(const image_result& result, image_kind kind,
                                 const std::string& input);

// The report of an image that could not be encoded.
std::string encode_failure_report(spectrum512::encode_status status, const std::string& input);

// The line -v shows for a picture converted: "'IN' -> 'OUT'", as cp -v
// shows a copy; a null name is a standard stream.
std::string conversion_line(const char* input, const char* output);
