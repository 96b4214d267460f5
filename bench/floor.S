/* SPDX-License-Identifier: MIT */
/*
 * The benchmark's floor: the cheapest process that can print the report.  Its entry makes
 * the one write(2) of the report's bytes and exits; there is no C library, no start-up code
 * and nothing to relocate.  x86-64 Linux; the build names the folder of the report file.
 */
        .section .rodata
report:
        .incbin "expected_report.txt"
        .set    report_size, . - report

        .text
        .globl  _start
_start:
        mov     $1, %eax                /* write(standard output, report, report_size) */
        mov     $1, %edi
        lea     report(%rip), %rsi
        mov     $report_size, %edx
        syscall
        mov     $231, %eax              /* exit_group(0) */
        xor     %edi, %edi
        syscall

        .section .note.GNU-stack, "", @progbits
