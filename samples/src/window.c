/* A GUI-subsystem program with a resource directory and a section of its
   own, so that its section table and data directory differ from the
   console samples. */
#include <windows.h>

#include "window.h"

/* Placed in a section of its own; kept because the program reads it. */
__attribute__((section(".vmdata"), used)) static const char kGreeting[] =
    "A window from a 32-bit PE sample.";

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int show) {
    (void)previous;
    (void)show;
    char title[64];
    if (LoadStringA(instance, IDS_TITLE, title, sizeof title) == 0)
        lstrcpyA(title, "window");
    /* Shows nothing unless asked to, so running it never blocks. */
    if (cmdLine != NULL && cmdLine[0] != '\0')
        MessageBoxA(NULL, kGreeting, title, MB_OK);
    return 0;
}
