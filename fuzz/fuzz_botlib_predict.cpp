// Movement prediction with any inputs (origin, velocity, command, frame counts and time,
// stop events and area, presence) in a level of the navigation-file writer: the
// prediction ends, answers 1 or 0, and its end point and area are inside the world.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "botlib/aas_local.h"
#include "fuzz_support.h"
#include "support/botlib_host.h"

namespace {

// Set up once by LLVMFuzzerInitialize and never released, so every input runs against the same
// loaded level.
test::FakeBotHost* host;
botlib_api_t* api;

template <class T>
T Take(const uint8_t*& data, size_t& size) {
  // Starting from zero makes short input harmless: with two bytes left, a float gets those two and
  // zeros for the rest, and once the input is used up every later field is 0.
  T value{};
  const size_t n = std::min(size, sizeof(T));
  memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

float TakeFloat(const uint8_t*& data, size_t& size, float limit) {
  const float f = Take<float>(data, size);
  // fmod keeps the sign and stays strictly below the limit, so with 600 an input of 1300 gives 100
  // and -1300 gives -100. Infinity has to be caught first because its fmod is NaN.
  return std::isfinite(f) ? std::fmod(f, limit) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host = new test::FakeBotHost;
  if (!host->LoadLevel(BOTLIB_FUZZ_LEVEL, "level")) {
    abort();
  }
  api = host->Bind();
  // The calls run left to right and stop at the first failure, since a level that is not ready
  // would make every later result meaningless.
  if (api->BotLibInitialize() != 0 || api->BotLoadMap("level") != 0 || api->BotStartFrame(1) != 0) {
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  float origin[3];
  float velocity[3];
  float cmd[3];
  for (float& v : origin) v = TakeFloat(data, size, 600);
  for (float& v : velocity) v = TakeFloat(data, size, 5000);
  for (float& v : cmd) v = TakeFloat(data, size, 1000);
  const int presence = (Take<uint8_t>(data, size) & 1) ? PRESENCE_CROUCH : PRESENCE_NORMAL;
  const int onGround = Take<uint8_t>(data, size) & 1;
  const int cmdFrames = Take<uint8_t>(data, size) % 16;
  const int maxFrames = Take<uint8_t>(data, size) % 40;
  // The frame time lies between -1 and 1, both excluded, so zero and negative steps are tried too.
  const float frameTime = TakeFloat(data, size, 1);
  const int stopEvent = Take<uint16_t>(data, size);
  const int stopArea = Take<uint8_t>(data, size) % 8;
  const int visualize = Take<uint8_t>(data, size) & 1;
  aas_movepredict_t move;
  const int result = api->aas.AAS_SimulateClientMove(&move, -1, origin, presence, onGround, velocity, cmd, cmdFrames,
                                                     maxFrames, frameTime, stopEvent, stopArea, visualize);
  // The checks below hold for both answers, so the prediction must fill in move even when it
  // returns 0.
  fuzz::Check(result == 0 || result == 1);
  fuzz::Check(move.endArea >= 0 && move.endArea < aasworld.numAreas);
  fuzz::Check(move.frames >= 0 && move.frames <= maxFrames);
  return 0;
}
