/* A Win32 host in C, as one is written against Quellar_32.dll: it declares the entry points
 * itself, __stdcall, and is linked against the import library Quellar_32.lib. Linking it
 * shows that the import library maps the decorated names its compiler asks for
 * (_Calcul_initial@16, ...) to the DLL's plain exports; run, it calls each entry point with
 * no blocks, which the module refuses with the range error (1). */
#include <stdio.h>

__declspec(dllimport) int __stdcall Calcul_initial(void* model_slot, void* call_record, void* species_block,
                                                   void* parameter_block);
__declspec(dllimport) int __stdcall Changement_parametres(void* call_record, void* parameter_block);
__declspec(dllimport) int __stdcall Calcul_final(void* call_record, void* parameter_block);
__declspec(dllimport) int __stdcall Fin(void* call_record);
__declspec(dllimport) const char* __stdcall Quellar_LastFailure(void);

int main(void) {
  int codes[4];
  codes[0] = Calcul_initial(0, 0, 0, 0);
  codes[1] = Changement_parametres(0, 0);
  codes[2] = Calcul_final(0, 0);
  codes[3] = Fin(0);
  printf("%d %d %d %d %s\n", codes[0], codes[1], codes[2], codes[3], Quellar_LastFailure());
  return codes[0] == 1 && codes[1] == 1 && codes[2] == 1 && codes[3] == 1 ? 0 : 1;
}
