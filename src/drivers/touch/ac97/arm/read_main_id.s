; read_main_id.s - ReadMainIdRegister for the target build (ARM assembler).
;
; DWORD ReadMainIdRegister(void): the processor's main ID from coprocessor 15,
; register c0; CpuProductCode takes the product code from its bits 4-9. A
; leaf: no stack, no saved registers, the result in r0. The MRC is allowed in
; a privileged mode only, so the calling thread must run in kernel mode.
; read_main_id_gnu.s is the same routine for the GNU assembler; the ARM gate
; checks that it encodes exactly these two instructions.

        INCLUDE kxarm.h

        TEXTAREA

        LEAF_ENTRY ReadMainIdRegister
        mrc     p15, 0, r0, c0, c0, 0
        bx      lr
        ENTRY_END

        END
