// A bot library that records every call the server makes of it: which operation, and each
// argument as a word (integers as they are, floats by their bit patterns, pointers by
// their addresses). Integer results are 1000 plus the operation's place in the record,
// float results 1.5; set-up and shutdown answer what the test sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "botlib/botlib.h"

namespace svtest {

struct BotCall {
  std::string name;
  std::vector<intptr_t> words;
};

struct FakeBotLibrary {
  botlib_api_t api = {};
  botlib_host_t host = {};  // the table the server bound
  int boundVersion = 0;
  int setupResult = 0;
  int shutdownResult = 0;
  bool refuse = false;  // answer the binding with null
  std::vector<BotCall> calls;

  // Fills every slot of the record (again) and forgets what was recorded.
  void Reset();
  static botlib_api_t* Bind(int version, const botlib_host_t* host);
};

FakeBotLibrary& Fake();

constexpr float kFakeFloatResult = 1.5f;

}  // namespace svtest
