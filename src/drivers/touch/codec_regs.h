/*
 * codec_regs.h - the touch digitiser registers of the AC97 codecs, by their
 * AC97 register number. Every value is 16 bits.
 *
 * UCB_: the 10-bit codec class (CodecType 1).
 * WM_:  the 12-bit codec classes (CodecType 2 and 3); where the two differ
 *       the name says which (WM13_, WM12_).
 */
#ifndef TOUCH_CODEC_REGS_H
#define TOUCH_CODEC_REGS_H

#include "platform.h"

/* ---- registers every class has ---------------------------------------- */
const DWORD CODEC_RESET = 0x00u;          /* reads back the codec's reset value */
const DWORD CODEC_VENDOR_ID1 = 0x7Cu;     /* identifier, high half */
const DWORD CODEC_VENDOR_ID2 = 0x7Eu;     /* identifier, low half */
const DWORD CODEC_ID_HALF_SHIFT = 16u;

/* Identifier tests: (identifier AND NOT ignored bits) = expected. */
const DWORD UCB_ID_VALUE = 0x50534300u;
const DWORD UCB_ID_IGNORED = 0x0000000Fu;  /* revision */
const DWORD WM13_ID_VALUE = 0x574D0013u;
const DWORD WM12_ID_VALUE = 0x574D0012u;
const DWORD WM_ID_IGNORED = 0x0000FF00u;   /* revision */

/* ---- the 10-bit class -------------------------------------------------- */
const DWORD UCB_RESET_VALUE_ALT = 0x02A0u;    /* reset value of the revision that idles with UCB_TS_CR_IDLE_ALT */

const DWORD UCB_IE_FALL = 0x60u;              /* falling-edge interrupt enable */
const DWORD UCB_IE_CLEAR = 0x62u;             /* interrupt status; writing 1 clears */
const WORD UCB_IE_TSPX = 1u << 12;            /* the pen-touch interrupt */
const WORD UCB_IE_ALL = 0xFFFFu;

const DWORD UCB_TS_CR = 0x64u;                /* touch-screen control */
const WORD UCB_TS_CR_PEN_UP = 1u << 12;       /* reads 1 while nothing touches the panel */
const WORD UCB_TS_CR_POSITION_X = 0x0A12u;    /* drive the plates for an X reading */
const WORD UCB_TS_CR_POSITION_Y = 0x0A48u;    /* drive the plates for a Y reading */
const WORD UCB_TS_CR_PRESSURE = 0x09C3u;      /* drive the plates for a pressure reading */
const WORD UCB_TS_CR_IDLE = 0x00C0u;          /* pen-detect (interrupt) mode */
const WORD UCB_TS_CR_IDLE_ALT = 0x00C3u;      /* the same on the UCB_RESET_VALUE_ALT revision */

const DWORD UCB_ADC_CR = 0x66u;               /* ADC control */
const WORD UCB_ADC_CR_OFF = 0x0000u;
const WORD UCB_ADC_CR_ENABLE = 1u << 15;
const WORD UCB_ADC_CR_START = 1u << 7;
const WORD UCB_ADC_CR_EXT_REF = 1u << 1;      /* reference bypass */
const WORD UCB_ADC_CR_INPUT_X = 1u << 3;      /* input select for the X plate */
const WORD UCB_ADC_CR_INPUT_Y = 0u;           /* input select for the Y plate and pressure */

const DWORD UCB_ADC_DATA = 0x68u;             /* ADC data */
const WORD UCB_ADC_DATA_VALID = 1u << 15;

const DWORD UCB_FCSR = 0x6Cu;                 /* feature control */
const WORD UCB_FCSR_FILTER = 1u << 12;        /* input filter */

/* ---- the 12-bit classes ------------------------------------------------ */
const DWORD WM_POWERDOWN = 0x26u;             /* power-down control (WM13) */
const WORD WM13_POWERDOWN_KEEP = 0xC7FFu;     /* clears bits 11-13: powers the digitiser section */
const DWORD WM13_POWERDOWN2 = 0x3Cu;          /* second power-down register (WM13) */
const WORD WM13_POWERDOWN2_KEEP = 0x7BFFu;    /* clears bits 10 and 15 */

const DWORD WM_GPIO_CONFIG = 0x4Cu;           /* 1: input */
const DWORD WM_GPIO_POLARITY = 0x4Eu;
const DWORD WM_GPIO_STICKY = 0x50u;
const DWORD WM_GPIO_WAKEUP = 0x52u;
const DWORD WM_GPIO_STATUS = 0x54u;           /* writing 0 clears a latched bit */
const DWORD WM_GPIO_SHARING = 0x56u;
const WORD WM_GPIO_IRQ_PIN = 1u << 2;         /* the pin that carries the interrupt line */
const WORD WM_GPIO_PEN_DOWN = 1u << 13;       /* the virtual pen-down source */
const WORD WM_GPIO_STATUS_CLEAR_PEN = 0xDFFFu; /* writes 0 to the pen-down status bit only */

const DWORD WM12_ADDITIONAL = 0x58u;          /* additional functions (WM12 and unknown codecs) */
const DWORD WM13_ADDITIONAL = 0x5Au;          /* additional functions (WM13) */
const WORD WM_ADDITIONAL_IRQ_OUT = 1u << 1;   /* interrupt line on the GPIO pin */
const WORD WM12_ADDITIONAL_DIG_OFF = 1u << 10; /* digitiser powered down */

const DWORD WM13_DIG1 = 0x74u;                /* WM13 conversion control */
const WORD WM13_DIG1_POLL = 1u << 9;          /* start; reads 1 while converting */
const WORD WM13_DIG1_X = 0x0002u;             /* conversion commands */
const WORD WM13_DIG1_Y = 0x0004u;
const WORD WM13_DIG1_PRESSURE = 0x0008u;
const WORD WM13_DIG1_IDLE = 0x0000u;

const DWORD WM_DIG2 = 0x76u;                  /* WM12 conversion control; WM13 timing */
const WORD WM12_DIG2_POLL = 1u << 15;         /* start; reads 1 while converting */
const WORD WM12_DIG2_X = 0x10F0u;             /* conversion commands */
const WORD WM12_DIG2_Y = 0x20F0u;
const WORD WM12_DIG2_PRESSURE = 0x3000u;
const WORD WM13_DIG2_TIMING = 0x00F0u;        /* settling timing for X and Y */
const WORD WM_DIG2_IDLE = 0x0000u;
const DWORD WM_DIG2_DELAY_SHIFT = 4u;         /* pressure settle code, bits 4-7 */

const DWORD WM_DIG3 = 0x78u;                  /* panel control */
const WORD WM_DIG3_BASE = 0x6100u;            /* four-wire panel, pen-detect on */
const WORD WM_DIG3_BASE_TYPE1 = 0x7100u;      /* the same for panel type 1 */
const WORD WM_DIG3_OFF = 0x8101u;             /* digitiser off (panel type 0) */
const WORD WM_DIG3_OFF_TYPE1 = 0x9101u;       /* digitiser off (panel type 1) */
const WORD WM_DIG3_KEEP = 0x3FFFu;            /* bits 0-13 kept when arming */
const WORD WM_DIG3_PEN_DETECT = 1u << 14;     /* bits 15-14 = 01: pen detection armed */

const DWORD WM_DIG_DATA = 0x7Au;              /* conversion readback */
const WORD WM_DIG_DATA_PEN_DOWN = 1u << 15;

#endif /* TOUCH_CODEC_REGS_H */
