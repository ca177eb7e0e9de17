; WAITKEY.COM: prints "Press any key to continue", waits for a key (AH=08h), ends with 0.
        cpu 8086
        org 100h
        mov dx, msg
        mov ah, 09h
        int 21h
        mov ah, 08h
        int 21h
        mov ax, 4C00h
        int 21h
msg:    db 'Press any key to continue$'
