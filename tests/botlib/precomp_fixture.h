// Running the precompiler over a text in a test: every token it gives, its texts joined by
// spaces, and whether the read ended at the end of the source or on an error.
#pragma once

#include <string>
#include <vector>

#include "botlib/bl_precomp.h"
#include "botlib_fixture.h"

namespace test {

class BotLibPrecompTest : public BotLibTest {
 protected:
  struct Result {
    std::vector<lex_token_t> tokens;
    std::string texts;  // token texts joined by single spaces
    bool atEnd;  // the read stopped with the source used up (not on an error)
  };

  Result Run(const std::string& text, bool builtins = false) {
    precomp_source_t* source =
        Precomp_LoadSourceMemory(text.data(), static_cast<int>(text.size()), "test.c");
    if (builtins) {
      Precomp_AddBuiltinDefines(source);
    }
    Result result;
    lex_token_t token;
    while (Precomp_ReadToken(source, &token)) {
      result.tokens.push_back(token);
      result.texts += (result.texts.empty() ? "" : " ") + std::string(token.text);
    }
    result.atEnd = !source->tokens && !source->scripts->next && Lex_AtEnd(source->scripts);
    Precomp_FreeSource(source);
    return result;
  }

  std::string Texts(const std::string& text) { return Run(text).texts; }

  std::string Errors() const { return host.PrintedAt(BOTLIB_PRINT_ERROR); }
  std::string Warnings() const { return host.PrintedAt(BOTLIB_PRINT_WARNING); }
};

}  // namespace test
