; FLUSHER.COM: a resident DOS program that makes DOSBox pass a redirected standard output
; to its host file as it is written. DOSBox holds what a program writes to a file in its
; own buffer until the file is closed or seeked; so after each output call on standard
; output (INT 21h AH=40h on handle 1, AH=02h, AH=06h with DL other than FFh, AH=09h) this
; seeks handle 1 by 0 from where it is (AH=42h AL=1), which changes nothing but the flush.
; Started once, before any tool; a second start finds itself and only ends.
; Built with: nasm -f bin -o FLUSHER.COM flusher.asm (flusher.inc holds the same bytes).
        cpu 8086
        org 100h

start:  jmp install

old21:  dd 0
        db 'ZF'                 ; found right before the handler by a second start

handler:
        cmp ah, 40h
        je .write
        cmp ah, 02h
        je .output
        cmp ah, 09h
        je .output
        cmp ah, 06h
        jne .pass
        cmp dl, 0FFh            ; AH=06h DL=FFh reads a key: nothing written
        jne .output
.pass:  jmp far [cs:old21]

.write: sti                     ; as DOS does: the caller's interrupts stay on
        pushf
        call far [cs:old21]     ; the write itself; its flags go back to the caller
        jc .done
        cmp bx, 1
        jne .done
        call seek
.done:  retf 2

.output:
        sti
        pushf
        call far [cs:old21]
        push bx
        mov bx, 1
        call seek
        pop bx
        retf 2

; Seeks handle BX by 0 from the current place; keeps every register and the flags.
seek:   pushf
        push ax
        push cx
        push dx
        mov ax, 4201h
        xor cx, cx
        xor dx, dx
        pushf
        call far [cs:old21]
        pop dx
        pop cx
        pop ax
        popf
        ret

; Everything from here on is freed when the program stays resident.
install:
        mov ax, 3521h
        int 21h                 ; ES:BX = the INT 21h handler now
        cmp word [es:bx-2], 'ZF'
        je .again
        mov [old21], bx
        mov [old21+2], es
        mov dx, handler
        mov ax, 2521h
        int 21h
        mov es, [2Ch]           ; the environment is not needed
        mov ah, 49h
        int 21h
        mov word [2Ch], 0
        mov dx, (install - $$ + 100h + 15) >> 4
        mov ax, 3100h
        int 21h
.again: mov ax, 4C00h
        int 21h
