; The sieve of Eratosthenes: command 0 returns how many primes lie below argument 1
; (at most 65536).
.bss
flags: .space 65536
.stack 4096

.code
proc vmMain 12 0        ; local 0: i, 4: j, 8: count
  local 8
  lit 0
  WRITE32
  local 0
  lit 0
  WRITE32
clear:                  ; flags[0 .. n) = 0
  local 0
  READ32
  arg 1
  IF_GE_S @cleared
  lit @flags
  local 0
  READ32
  IADD
  lit 0
  WRITE8
  local 0
  local 0
  READ32
  lit 1
  IADD
  WRITE32
  lit @clear
  GOTO
cleared:
  local 0
  lit 2
  WRITE32
outer:
  local 0
  READ32
  arg 1
  IF_GE_S @done
  lit @flags
  local 0
  READ32
  IADD
  READ8
  lit 0
  IF_NE @next
  local 8               ; a prime: count it and mark its multiples
  local 8
  READ32
  lit 1
  IADD
  WRITE32
  local 4
  local 0
  READ32
  local 0
  READ32
  IADD
  WRITE32
mark:
  local 4
  READ32
  arg 1
  IF_GE_S @next
  lit @flags
  local 4
  READ32
  IADD
  lit 1
  WRITE8
  local 4
  local 4
  READ32
  local 0
  READ32
  IADD
  WRITE32
  lit @mark
  GOTO
next:
  local 0
  local 0
  READ32
  lit 1
  IADD
  WRITE32
  lit @outer
  GOTO
done:
  local 8
  READ32
  retv
endp
