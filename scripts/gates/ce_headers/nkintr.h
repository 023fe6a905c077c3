/*
 * nkintr.h - stand-in for the kernel's interrupt header (see README.md
 * here): the logical interrupt identifiers with a fixed meaning.
 */
#ifndef CE_STANDIN_NKINTR_H
#define CE_STANDIN_NKINTR_H

#define SYSINTR_NOP 0
#define SYSINTR_UNDEFINED 0xFFFFFFFF

#endif /* CE_STANDIN_NKINTR_H */
