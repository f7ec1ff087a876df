// Any bytes as a level's entity text for the navigation: parsing keeps at most 2047
// entities or none, and every lookup stays inside its buffer.
#include <cstdint>
#include <cstring>
#include <string>

#include "botlib/aas_local.h"
#include "fuzz_support.h"
#include "support/botlib_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::FakeBotHost host;
  host.entityText.assign(reinterpret_cast<const char*>(data), size);
  botlib_api_t* api = host.Bind();
  fuzz::Check(api->BotLibInitialize() == 0);
  AAS_LoadMapEntities();
  static const char* keys[] = {"classname", "origin", "target", "targetname", "model", "angle", "spawnflags"};
  int count = 0;
  for (int entity = api->aas.AAS_NextMapEntity(0); entity; entity = api->aas.AAS_NextMapEntity(entity)) {
    fuzz::Check(++count < 2048);
    for (const char* key : keys) {
      char value[16];
      if (api->aas.AAS_MapEntityValue(entity, key, value, sizeof(value))) {
        fuzz::Check(strnlen(value, sizeof(value)) < sizeof(value));
      }
      float v[3];
      float f;
      int i;
      api->aas.AAS_MapEntityVector(entity, key, v);
      api->aas.AAS_MapEntityFloat(entity, key, &f);
      api->aas.AAS_MapEntityInt(entity, key, &i);
    }
  }
  test::ResetBotLib(api);
  fuzz::Check(host.LiveZoneBlocks() == 0);
  return 0;
}
