/* A small DLL whose export table mixes named entries with entries that
   have an ordinal only (NONAME in vmsample.def). */
#include <windows.h>

int vm_add(int a, int b) {
    return a + b;
}
int vm_sub(int a, int b) {
    return a - b;
}
const char* vm_version(void) {
    return "vmsample 1.0";
}

/* Exported by ordinal only: a caller has to link against the import library
   built from vmsample.def to reach these. */
unsigned vm_mix(unsigned x) {
    return (x * 2654435761u) ^ (x >> 13);
}
unsigned vm_scramble(unsigned x, unsigned key) {
    return ((x << 7) | (x >> 25)) ^ key;
}
int vm_hidden(void) {
    return 42;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
