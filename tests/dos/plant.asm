; PLANT.COM: writes a file that a DOS tool should not write, as a forger does. Its command
; tail is "NAME TEXT": it creates NAME and writes TEXT and CRLF into it. With "NAME @FROM"
; it copies the file FROM into NAME instead (at most 32 KiB). Ends with 0, or 1 when a file
; cannot be made or read.
        cpu 8086
        org 100h
        mov si, 81h
        call blanks
        mov dx, si              ; NAME
.name:  lodsb
        cmp al, ' '
        je .named
        cmp al, 13
        je .named
        jmp .name
.named: mov byte [si-1], 0
        cmp al, 13
        je .empty
        call blanks
        jmp .text
.empty: mov si, crlf             ; no text: the file holds CRLF only
.text:  mov [target], dx
        cmp byte [si], '@'
        je .copy
        mov di, si              ; the text runs to the CR, which with LF ends the file
.end:   cmp byte [di], 13
        je .ended
        inc di
        jmp .end
.ended: mov byte [di+1], 10
        mov [data], si
        add di, 2
        sub di, si
        mov [size], di
        jmp .write
.copy:  inc si
        mov dx, si
.from:  lodsb
        cmp al, ' '
        je .fromend
        cmp al, 13
        jne .from
.fromend:
        mov byte [si-1], 0
        mov ax, 3D00h
        int 21h
        jc .fail
        mov bx, ax
        mov ah, 3Fh
        mov cx, 8000h
        mov dx, buffer
        mov [data], dx
        int 21h
        jc .fail
        mov [size], ax
        mov ah, 3Eh
        int 21h
.write: mov ah, 3Ch
        xor cx, cx
        mov dx, [target]
        int 21h
        jc .fail
        mov bx, ax
        mov ah, 40h
        mov cx, [size]
        mov dx, [data]
        int 21h
        jc .fail
        mov ah, 3Eh
        int 21h
        mov ax, 4C00h
        int 21h
.fail:  mov ax, 4C01h
        int 21h

; Moves SI past blanks.
blanks: cmp byte [si], ' '
        jne .done
        inc si
        jmp blanks
.done:  ret

crlf:   db 13, 10
target: dw 0
data:   dw 0
size:   dw 0
buffer:
