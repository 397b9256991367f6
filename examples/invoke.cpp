// Prints the library version; replaced by a real model call once the first
// provider invoker exists.
#include <iostream>

#include "morv_inference/version.hpp"

int main() {
  std::cout << "morv_inference " << morv_inference::version() << "\n";
  return 0;
}
