/* Quellar_32: the binary interface of the calculation module, for hosts written in C.
 *
 * A host builds the blocks below byte by byte (little-endian), writes the point file,
 * and calls the four entry points in the order of a model's life:
 *   Calcul_initial, Changement_parametres (any number of times), Calcul_final, Fin.
 * Each returns 0 when the call completed (errors of the model are in the record's
 * Status field) and non-zero for a failed call: 1 range error, 2 integer overflow,
 * 3 floating-point fault, 4 input/output error; Quellar_LastFailure() then says what
 * failed and where ("" after a completed call), and Quellar_LastFailureInfo() gives the same
 * context as numbers (the entry point, the formula or the point it failed at).
 *
 * Threads: the entry points are serialised. A call made while another thread is inside an
 * entry point waits until that call has returned; the two never run at once. The module
 * holds one model at a time, so a host that drives models from several threads must keep
 * each model's life (Calcul_initial to Fin) together itself: a Calcul_initial replaces
 * whatever model another thread was fitting. Quellar_LastFailure and Quellar_LastFailureInfo
 * report the last call made by the calling thread (the module keeps this for the last 64
 * threads that called; a thread that called before them reads "" and zeros). The text that
 * Quellar_LastFailure returns stays valid until the thread's next call.
 *
 * A point file serves one model at a time. While a model works on it (from its
 * Calcul_initial to its Fin), the module holds an advisory lock on the file (flock on Linux,
 * a lock range beyond the data on Windows); a Calcul_initial of another model (another
 * process, or another copy of the library) that names the same file fails with 4, and the
 * failure says that the file is in use. Fin deletes the point file only when it ends a model
 * that the module loaded: a file whose Calcul_initial failed stays as the host wrote it.
 *
 * Windows: Quellar_32.dll exports Calcul_initial, Changement_parametres, Calcul_final, Fin
 * and Quellar_LastFailure by these plain names, each __stdcall (the callee removes its
 * arguments); the import library maps the decorated names of a host that declares them
 * __stdcall (Calcul_initial@16, ...) to them. Texts are the system's BSTRs (oleaut32's
 * SysAllocString and VariantClear); the file name is used as the UTF-16 text it is.
 */
#ifndef QUELLAR_H
#define QUELLAR_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Export and calling convention of the entry points. */
#if defined(_WIN32)
#define QUELLAR_CALL __stdcall
#if defined(QUELLAR_BUILDING_DLL)
#define QUELLAR_EXPORT /* the exports are those Quellar_32.def lists */
#else
#define QUELLAR_EXPORT __declspec(dllimport)
#endif
#else
#define QUELLAR_CALL
#define QUELLAR_EXPORT __attribute__((visibility("default")))
#endif

/* A 16-byte VARIANT slot: type code at offset 0, the value at offset 8. */
typedef struct Variant {
  uint16_t vt; /* 0 empty, 1 null, 2 int16, 3 int32, 5 double, 8 string */
  uint16_t reserved1, reserved2, reserved3;
  union {
    int16_t iVal;
    int32_t lVal;
    double dblVal;
    char16_t* bstrVal;
    uint64_t raw;
  } u;
} Variant;

enum {
  QUELLAR_VT_EMPTY = 0,
  QUELLAR_VT_NULL = 1,
  QUELLAR_VT_I2 = 2,
  QUELLAR_VT_I4 = 3,
  QUELLAR_VT_R8 = 5,
  QUELLAR_VT_BSTR = 8
};

/* Limits of the module's tables. */
enum {
  QUELLAR_MAX_SPECIES = 12,
  QUELLAR_MAX_PARAMETERS = 30,
  QUELLAR_MAX_CONDITIONS = 6,
  QUELLAR_MAX_OUTPUTS = 12,
  QUELLAR_MAX_POINTS = 600,
  QUELLAR_MAX_REPLICATES = 6
};

/* Limits of a formula. Every formula text, the one the host sends (blanks included) and every
 * text the module derives from it (its internal form, its simplified forms, the derivatives of
 * the model text and their products), holds at most QUELLAR_MAX_FORMULA_LENGTH characters and
 * nests groups and function arguments at most QUELLAR_MAX_FORMULA_DEPTH deep. The work of
 * preparing all the formulas of one model (characters copied and scanned by the passes) is
 * bounded as well, so that a Calcul_initial answers in well under a second or fails. A text
 * beyond a limit fails the Calcul_initial with the range error, naming the formula. */
enum {
  QUELLAR_MAX_FORMULA_LENGTH = 4096,
  QUELLAR_MAX_FORMULA_DEPTH = 64
};

/* Values: a parameter value, a setting, or a condition, datum or observation of the point file
 * that is not a finite number fails the Calcul_initial with the range error, naming the field
 * and the point (the datum that a species-datum point searches excepted: the search overwrites
 * it). A species-datum search whose upper end (the largest total of the species over the points)
 * lies so far above the species' smallest total that its 100 halvings could not reach data of
 * that size fails the call with the range error as well. A name of a formula beyond the model's
 * counts (a parameter beyond NAjustables, a species beyond NEspeces, a condition beyond
 * NParametres, also in Tt, Bd and Ns) is a formula error counted in Status. */

/* Return codes of the entry points. */
enum {
  QUELLAR_OK = 0,
  QUELLAR_RANGE_ERROR = 1,
  QUELLAR_INTEGER_OVERFLOW = 2,
  QUELLAR_FLOATING_POINT_FAULT = 3,
  QUELLAR_INPUT_OUTPUT_ERROR = 4
};

/* Byte layout of the blocks. */
enum {
  /* CallRecord (at least 312 bytes) */
  QUELLAR_CALL_RECORD_SIZE = 312,
  QR_FILE_NAME = 0, QR_ITERATE = 16, QR_CONVERGED = 18, QR_ALL_SOLVED = 20,
  QR_NESPECES = 22, QR_NDATA = 24, QR_NPARAMETRES = 26, QR_NAJUSTABLES = 28,
  QR_NSORTIES = 30, QR_FREEDOM_FIT = 32, QR_FREEDOM_REPLICATES = 34, QR_STATUS = 36,
  QR_WEIGHT_EXPONENT = 40, QR_SOLVE_TOLERANCE = 48, QR_DAMPING = 56,
  QR_RELATIVE_TOLERANCE = 64, QR_RESIDUAL_VARIANCE = 72, QR_PURE_ERROR_VARIANCE = 80,
  QR_DETERMINATION = 88, QR_OUTPUT_TEXT = 96 /* + 16 (o - 1) */,
  QR_NUPLETS = 288 /* + 2 (o - 1) */,
  /* SpeciesBlock: 36 VARIANTs; species s: Maximum slot s-1, Total 11+s, Derivative 23+s */
  QUELLAR_SPECIES_BLOCK_SIZE = 576,
  /* ParameterBlock (at least 1500 bytes); parameter p */
  QUELLAR_PARAMETER_BLOCK_SIZE = 1500,
  QP_MAXIMUM_TEXT = 0 /* + 16 (p - 1) */, QP_EQUAL_TEXT = 480 /* + 16 (p - 1) */,
  QP_VALUE = 960 /* + 8 (p - 1) */, QP_SD = 1200 /* + 8 (p - 1) */,
  QP_ADJUSTABLE = 1440 /* + 2 (p - 1) */,
  /* Point file: one 844-byte record per point, no header */
  QUELLAR_POINT_RECORD_SIZE = 844,
  QF_USE = 0, QF_SOLVED = 2, QF_CONDITIONS = 4 /* + 8 (n - 1) */,
  QF_DATA = 52 /* + 8 (s - 1) */, QF_REPLICATE_COUNT = 148 /* + 2 (o - 1) */,
  QF_REPLICATES = 172 /* + 48 (o - 1) + 8 (r - 1) */, QF_COMPUTED = 748 /* + 8 (o - 1) */
};

/* Byte offsets of the indexed fields; every index counts from 1. */
#define QR_OUTPUT_TEXT_AT(o) (QR_OUTPUT_TEXT + 16 * ((o) - 1))
#define QR_NUPLETS_AT(o) (QR_NUPLETS + 2 * ((o) - 1))
#define QP_MAXIMUM_TEXT_AT(p) (QP_MAXIMUM_TEXT + 16 * ((p) - 1))
#define QP_EQUAL_TEXT_AT(p) (QP_EQUAL_TEXT + 16 * ((p) - 1))
#define QP_VALUE_AT(p) (QP_VALUE + 8 * ((p) - 1))
#define QP_SD_AT(p) (QP_SD + 8 * ((p) - 1))
#define QP_ADJUSTABLE_AT(p) (QP_ADJUSTABLE + 2 * ((p) - 1))
#define QF_CONDITION_AT(n) (QF_CONDITIONS + 8 * ((n) - 1))
#define QF_DATA_AT(s) (QF_DATA + 8 * ((s) - 1))
#define QF_REPLICATE_COUNT_AT(o) (QF_REPLICATE_COUNT + 2 * ((o) - 1))
#define QF_REPLICATE_AT(o, r) (QF_REPLICATES + 48 * ((o) - 1) + 8 * ((r) - 1))
#define QF_COMPUTED_AT(o) (QF_COMPUTED + 8 * ((o) - 1))
/* Slots of the SpeciesBlock (VARIANT indices from 0) of species s. */
#define QS_MAXIMUM_SLOT(s) ((s) - 1)
#define QS_TOTAL_SLOT(s) (11 + (s))
#define QS_DERIVATIVE_SLOT(s) (23 + (s))

/* Where a failed call failed. */
enum {
  QUELLAR_ENTRY_NONE = 0,
  QUELLAR_ENTRY_CALCUL_INITIAL = 1,
  QUELLAR_ENTRY_CHANGEMENT_PARAMETRES = 2,
  QUELLAR_ENTRY_CALCUL_FINAL = 3,
  QUELLAR_ENTRY_FIN = 4
};
enum {
  QUELLAR_FORMULA_NONE = 0,
  QUELLAR_FORMULA_MODEL = 1,             /* the model text (its preparation) */
  QUELLAR_FORMULA_DERIVATIVE = 2,        /* the model text's derivatives by species formula_index */
  QUELLAR_FORMULA_SPECIES_MAXIMUM = 3,
  QUELLAR_FORMULA_SPECIES_TOTAL = 4,
  QUELLAR_FORMULA_PARAMETER_MAXIMUM = 5,
  QUELLAR_FORMULA_PARAMETER_EQUAL_TO = 6,
  QUELLAR_FORMULA_OUTPUT = 7
};
typedef struct QuellarFailure {
  int32_t code;          /* return code of the failed call; 0 after a completed call */
  int32_t entry;         /* QUELLAR_ENTRY_* of the failed call */
  int32_t formula;       /* QUELLAR_FORMULA_* being prepared when it failed, or NONE */
  int32_t formula_index; /* its species, parameter or output number (from 1), 0 for none */
  int32_t point;         /* data point being computed when it failed (from 1), 0 for none */
} QuellarFailure;

/* The entry points. */
QUELLAR_EXPORT int QUELLAR_CALL Calcul_initial(Variant* model_slot, void* call_record, Variant* species_block,
                                               void* parameter_block);
QUELLAR_EXPORT int QUELLAR_CALL Changement_parametres(void* call_record, void* parameter_block);
QUELLAR_EXPORT int QUELLAR_CALL Calcul_final(void* call_record, void* parameter_block);
QUELLAR_EXPORT int QUELLAR_CALL Fin(void* call_record);
QUELLAR_EXPORT const char* QUELLAR_CALL Quellar_LastFailure(void);

#if !defined(_WIN32)
/* The context of the last failed call, as numbers; all zero after a completed call. */
QUELLAR_EXPORT void Quellar_LastFailureInfo(QuellarFailure* info);

/* Threads that the computing entry points spread the points over. n > 0: n threads (at most
 * 64); n = 0, the default: the number in the environment variable QUELLAR_THREADS when it holds
 * a positive number, else the machine's processors; n = 1 solves every point on the calling
 * thread. The results are the same, bit for bit, for every count. n < 0 changes nothing.
 * Returns the number of threads that the next call will use. The setting holds until it is
 * changed, across models. The threads beside the caller's wait for work between calls and
 * between models, and end when the library is unloaded; the next call that needs them starts
 * them again (also in a process made by fork, which has none of its parent's). Call it
 * between entry-point calls, not during one. */
QUELLAR_EXPORT int Quellar_SetThreads(int n);

/* Strings (BSTR): UTF-16LE code units preceded by a 32-bit byte count at pointer - 4 and
 * followed by a 16-bit zero. On Windows the system's oleaut32 provides them. */
QUELLAR_EXPORT char16_t* SysAllocString(const char16_t* text);
QUELLAR_EXPORT char16_t* SysAllocStringLen(const char16_t* text, uint32_t length);
QUELLAR_EXPORT void SysFreeString(char16_t* text);
QUELLAR_EXPORT uint32_t SysStringLen(const char16_t* text);
QUELLAR_EXPORT void VariantInit(Variant* slot);
QUELLAR_EXPORT int32_t VariantClear(Variant* slot);
#endif

#ifdef __cplusplus
}
#endif

#endif /* QUELLAR_H */
