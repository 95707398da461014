/*
 * The smallest real host of kvmk64: builds the patch that a command file describes.
 *
 *     kvhost COMMANDFILE
 *
 * It shows the progress, the status texts and the warnings of the build, prints the error text
 * when the build fails, and exits with 0 only when the patch was made. Copy from it freely.
 */
#include <kolvane/build.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_NAME = 259 };

/* Prints a UTF-16 text of the library as UTF-8. */
static void PrintText(FILE* stream, const FNCHAR* text) {
    for (; text != NULL && *text != 0; ++text) {
        unsigned long c = (unsigned long)*text;
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + ((unsigned long)text[1] - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            fputc((int)c, stream);
        } else if (c < 0x800) {
            fputc((int)(0xC0 | c >> 6), stream);
            fputc((int)(0x80 | (c & 0x3F)), stream);
        } else if (c < 0x10000) {
            fputc((int)(0xE0 | c >> 12), stream);
            fputc((int)(0x80 | (c >> 6 & 0x3F)), stream);
            fputc((int)(0x80 | (c & 0x3F)), stream);
        } else {
            fputc((int)(0xF0 | c >> 18), stream);
            fputc((int)(0x80 | (c >> 12 & 0x3F)), stream);
            fputc((int)(0x80 | (c >> 6 & 0x3F)), stream);
            fputc((int)(0x80 | (c & 0x3F)), stream);
        }
    }
}

/* Turns a UTF-8 argument into the library's UTF-16; 0 when it is not valid or too long. */
static int ToLibraryText(const char* text, FNCHAR* out, size_t capacity) {
    const unsigned char* p = (const unsigned char*)text;
    size_t length = 0;
    while (*p != 0) {
        unsigned long c = *p++;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0x80 && more == 0) {
            return 0;
        }
        c &= more == 0 ? 0x7F : 0x3F >> more;
        for (; more > 0; --more) {
            if ((*p & 0xC0) != 0x80) {
                return 0;
            }
            c = c << 6 | (*p++ & 0x3F);
        }
        if (length + (c >= 0x10000 ? 2 : 1) >= capacity) {
            return 0;
        }
        if (c >= 0x10000) {
            out[length++] = (FNCHAR)(0xD800 + ((c - 0x10000) >> 10));
            out[length++] = (FNCHAR)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[length++] = (FNCHAR)c;
        }
    }
    out[length] = 0;
    return 1;
}

static int32_t ShowProgress(uint32_t value) {
    printf("\r%3u%%", (unsigned)((value * 100u) / KOLVANE_PROGRESS_DONE));
    fflush(stdout);
    return 0;
}

/* Each text on a line of its own, over the last progress value. */
static int32_t ShowStatus(const FNCHAR* text, uint32_t kind) {
    static const char* const labels[] = {"",         "  entry ", "  old   ", "  new   ",
                                         "  from  ", "",         "  "};
    if (kind == KOLVANE_STATUS_ANNOUNCED) {
        return 0;
    }
    printf("\r%s", kind < sizeof labels / sizeof labels[0] ? labels[kind] : "  ");
    PrintText(stdout, text);
    printf("\n");
    fflush(stdout);
    return 0;
}

static int32_t ShowWarning(WarningRecord* record) {
    PrintText(stderr, record->Text);
    fputc('\n', stderr);
    return 0;
}

int main(int argc, char** argv) {
    FNCHAR commandFile[MAX_NAME + 1];
    uint32_t build;
    int32_t result;

    if (argc != 2) {
        fprintf(stderr, "usage: %s COMMANDFILE\n", argv[0]);
        return 2;
    }
    if (!ToLibraryText(argv[1], commandFile, sizeof commandFile / sizeof commandFile[0])) {
        fprintf(stderr, "%s: the name of the command file is not valid UTF-8 or too long\n",
                argv[0]);
        return 2;
    }
    build = KolvaneBuildOpen();
    if (build == KOLVANE_NO_HANDLE) {
        fprintf(stderr, "%s: the library has a build open already\n", argv[0]);
        return 1;
    }

    result = KolvaneBuildParseFile(build, ShowProgress, ShowStatus, ShowWarning, commandFile);
    printf("\r");
    if (result > 0) {
        PrintText(stderr, KolvaneBuildGetErrorString(build));
        fprintf(stderr, "\nThe build failed with error %d.\n", (int)result);
    } else if (result == KOLVANE_STOPPED) {
        fprintf(stderr, "The build was stopped.\n");
    } else if (result == KOLVANE_REFUSED || result == KOLVANE_INVALID) {
        fprintf(stderr, "The library refused the build (%d).\n", (int)result);
    } else {
        printf("Done.\n");
    }
    KolvaneBuildClose(build);
    return result == KOLVANE_DONE || result == KOLVANE_WARNINGS ? 0 : 1;
}
