// The simplifier: structural passes and arithmetic passes over internal-form text.
#pragma once

#include "core/model.h"

namespace quellar {

void Simplify(Text& text);
void CleanOperators(Text& text);
void UnwrapGroups(Text& text);
void FoldSums(Text& text);
void FoldProducts(Text& text);
void MergePowers(Text& text);
void DropOnes(Text& text);
void DropZeros(Text& text);

}  // namespace quellar
