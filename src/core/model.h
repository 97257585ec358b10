// The records of a model: its counts, species, parameters, data points and numerical
// settings. The tables that hold one model at a time are in core/state.h.
#pragma once

#include "core/limits.h"
#include "core/real.h"
#include "core/table.h"

#include <cstdint>
#include <string>

namespace quellar {

// Formula texts: 16-bit characters, positions counted from 1 (see symbolic/text.h).
using Text = std::u16string;

struct Compil;            // a compiled formula (symbolic/compil_record.h)
using CompilPtr = Compil*;

using Vector = Table<Real, 1, kMaxOrder>;
using Matrix = Table<Vector, 1, kMaxOrder>;

struct BasicDataRec {
  int16_t NEspeces;     // number of species (stored as received)
  int16_t NData;        // number of data points (stored as received)
  uint8_t NAjustables;  // number of model parameters A1..A<NAjustables>
  uint8_t NParametres;  // number of per-point conditions P1..P<NParametres>
  uint8_t NSorties;     // number of outputs
  Table<uint8_t, 1, kMaxOutputs> NUplets;  // declared replicate count per output (stored only)
  Table<Text, 1, kMaxOutputs> Result;      // output formula texts
  Table<CompilPtr, 1, kMaxOutputs> Res;    // compiled output formulas
  uint8_t AJPM;   // number of adjustable parameters
  int16_t NbPT;   // replicate observations over all points and outputs
  int16_t NbPI;   // (point, output) pairs with at least one observation
};

struct Species {
  Text Maximum;      // optional bound formula of the free variable; empty when none
  Text Total;        // total formula
  Text Derivative;   // model text differentiated by the species' free variable
  Text FDerivative;  // the free variable times Derivative, term by term
  Table<Text, 1, kMaxSpecies> SDerivative;  // FDerivative differentiated by each free variable
  CompilPtr Der;
  CompilPtr FDer;
  CompilPtr Tot;
  CompilPtr Max;  // nil when Maximum is empty
  Table<CompilPtr, 1, kMaxSpecies> SDer;  // nil when that text is empty
};

struct Parameter {
  Text Maximum;    // optional upper bound formula
  Text Equal_to;   // optional formula the parameter is tied to
  Real Value;
  Real MaxValue;   // value of Maximum, evaluated once at initialisation
  Real SD;         // standard deviation (final statistics)
  Bool16 Adjustable;
  CompilPtr Max;        // nil when Maximum is empty
  CompilPtr Condition;  // nil when Equal_to is empty
};

// One data point: plain data only, no strings and no pointers.
struct DataPoint {
  uint8_t Use;  // 'Y', 'N', '1'..'9', 'A'..'L'; anything else: a point of no kind
  Table<Real, 1, kMaxSpecies> Data;
  Table<Real, 1, kMaxSpecies> FreeMax;
  Table<Real, 1, kMaxSpecies> TotalValue;
  Table<Real, 1, kMaxSpecies> Free;
  int16_t ActiveCount;
  Vector WorkVector;
  Table<Real, 1, kMaxConditions> Conditions;
  Table<uint8_t, 1, kMaxOutputs> ReplicateCount;
  Table<Table<Real, 1, kMaxReplicates>, 1, kMaxOutputs> Replicate;
  Table<Real, 1, kMaxOutputs> Mean;
  Table<Real, 1, kMaxOutputs> Computed;
  Table<Real, 1, kMaxOutputs> MeanSquare;
  Table<Real, 1, kMaxOutputs> Weight;
  Bool16 Solved;
};

struct ControlRec {
  int16_t Status;           // error word of the running entry point; 0 = no error
  Bool16 FitValid;          // the fit statistics can be computed
  Real WeightExponent;
  Real SolveTolerance;
  Real Damping;
  Real RelativeTolerance;
};

// Species index h of a Use code: '1'..'9' -> 1..9, 'A'..'L' -> 1..12, anything else 0.
int DatumSpecies(uint8_t use);

}  // namespace quellar
