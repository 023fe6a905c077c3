/*
 * stdio.h - stand-in for the C library's stdio.h of the target (see
 * README.md here): of what the driver uses, the wide formatted scan.
 */
#ifndef CE_STANDIN_STDIO_H
#define CE_STANDIN_STDIO_H

#ifdef __cplusplus
extern "C" {
#endif

int swscanf(const wchar_t* buffer, const wchar_t* format, ...);

#ifdef __cplusplus
}
#endif

#endif /* CE_STANDIN_STDIO_H */
