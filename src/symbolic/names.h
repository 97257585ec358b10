// The names a formula reads, held against the counts of the model: a formula may name only
// the parameters, species and conditions that the model has. A cell beyond them holds
// nothing of this model (an earlier model's value, or 0), so such a name is a fault of the
// formula, not a value to read.
#pragma once

#include "core/model.h"

namespace quellar {

struct NameCounts {
  long parameters;  // A1..A<parameters>
  long species;     // F1.., D1.. and the species of Tt, Bd and Ns
  long conditions;  // P1..P<conditions>
};

// Position of the first name of an internal-form text that lies beyond `counts`, 0 when
// there is none. Names are A, D, F and P with their index character; the items of the list
// functions are read where the compiler reads them and must be pooled constants: Tt(k) and
// the first item of Bd and Ns name species k, the further items of Bd name free variables
// (species) and those of Ns parameters.
long FirstNameBeyond(const Text& text, const NameCounts& counts);

}  // namespace quellar
