// processor_id.cpp - processor identification from the main ID register.
#include "ac97/soc_services.h"

#include "ac97/cp15_regs.h"

namespace {

/* What the main ID said; the callers of the SoC services do not run concurrently. */
struct ProcessorState {
    DWORD productCode; /* bits 4-9 of the main ID */
    BOOL identified;   /* productCode holds the main ID's code */
};
ProcessorState g_processor;

}  // namespace

/*
 * The main ID register can be read in a privileged mode only, and the
 * driver's callers are the window manager's threads, which need not run in
 * kernel mode: the calling thread is switched into kernel mode for the one
 * read and back to the mode it had.
 */
DWORD CpuIdentify(void)
{
    const BOOL previousMode = SetKMode(TRUE);
    const DWORD mainId = ReadMainIdRegister();
    SetKMode(previousMode);
    g_processor.productCode = (mainId >> CP15_MAINID_PRODUCT_SHIFT) & CP15_MAINID_PRODUCT_MASK;
    g_processor.identified = TRUE;
    return g_processor.productCode;
}

// The remembered product code; identifies first when nothing was read yet.
DWORD CpuProductCode(void)
{
    if (!g_processor.identified) {
        return CpuIdentify();
    }
    return g_processor.productCode;
}
