/*
 * platform.h - the one header through which the touch driver reaches the
 * operating system.
 *
 * Target build (UNDER_CE defined): every name comes from the target's own
 * headers (the system's, the device kit's, the kernel's and the C library's
 * for the wide formatters); only the few items they do not provide are
 * declared here.
 *
 * Host build: the same names are declared here and implemented by the host
 * platform layer (platform/host), a shared library with the target's
 * semantics over a simulated module.
 *
 * Driver code includes nothing else. It must compile as C++03 with
 * -pedantic-errors, so no 64-bit integer type appears in this header.
 */
#ifndef TOUCH_PLATFORM_H
#define TOUCH_PLATFORM_H

#if defined(UNDER_CE)

#include <windows.h>
#include <ceddk.h>
#include <pkfuncs.h>
#include <nkintr.h>
/* The C library's wide formatters: swprintf in stdlib.h, swscanf in stdio.h. */
#include <stdlib.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif
/* Coprocessor 15, register c0: the processor's main ID (src/drivers/touch/ac97/arm). */
DWORD ReadMainIdRegister(void);
#ifdef __cplusplus
}
#endif

/*
 * The device kit's register accessors and the kernel's interlocked operations
 * take plain pointers (PULONG, LPLONG), while the driver's register mappings
 * and shared words are volatile. Each is reached through a small wrapper that
 * takes the volatile pointer and calls the system's own name with the plain
 * pointer: that suits a header that declares the call as a function and one
 * that makes it a macro alike, for a macro is expanded in the wrapper's body,
 * here. The name then becomes a macro of the wrapper, so that driver code
 * keeps calling it by the system's name.
 */
inline ULONG PlatformReadRegister(volatile ULONG* reg)
{
    return READ_REGISTER_ULONG((PULONG)reg);
}
inline void PlatformWriteRegister(volatile ULONG* reg, ULONG value)
{
    WRITE_REGISTER_ULONG((PULONG)reg, value);
}
inline LONG PlatformInterlockedIncrement(LONG volatile* addend)
{
    return InterlockedIncrement((LPLONG)addend);
}
inline LONG PlatformInterlockedDecrement(LONG volatile* addend)
{
    return InterlockedDecrement((LPLONG)addend);
}
inline LONG PlatformInterlockedExchange(LONG volatile* target, LONG value)
{
    return InterlockedExchange((LPLONG)target, value);
}
inline LONG PlatformInterlockedExchangeAdd(LONG volatile* addend, LONG value)
{
    return InterlockedExchangeAdd((LPLONG)addend, value);
}
inline LONG PlatformInterlockedCompareExchange(LONG volatile* destination, LONG exchange,
                                               LONG comparand)
{
    return InterlockedCompareExchange((LPLONG)destination, exchange, comparand);
}
#undef READ_REGISTER_ULONG
#undef WRITE_REGISTER_ULONG
#undef InterlockedIncrement
#undef InterlockedDecrement
#undef InterlockedExchange
#undef InterlockedExchangeAdd
#undef InterlockedCompareExchange
#define READ_REGISTER_ULONG(reg) PlatformReadRegister(reg)
#define WRITE_REGISTER_ULONG(reg, value) PlatformWriteRegister((reg), (value))
#define InterlockedIncrement(addend) PlatformInterlockedIncrement(addend)
#define InterlockedDecrement(addend) PlatformInterlockedDecrement(addend)
#define InterlockedExchange(target, value) PlatformInterlockedExchange((target), (value))
#define InterlockedExchangeAdd(addend, value) PlatformInterlockedExchangeAdd((addend), (value))
#define InterlockedCompareExchange(destination, exchange, comparand) \
    PlatformInterlockedCompareExchange((destination), (exchange), (comparand))

#else /* host build */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Basic types: 32-bit words on every build ------------------------- */
typedef unsigned int DWORD;
typedef int LONG;
typedef unsigned int ULONG;
typedef int BOOL;
typedef unsigned char BOOLEAN;
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef char CHAR;
typedef unsigned short WORD;
typedef unsigned short USHORT;
typedef short SHORT;
typedef int INT;
typedef unsigned int UINT;
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef void* LPVOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef BYTE* LPBYTE;
typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef unsigned long ULONG_PTR; /* pointer-sized on ILP32 and LP64 */
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
typedef struct HKEY_OPAQUE* HKEY;
typedef HKEY* PHKEY;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef DWORD REGSAM;
typedef int (*FARPROC)(void);
typedef struct SECURITY_ATTRIBUTES_OPAQUE* LPSECURITY_ATTRIBUTES;
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

/* A 64-bit physical address as two words (no 64-bit type in C++03). */
typedef struct PHYSICAL_ADDRESS {
    DWORD LowPart;
    LONG HighPart;
} PHYSICAL_ADDRESS;

/* Storage of a critical section; the host layer owns what Impl points to. */
typedef struct CRITICAL_SECTION {
    void* Impl;
    DWORD Reserved[4];
} CRITICAL_SECTION;
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

#define WINAPI
#define CALLBACK

#ifndef NULL
#define NULL 0
#endif
#define TRUE 1
#define FALSE 0

/* ---- Constants -------------------------------------------------------- */
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

#define EVENT_PULSE 1u
#define EVENT_RESET 2u
#define EVENT_SET 3u
#define EVENT_ALL_ACCESS 0x001F0003u

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_READY 21
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_ALREADY_EXISTS 183
#define ERROR_MORE_DATA 234
#define ERROR_NOT_OWNER 288
#define ERROR_INVALID_ADDRESS 487
#define ERROR_POSSIBLE_DEADLOCK 1131
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_DLL_INIT_FAILED 1114
#define ERROR_OUTOFMEMORY 14
#define ERROR_GEN_FAILURE 31

#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define KEY_ALL_ACCESS 0x000F003Fu
#define KEY_READ 0x00020019u
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

#define KEYEVENTF_KEYUP 0x0002u
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_NOCACHE 0x200u
#define PAGE_PHYSICAL 0x400u

#define INVALID_HANDLE_VALUE ((HANDLE)(ULONG_PTR)-1)
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

/* Board-layer request: allocate a logical interrupt for an IRQ. */
#define IOCTL_HAL_REQUEST_SYSINTR 0x01010098u
#define SYSINTR_UNDEFINED 0xFFFFFFFFu

/* ---- Events and waits ------------------------------------------------- */
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL EventModify(HANDLE event, DWORD function);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
void Sleep(DWORD milliseconds);

#define SetEvent(h) EventModify((h), EVENT_SET)
#define ResetEvent(h) EventModify((h), EVENT_RESET)
#define PulseEvent(h) EventModify((h), EVENT_PULSE)

/* ---- Critical sections and mutexes ------------------------------------ */
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

/* ---- Named shared memory and interlocked operations ------------------- */
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                     DWORD bytesToMap);
BOOL UnmapViewOfFile(LPCVOID baseAddress);

LONG InterlockedIncrement(LONG volatile* addend);
LONG InterlockedDecrement(LONG volatile* addend);
LONG InterlockedExchange(LONG volatile* target, LONG value);
LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value);
LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand);

/* ---- Last error, time ------------------------------------------------- */
DWORD GetLastError(void);
void SetLastError(DWORD errorCode);
DWORD GetTickCount(void);

/* ---- Threads ---------------------------------------------------------- */
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, DWORD stackSize,
                    LPTHREAD_START_ROUTINE startAddress, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);
BOOL CeSetThreadPriority(HANDLE thread, int priority);
int CeGetThreadPriority(HANDLE thread);
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
void ExitThread(DWORD exitCode);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
HANDLE GetCurrentThread(void);
DWORD GetCurrentThreadId(void);
BOOL SetKMode(BOOL kernelMode);

#define STILL_ACTIVE 0x00000103u

/* ---- Interrupts and the board layer ----------------------------------- */
BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, LPVOID data, DWORD size);
void InterruptDone(DWORD sysIntr);
void InterruptDisable(DWORD sysIntr);
/* Sets the event bound to sysIntr as its interrupt would, leaving the mask alone. */
BOOL SetInterruptEvent(DWORD sysIntr);
BOOL KernelIoControl(DWORD ioControlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                     DWORD outSize, LPDWORD bytesReturned);

/* ---- Registry --------------------------------------------------------- */
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);
LONG RegCloseKey(HKEY key);

/* ---- Text and debug output -------------------------------------------- */
/* Target semantics: %s takes a wide string; %d, %u, %x, %ld are 32-bit. */
void NKDbgPrintfW(LPCWSTR format, ...);
int CeSwprintf(WCHAR* buffer, LPCWSTR format, ...);
int CeSwscanf(LPCWSTR buffer, LPCWSTR format, ...);
#ifndef PLATFORM_HOST_KEEP_CRT_NAMES
#define swprintf CeSwprintf
#define swscanf CeSwscanf
#endif

/* ---- Window manager side ---------------------------------------------- */
void keybd_event(BYTE virtualKey, BYTE scanCode, DWORD flags, DWORD extraInfo);
int GetSystemMetrics(int index);

/* ---- Libraries -------------------------------------------------------- */
HMODULE LoadLibraryW(LPCWSTR fileName);
FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName);
BOOL FreeLibrary(HMODULE module);
BOOL DisableThreadLibraryCalls(HMODULE module);

/* ---- Virtual memory and physical register mappings -------------------- */
LPVOID VirtualAlloc(LPVOID address, DWORD size, DWORD allocationType, DWORD protect);
BOOL VirtualCopy(LPVOID destination, LPVOID source, DWORD size, DWORD protect);
BOOL VirtualFree(LPVOID address, DWORD size, DWORD freeType);
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, ULONG numberOfBytes, BOOLEAN cacheEnable);
void MmUnmapIoSpace(PVOID baseAddress, ULONG numberOfBytes);

/* Register accessors: the only way driver code touches a mapped register. */
ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);

/* Coprocessor 15, register c0: the processor's main ID. */
DWORD ReadMainIdRegister(void);

#ifdef __cplusplus
}
#endif

#endif /* UNDER_CE */

#endif /* TOUCH_PLATFORM_H */
