; HOOK21.COM: a tool that hooks INT 21h itself (a handler that counts the calls and passes
; each on), prints "first" (AH=40h), waits 2 s, prints "second" (AH=09h) through it, puts
; the old handler back and ends with 0.
        cpu 8086
        org 100h
        mov ax, 3521h
        int 21h
        mov [old21], bx
        mov [old21+2], es
        mov dx, handler
        mov ax, 2521h
        int 21h
        mov ah, 40h
        mov bx, 1
        mov cx, first_end - first
        mov dx, first
        int 21h
        call wait2
        mov ah, 09h
        mov dx, second
        int 21h
        push ds
        lds dx, [old21]
        mov ax, 2521h
        int 21h
        pop ds
        mov ax, 4C00h
        int 21h

%include "wait2.mac"

handler:
        inc word [cs:calls]
        jmp far [cs:old21]

old21:  dd 0
calls:  dw 0
first:  db 'first', 13, 10
first_end:
second: db 'second', 13, 10, '$'
