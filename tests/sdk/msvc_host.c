/*
 * A host linked the MSVC way: compiled for the MSVC ABI and linked by an MSVC-compatible linker
 * against kvmk64.lib alone. It has no C run-time, so the import library is all the linker gets.
 * It builds the patch of make.txt in the current folder and returns 0 when the patch was made.
 */
#include <kolvane/build.h>

int Start(void) {
    uint32_t build = KolvaneBuildOpen();
    int32_t result = KolvaneBuildParseFile(build, NULL, NULL, NULL, L"make.txt");
    KolvaneBuildClose(build);
    return result == KOLVANE_DONE || result == KOLVANE_WARNINGS ? 0 : 1;
}
