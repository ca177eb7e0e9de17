; NOPATH.COM: takes PATH out of the shell's environment, as a tool that rewrites it does:
; in the environment of its parent (the shell), "PATH=" becomes "XATH=".
        cpu 8086
        org 100h
        mov es, [16h]           ; the parent's PSP
        mov es, [es:2Ch]        ; its environment
        xor di, di
.entry: cmp byte [es:di], 0     ; the empty entry ends the environment
        je .done
        cmp word [es:di], 'PA'
        jne .skip
        cmp word [es:di+2], 'TH'
        jne .skip
        cmp byte [es:di+4], '='
        jne .skip
        mov byte [es:di], 'X'
.skip:  inc di                  ; to the end of this entry
        cmp byte [es:di-1], 0
        jne .skip
        jmp .entry
.done:  mov dx, msg
        mov ah, 09h
        int 21h
        mov ax, 4C00h
        int 21h
msg:    db 'PATH removed', 13, 10, '$'
