/*
 * Gives each client test fresh engine services and zeroed client records. SetUp only installs the
 * recording renderer's entry point; a test that draws calls StartRenderer, which also drops the
 * calls recorded during startup. ErrorOf runs a body and reports the level of the error it raised.
 */
#include "client/client_fixture.h"

#include <cstring>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/vm/vm.h"
#include "support/services.h"

namespace cltest {

void ClientTest::SetUp() {
  test::StartModuleServices(64);
  com_developer = Cvar_Get("developer", "0", 0);
  Cvar_SetForced("developer", "0");
  Cvar_Get("timescale", "1", 0);
  Cvar_SetForced("timescale", "1");
  Com_ResetErrorHistory();
  Cbuf_Setup();  // an empty command buffer, with no wait left from an earlier test
  memset(&cls, 0, sizeof(cls));
  memset(&cl, 0, sizeof(cl));
  memset(&clconn, 0, sizeof(clconn));
  CL_SetRendererEntry(test::RecordingRenderer::GetInterface);
}

void ClientTest::TearDown() {
  VM_FreeAll();
  CL_SetRendererEntry(nullptr);
  memset(&cls, 0, sizeof(cls));
}

void ClientTest::StartRenderer() {
  CL_LoadRendererInterface();
  CL_StartRenderer();
  renderer_.ClearCalls();
}

int ClientTest::ErrorOf(const std::function<void()>& body, std::string* message) {
  Com_ResetErrorHistory();
  const int level = test::CatchError(body);
  // Without an error the text is emptied, so an older message cannot be mistaken for a new one.
  if (message) {
    *message = level >= 0 ? Cvar_ReadString("com_errorMessage") : "";
  }
  return level;
}

}  // namespace cltest
