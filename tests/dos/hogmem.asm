; HOGMEM.COM: goes resident keeping all the memory it can (INT 21h AH=31h, DX=FFFFh).
        cpu 8086
        org 100h
        mov dx, msg
        mov ah, 09h
        int 21h
        mov ax, 3100h
        mov dx, 0FFFFh
        int 21h
msg:    db 'resident with all memory', 13, 10, '$'
