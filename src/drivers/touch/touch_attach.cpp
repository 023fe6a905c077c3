/*
 * touch_attach.cpp - bringing the codec's digitiser into service and out
 * again: attach at load, enable and disable, suspend and resume.
 */
#include "codec_regs.h"
#include "touch_codec.h"
#include "touch_notify.h"
#include "touch_registry.h"
#include "touch_secondary.h"
#include "ac97/ac97_link.h"
#include "ac97/intc_regs.h"
#include "ac97/ostimer_regs.h"
#include "ac97/soc_services.h"

DWORD CodecType = CodecNone;
WORD AdcMask = 0;
DWORD CodecResetValue = 0;
DWORD SysIntr = 0;
volatile ULONG* IntcBase = NULL;
volatile ULONG* OsTimerBase = NULL;
HANDLE UserActivityEvent = NULL;

namespace {

/*
 * The system's power transitions as the power handler records them, for the
 * sample thread to carry out. Shared words: the handler writes them, the
 * sample thread takes them.
 */
struct PowerRecord {
    volatile DWORD Suspended;   /* 1 from a suspend to the resume that ends it */
    volatile DWORD DownPending; /* 1: a suspend whose power-down has not run yet */
};
PowerRecord Power = { FALSE, FALSE };
/*
 * Under DriverLock: this process gave up its use of the link at a suspend's
 * power-down and has not taken it again.
 */
BOOL LinkGivenUpForSuspend = FALSE;
/*
 * Under DriverLock: the codec did not take its last set-up or pen-detect
 * arming (CodecSetUpFailed); the digitiser polls until a retry takes.
 */
BOOL CodecSetUpLost = FALSE;

const ULONG SOC_MAP_BYTES = 1024u;
/* Board request: translate a processor GPIO number into its IRQ number. */
const DWORD IOCTL_GPIO_TO_IRQ = 0x01012000u;
/* After the link comes back the codec needs this long before register access. */
const DWORD POWER_UP_SETTLE_US = 1000u;
const DWORD ANY_CODEC = 0xFFFFFFFFu;

/* Default GPIO of the codec's interrupt line, by processor and codec, first match. */
struct IntGpioDefault {
    DWORD CpuCode;
    DWORD CodecType;
    DWORD Gpio;
};
const IntGpioDefault INT_GPIO_DEFAULTS[] = {
    { CPU_CODE_PXA27X, ANY_CODEC, 113u },
    { CPU_CODE_PXA320, CodecWm9713, 36u },
    { CPU_CODE_PXA320, ANY_CODEC, 132u },
    { CPU_CODE_PXA300, ANY_CODEC, 107u },
    { CPU_CODE_PXA310, ANY_CODEC, 107u },
};

/* Codec identification: (identifier & ~ignored) == value, tested in order. */
struct CodecIdentity {
    DWORD Value;
    DWORD Ignored;
    DWORD CodecType;
};
const CodecIdentity CODEC_IDENTITIES[] = {
    { UCB_ID_VALUE, UCB_ID_IGNORED, CodecUcb1400 },
    { WM13_ID_VALUE, WM_ID_IGNORED, CodecWm9713 },
    { WM12_ID_VALUE, WM_ID_IGNORED, CodecWm9712 },
};

/* Maps one 1 KB register block uncached; NULL when it cannot be mapped. */
volatile ULONG* SocMapBlock(DWORD physical)
{
    PHYSICAL_ADDRESS address;
    address.LowPart = physical;
    address.HighPart = 0;
    return (volatile ULONG*)MmMapIoSpace(address, SOC_MAP_BYTES, FALSE);
}

/* Releases one mapping where it exists and forgets it. */
void SocUnmapBlock(volatile ULONG** block)
{
    if (*block != NULL) {
        VirtualFree((LPVOID)*block, 0, MEM_RELEASE);
        *block = NULL;
    }
}

/* The codec's class from its vendor identifier registers. */
DWORD CodecIdentify(void)
{
    WORD high = 0;
    WORD low = 0;
    if (!CodecRead(CODEC_VENDOR_ID1, &high) || !CodecRead(CODEC_VENDOR_ID2, &low)) {
        return CodecNone;
    }
    const DWORD identifier = ((DWORD)high << CODEC_ID_HALF_SHIFT) | low;
    for (DWORD i = 0; i < sizeof(CODEC_IDENTITIES) / sizeof(CODEC_IDENTITIES[0]); ++i) {
        if ((identifier & ~CODEC_IDENTITIES[i].Ignored) == CODEC_IDENTITIES[i].Value) {
            return CODEC_IDENTITIES[i].CodecType;
        }
    }
    return CodecNone;
}

/* The default pen-line GPIO of this module; FALSE when the processor has none. */
BOOL DefaultIntGpio(DWORD cpuCode, DWORD codecType, DWORD* gpio)
{
    for (DWORD i = 0; i < sizeof(INT_GPIO_DEFAULTS) / sizeof(INT_GPIO_DEFAULTS[0]); ++i) {
        const IntGpioDefault& entry = INT_GPIO_DEFAULTS[i];
        if (entry.CpuCode == cpuCode && (entry.CodecType == ANY_CODEC || entry.CodecType == codecType)) {
            *gpio = entry.Gpio;
            return TRUE;
        }
    }
    return FALSE;
}

/* Fixes CodecType, the descriptor, AdcMask and (10-bit class) CodecResetValue. */
void AttachCodec(void)
{
    CodecType = CodecIdentify();
    Codec = CodecDescriptorFor(CodecType);
    if (CodecType == CodecUcb1400) {
        WORD reset = 0;
        if (CodecRead(CODEC_RESET, &reset)) {
            CodecResetValue = reset;
        }
    }
    AdcMask = Codec->AdcMask;
}

/*
 * GPIO number -> IRQ -> SysIntr. A module with no default line and no
 * "IntGPIO", or a GPIO the board cannot translate, has no interrupt to
 * wire: asking for a SysIntr of a made-up IRQ would bind the wrong line.
 */
BOOL AttachInterrupt(DWORD cpuCode)
{
    DWORD gpio = 0;
    const BOOL haveDefault = DefaultIntGpio(cpuCode, CodecType, &gpio);
    if (!RegistryReadTouchDword(L"IntGPIO", &gpio) && !haveDefault) {
        return FALSE;
    }
    DWORD irq = 0;
    if (!KernelIoControl(IOCTL_GPIO_TO_IRQ, &gpio, sizeof(gpio), &irq, sizeof(irq), NULL)) {
        return FALSE;
    }
    DWORD sysIntr = 0;
    if (!KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, sizeof(irq), &sysIntr, sizeof(sysIntr), NULL)) {
        return FALSE;
    }
    SysIntr = sysIntr;
    return TRUE;
}

/* Opens the power manager's activity event afresh; the previous handle is closed. */
void OpenUserActivityEvent(void)
{
    CloseAndForget(&UserActivityEvent);
    UserActivityEvent = OpenEventW(EVENT_ALL_ACCESS, FALSE, L"PowerManager/ActivityTimer/UserActivity");
}

/* Closes the activity event where it is open. */
void CloseUserActivityEvent(void)
{
    CloseAndForget(&UserActivityEvent);
}

}  // namespace

/* Maps the interrupt controller and OS timer blocks; 1 when both are mapped. */
BOOL MapSocRegisters(void)
{
    if (IntcBase == NULL) {
        IntcBase = SocMapBlock(INTC_PHYSICAL_BASE);
    }
    GpioInit();
    if (OsTimerBase == NULL) {
        OsTimerBase = SocMapBlock(OST_PHYSICAL_BASE);
    }
    if (IntcBase == NULL || OsTimerBase == NULL) {
        UnmapSocRegisters();
        return FALSE;
    }
    return TRUE;
}

/* Releases both mappings and the pin service; harmless when repeated. */
void UnmapSocRegisters(void)
{
    SocUnmapBlock(&IntcBase);
    SocUnmapBlock(&OsTimerBase);
    GpioRelease();
}

/*
 * Load time: processor, mappings, the AC97 link, the codec's class and the
 * pen interrupt. 0 keeps the library loaded (also on a PXA300 module set up
 * without a codec), 2 refuses the load; the entry point then runs
 * DigitiserDetach to release what was acquired. The processor is identified
 * here, once: every later use of its code is the one remembered now.
 */
DWORD DigitiserAttach(void)
{
    const DWORD cpuCode = CpuIdentify();
    NKDbgPrintfW(L"Loading TouchDriver...");
    if (cpuCode == CPU_CODE_PXA300) {
        DWORD external = 0;
        RegistryReadTouchDword(L"UseExternalCodec", &external);
        if (external == 0) {
            NKDbgPrintfW(L"AC97Codec not found\r\n");
            return DIGITISER_ATTACH_OK;
        }
    }
    if (!MapSocRegisters()) {
        return DIGITISER_ATTACH_FAILED;
    }
    if (!OpenAc97Link()) {
        NKDbgPrintfW(L"AC97Codec not found\r\n");
        return DIGITISER_ATTACH_FAILED;
    }
    AttachCodec();
    if (!AttachInterrupt(cpuCode)) {
        return DIGITISER_ATTACH_FAILED;
    }
    NKDbgPrintfW(L"Done\r\n");
    return DIGITISER_ATTACH_OK;
}


/*
 * Under DriverLock: mappings and link (kept when already held), settings,
 * power-up, the notification machinery and the secondary driver. Leaves the
 * digitiser polling, so the first sample finds the pen state and arms.
 */
BOOL DigitiserEnable(void)
{
    if (!MapSocRegisters() || !OpenAc97Link()) {
        return FALSE;
    }
    LoadTouchSettings();
    ForgetPowerTransitions();
    DigitiserPowerUp();
    if (Codec->Enable != NULL) {
        Codec->Enable();
    }
    OpenPenEvents();
    ForgetDeliveredStroke();
    ForgetPenState();
    StartDisplayWatch();
    SharedWordWrite(&SampleTimeout, SharedWordRead(&TouchSettings.SamplingInterval));
    ChainSecondaryDriver();
    StartSettingsWatch();
    OpenUserActivityEvent();
    return TRUE;
}

/*
 * Undoes enabling; harmless when not enabled. The settings watcher stops
 * first: a reload reaches the codec, which needs the link.
 */
DWORD DigitiserDisable(void)
{
    ForgetPowerTransitions();
    StopSettingsWatch();
    ClosePenEvents();
    StopDisplayWatch();
    CloseUserActivityEvent();
    UnmapSocRegisters();
    return CloseAc97Link();
}

/*
 * Unload time, and after a failed attach: everything attach or enable
 * acquired, released as disabling does; the link's result is not reported.
 */
DWORD DigitiserDetach(void)
{
    DigitiserDisable();
    return 0;
}

/* Suspend: the digitiser off, then this process gives up its use of the link. */
DWORD DigitiserPowerDown(void)
{
    Codec->PowerDown();
    return Ac97LinkRemoveUser();
}

/*
 * The class's power-up, the settings and pen detection armed; the arming's
 * result, the sequence's last write. One that did not take is retried.
 */
static BOOL CodecSetUp(void)
{
    Codec->PowerUp();
    ApplyCodecSettings();
    const BOOL armed = ArmPenDetect();
    if (!armed) {
        CodecSetUpFailed();
    } else {
        CodecSetUpLost = FALSE;
    }
    return armed;
}

/*
 * Resume, and enabling: the link back, the codec settled, the class's
 * power-up, the settings and pen detection armed; SampleTimeout unchanged
 * unless the arming did not take (CodecSetUpFailed).
 */
DWORD DigitiserPowerUp(void)
{
    Ac97LinkAddUser();
    DigitiserDelay(POWER_UP_SETTLE_US);
    return CodecSetUp();
}

void CodecSetUpFailed(void)
{
    CodecSetUpLost = TRUE;
    SharedWordWrite(&SampleTimeout, SharedWordRead(&TouchSettings.SamplingInterval));
}

/*
 * The pen test's read and the arming first, so that a link still failing
 * costs a few accesses per wake-up; once the codec takes both, the whole
 * set-up again.
 */
BOOL CodecSetUpRetried(void)
{
    if (!CodecSetUpLost) {
        return TRUE;
    }
    BOOL down = FALSE;
    if (!PenTest(&down) || !ArmPenDetect()) {
        return FALSE;
    }
    return CodecSetUp();
}

/*
 * The system calls the power handler with its scheduler stopped, where no
 * system call may be made: waiting for the link's mutex there would never
 * end, and the system would halt at suspend. So the handler only records
 * the transition and has the kernel set the pen interrupt's event
 * (SetInterruptEvent, which a power handler may call: it only marks the
 * logical interrupt for the scheduler to serve when it runs again; the
 * interlocked stores are no system calls). The codec's power-down and this
 * process giving up the link, or taking it again and the power-up, follow
 * on the sample thread before its next measurement (DigitiserPowerTransitions).
 */
DWORD DigitiserPowerHandler(BOOL powerOff)
{
    SharedWordWrite(&Power.Suspended, powerOff ? TRUE : FALSE);
    if (powerOff) {
        SharedWordWrite(&Power.DownPending, TRUE);
    }
    /* 0: attach obtained no pen interrupt (a module without a codec). */
    if (SysIntr != 0) {
        SetInterruptEvent(SysIntr);
    }
    return TRUE;
}

/*
 * The sample thread, under DriverLock, before it measures: what the power
 * handler recorded. A suspend's power-down that has not run yet runs first,
 * giving up the link; a suspend and its resume that both came while the
 * thread waited (on the target the system sleeps between them) give the
 * power-down, then the power-up. This wake-up measures nothing while the
 * system is suspended, or when it has just resumed and the power-up ran now.
 * A power-up while pen detection is armed lets the pen interrupt in again,
 * so that a touch that came before it is not lost (unless the arming did
 * not take, CodecSetUpFailed).
 */
PowerWakeUp DigitiserPowerTransitions(void)
{
    if (SharedWordExchange(&Power.DownPending, FALSE)) {
        DigitiserPowerDown();
        LinkGivenUpForSuspend = TRUE;
    }
    if (SharedWordRead(&Power.Suspended)) {
        return PowerWakeUpMeasuresNothing;
    }
    if (!LinkGivenUpForSuspend) {
        return PowerWakeUpMeasures;
    }
    LinkGivenUpForSuspend = FALSE;
    if (DigitiserPowerUp() && SharedWordRead(&SampleTimeout) == INFINITE) {
        InterruptDone(SysIntr);
    }
    return PowerWakeUpResumed;
}

/*
 * Disabling and enabling forget what the power handler recorded: the link
 * is given up, or taken and the codec powered up, anew.
 */
void ForgetPowerTransitions(void)
{
    SharedWordWrite(&Power.DownPending, FALSE);
    SharedWordWrite(&Power.Suspended, FALSE);
    LinkGivenUpForSuspend = FALSE;
}
