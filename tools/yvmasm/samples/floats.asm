; A float loop: command 0 runs x = x * 0.5 + 1.0 argument-1 times from x = 0 and returns
; x truncated after scaling by 1000 (it approaches 2.0, so large counts give 2000).
.bss
.stack 1024

.code
proc vmMain 8 0         ; local 0: x, 4: i
  local 0
  lit 0.0f
  WRITE32
  local 4
  lit 0
  WRITE32
loop:
  local 4
  READ32
  arg 1
  IF_GE_S @done
  local 0
  local 0
  READ32
  lit 0.5f
  FMUL
  lit 1.0f
  FADD
  WRITE32
  local 4
  local 4
  READ32
  lit 1
  IADD
  WRITE32
  lit @loop
  GOTO
done:
  local 0
  READ32
  lit 1000.0f
  FMUL
  FTOI
  retv
endp
