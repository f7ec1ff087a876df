; Recursive Fibonacci: command 0 returns fib(argument 1).
.bss
.stack 16384

.code
proc vmMain 0 4
  arg 1
  call fib 1
  retv
endp

proc fib 0 4
  arg 0
  lit 2
  IF_GE_S @recurse
  arg 0
  retv
recurse:
  arg 0
  lit 1
  ISUB
  call fib 1
  arg 0
  lit 2
  ISUB
  call fib 1
  IADD
  retv
endp
