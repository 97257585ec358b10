// Gaussian deviates from a seeded generator, the same on every platform: the 64-bit Mersenne
// twister of the standard library, its top 53 bits as uniform deviates, and the Box-Muller
// transform (each pair of uniforms gives two deviates).
#pragma once

#include <cstdint>
#include <random>

namespace qcli {

class Gaussian {
 public:
  explicit Gaussian(uint64_t seed) : engine_(seed) {}
  double Next();

 private:
  double Uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

  std::mt19937_64 engine_;
  bool has_spare_ = false;
  double spare_ = 0;
};

}  // namespace qcli
