// Point files through a model's life: the first two bytes of the input choose the counts
// (species 1 to 3, outputs 1 to 3, conditions 0 to 2), the rest is the point file, read
// as whole 844-byte records (at most 600; a short last record is passed on as it is).
#include "fuzz_host.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int species = 1 + data[0] % 3, outputs = 1 + (data[0] / 3) % 3, conditions = data[1] % 3;
  qtest::HostModel m(fuzz::Directory());
  m.model = "F1 + A1*F1 - D1*Ln(F1)";
  m.species = {{"D1", ""}};
  if (species >= 2) m.model += " + F2 + A1*F1*F2 - D2*Ln(F2)", m.species.push_back({"D2", ""});
  if (species >= 3) m.model += " + F3 + A2*F3*F1 - D3*Ln(F3)", m.species.push_back({"D3", ""});
  m.parameters = {{1000, -1, "", ""}, {50, -1, "", ""}, {7, -1, "", ""}};
  m.conditions = conditions;
  const char* kOutputs[] = {"A3*F1/D1", "A2*F1 + P1*0", "Tt(1)*A1"};
  for (int o = 0; o < outputs; ++o) m.outputs.push_back(conditions > 0 || o != 1 ? kOutputs[o] : "A2*F1");
  m.nuplets.assign(static_cast<size_t>(outputs), 6);
  const size_t records = std::min<size_t>((size - 2) / QUELLAR_POINT_RECORD_SIZE + ((size - 2) % QUELLAR_POINT_RECORD_SIZE != 0), 600);
  m.ndata = static_cast<int16_t>(records);
  m.write_point_file = false;
  m.Build();
  {
    std::ofstream out(m.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
  }
  const qtest::FpControl fp = qtest::ReadFpControl();
  const qtest::CallResult r = m.CalculInitial();
  fuzz::CheckCall(r, fp);
  if (r.code == 0 && m.Status() == 0) fuzz::RestOfLife(m, fp);
  return 0;
}
