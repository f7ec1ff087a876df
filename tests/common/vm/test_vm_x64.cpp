// The x86-64 encoder against an independent decoder: every form the compiler uses, encoded
// by the encoder and read back by objdump.
#include <gtest/gtest.h>

#include <functional>

#include "common/vm/vm_x64.h"
#include "common/vm/vm_disasm.h"

using namespace x64;

namespace {

// One encoder call paired with the one line it must decode to. An emit function has to write
// exactly one instruction, or the cases and the decoded lines no longer match up by index.
struct EncodingCase {
  std::function<void(Assembler&)> emit;
  const char* text;  // as objdump prints it, blanks collapsed
};

// Many rows sit on irregular spots of the encoding. A base of rsp or r12 needs an extra SIB byte,
// r13 without an offset still carries a displacement, hence [r13+0x0], and sil and dil need a REX
// prefix, or the same bits would mean dh and bh. Immediates change form with their size: 7 into
// rax becomes a 32-bit move, which clears the upper half, while 0x123456789 needs movabs. objdump
// prints negative immediates as unsigned at operand width, so -2 reads 0xfe for bl and 0xfffffffe
// for r10d.
const EncodingCase kCases[] = {
    {[](Assembler& a) { a.mov(eax, dword_ptr[r15 + rax]); }, "mov eax,DWORD PTR [r15+rax*1]"},
    {[](Assembler& a) { a.mov(eax, dword_ptr[r15 + r12]); }, "mov eax,DWORD PTR [r15+r12*1]"},
    {[](Assembler& a) { a.mov(eax, dword_ptr[r12 + rax]); }, "mov eax,DWORD PTR [r12+rax*1]"},
    {[](Assembler& a) { a.mov(ecx, dword_ptr[r13 + 0]); }, "mov ecx,DWORD PTR [r13+0x0]"},
    {[](Assembler& a) { a.mov(ecx, dword_ptr[rsp + 8]); }, "mov ecx,DWORD PTR [rsp+0x8]"},
    {[](Assembler& a) { a.mov(dword_ptr[r13 + rbx * 4], ecx); }, "mov DWORD PTR [r13+rbx*4+0x0],ecx"},
    {[](Assembler& a) { a.mov(dword_ptr[r13 + rbx * 4], r11d); }, "mov DWORD PTR [r13+rbx*4+0x0],r11d"},
    {[](Assembler& a) { a.mov(byte_ptr[r15 + rcx], esi.As(1)); }, "mov BYTE PTR [r15+rcx*1],sil"},
    {[](Assembler& a) { a.mov(byte_ptr[r15 + rcx], edx.As(1)); }, "mov BYTE PTR [r15+rcx*1],dl"},
    {[](Assembler& a) { a.mov(word_ptr[r15 + rax], r9d.As(2)); }, "mov WORD PTR [r15+rax*1],r9w"},
    {[](Assembler& a) { a.mov(r12d, eax); }, "mov r12d,eax"},
    {[](Assembler& a) { a.mov(r13, rdi); }, "mov r13,rdi"},
    {[](Assembler& a) { a.mov(rcx, r12); }, "mov rcx,r12"},
    {[](Assembler& a) { a.mov(rax, qword_ptr[rdi + 1032]); }, "mov rax,QWORD PTR [rdi+0x408]"},
    {[](Assembler& a) { a.mov(qword_ptr[rdi + 1064], rsp); }, "mov QWORD PTR [rdi+0x428],rsp"},
    {[](Assembler& a) { a.mov(r12d, dword_ptr[rdi + 1040]); }, "mov r12d,DWORD PTR [rdi+0x410]"},
    {[](Assembler& a) { a.mov(rax, int64_t{0x123456789}); }, "movabs rax,0x123456789"},
    {[](Assembler& a) { a.mov(rax, -1); }, "mov rax,0xffffffffffffffff"},
    {[](Assembler& a) { a.mov(rax, 7); }, "mov eax,0x7"},
    {[](Assembler& a) { a.mov(ecx, 5); }, "mov ecx,0x5"},
    {[](Assembler& a) { a.mov(r10d, -2); }, "mov r10d,0xfffffffe"},
    {[](Assembler& a) { a.mov(dword_ptr[r15 + 0x40], -1); }, "mov DWORD PTR [r15+0x40],0xffffffff"},
    {[](Assembler& a) { a.mov(dword_ptr[r13 + rbx * 4], 0x12345678); }, "mov DWORD PTR [r13+rbx*4+0x0],0x12345678"},
    {[](Assembler& a) { a.mov(byte_ptr[r15 + rax], 0x7f); }, "mov BYTE PTR [r15+rax*1],0x7f"},
    {[](Assembler& a) { a.mov(word_ptr[r15 + rax], 0x1234); }, "mov WORD PTR [r15+rax*1],0x1234"},
    {[](Assembler& a) { a.movzx(eax, byte_ptr[r15 + rax]); }, "movzx eax,BYTE PTR [r15+rax*1]"},
    {[](Assembler& a) { a.movzx(ecx, word_ptr[r15 + 0x100]); }, "movzx ecx,WORD PTR [r15+0x100]"},
    {[](Assembler& a) { a.movzx(eax, esi.As(1)); }, "movzx eax,sil"},
    {[](Assembler& a) { a.movsx(esi, edi.As(1)); }, "movsx esi,dil"},
    {[](Assembler& a) { a.movsx(eax, r10d.As(2)); }, "movsx eax,r10w"},
    {[](Assembler& a) { a.movsxd(rax, dword_ptr[r14 + rax * 4 + 0x800]); }, "movsxd rax,DWORD PTR [r14+rax*4+0x800]"},
    {[](Assembler& a) { a.lea(eax, r12 + 0x10); }, "lea eax,[r12+0x10]"},
    {[](Assembler& a) { a.lea(r9d, r12 - 8); }, "lea r9d,[r12-0x8]"},
    {[](Assembler& a) { a.lea(eax, r12 + 0x12345); }, "lea eax,[r12+0x12345]"},
    {[](Assembler& a) { a.add(bl, 1); }, "add bl,0x1"},
    {[](Assembler& a) { a.add(bl, -2); }, "add bl,0xfe"},
    {[](Assembler& a) { a.add(eax, -1); }, "add eax,0xffffffff"},
    {[](Assembler& a) { a.add(rax, r14); }, "add rax,r14"},
    {[](Assembler& a) { a.add(eax, dword_ptr[r15 + rcx]); }, "add eax,DWORD PTR [r15+rcx*1]"},
    {[](Assembler& a) { a.add(dword_ptr[r15 + rax], 5); }, "add DWORD PTR [r15+rax*1],0x5"},
    {[](Assembler& a) { a.add(dword_ptr[r15 + rax], 1000); }, "add DWORD PTR [r15+rax*1],0x3e8"},
    {[](Assembler& a) { a.sub(dword_ptr[r15 + rax], 3); }, "sub DWORD PTR [r15+rax*1],0x3"},
    {[](Assembler& a) { a.sub(rsp, 8); }, "sub rsp,0x8"},
    {[](Assembler& a) { a.sub(rcx, 0x7fffffff); }, "sub rcx,0x7fffffff"},
    {[](Assembler& a) { a.sub(eax, r8d); }, "sub eax,r8d"},
    {[](Assembler& a) { a.sbb(rbp, 0); }, "sbb rbp,0x0"},
    {[](Assembler& a) { a.and_(eax, 0xFFFF); }, "and eax,0xffff"},
    {[](Assembler& a) { a.and_(r8d, 0x3FFFFFFC); }, "and r8d,0x3ffffffc"},
    {[](Assembler& a) { a.and_(ecx, edx); }, "and ecx,edx"},
    {[](Assembler& a) { a.or_(ecx, edx); }, "or ecx,edx"},
    {[](Assembler& a) { a.or_(esi, 0x100); }, "or esi,0x100"},
    {[](Assembler& a) { a.xor_(eax, static_cast<int32_t>(0x80000000)); }, "xor eax,0x80000000"},
    {[](Assembler& a) { a.xor_(ebx, ebx); }, "xor ebx,ebx"},
    {[](Assembler& a) { a.cmp(rax, qword_ptr[r13 + 1048]); }, "cmp rax,QWORD PTR [r13+0x418]"},
    {[](Assembler& a) { a.cmp(eax, 1000); }, "cmp eax,0x3e8"},
    {[](Assembler& a) { a.cmp(r9d, edi); }, "cmp r9d,edi"},
    {[](Assembler& a) { a.cmp(dword_ptr[r13 + 1072], 0); }, "cmp DWORD PTR [r13+0x430],0x0"},
    {[](Assembler& a) { a.test(ecx, ecx); }, "test ecx,ecx"},
    {[](Assembler& a) { a.inc(dword_ptr[r15 + rax]); }, "inc DWORD PTR [r15+rax*1]"},
    {[](Assembler& a) { a.dec(dword_ptr[r15 + rax]); }, "dec DWORD PTR [r15+rax*1]"},
    {[](Assembler& a) { a.dec(rbp); }, "dec rbp"},
    {[](Assembler& a) { a.neg(r11d); }, "neg r11d"},
    {[](Assembler& a) { a.not_(eax); }, "not eax"},
    {[](Assembler& a) { a.imul(eax, r9d); }, "imul eax,r9d"},
    {[](Assembler& a) { a.imul(ecx, edx, 100000); }, "imul ecx,edx,0x186a0"},
    {[](Assembler& a) { a.imul(ecx, ecx, -3); }, "imul ecx,ecx,0xfffffffd"},
    {[](Assembler& a) { a.cdq(); }, "cdq"},
    {[](Assembler& a) { a.idiv(ecx); }, "idiv ecx"},
    {[](Assembler& a) { a.div(r8d); }, "div r8d"},
    {[](Assembler& a) { a.shl(eax, 3); }, "shl eax,0x3"},
    {[](Assembler& a) { a.shr(esi, 31); }, "shr esi,0x1f"},
    {[](Assembler& a) { a.sar(r11d, 1); }, "sar r11d,0x1"},
    {[](Assembler& a) { a.shl_cl(edi); }, "shl edi,cl"},
    {[](Assembler& a) { a.sar_cl(edx); }, "sar edx,cl"},
    {[](Assembler& a) { a.shr_cl(r10d); }, "shr r10d,cl"},
    {[](Assembler& a) { a.jmp(qword_ptr[r14 + rax * 8]); }, "jmp QWORD PTR [r14+rax*8]"},
    {[](Assembler& a) { a.jmp(qword_ptr[r14 + 0x1000]); }, "jmp QWORD PTR [r14+0x1000]"},
    {[](Assembler& a) { a.jmp(rax); }, "jmp rax"},
    {[](Assembler& a) { a.call(qword_ptr[r13 + 8]); }, "call QWORD PTR [r13+0x8]"},
    {[](Assembler& a) { a.push(r15); }, "push r15"},
    {[](Assembler& a) { a.push(rbx); }, "push rbx"},
    {[](Assembler& a) { a.pop(r12); }, "pop r12"},
    {[](Assembler& a) { a.pop(rbp); }, "pop rbp"},
    {[](Assembler& a) { a.ret(); }, "ret"},
    {[](Assembler& a) { a.int3(); }, "int3"},
    {[](Assembler& a) { a.movd(xmm0, r9d); }, "movd xmm0,r9d"},
    {[](Assembler& a) { a.movd(esi, xmm1); }, "movd esi,xmm1"},
    {[](Assembler& a) { a.movd(dword_ptr[r15 + rcx], Xmm{5}); }, "movd DWORD PTR [r15+rcx*1],xmm5"},
    {[](Assembler& a) { a.movd(Xmm{3}, dword_ptr[r15 + 0x40]); }, "movd xmm3,DWORD PTR [r15+0x40]"},
    {[](Assembler& a) { a.addss(Xmm{7}, Xmm{2}); }, "addss xmm7,xmm2"},
    {[](Assembler& a) { a.addss(xmm0, xmm1); }, "addss xmm0,xmm1"},
    {[](Assembler& a) { a.subss(xmm0, xmm1); }, "subss xmm0,xmm1"},
    {[](Assembler& a) { a.mulss(xmm0, xmm1); }, "mulss xmm0,xmm1"},
    {[](Assembler& a) { a.divss(xmm0, xmm1); }, "divss xmm0,xmm1"},
    {[](Assembler& a) { a.ucomiss(xmm1, xmm0); }, "ucomiss xmm1,xmm0"},
    {[](Assembler& a) { a.cvtsi2ss(xmm0, edi); }, "cvtsi2ss xmm0,edi"},
    {[](Assembler& a) { a.cvttss2si(r8d, xmm0); }, "cvttss2si r8d,xmm0"},
    {[](Assembler& a) { a.xorps(xmm0, xmm0); }, "xorps xmm0,xmm0"},
    {[](Assembler& a) { a.setcc(Cond::L, eax); }, "setl al"},
    {[](Assembler& a) { a.setcc(Cond::A, esi); }, "seta sil"},
    {[](Assembler& a) { a.setcc(Cond::NE, r9d); }, "setne r9b"},
    {[](Assembler& a) { a.cmov(Cond::GE, ecx, edi); }, "cmovge ecx,edi"},
    {[](Assembler& a) { a.cmov(Cond::P, r10d, eax); }, "cmovp r10d,eax"},
    {[](Assembler& a) { a.sqrtss(Xmm{9}, xmm1); }, "sqrtss xmm9,xmm1"},
    {[](Assembler& a) { a.roundss(xmm0, Xmm{12}, 1); }, "roundss xmm0,xmm12,0x1"},
    {[](Assembler& a) { a.movaps(Xmm{15}, Xmm{3}); }, "movaps xmm15,xmm3"},
    {[](Assembler& a) { a.movd(Xmm{10}, dword_ptr[r15 + r12 + 0x40]); }, "movd xmm10,DWORD PTR [r15+r12*1+0x40]"},
    {[](Assembler& a) { a.addss(Xmm{12}, dword_ptr[r15 + rcx]); }, "addss xmm12,DWORD PTR [r15+rcx*1]"},
    {[](Assembler& a) { a.subss(xmm1, dword_ptr[r15 + r9 + 8]); }, "subss xmm1,DWORD PTR [r15+r9*1+0x8]"},
    {[](Assembler& a) { a.mulss(Xmm{9}, dword_ptr[r15 + 0x40]); }, "mulss xmm9,DWORD PTR [r15+0x40]"},
    {[](Assembler& a) { a.divss(xmm0, dword_ptr[r13 + 0]); }, "divss xmm0,DWORD PTR [r13+0x0]"},
    {[](Assembler& a) { a.ucomiss(Xmm{8}, dword_ptr[r15 + rax]); }, "ucomiss xmm8,DWORD PTR [r15+rax*1]"},
    {[](Assembler& a) { a.sqrtss(Xmm{11}, dword_ptr[r15 + r12 + 0x1008]); }, "sqrtss xmm11,DWORD PTR [r15+r12*1+0x1008]"},
    // the three-operand forms: the short prefix where only the destination or the first
    // source is a high register, the long one where the second source or an address is
    {[](Assembler& a) { a.vaddss(xmm1, Xmm{2}, Xmm{3}); }, "vaddss xmm1,xmm2,xmm3"},
    {[](Assembler& a) { a.vaddss(Xmm{12}, xmm0, Xmm{12}); }, "vaddss xmm12,xmm0,xmm12"},
    {[](Assembler& a) { a.vsubss(Xmm{9}, Xmm{15}, xmm0); }, "vsubss xmm9,xmm15,xmm0"},
    {[](Assembler& a) { a.vmulss(xmm0, Xmm{11}, Xmm{10}); }, "vmulss xmm0,xmm11,xmm10"},
    {[](Assembler& a) { a.vdivss(Xmm{14}, Xmm{13}, Xmm{7}); }, "vdivss xmm14,xmm13,xmm7"},
    {[](Assembler& a) { a.vaddss(Xmm{13}, xmm1, dword_ptr[r15 + rax + 0xc]); }, "vaddss xmm13,xmm1,DWORD PTR [r15+rax*1+0xc]"},
    {[](Assembler& a) { a.vsubss(xmm0, Xmm{8}, dword_ptr[r15 + r9 + 8]); }, "vsubss xmm0,xmm8,DWORD PTR [r15+r9*1+0x8]"},
    {[](Assembler& a) { a.vmulss(Xmm{2}, Xmm{11}, dword_ptr[rax + 4]); }, "vmulss xmm2,xmm11,DWORD PTR [rax+0x4]"},
    {[](Assembler& a) { a.vdivss(Xmm{3}, Xmm{4}, dword_ptr[r13 + 0]); }, "vdivss xmm3,xmm4,DWORD PTR [r13+0x0]"},
};

}  // namespace

// The cases are joined into one byte stream and decoded in a single pass, so decoded line i has to
// belong to case i. Comparing offsets as well as text catches an instruction of the wrong length,
// because it moves the start of the one after it.
TEST(VmX64, EncodingsDecodeAsWritten) {
  // The decoder is an external program, so a machine without it reports the test as skipped, not
  // as failed.
  if (!vmtest::HaveObjdump()) {
    GTEST_SKIP() << "objdump (binutils) is not installed";
  }
  std::vector<int32_t> starts;
  std::vector<uint8_t> stream;
  for (const EncodingCase& c : kCases) {
    // A new assembler for each case means Code() holds that case's bytes alone and can be appended
    // whole.
    Assembler one;
    c.emit(one);
    // The start is the stream length before the append, so it must be recorded first. The first
    // two cases take four bytes each, which gives starts of 0, 4 and 8.
    starts.push_back(static_cast<int32_t>(stream.size()));
    stream.insert(stream.end(), one.Code().begin(), one.Code().end());
  }
  const std::vector<vmtest::DecodedLine> lines = vmtest::Disassemble(stream.data(), stream.size());
  // This has to stop the test, since the loop below uses the line number to index starts and
  // kCases, and surplus lines would read past their ends. A case that decodes to two instructions,
  // or to none, shows up here.
  ASSERT_EQ(lines.size(), std::size(kCases));
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_EQ(lines[i].offset, starts[i]) << kCases[i].text;
    EXPECT_EQ(lines[i].text, kCases[i].text);
  }
}

// Jumps, calls and instruction-relative operands land where they were aimed.
TEST(VmX64, BranchTargets) {
  if (!vmtest::HaveObjdump()) {
    GTEST_SKIP() << "objdump (binutils) is not installed";
  }
  Assembler a;
  // back is bound before it is used, so its distance is known at once. The other two are used
  // first, so their jumps can get a distance only once Bind fixes the target.
  Label forward, back, shortForward;
  a.Bind(back);                        // 0
  // Relative distances count from the end of the instruction. This jump ends at 6 and must store
  // 27 to reach 33; the short one after it ends at 8 and stores 5 to reach 13.
  a.j(Cond::NE, forward);              // 0: 6 bytes
  a.j_short(Cond::P, shortForward);    // 6: 2 bytes
  // A backward jump needs a negative distance: it ends at 13, so -13 leads back to 0.
  a.jmp(back);                         // 8: 5 bytes
  a.Bind(shortForward);                // 13
  // The target here is a plain offset into the code instead of a label. The call ends at 18, so 0
  // is stored as -18.
  a.call(0);                           // 13: 5 bytes
  // The short form has one signed byte for the distance, and -20, counted from 20, fits its range
  // of -128 to 127.
  a.jmp_short(back);                   // 18: 2 bytes
  // RipRelative takes the target's offset, not a distance. The instruction ends at 26, so 40
  // becomes 14, which objdump shows as 0xe.
  a.call(qword_ptr[RipRelative(40)]);  // 20: 6 bytes
  // The immediate byte comes after the displacement but still belongs to the instruction, so the
  // distance counts from 33: 44 - 33 = 11, or 0xb. Counting from the end of the displacement, at
  // 32, would store 12 and address one byte too far.
  a.cmp(dword_ptr[RipRelative(44)], 7);  // 26: 7 bytes
  a.Bind(forward);                     // 33
  a.j(Cond::AE, 0);                    // 33
  // The bytes are only decoded, never run, so the operands at 40 and 44 may lie past the end of
  // the code.
  const std::vector<vmtest::DecodedLine> lines = vmtest::Disassemble(a.Code().data(), a.Code().size());
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(line.text);
  // objdump prints jump targets as resolved offsets, so 33 appears as 0x21 and 13 as 0xd, and adds
  // the resolved address of a rip operand after the #. Comparing the whole list also fails on a
  // missing or extra instruction.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "jne 0x21", "jp 0xd", "jmp 0x0", "call 0x0", "jmp 0x0",
                       "call QWORD PTR [rip+0xe] # 0x28", "cmp DWORD PTR [rip+0xb],0x7 # 0x2c", "jae 0x0"}));
}

// Padding that code runs into: from every starting length, the fewest no-operation
// instructions up to the boundary, nothing but no-operations.
TEST(VmX64, NopPaddingReachesTheBoundary) {
  if (!vmtest::HaveObjdump()) {
    GTEST_SKIP() << "objdump (binutils) is not installed";
  }
  // Lengths 0 to 64 cover each remainder modulo 64, with an already aligned start at both ends. A
  // start of 1 needs 63 bytes of padding, 63 needs one, and 0 and 64 need none.
  for (int before = 0; before <= 64; before++) {
    Assembler a;
    // int3 is a single byte, so this loop brings the offset to exactly before.
    for (int k = 0; k < before; k++) a.int3();
    a.AlignWithNops(64);
    const int padding = a.Offset() - before;
    EXPECT_EQ(a.Offset() % 64, 0) << before;
    // Alignment alone would also accept a surplus block of 64 bytes, for instance after a start
    // that is already aligned. This bound rules that out.
    EXPECT_LT(padding, 64) << before;
    // Decoding begins after the int3 bytes, so the count and the text checks below see nothing but
    // padding.
    const std::vector<vmtest::DecodedLine> lines = vmtest::Disassemble(a.Code().data() + before, static_cast<size_t>(padding));
    // This is padding divided by 9 and rounded up, nine bytes being the longest single
    // no-operation expected. 63 bytes give 71 / 9 = 7 instructions, 10 give 2, and no padding
    // gives 8 / 9 = 0.
    EXPECT_EQ(static_cast<int>(lines.size()), (padding + 8) / 9) << before;
    for (const auto& line : lines) {
      // rfind with position 0 is a prefix test, needed because the longer forms are printed with
      // an operand after nop. The two-byte form, 66 90, is printed by objdump as xchg ax,ax.
      EXPECT_TRUE(line.text.rfind("nop", 0) == 0 || line.text == "xchg ax,ax") << before << ": " << line.text;
    }
  }
}
