; A stand-in yagame module for host tests: every command returns 0.
.bss
.stack 4096

.code
proc vmMain 0 0
  lit 0
  retv
endp
