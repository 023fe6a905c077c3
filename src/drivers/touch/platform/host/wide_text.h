// wide_text.h - the target's wide formatters, shared by CeSwprintf,
// CeSwscanf and NKDbgPrintfW. Host layer only.
#pragma once

#include <cstdarg>
#include <string>

namespace host::detail {

// Formats like the target's wide printf family: %s is a wide string, %S a
// narrow one, l and h keep 32-bit and 16-bit integers. `args` is advanced.
std::wstring FormatWide(const wchar_t* format, va_list* args);

// Scans like the target's wide scanf family. Returns the number of fields
// assigned, or -1 when the input ends before the first conversion.
int ScanWide(const wchar_t* input, const wchar_t* format, va_list* args);

}  // namespace host::detail
