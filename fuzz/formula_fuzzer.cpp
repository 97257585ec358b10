// Formula texts through Calcul_initial: the input is up to five lines, each the text of one
// formula of a small binding model (the model text, the output, the total of species 2, the
// tie of parameter 3 and the maximum of species 1); a missing line keeps the model's own. One
// point is computed with them, and Fin ends the model.
#include "fuzz_host.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size && lines.size() <= 5; ++i) {
    if (data[i] == '\n')
      lines.emplace_back();
    else
      lines.back().push_back(static_cast<char>(data[i]));
  }
  qtest::HostModel m(fuzz::Directory());
  fuzz::SmallModel(m, 1);
  if (lines.size() > 0 && !lines[0].empty()) m.model = lines[0];
  if (lines.size() > 1 && !lines[1].empty()) m.outputs = {lines[1]};
  if (lines.size() > 2 && !lines[2].empty()) m.species[1].total = lines[2];
  if (lines.size() > 3 && !lines[3].empty()) m.parameters[2] = {8, 0, "", lines[3]};
  if (lines.size() > 4 && !lines[4].empty()) m.species[0].maximum = lines[4];
  const qtest::FpControl fp = qtest::ReadFpControl();
  const qtest::CallResult r = m.CalculInitial();
  fuzz::CheckCall(r, fp);
  fuzz::CheckCall(m.Fin(), fp);
  return 0;
}
