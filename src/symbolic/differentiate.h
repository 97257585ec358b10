// Symbolic differentiation of internal-form text by a two-character variable name.
#pragma once

#include "core/model.h"

namespace quellar {

Text Differentiate(const Text& text, const Text& V, int16_t& errors);
Text DifferentiateTerm(const Text& T, const Text& V, int16_t& errors);

}  // namespace quellar
