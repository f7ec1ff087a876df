// The precompiler held against the system's C preprocessor (cpp -P) on random text that
// both languages read alike: object and parameterised defines, pasting of names, single-token
// stringizing, #ifdef/#ifndef/#else, #if arithmetic in 64 bits and #undef. The two outputs
// are compared as token streams.
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>

#include "precomp_fixture.h"
#include "support/engine_fixture.h"

namespace test {
namespace {

// What the generator knows of the text so far, so that it only uses what both languages
// agree on: no undefined names in #if, no recursion, no empty bodies or arguments.
class CppText {
 public:
  explicit CppText(uint32_t seed) : random_(seed) {}

  std::string Make() {
    for (int i = 0; i < 40; i++) {
      switch (Pick(10)) {
        case 0: case 1: DefineObject(); break;
        case 2: DefineFunction(); break;
        case 3: DefineCat(); break;
        case 4: DefineStringizer(); break;
        case 5: Conditional(0); break;
        case 6: Undefine(); break;
        default: Line(); break;
      }
    }
    return text_;
  }

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  std::string Number() { return std::to_string(Pick(5) ? Pick(100) : Pick(2000000000)); }

  // An integer expression over numbers and object defines; division only by a non-zero
  // literal and shifts below 63, so that neither side can fault.
  std::string Expr(int depth) {
    const int choice = depth > 3 ? Pick(3) : Pick(9);
    switch (choice) {
      case 0: return Number();
      case 1: return objects_.empty() ? Number() : UseObject();
      case 2: return "-" + Number();
      case 3: {
        static const char* ops[] = {"+", "-", "*", "&", "|", "^", "==", "!=", "<", ">", "<=", ">=", "&&", "||"};
        return Expr(depth + 1) + " " + ops[Pick(14)] + " " + Expr(depth + 1);
      }
      case 4: return "(" + Expr(depth + 1) + ")";
      case 5: return (Pick(2) ? "!" : "~") + std::string("(") + Expr(depth + 1) + ")";
      case 6: return "(" + Expr(depth + 1) + (Pick(2) ? " / " : " % ") + std::to_string(1 + Pick(50)) + ")";
      case 7: return "(" + Expr(depth + 1) + (Pick(2) ? " << " : " >> ") + std::to_string(Pick(40)) + ")";
      default:
        if (!functions_.empty()) {
          const auto& [name, arity] = functions_[Pick(static_cast<int>(functions_.size()))];
          std::string call = name + "(";
          for (int a = 0; a < arity; a++) {
            call += (a ? ", " : "") + Expr(depth + 1);
          }
          return call + ")";
        }
        return Number();
    }
  }

  std::string NewName(const char* prefix) { return prefix + std::to_string(next_++); }

  // An object named in a define's body is never undefined afterwards: the other language
  // would read the leftover name in an #if as 0, this one as an error.
  std::string UseObject() {
    const std::string& name = objects_[Pick(static_cast<int>(objects_.size()))];
    if (inDefine_) {
      referenced_.insert(name);
    }
    return name;
  }

  void DefineObject() {
    const std::string name = NewName("OBJ");
    inDefine_ = true;
    const std::string body = Expr(1);
    inDefine_ = false;
    text_ += "#define " + name + " (" + body + ")\n";
    objects_.push_back(name);
  }

  void DefineFunction() {
    const std::string name = NewName("FN");
    const int arity = 1 + Pick(3);
    std::string params;
    std::string body = "(";
    for (int a = 0; a < arity; a++) {
      params += (a ? "," : "") + std::string(1, static_cast<char>('a' + a));
      body += (a ? " + " : "") + std::string("(") + static_cast<char>('a' + a) + ")" + (Pick(2) ? " * 3" : "");
    }
    if (!objects_.empty() && Pick(2)) {
      inDefine_ = true;
      body += " - " + UseObject();
      inDefine_ = false;
    }
    text_ += "#define " + name + "(" + params + ") " + body + ")\n";
    functions_.push_back({name, arity});
  }

  void DefineCat() {
    const std::string name = NewName("CAT");
    text_ += "#define " + name + "(x, y) x##y\n";
    cats_.push_back(name);
  }

  void DefineStringizer() {
    const std::string name = NewName("STR");
    text_ += "#define " + name + "(x) #x\n";
    strs_.push_back(name);
  }

  void Undefine() {
    if (objects_.empty()) {
      return;
    }
    const int i = Pick(static_cast<int>(objects_.size()));
    if (referenced_.count(objects_[i])) {
      return;
    }
    text_ += "#undef " + objects_[i] + "\n";
    objects_.erase(objects_.begin() + i);
  }

  std::string Item() {
    switch (Pick(8)) {
      case 0: return "word" + std::to_string(Pick(30));
      case 1: return Number();
      case 2: return Expr(2);
      case 3:
        if (!cats_.empty()) {
          return cats_[Pick(static_cast<int>(cats_.size()))] + "(pre" + std::to_string(Pick(9)) + ", " +
                 (Pick(2) ? Number() : "post" + std::to_string(Pick(9))) + ")";
        }
        return "x";
      case 4:
        if (!strs_.empty()) {
          // A comma after it: two strings in a row would join here and not in C.
          return strs_[Pick(static_cast<int>(strs_.size()))] + "(" +
                 (Pick(2) ? Number() : "tok" + std::to_string(Pick(9))) + ") ,";
        }
        return "y";
      case 5: {
        static const char* puncts[] = {";", ",", "{", "}", "[", "]", "=", "+=", "->", "...", ".", ":", "?"};
        return puncts[Pick(13)];
      }
      default: return "name" + std::to_string(Pick(20));
    }
  }

  void Line() {
    const int n = 1 + Pick(6);
    for (int i = 0; i < n; i++) {
      text_ += Item() + " ";
    }
    text_ += "\n";
  }

  // Conditions nest; defines made inside them would live on only in one branch, so the
  // blocks hold text lines and nested conditions only.
  void Conditional(int depth) {
    const std::string subject = objects_.empty() ? "NEVER_DEFINED" : objects_[Pick(static_cast<int>(objects_.size()))];
    switch (Pick(4)) {
      case 0: text_ += "#ifdef " + subject + "\n"; break;
      case 1: text_ += "#ifndef " + subject + "\n"; break;
      case 2: text_ += "#if " + Expr(1) + (Pick(2) ? " && defined(" + subject + ")" : "") + "\n"; break;
      default: text_ += "#if (" + Expr(1) + ") " + (Pick(2) ? "<" : ">") + " " + Number() + "\n"; break;
    }
    // Each branch shows whether it was taken.
    const int mark = next_++;
    text_ += "then" + std::to_string(mark) + "\n";
    Block(depth);
    if (Pick(2)) {
      text_ += "#else\nelse" + std::to_string(mark) + "\n";
      Block(depth);
    }
    text_ += "#endif\n";
  }

  void Block(int depth) {
    const int n = Pick(4);
    for (int i = 0; i < n; i++) {
      if (depth < 2 && !Pick(4)) {
        Conditional(depth + 1);
      } else {
        Line();
      }
    }
  }

  std::mt19937 random_;
  std::string text_;
  std::vector<std::string> objects_;
  std::vector<std::pair<std::string, int>> functions_;
  std::vector<std::string> cats_;
  std::vector<std::string> strs_;
  std::set<std::string> referenced_;
  bool inDefine_ = false;
  int next_ = 0;
};

class BotLibPrecompCpp : public BotLibPrecompTest {
 protected:
  // The system preprocessor's output, or false when it refused the text.
  bool RunCpp(const std::string& text, std::string* out) {
    const std::string input = dir.Write("case.c", text);
    FILE* pipe = popen(("cpp -P -undef -nostdinc " + input + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
      return false;
    }
    char buffer[4096];
    size_t n;
    out->clear();
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
      out->append(buffer, n);
    }
    return pclose(pipe) == 0;
  }

  // The texts of the tokens of a text, as this library's lexer reads them.
  std::string LexTexts(const std::string& text) {
    lex_script_t* script = Lex_LoadMemory(text.data(), static_cast<int>(text.size()), "cpp.out");
    Lex_SetFlags(script, LEX_NO_STRING_JOIN);
    std::string texts;
    lex_token_t token;
    while (Lex_ReadToken(script, &token)) {
      texts += (texts.empty() ? "" : " ") + std::string(token.text);
    }
    Lex_Free(script);
    return texts;
  }

  TempDir dir;
};

TEST_F(BotLibPrecompCpp, RandomTextReadsAsCppReadsIt) {
  int compared = 0;
  for (uint32_t seed = 1; seed <= 150; seed++) {
    const std::string text = CppText(seed).Make();
    std::string expected;
    if (!RunCpp(text, &expected)) {
      continue;
    }
    host.ClearPrints();
    const auto ours = Run(text);
    // An expression may hold at most 64 values and 64 operators here; cpp has no such limit.
    if (Errors().find(" space\n") != std::string::npos) {
      continue;
    }
    EXPECT_TRUE(ours.atEnd) << "seed " << seed << "\n" << text << "\n" << host.Printed();
    EXPECT_EQ(Errors(), "") << "seed " << seed << "\n" << text;
    EXPECT_EQ(ours.texts, LexTexts(expected)) << "seed " << seed << "\n" << text;
    compared++;
    if (HasFailure()) {
      break;
    }
  }
  EXPECT_GE(compared, 130) << "too few cases were compared";
}

}  // namespace
}  // namespace test
