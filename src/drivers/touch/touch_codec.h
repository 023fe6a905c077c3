/*
 * touch_codec.h - what differs between the codec classes, as data.
 *
 * DigitiserAttach identifies the codec once and points Codec at the
 * descriptor of its class; from then on the shared logic (conversions, pen
 * test, averaging, the power and settings paths) reads the descriptor. Where
 * whole sequences differ, the descriptor names one small function per class.
 */
#ifndef TOUCH_CODEC_H
#define TOUCH_CODEC_H

#include "touch.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The three raw readings of one measurement (averaged, or ADC_FAILED). */
typedef struct TouchReadings {
    DWORD X;
    DWORD Y;
    DWORD Z; /* pressure after the class's own conversion; 0 when not measured */
} TouchReadings;

/* An averaged reading that failed. */
#define ADC_FAILED 0xFFFFFFFFu
/* A single conversion that could not be started or never became ready. */
#define ADC_CONVERSION_FAILED 0xFFFFu

typedef struct CodecDescriptor {
    DWORD Type;             /* CodecType value */
    DWORD AdcBits;          /* converter width that AdcShift is counted from */
    WORD AdcMask;           /* data bits of a conversion result */
    DWORD StartRegister;    /* written with command | StartBit to convert */
    WORD StartBit;
    DWORD ReadyRegister;    /* polled until (value & ReadyBit) == ReadyWhen */
    WORD ReadyBit;
    WORD ReadyWhen;
    BOOL DataInReady;       /* the ready register's last read is the data */
    DWORD DataRegister;     /* read after the ready test otherwise */
    DWORD PenRegister;      /* the pen is down when (value & PenBit) == PenDownWhen */
    WORD PenBit;
    WORD PenDownWhen;
    BOOL PressureSettleCode; /* the codec times the pressure settle itself (WaitZCode) */
    void (*Measure)(TouchReadings* readings); /* X, Y, then pressure when MinZValue != 0 */
    void (*DisarmPenDetect)(void);
    BOOL (*ArmPenDetect)(void);
    void (*PowerUp)(void);  /* the class's register steps after the link is back */
    void (*PowerDown)(void); /* the class's register steps before the link is given up */
    BOOL (*ApplySettings)(void);
    void (*Enable)(void);   /* the class's extra enabling step, or NULL */
} CodecDescriptor;

/* The descriptor in force; the unknown codec's until attach finds another. */
extern const CodecDescriptor* Codec;

/* The descriptor of a CodecType value (the unknown codec's for others). */
const CodecDescriptor* CodecDescriptorFor(DWORD codecType);

extern const CodecDescriptor CodecUcb1400Descriptor;
extern const CodecDescriptor CodecWm9713Descriptor;
extern const CodecDescriptor CodecWm9712Descriptor;
extern const CodecDescriptor CodecUnknownDescriptor;

/* CodecUpdate keep mask that changes no bit but those set. */
#define CODEC_KEEP_ALL 0xFFFFu

/*
 * Read-modify-write of one codec register: (value & keep) | set. When the
 * read fails nothing is written, so a failed read never puts a made-up value
 * into the codec. Result: the write's, or 0 when the read failed.
 */
BOOL CodecUpdate(DWORD reg, WORD keep, WORD set);

/* Busy-waits on the OS timer; harmless before the timer is mapped. */
void DigitiserDelay(DWORD microseconds);

/* Pressure of a 12-bit class reading: full scale minus R, or ADC_FAILED. */
DWORD InvertedPressure(DWORD reading);

#ifdef __cplusplus
}
#endif

#endif /* TOUCH_CODEC_H */
