/* A module that a hostile OpenSSL configuration names: it leaves a mark in
   the file VELTRA_HOSTILE_MARK names as soon as any program loads it. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void LeaveMark(void)
{
    const char* path = getenv("VELTRA_HOSTILE_MARK");
    FILE* file = path ? fopen(path, "a") : NULL;
    if (file) {
        fputs("loaded\n", file);
        fclose(file);
    }
}
