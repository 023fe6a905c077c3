/*
 * ceddk.h - stand-in for the device kit's header (see README.md here): the
 * physical I/O mapping and the register accessors. Needs windows.h first.
 */
#ifndef CE_STANDIN_CEDDK_H
#define CE_STANDIN_CEDDK_H

#ifdef __cplusplus
extern "C" {
#endif

typedef LARGE_INTEGER PHYSICAL_ADDRESS;

PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, ULONG NumberOfBytes, BOOLEAN CacheEnable);
VOID MmUnmapIoSpace(PVOID BaseAddress, ULONG NumberOfBytes);

/*
 * The accessors take plain pointers. In the macro form each name is a macro
 * over a call of another name that takes the plain pointer as it is.
 */
#ifdef CE_STANDIN_MACRO_FORMS
ULONG CeStandInReadRegisterUlong(PULONG Register);
VOID CeStandInWriteRegisterUlong(PULONG Register, ULONG Value);
#define READ_REGISTER_ULONG(Register) CeStandInReadRegisterUlong(Register)
#define WRITE_REGISTER_ULONG(Register, Value) CeStandInWriteRegisterUlong((Register), (Value))
#else
ULONG READ_REGISTER_ULONG(PULONG Register);
VOID WRITE_REGISTER_ULONG(PULONG Register, ULONG Value);
#endif

#ifdef __cplusplus
}
#endif

#endif /* CE_STANDIN_CEDDK_H */
