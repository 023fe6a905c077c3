// A test library without an entry point.
#include "platform.h"

extern "C" __attribute__((visibility("default"))) LONG NoEntryAnswer(void) { return 42; }
