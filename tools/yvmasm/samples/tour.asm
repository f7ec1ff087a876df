; A tour of the instruction set and the system-call convention, also a fuzzing seed.
; Command 0: copies a text with BLOCK_COPY, hands it to system call 2, dispatches on
; argument 1 through a jump table and returns the result plus system call 0 of (7, 8).
.data
table:  .word @case0, @case1, @case2
scale:  .word 2.5f
.lit
text:   .string "hello, module"
.bss
copy:   .space 16
.stack 2048

.code
proc vmMain 4 8
  lit @copy
  lit @text
  BLOCK_COPY 14
  lit @copy
  syscall 2 1
  DROP
  lit @table
  arg 1
  lit 3
  UMOD
  lit 4
  IMUL
  IADD
  READ32
  GOTO
case0:
  lit 100
  lit @join
  GOTO
case1:
  lit @scale
  READ32
  lit 4.0f
  FMUL
  FTOI
  lit @join
  GOTO
case2:
  lit -7
  lit 2
  IDIV
join:
  lit 7
  lit 8
  syscall 0 2
  IADD
  retv
endp
