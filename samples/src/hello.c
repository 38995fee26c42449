/* A console program that imports by name from three DLLs: the C runtime
   pulls in kernel32 and msvcrt, and the message box brings user32. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
    printf("Hello from a 32-bit PE sample.\n");
    /* Only with an argument, so that running the sample never waits for a click. */
    if (argc > 1)
        MessageBoxA(NULL, argv[1], "hello", MB_OK | MB_ICONINFORMATION);
    return 0;
}
