/* Holds a file open as another program would, for the tests of what the
 * programs say of a file they cannot have: opens PATH, which must exist,
 * for reading and writing with no sharing at all, prints "held" on
 * standard output once it holds it, and keeps it until standard input
 * ends. Windows only.
 *
 *     hold_file PATH
 */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: hold_file PATH\n");
        return 2;
    }
    HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "hold_file: %s: cannot open: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    char byte;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, NULL) && got > 0) {
    }
    CloseHandle(file);
    return 0;
}
