@ read_main_id_gnu.s - ReadMainIdRegister for the GNU assembler, the twin of
@ read_main_id.s (the target build's). The ARM gate assembles it and checks
@ from the disassembly that it is exactly the main ID read and a return;
@ user-mode emulation cannot execute the privileged MRC, so nothing runs it.

        .syntax unified
        .arm
        .text
        .align  2
        .global ReadMainIdRegister
        .type   ReadMainIdRegister, %function
ReadMainIdRegister:
        mrc     p15, 0, r0, c0, c0, 0
        bx      lr
        .size   ReadMainIdRegister, . - ReadMainIdRegister
        .section .note.GNU-stack, "", %progbits
