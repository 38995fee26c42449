/* Imports from vmsample.dll both by name and by ordinal: linked against the
   import library made from vmsample.def, the NONAME exports end up in the
   import lookup table as ordinal entries (top bit set). */
#include <stdio.h>

int vm_add(int a, int b);
int vm_sub(int a, int b);
const char* vm_version(void);
int vm_hidden(void);
unsigned vm_mix(unsigned x);
unsigned vm_scramble(unsigned x, unsigned key);

int main(void) {
    printf("%s: %d %d\n", vm_version(), vm_add(2, 3), vm_sub(7, 4));
    printf("%d %08x %08x\n", vm_hidden(), vm_mix(12345u), vm_scramble(0xC0FFEEu, 0x5A5Au));
    return 0;
}
