/*
 * pkfuncs.h - stand-in for the kernel's privileged calls (see README.md
 * here): kernel mode, physical memory copies, the board layer's I/O
 * controls and the logical interrupts. Needs windows.h first.
 */
#ifndef CE_STANDIN_PKFUNCS_H
#define CE_STANDIN_PKFUNCS_H

#ifdef __cplusplus
extern "C" {
#endif

#define IOCTL_HAL_REQUEST_SYSINTR 0x01010098

BOOL WINAPI SetKMode(BOOL fMode);
BOOL WINAPI VirtualCopy(LPVOID lpvDest, LPVOID lpvSrc, DWORD cbSize, DWORD fdwProtect);
BOOL WINAPI KernelIoControl(DWORD dwIoControlCode, LPVOID lpInBuf, DWORD nInBufSize,
                            LPVOID lpOutBuf, DWORD nOutBufSize, LPDWORD lpBytesReturned);
BOOL WINAPI InterruptInitialize(DWORD idInt, HANDLE hEvent, LPVOID pvData, DWORD cbData);
VOID WINAPI InterruptDone(DWORD idInt);
VOID WINAPI InterruptDisable(DWORD idInt);
BOOL WINAPI SetInterruptEvent(DWORD idInt);

#ifdef __cplusplus
}
#endif

#endif /* CE_STANDIN_PKFUNCS_H */
