/* The part of iconv that the command uses, for Windows builds, where MinGW
 * has none; system.cpp makes it from the system's code page conversions.
 * Code page names: CPnnn, WINDOWS-nnn, IBMnnn, ISO-8859-n, UTF-8. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *iconv_t;

iconv_t iconv_open(const char *to_code, const char *from_code);
size_t iconv(iconv_t cd, char **in, size_t *in_left, char **out, size_t *out_left);
int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif
