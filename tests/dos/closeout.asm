; CLOSEOUT.COM: closes its standard output (handle 1) and then waits 2 s by the BIOS tick
; count before it ends with 0, as a tool that would make its line look ended. With the tail
; "P" it closes the shell's handle 1 too, switching to the shell's PSP (AH=50h) to do so.
        cpu 8086
        org 100h
        mov ah, 3Eh
        mov bx, 1
        int 21h
        mov si, 81h
.blank: lodsb
        cmp al, ' '
        je .blank
        cmp al, 'P'
        jne .wait
        mov ah, 51h             ; BX = this program's PSP
        int 21h
        push bx
        mov bx, [16h]           ; the parent's (the shell's) PSP
        mov ah, 50h
        int 21h
        mov ah, 3Eh
        mov bx, 1
        int 21h
        pop bx
        mov ah, 50h
        int 21h
.wait:  call wait2
        mov ax, 4C00h
        int 21h

%include "wait2.mac"
