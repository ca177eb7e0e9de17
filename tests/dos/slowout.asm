; SLOWOUT.COM: prints "first" (AH=40h on handle 1), waits 2 s by the BIOS tick count, then
; prints "second" (AH=09h) and "third" (AH=02h, a character at a time), and ends with 0.
        cpu 8086
        org 100h
        mov ah, 40h
        mov bx, 1
        mov cx, first_end - first
        mov dx, first
        int 21h
        call wait2
        mov ah, 09h
        mov dx, second
        int 21h
        mov si, third
.char:  lodsb
        cmp al, '$'
        je .end
        mov dl, al
        mov ah, 02h
        int 21h
        jmp .char
.end:   mov ax, 4C00h
        int 21h

%include "wait2.mac"

first:  db 'first', 13, 10
first_end:
second: db 'second', 13, 10, '$'
third:  db 'third', 13, 10, '$'
