// processor_id.cpp - processor identification from the main ID register.
#include "ac97/soc_services.h"

#include "ac97/cp15_regs.h"

// The product code field of the coprocessor-15 main ID.
DWORD CpuProductCode(void)
{
    return (ReadMainIdRegister() >> CP15_MAINID_PRODUCT_SHIFT) & CP15_MAINID_PRODUCT_MASK;
}
