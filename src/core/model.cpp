/*
 * Maps a point's Use code to its datum species number.
 */
#include "core/model.h"

namespace quellar {

int DatumSpecies(uint8_t use) {
  if (use >= '1' && use <= '9') return use - '0';
  if (use >= 'A' && use <= 'L') return use - 'A' + 1;
  return 0;
}

}  // namespace quellar
