/* The 64-bit console sample: the same imports by name as hello.c (kernel32
   and msvcrt through the C runtime, user32 for the message box), in a PE32+
   image. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
    printf("Hello from a 64-bit PE sample.\n");
    /* Only with an argument, so that running the sample never waits for a click. */
    if (argc > 1)
        MessageBoxA(NULL, argv[1], "hello64", MB_OK | MB_ICONINFORMATION);
    return 0;
}
