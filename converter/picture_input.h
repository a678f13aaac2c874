// A picture's input, read into memory for the library: as many of its bytes
// as the library can read, as its first bytes say, and no more.
#pragma once

#include "portable_map/streams.h"
#include "spectrum512/codec.h"

// Reads the picture's bytes from `input`, decodes them, gives back to a file
// what decoding did not use (so that whoever reads the file next starts
// right after the picture), and closes the input.
spectrum512::decoded_picture decode_input(pm_input& input);
