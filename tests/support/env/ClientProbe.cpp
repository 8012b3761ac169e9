// Asks the installed-client questions from wherever this program was copied (a package folder, for one) and
// writes the answers to the file named by its argument.
#include <windows.h>

#include <cstdio>

#include "env/client/InstalledClient.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    wchar_t version[260] = {};
    QueryInstalledClientVersionW(version, 260);
    FILE* out = _wfopen(argv[1], L"w");
    if (out == nullptr) return 3;
    std::fprintf(out, "version=%ls\n", version);
    std::fclose(out);
    return 0;
}
