; A stand-in user-interface module for host tests: command 0 (the version query) answers 6,
; every other command returns 0.
.bss
.stack 4096

.code
proc vmMain 0 0
  arg 0
  lit 0
  IF_EQ @version
  lit 0
  retv
version:
  lit 6
  retv
endp
