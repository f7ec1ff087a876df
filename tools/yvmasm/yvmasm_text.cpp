// yvmasm's text form, one statement a line (';' or "//" start a comment):
//
//   .code | .data | .lit | .bss        switch section
//   name:                              label (code: next instruction; else next data byte)
//   proc name locals outargs           label + ENTER; arg i, local off, ret, retv inside
//   call name argc | syscall n argc    store the top argc values as arguments, then CALL
//   lit value                          LITERAL (value: 12, -3, 0x1f, 1.5f, nan, inf, @label)
//   IF_LT_S @label, ENTER 16, IADD     any instruction by its mnemonic
//   .byte b ...                        code: one raw instruction; lit: bytes
//   .word v, ...                       data words (code labels become jump targets)
//   .string "text\n"                   lit text with its terminator
//   .space n | .stack n                bss bytes, the stack reserve
//   .version 1|2, .header field value, .truncate n, .jumptarget v   file shape and breakage
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "yvmasm.h"

namespace yvm {

namespace {

// Turns assembly text into calls on an Assembler, one line at a time. Each line is split into
// tokens, and a reader made for that line takes off leading labels and treats the rest as a
// directive or a statement. Numbers and floats are both carried as 32-bit patterns, while a label
// stays a name for the builder to resolve. Syntax mistakes stop the reading at once and get a line
// number, but mistakes noticed by the builder, such as a duplicate label, surface only when Build
// is called. Lines read before a failure remain in the assembler.
struct Value {
  bool isLabel = false;
  std::string label;
  int32_t number = 0;
};

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); i++) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

bool ParseFloat(const std::string& token, int32_t* bits) {
  std::string body = token;
  float value;
  // The special names come before the suffix rule: "inf" itself ends in f, and without it "in"
  // would be no number.
  if (EqualNoCase(body, "nan")) {
    value = std::nanf("");
  } else if (EqualNoCase(body, "inf")) {
    value = INFINITY;
  } else if (EqualNoCase(body, "-inf")) {
    value = -INFINITY;
  } else {
    // A float needs its suffix, so "12" is refused here and left for the integer parser.
    if (body.size() < 2 || (body.back() != 'f' && body.back() != 'F')) {
      return false;
    }
    body.pop_back();
    char* end = nullptr;
    value = strtof(body.c_str(), &end);
    // The whole body must be consumed: "1.5xf" is refused because parsing stops at the x.
    if (end == body.c_str() || *end) {
      return false;
    }
  }
  uint32_t raw;
  // Copies the bits instead of converting the number: 1.5f gives 0x3FC00000.
  memcpy(&raw, &value, 4);
  *bits = static_cast<int32_t>(raw);
  return true;
}

bool ParseValue(const std::string& token, Value* out) {
  // A lone "@" is not taken as a label with an empty name; it falls through and fails as a number.
  if (token.size() > 1 && token[0] == '@') {
    out->isLabel = true;
    out->label = token.substr(1);
    return true;
  }
  if (ParseFloat(token, &out->number)) {
    return true;
  }
  char* end = nullptr;
  const long long value = strtoll(token.c_str(), &end, 0);
  // Signed and unsigned spellings are both accepted, so -1 and 4294967295 give the same word.
  // Input too long for strtoll is clamped to its limits and so fails the range test too.
  if (token.empty() || *end || value < INT32_MIN || value > UINT32_MAX) {
    return false;
  }
  out->number = static_cast<int32_t>(static_cast<uint32_t>(value));
  return true;
}

bool ParseInt(const std::string& token, int32_t* out) {
  Value value;
  // Labels have no value until Build, so places that need a number at once refuse them.
  if (!ParseValue(token, &value) || value.isLabel) {
    return false;
  }
  *out = value.number;
  return true;
}

// Splits a line into tokens at blanks and commas; a quoted text is one token, kept with its
// quotes; a comment ends the line.
bool Tokenize(std::string_view line, std::vector<std::string>* tokens, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // Commas count as blanks, so "1, 2" and "1 2" give the same tokens.
    if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      i++;
    } else if (c == ';' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/')) {
      break;
    } else if (c == '"') {
      size_t j = i + 1;
      while (j < line.size() && line[j] != '"') {
        // A backslash takes the next character with it, so an escaped quote does not end the text.
        j += line[j] == '\\' ? 2 : 1;
      }
      // A backslash at the very end of the line carries j one past the size, hence the test for
      // greater or equal.
      if (j >= line.size()) {
        *error = "unterminated text";
        return false;
      }
      tokens->emplace_back(line.substr(i, j + 1 - i));
      i = j + 1;
    } else {
      size_t j = i;
      while (j < line.size() && !strchr(" \t,;\r\"", line[j])) {
        j++;
      }
      tokens->emplace_back(line.substr(i, j - i));
      i = j;
    }
  }
  return true;
}

bool Unquote(const std::string& token, std::string* out, std::string* error) {
  if (token.size() < 2 || token.front() != '"') {
    *error = "expected a quoted text";
    return false;
  }
  // The bounds leave out both quotes.
  for (size_t i = 1; i + 1 < token.size(); i++) {
    char c = token[i];
    if (c == '\\') {
      // Tokenize pairs each backslash with the character after it, so the closing quote cannot be
      // taken for the escaped one.
      const char e = token[++i];
      switch (e) {
        case 'n': c = '\n'; break;
        case 't': c = '\t'; break;
        case 'r': c = '\r'; break;
        case '0': c = '\0'; break;
        case 'x': {
          // i stands on the x, so the digits start one further on: \x41 gives 'A'. Moving i by two
          // leaves it on the last digit, which the loop's own step then passes.
          c = static_cast<char>(strtol(token.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
          break;
        }
        // Other characters stand for themselves, which covers the escaped quote and backslash.
        default: c = e; break;
      }
    }
    out->push_back(c);
  }
  return true;
}

bool FindField(const std::string& name, Field* field) {
  // The position in this list is cast to Field, so both must keep the same order.
  static const char* const names[] = {"magic",   "instrCount", "codeStart", "codeLength",    "dataStart",
                                      "dataSize", "litSize",   "bssSize",   "jumpTargetSize"};
  for (int i = 0; i < 9; i++) {
    if (EqualNoCase(name, names[i])) {
      *field = static_cast<Field>(i);
      return true;
    }
  }
  return false;
}

// Handles the tokens of one line and is then discarded; whatever must outlast the line, such as
// the section or the open procedure, is kept in the Assembler. Read must run first, because it
// sets the error_ pointer that Fail writes through.
class LineReader {
 public:
  LineReader(Assembler* out, std::vector<std::string> tokens) : out_(out), tokens_(std::move(tokens)) {}

  bool Read(std::string* error) {
    error_ = error;
    // Several labels may share a line, as in "a: b: IADD". Removing each one leaves the directive
    // or instruction at index 0 and its operands from index 1, which Count, Int and Val rely on.
    while (!tokens_.empty() && tokens_[0].size() > 1 && tokens_[0].back() == ':') {
      out_->Label(tokens_[0].substr(0, tokens_[0].size() - 1));
      tokens_.erase(tokens_.begin());
    }
    if (tokens_.empty()) {
      return true;
    }
    const std::string& word = tokens_[0];
    if (word[0] == '.') {
      return Directive(word.substr(1));
    }
    return Statement(word);
  }

 private:
  bool Fail(const std::string& message) {
    *error_ = message;
    return false;
  }
  bool Count(size_t operands) {
    // The number must match exactly. This check goes before Int and Val, which index the tokens
    // without testing the range.
    if (tokens_.size() != operands + 1) {
      return Fail(tokens_[0] + " takes " + std::to_string(operands) + " operand(s)");
    }
    return true;
  }
  bool Int(size_t index, int32_t* value) {
    if (!ParseInt(tokens_[index], value)) {
      return Fail("not a number: " + tokens_[index]);
    }
    return true;
  }
  bool Val(size_t index, Value* value) {
    if (!ParseValue(tokens_[index], value)) {
      return Fail("not a value: " + tokens_[index]);
    }
    return true;
  }

  bool Directive(const std::string& name) {
    static const std::pair<const char*, Section> sections[] = {
        {"code", Section::Code}, {"data", Section::Data}, {"lit", Section::Lit}, {"bss", Section::Bss}};
    for (const auto& [sectionName, section] : sections) {
      if (EqualNoCase(name, sectionName)) {
        // The section changes before the operand count is checked, but an extra operand still
        // fails the line.
        out_->In(section);
        return Count(0);
      }
    }
    int32_t a = 0;
    int32_t b = 0;
    if (EqualNoCase(name, "byte")) {
      // Gathers the line's bytes before passing them on, since in code they form one instruction
      // together.
      std::vector<uint8_t> bytes;
      for (size_t i = 1; i < tokens_.size(); i++) {
        if (!Int(i, &a)) return false;
        // Keeps the low eight bits, so -1 and 255 both give 0xFF.
        bytes.push_back(static_cast<uint8_t>(a));
      }
      if (bytes.empty()) return Fail(".byte needs at least one byte");
      return Commit(bytes);
    }
    if (EqualNoCase(name, "word")) {
      if (tokens_.size() < 2) return Fail(".word needs a value");
      for (size_t i = 1; i < tokens_.size(); i++) {
        Value value;
        if (!Val(i, &value)) return false;
        // Each value goes to the builder at once, so words before a bad one on the same line are
        // already stored.
        value.isLabel ? out_->WordLabel(value.label) : out_->Word(value.number);
      }
      return true;
    }
    if (EqualNoCase(name, "string")) {
      std::string text;
      if (!Count(1) || !Unquote(tokens_[1], &text, error_)) return false;
      // The text keeps its length on the way, so a \0 inside it does not cut it short.
      out_->String(text);
      return true;
    }
    if (EqualNoCase(name, "space") || EqualNoCase(name, "stack")) {
      if (!Count(1) || !Int(1, &a)) return false;
      EqualNoCase(name, "space") ? out_->Space(a) : out_->Stack(a);
      return true;
    }
    if (EqualNoCase(name, "version")) {
      if (!Count(1) || !Int(1, &a)) return false;
      out_->Version(a);
      return true;
    }
    if (EqualNoCase(name, "header")) {
      Field field;
      if (!Count(2)) return false;
      if (!FindField(tokens_[1], &field)) return Fail("no header field " + tokens_[1]);
      if (!Int(2, &b)) return false;
      out_->Override(field, b);
      return true;
    }
    if (EqualNoCase(name, "truncate")) {
      // Negative counts are refused before the cast, which would turn them into huge sizes.
      if (!Count(1) || !Int(1, &a) || a < 0) return Fail(".truncate takes a byte count");
      out_->Truncate(static_cast<size_t>(a));
      return true;
    }
    if (EqualNoCase(name, "jumptarget")) {
      if (!Count(1) || !Int(1, &a)) return false;
      out_->ExtraJumpTarget(a);
      return true;
    }
    return Fail("unknown directive ." + name);
  }

  // .byte: a raw instruction in code, literal bytes elsewhere.
  bool Commit(const std::vector<uint8_t>& bytes) {
    if (out_->CurrentSection() == Section::Code) {
      out_->Raw(bytes);
    } else {
      // Bytes accepts only the literal section; in data or bss it records a mistake that Build
      // reports.
      out_->Bytes(bytes);
    }
    return true;
  }

  bool Statement(const std::string& word) {
    int32_t a = 0;
    int32_t b = 0;
    if (EqualNoCase(word, "proc")) {
      if (!Count(3) || !Int(2, &a) || !Int(3, &b)) return false;
      out_->Proc(tokens_[1], a, b);
      return true;
    }
    // Emits nothing and leaves the procedure open; the next proc or section switch ends it.
    if (EqualNoCase(word, "endp")) return Count(0);
    if (EqualNoCase(word, "arg") || EqualNoCase(word, "local")) {
      if (!Count(1) || !Int(1, &a)) return false;
      EqualNoCase(word, "arg") ? out_->Arg(a) : out_->Local(a);
      return true;
    }
    if (EqualNoCase(word, "ret")) {
      out_->Ret();
      return Count(0);
    }
    if (EqualNoCase(word, "retv")) {
      out_->RetValue();
      return Count(0);
    }
    if (EqualNoCase(word, "call")) {
      if (!Count(2) || !Int(2, &a)) return false;
      out_->Call(tokens_[1], a);
      return true;
    }
    if (EqualNoCase(word, "syscall")) {
      if (!Count(2) || !Int(1, &a) || !Int(2, &b)) return false;
      out_->Syscall(a, b);
      return true;
    }
    Op op;
    // The table knows this instruction as LITERAL, so the short form needs its own case.
    if (EqualNoCase(word, "lit")) {
      op = Op::Literal;
    } else if (!FindOp(word, &op)) {
      return Fail("unknown instruction " + word);
    }
    if (Info(op).operandBytes == 0) {
      out_->Emit(op);
      return Count(0);
    }
    Value value;
    if (!Count(1) || !Val(1, &value)) return false;
    // Operand size and range are checked by Emit, so ARGUMENT with a label or with 256 is reported
    // by Build and not here.
    value.isLabel ? out_->Emit(op, value.label) : out_->Emit(op, value.number);
    return true;
  }

 private:
  Assembler* out_;
  std::vector<std::string> tokens_;
  std::string* error_ = nullptr;
};

}  // namespace

bool AssembleText(std::string_view text, Assembler* out, std::string* error) {
  int lineNumber = 0;
  size_t start = 0;
  // Running up to and including the size handles a last line without a newline; empty text counts
  // as one empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    // Counted before the line is split, so messages from both steps below number lines from 1.
    lineNumber++;
    std::vector<std::string> tokens;
    std::string message;
    if (!Tokenize(text.substr(start, end - start), &tokens, &message)) {
      *error = "line " + std::to_string(lineNumber) + ": " + message;
      return false;
    }
    LineReader reader(out, std::move(tokens));
    if (!reader.Read(&message)) {
      *error = "line " + std::to_string(lineNumber) + ": " + message;
      return false;
    }
    // Steps over the newline; after the last line this passes the size and ends the loop.
    start = end + 1;
  }
  return true;
}

}  // namespace yvm
