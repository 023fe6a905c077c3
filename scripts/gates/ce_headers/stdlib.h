/*
 * stdlib.h - stand-in for the C library's stdlib.h of the target (see
 * README.md here): of what the driver uses, the wide formatted print.
 */
#ifndef CE_STANDIN_STDLIB_H
#define CE_STANDIN_STDLIB_H

#ifdef __cplusplus
extern "C" {
#endif

int swprintf(wchar_t* buffer, const wchar_t* format, ...);

#ifdef __cplusplus
}
#endif

#endif /* CE_STANDIN_STDLIB_H */
