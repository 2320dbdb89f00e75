/* FAULT21.COM: runs a program on a drive that faults, as DOS does when a
   driver reports an error: the requests of one DOS function enter the
   critical-error handler (INT 24h) that the program holds.

     FAULT21 ff aa cc program-path

   ff: the DOS function (AH) that meets the fault; aa: what INT 24h is told
   in AH (38h a read, 39h a write, of a disk, with fail, retry and ignore
   allowed); cc: the driver's fault code; each two hexadecimal digits
   (upper case). The fault is on drive C:. With aa 00 or 04 the request
   meets an arithmetic trap instead: INT 00h (divide error) or INT 04h
   (overflow) is raised there, and the address it reports, SSSS:OOOO, is
   written to TRAP.TXT in the current directory first. The handler's
   answer decides: fail (3) and abort (2) leave the request failed with
   error 83, as DOS 3 and later do; ignore (0) lets it go on; retry (1)
   asks again. Every other request goes to DOS unchanged. Ends with the
   program's status, 255 when it cannot run it. */
        .code16
        .text
        .globl  _start
_start:
        cld
        movw    $0x1000, %sp
        movw    $0x4A00, %ax
        movw    $0x0100, %bx
        int     $0x21
        jc      fail

        movw    $0x81, %si
        call    skip_blanks
        call    hex_byte
        movb    %al, function
        call    skip_blanks
        call    hex_byte
        movb    %al, area
        call    skip_blanks
        call    hex_byte
        movb    %al, code
        call    take_path

        /* For a trap, the address that it will report. */
        movb    area, %al
        cmpb    $0x00, %al
        je      5f
        cmpb    $0x04, %al
        jne     6f
        movw    $after_overflow, %dx
        jmp     7f
5:      movw    $after_divide, %dx
7:      movw    $trap_text, %di
        movw    %cs, %ax
        call    hex_word
        movb    $':', (%di)
        incw    %di
        movw    %dx, %ax
        call    hex_word
        movw    $0x3C00, %ax
        xorw    %cx, %cx
        movw    $trap_name, %dx
        int     $0x21
        jc      fail
        movw    %ax, %bx
        movw    $0x4000, %ax
        movw    $9, %cx
        movw    $trap_text, %dx
        int     $0x21
        movw    $0x3E00, %ax
        int     $0x21
6:
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, old21
        movw    %es, old21 + 2
        movw    $0x2521, %ax
        movw    $dos, %dx
        int     $0x21

        movb    $255, status
        call    run_program
        jc      3f
        movb    %al, status
3:      pushw   %ds
        movw    $0x2521, %ax
        movw    old21, %dx
        movw    old21 + 2, %ds
        int     $0x21
        popw    %ds
        movb    status, %al
        movb    $0x4C, %ah
        int     $0x21

fail:
        movw    $0x4CFF, %ax
        int     $0x21

/* %ax as four hexadecimal digits at (%di), %di advanced. */
hex_word:
        movw    $4, %cx
1:      rolw    $4, %ax
        pushw   %ax
        andb    $0x0F, %al
        addb    $'0', %al
        cmpb    $'9', %al
        jbe     2f
        addb    $'A' - '9' - 1, %al
2:      movb    %al, (%di)
        incw    %di
        popw    %ax
        loop    1b
        ret

/* The INT 21h handler. */
dos:
        cmpb    %cs:function, %ah
        je      1f
        ljmp    *%cs:old21
1:      cmpb    $0x00, %cs:area
        jne     2f
        int     $0x00
after_divide:
        jmp     after_divide            /* the handler does not return */
2:      cmpb    $0x04, %cs:area
        jne     3f
        int     $0x04
after_overflow:
        jmp     after_overflow
3:      pushw   %ax
        pushw   %di
        pushw   %si
        pushw   %bp
        movb    %cs:area, %ah
        movb    $2, %al                 /* drive C: */
        movzbw  %cs:code, %di
        xorw    %si, %si
        xorw    %bp, %bp
        int     $0x24
        popw    %bp
        popw    %si
        popw    %di
        cmpb    $1, %al
        jne     4f
        popw    %ax                     /* retry: the request again */
        jmp     dos
4:      cmpb    $0, %al
        jne     5f
        popw    %ax                     /* ignore: DOS makes the request */
        ljmp    *%cs:old21
5:      popw    %ax                     /* fail */
        movw    $83, %ax
        pushw   %bp
        movw    %sp, %bp
        orw     $0x0001, 6(%bp)         /* CF set in the flags to return */
        popw    %bp
        iret

#include "tool.inc"
        .p2align 1
old21:          .long   0
trap_name:      .asciz  "TRAP.TXT"
trap_text:      .ascii  "SSSS:OOOO"
function:       .byte   0
area:           .byte   0
code:           .byte   0
status:         .byte   0
        .section .note.GNU-stack, "", @progbits
