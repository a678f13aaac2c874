#include "converter/conversion.h"

int main(int argc, char** argv) {
  pm_input in(0, {}, false);
  pm_output out(1, true);
  pm_output err(2, false);
  return spcconv_main(argc, argv, {&in, &out, &err});
}
