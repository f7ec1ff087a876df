/*
 * Assembles vmMain as a bounds check followed by a jump through a table of code addresses. Each
 * site the table leads to passes arguments 1 to 9 to its own system call and returns that call's
 * answer.
 */
#include "support/trap_forwarder.h"

#include <string>

#include "yvmasm.h"

namespace test {

forwardermodule_t BuildTrapForwarder(int traps, int scratchBytes) {
  using yvm::Op;
  yvm::Assembler a;
  a.Proc("vmMain", 0, 9 * 4);
  // Compared as unsigned, so a negative number also answers -1 instead of reading before the
  // table.
  a.Arg(0).Lit(traps).Emit(Op::IfGeU, "none");
  // Table entries are four-byte words: number 2 finds its target at table + 8.
  a.LitAddr("table").Arg(0).Lit(4).Emit(Op::IMul).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::Goto);
  for (int n = 0; n < traps; n++) {
    a.Label("trap" + std::to_string(n));
    for (int i = 1; i <= 9; i++) {
      a.Arg(i);
    }
    a.Syscall(n, 9).RetValue();
  }
  a.Label("none").Lit(-1).RetValue();
  a.In(yvm::Section::Data).Label("table");
  for (int n = 0; n < traps; n++) {
    a.WordLabel("trap" + std::to_string(n));
  }
  a.In(yvm::Section::Bss).Label("scratch").Space(scratchBytes);
  a.Stack(16384);
  const yvm::Module module = a.Build();
  return forwardermodule_t{module.file, module.labels.at("scratch")};
}

}  // namespace test
