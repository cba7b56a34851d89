! A small SH program for the ELF fixtures: code in flash, initialised data that the linker
! places in RAM but loads into flash (a second loadable segment), a .bss, and a section that
! belongs to no loadable segment.
        .section .vectors,"ax"
        .long   _start
        .long   0xFFFFBFF0

        .text
        .global _start
_start:
        mov.l   data_addr, r1
        mov.l   @r1, r0
        add     #1, r0
        mov.l   r0, @r1
        bra     _start
        nop
        .align  2
data_addr:
        .long   counter

        .data
counter:
        .long   0x12345678
table:
        .byte   1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
message:
        .ascii  "pelwin fixture\0"

        .bss
buffer:
        .space  256

        .section .pelwin_note,""
        .ascii  "not loaded"
