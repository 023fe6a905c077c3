/*
 * windows.h - stand-in for the target's windows.h (see README.md here): the
 * base types and constants, and the kernel, library and window-manager
 * calls the driver makes.
 */
#ifndef CE_STANDIN_WINDOWS_H
#define CE_STANDIN_WINDOWS_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Calling convention: a part of the function's type on x86 --------- */
#if defined(__i386__)
#define WINAPI __attribute__((stdcall))
#else
#define WINAPI
#endif
#define CALLBACK WINAPI

/* ---- Types -------------------------------------------------------------- */
typedef unsigned long DWORD;
/* DWORD, LONG and ULONG are 32 bits wide only where the compiler's long is. With a 64-bit long,
   every structure and register access built on them would change size. */
typedef long LONG;
typedef unsigned long ULONG;
typedef int BOOL;
typedef unsigned char BYTE;
/* One byte, unlike the int-sized BOOL: a flag test such as (value & 0x100) stored here is cut to 0
   and reads as false. */
typedef BYTE BOOLEAN;
typedef unsigned char UCHAR;
typedef char CHAR;
typedef unsigned short WORD;
typedef unsigned short USHORT;
typedef short SHORT;
typedef int INT;
typedef unsigned int UINT;
/* As wide as the compiler's wchar_t, so sizes in bytes have to be computed with sizeof(WCHAR), not
   with a fixed 2. */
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
typedef LONG* LPLONG;
typedef unsigned long ULONG_PTR;
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
/* The structure is never defined, which makes HKEY a type of its own: C++ rejects a plain HANDLE
   passed as a key, while a key still converts silently to HANDLE. */
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef struct HINSTANCE__* HINSTANCE;
/* The same type as HINSTANCE, so the result of LoadLibraryW goes to GetProcAddressW and
   FreeLibrary without a cast. */
typedef HINSTANCE HMODULE;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;
/* The __extension__ prefix keeps pedantic builds for older language standards from reporting long
   long. */
__extension__ typedef long long LONGLONG;

#define CONST const
#define VOID void

/* In C++ the empty list means no parameters, in C unspecified ones. Cast the pointer to the real
   signature, calling convention included, before calling through it. */
typedef int(WINAPI* FARPROC)();
typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* The views share the same eight bytes. With a 32-bit long on a little-endian machine, a QuadPart
   of 0x100000002 reads as HighPart 1 and LowPart 2. Set both halves when filling in a physical
   address, or the upper one keeps stale bits. */
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    /* Repeats the unnamed structure's fields at the same offsets, so value.u.LowPart and
       value.LowPart are the same storage. */
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;

/* Opaque to its users; the fields are the kernel's. */
typedef struct CRITICAL_SECTION {
    unsigned int LockCount;
    HANDLE OwnerThread;
    HANDLE hCrit;
    DWORD needtrap;
    DWORD dwContentions;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

#ifndef NULL
#define NULL 0
#endif
#define TRUE 1
#define FALSE 0

/* ---- Constants ---------------------------------------------------------- */
#define INFINITE 0xFFFFFFFF
/* A wait on several handles returns this plus the index of the handle: a result of 2 means
   lpHandles[2]. As it is 0, a successful wait on one handle tests as false. */
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_TIMEOUT 258L
/* The same bits as INFINITE, but this one is a result and the other a timeout. The cast gives it
   the type the wait calls return. */
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
/* With at most 64 handles the indices run from 0 to 63, below WAIT_ABANDONED at 128, so the result
   ranges do not overlap. */
#define MAXIMUM_WAIT_OBJECTS 64

#define EVENT_PULSE 1
#define EVENT_RESET 2
#define EVENT_SET 3
#define EVENT_ALL_ACCESS 0x001F0003

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NOT_READY 21L
#define ERROR_GEN_FAILURE 31L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
/* Creating a named object that already exists still returns a usable handle; only GetLastError
   tells, so read it before another call can overwrite it. */
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NOT_OWNER 288L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_POSSIBLE_DEADLOCK 1131L

/* The integer is first brought to pointer width and then cast. It is a predefined key, usable
   without opening it. */
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002)
#define KEY_READ 0x00020019
#define KEY_ALL_ACCESS 0x000F003F
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

/* A press is the absence of this bit, so a full keystroke takes two keybd_event calls, the second
   with the bit set. */
#define KEYEVENTF_KEYUP 0x0002
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_DECOMMIT 0x00004000
#define MEM_RELEASE 0x00008000
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_NOCACHE 0x200
/* Tells VirtualCopy that the source is a physical address, which is then passed divided by 256:
   0x40500000 goes in as 0x405000. */
#define PAGE_PHYSICAL 0x400

/* All bits set, not NULL, so a check against NULL does not catch it. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG)-1)
#define FILE_MAP_ALL_ACCESS 0x000F001F
/* This is 259, so a thread that ends with exit code 259 cannot be told from a running one by
   GetExitCodeThread. */
#define STILL_ACTIVE 0x00000103L

/* ---- Events, waits, handles --------------------------------------------- */
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCWSTR lpName);
HANDLE WINAPI OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
/* Declared in both forms, because the macros below turn set, reset and pulse into calls of it. */
BOOL WINAPI EventModify(HANDLE hEvent, DWORD func);
#ifdef CE_STANDIN_MACRO_FORMS
/* Being function-like, the macro replaces the name only before a parenthesis. Taking the address
   of SetEvent fails in this form, and a member function of that name is rewritten too. */
#define SetEvent(hEvent) EventModify((hEvent), EVENT_SET)
#define ResetEvent(hEvent) EventModify((hEvent), EVENT_RESET)
#define PulseEvent(hEvent) EventModify((hEvent), EVENT_PULSE)
#else
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);
BOOL WINAPI PulseEvent(HANDLE hEvent);
#endif
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, CONST HANDLE* lpHandles, BOOL fWaitAll,
                                    DWORD dwMilliseconds);
BOOL WINAPI CloseHandle(HANDLE hObject);
VOID WINAPI Sleep(DWORD dwMilliseconds);

/* ---- Critical sections, mutexes ----------------------------------------- */
VOID WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
VOID WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
/* Call LeaveCriticalSection only after a nonzero result; on zero the section belongs to another
   thread. */
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
VOID WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
VOID WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCWSTR lpName);
BOOL WINAPI ReleaseMutex(HANDLE hMutex);

/* ---- Shared memory ------------------------------------------------------ */
HANDLE WINAPI CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                                 DWORD flProtect, DWORD dwMaximumSizeHigh,
                                 DWORD dwMaximumSizeLow, LPCWSTR lpName);
LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                            DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                            DWORD dwNumberOfBytesToMap);
BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress);

/*
 * ---- Interlocked operations ---------------------------------------------
 * Plain pointers. In the macro form each name is a macro over a call of
 * another name that takes the plain pointer as it is, so a volatile pointer
 * passed to the name does not convert.
 */
#ifdef CE_STANDIN_MACRO_FORMS
LONG WINAPI CeStandInInterlockedIncrement(LPLONG lpAddend);
LONG WINAPI CeStandInInterlockedDecrement(LPLONG lpAddend);
LONG WINAPI CeStandInInterlockedExchange(LPLONG Target, LONG Value);
LONG WINAPI CeStandInInterlockedExchangeAdd(LPLONG Addend, LONG Increment);
LONG WINAPI CeStandInInterlockedCompareExchange(LPLONG Destination, LONG Exchange, LONG Comperand);
/* Each parameter appears once in the expansion, so an argument with side effects is still
   evaluated once. */
#define InterlockedIncrement(lpAddend) CeStandInInterlockedIncrement(lpAddend)
#define InterlockedDecrement(lpAddend) CeStandInInterlockedDecrement(lpAddend)
#define InterlockedExchange(Target, Value) CeStandInInterlockedExchange((Target), (Value))
#define InterlockedExchangeAdd(Addend, Increment) \
    CeStandInInterlockedExchangeAdd((Addend), (Increment))
#define InterlockedCompareExchange(Destination, Exchange, Comperand) \
    CeStandInInterlockedCompareExchange((Destination), (Exchange), (Comperand))
#else
LONG WINAPI InterlockedIncrement(LPLONG lpAddend);
/* Increment and decrement return the new value, while the exchange calls return the old one: from
   5, InterlockedIncrement gives 6 but InterlockedExchangeAdd with 1 gives 5. */
LONG WINAPI InterlockedDecrement(LPLONG lpAddend);
LONG WINAPI InterlockedExchange(LPLONG Target, LONG Value);
LONG WINAPI InterlockedExchangeAdd(LPLONG Addend, LONG Increment);
/* The new value comes before the expected one. The store took place exactly when the returned old
   value equals Comperand. */
LONG WINAPI InterlockedCompareExchange(LPLONG Destination, LONG Exchange, LONG Comperand);
#endif

/* ---- Last error, time --------------------------------------------------- */
DWORD WINAPI GetLastError(void);
VOID WINAPI SetLastError(DWORD dwErrCode);
/* Wraps to 0 after about 49.7 days. Subtract 32-bit unsigned ticks rather than comparing them:
   from 0xFFFFFFFB to 5 gives 10. */
DWORD WINAPI GetTickCount(void);

/* ---- Threads ------------------------------------------------------------ */
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpsa, DWORD cbStack,
                           LPTHREAD_START_ROUTINE lpStartAddr, LPVOID lpvThreadParam,
                           DWORD fdwCreate, LPDWORD lpIDThread);
/* Lower numbers are more urgent, with 0 the highest priority. */
BOOL WINAPI CeSetThreadPriority(HANDLE hThread, int nPriority);
int WINAPI CeGetThreadPriority(HANDLE hThread);
/* The thread gets no chance to clean up, so a lock it holds stays held. */
BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode);
VOID WINAPI ExitThread(DWORD dwExitCode);
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
HANDLE WINAPI GetCurrentThread(void);
DWORD WINAPI GetCurrentThreadId(void);

/* ---- Registry ----------------------------------------------------------- */
LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult);
/* lpcbData counts bytes, not characters. It carries the buffer's size in and the data's size out,
   so set it again before each query that reuses it. */
LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData);
LONG WINAPI RegCloseKey(HKEY hKey);

/* ---- Debug output ------------------------------------------------------- */
void NKDbgPrintfW(LPCWSTR lpszFmt, ...);

/* ---- Window manager side ------------------------------------------------ */
VOID WINAPI keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, DWORD dwExtraInfo);
int WINAPI GetSystemMetrics(int nIndex);

/* ---- Libraries ---------------------------------------------------------- */
HINSTANCE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
FARPROC WINAPI GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
/* Stops the DLL_THREAD_ATTACH and DLL_THREAD_DETACH notices for this library; the process ones
   still arrive. */
BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

/* ---- Virtual memory ----------------------------------------------------- */
LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, DWORD dwSize, DWORD flAllocationType,
                           DWORD flProtect);
/* MEM_RELEASE needs a dwSize of 0 and the base address that VirtualAlloc returned for the
   reservation. */
BOOL WINAPI VirtualFree(LPVOID lpAddress, DWORD dwSize, DWORD dwFreeType);

#ifdef __cplusplus
}
#endif

#endif /* CE_STANDIN_WINDOWS_H */
