#include <csignal>

#include "converter/conversion.h"

int main(int argc, char** argv) {
  // A write past the file-size limit then fails with EFBIG and is reported,
  // instead of killing the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  pm_input in(0, {}, false);
  pm_output out(1, true);
  pm_output err(2, false);
  return spcconv_main(argc, argv, {&in, &out, &err});
}
