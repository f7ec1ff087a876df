// Building the search list: mounting game folders with their paks in the order that the
// pure checks and the clients' pak lists rely on, the check of the base game's data paks, shutdown, and restarts that apply a new
// checksum feed or game folder.
#include <cstring>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/fs_local.h"
#include "common/print.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "sys/sys.h"

// Builds fs_searchList, a linked list with the newest entry at its head, and tears it down again.
// FS_Start does the first start and FS_Reload the later ones; both run FS_Startup to read the
// folder settings and mount, then FS_CheckBasePaks, and then require default.cfg to load. Folders
// that pass are remembered in lastValidBase and lastValidGame, which FS_Reload falls back on when
// a new setting fails. FS_Startup only adds to the list, so FS_Reload calls FS_Unmount first.
int fs_memberTotal;
int32_t fs_checksumFeed;

namespace {

constexpr int BASE_PAK_COUNT = 9;
// Nine low bits set, 511: bit d stands for pak number d in the foundMask of FS_CheckBasePaks.
constexpr int ALL_BASE_PAKS = (1 << BASE_PAK_COUNT) - 1;

// The checksums of the released base data (pak0 to pak8 of the base folder) and of the
// demo's pak0. A pak with a different checksum still loads, with a warning.
const uint32_t kBasePakChecksums[BASE_PAK_COUNT] = {
    1566731103, 298122907, 412165236, 1197932710, 4087071573, 1903725364, 1189217474, 664398711, 907158946,
};
const uint32_t kDemoPakChecksum = 437558517;

// Empty means there is nothing to fall back on: either no start has passed its checks yet, or
// FS_Reload is already trying the fallback.
char lastValidBase[FS_NAME_SIZE];
char lastValidGame[FS_NAME_SIZE];

// Looks at folder entries only, as pak entries have a null folder. Both parts must match, ignoring
// case, so the same game under the base path and the home path counts as two folders.
bool FolderMounted(const char* basePath, const char* game) {
  for (const fsmount_t* m = fs_searchList; m; m = m->next) {
    if (m->folder && !Y_CompareNoCase(m->folder->basePath, basePath) && !Y_CompareNoCase(m->folder->gameFolder, game)) {
      return true;
    }
  }
  return false;
}

// The list takes ownership of what it is given. One of pak and folder must be set and the other
// null, because FS_Unmount frees the folder of an entry that has no pak.
void PushMount(fspak_t* pak, fsfolder_t* folder) {
  auto* mount = static_cast<fsmount_t*>(Z_Malloc(sizeof(fsmount_t)));
  mount->pak = pak;
  mount->folder = folder;
  mount->next = fs_searchList;
  fs_searchList = mount;
  FS_SearchListChanged();
}

void FS_MountGameFolder(const char* basePath, const char* game) {
  if (FolderMounted(basePath, game)) {
    return;
  }
  Y_strncpyz(fs_currentGame, game, sizeof(fs_currentGame));
  auto* folder = static_cast<fsfolder_t*>(Z_Malloc(sizeof(fsfolder_t)));
  Y_strncpyz(folder->basePath, basePath, sizeof(folder->basePath));
  Y_strncpyz(folder->gameFolder, game, sizeof(folder->gameFolder));
  // The loose folder goes in before its paks, so the paks end up ahead of it in the list. Among
  // the paks the last in sort order ends up first: after pak0 and pak1 the list reads pak1, pak0,
  // folder.
  PushMount(nullptr, folder);

  char folderPath[FS_NAME_SIZE];
  if (!FS_BuildOSPath(folderPath, sizeof(folderPath), basePath, game, "")) {
    return;
  }
  int count = 0;
  char** names = Sys_ListDirectory(folderPath, ".pk3", nullptr, &count, false);
  FS_SortNames(names, count);
  for (int i = 0; i < count; i++) {
    char pakPath[FS_NAME_SIZE];
    if (!FS_BuildOSPath(pakPath, sizeof(pakPath), basePath, game, names[i])) {
      continue;
    }
    if (fspak_t* pak = FS_OpenPak(pakPath, names[i])) {
      Y_strncpyz(pak->pakFolder, game, sizeof(pak->pakFolder));
      PushMount(pak, nullptr);
    }
  }
  Sys_FreeDirectoryList(names);
}

// Mounts a game folder from the base path and, when it differs, the home path.
void MountFromBothRoots(const char* game) {
  const char* base = fs_basepath->valueText;
  const char* home = fs_homepath->valueText;
  if (base[0]) {
    FS_MountGameFolder(base, game);
  }
  // With both paths equal the folder is already mounted, so the second mount is left out.
  if (home[0] && Y_CompareNoCase(home, base)) {
    FS_MountGameFolder(fs_homepath->valueText, game);
  }
}

// A folder setting reaches OS paths (and comes from servers), so it must be one plain
// folder name; anything else is refused and the setting cleared.
bool AcceptFolderSetting(cvarrec_t* cvar) {
  // An empty setting is normal and gives false without a warning.
  if (!cvar->valueText[0] || FS_IsPlainName(cvar->valueText)) {
    return cvar->valueText[0] != '\0';
  }
  Com_Print("WARNING: %s must be a plain folder name, ignoring \"%s\"\n", cvar->name, cvar->valueText);
  Cvar_SetForced(cvar->name, "");
  return false;
}

// A null buffer asks for the result without the data. An empty default.cfg counts as a failure
// too, since the result must be above zero.
bool DefaultConfigLoads() { return FS_ReadFile("default.cfg", nullptr) > 0; }

void RememberValidFolders() {
  Y_strncpyz(lastValidBase, fs_basepath->valueText, sizeof(lastValidBase));
  Y_strncpyz(lastValidGame, fs_gamedir->valueText, sizeof(lastValidGame));
}

}  // namespace

void FS_Startup(const char* gameName) {
  Com_Print("----- FS_Startup -----\n");
  fs_debug = Cvar_Get("fs_debug", "0", 0);
  fs_basepath = Cvar_Get("fs_basepath", Sys_InstallDir(), CVF_WRITE_PROTECTED);
  fs_basegame = Cvar_Get("fs_basegame", "", CVF_WRITE_PROTECTED);
  const char* userDir = Sys_UserDataDir();
  // fs_basepath must be set up before this, as its value is the default when the system gives no
  // user folder.
  fs_homepath = Cvar_Get("fs_homepath", userDir && userDir[0] ? userDir : fs_basepath->valueText, CVF_WRITE_PROTECTED);
  fs_gamedir = Cvar_Get("fs_game", "", CVF_WRITE_PROTECTED | CVF_SYSTEM_INFO);

  // The base game goes in first and fs_game last, so the entries of fs_game end up at the head. If
  // fs_basegame and fs_game name the same folder, FolderMounted stops the second mount.
  MountFromBothRoots(gameName);
  if (AcceptFolderSetting(fs_basegame) && Y_CompareNoCase(fs_basegame->valueText, gameName)) {
    MountFromBothRoots(fs_basegame->valueText);
  }
  if (AcceptFolderSetting(fs_gamedir) && Y_CompareNoCase(fs_gamedir->valueText, gameName)) {
    MountFromBothRoots(fs_gamedir->valueText);
  }

  FS_RegisterCommands();
  FS_ApplyServerOrder();
  FS_PrintSearchPath();
  // Cleared after AcceptFolderSetting may have forced the value, so that this start does not
  // itself make FS_ReloadIfChanged ask for another.
  fs_gamedir->changed = 0;
  Com_Print("----------------------\n");
  Com_Print("%d files in pk3 files\n", fs_memberTotal);
}

void FS_Start() {
  // These come before FS_Startup because it reads the three settings to decide what to mount.
  Com_ApplyStartupSets("fs_basepath");
  Com_ApplyStartupSets("fs_homepath");
  Com_ApplyStartupSets("fs_game");
  FS_Startup(BASEGAME);
  FS_CheckBasePaks();
  if (!DefaultConfigLoads()) {
    Com_RaiseError(ERRC_FATAL, "Couldn't load default.cfg");
  }
  RememberValidFolders();
}

void FS_Unmount() {
  // Handles are closed while the paks still exist; the loop below frees them.
  FS_CloseHandlesForUnmount();
  while (fsmount_t* m = fs_searchList) {
    fs_searchList = m->next;
    if (m->pak) {
      FS_FreePak(m->pak);
    } else {
      Z_Free(m->folder);
    }
    Z_Free(m);
  }
  FS_ReleaseIndex();
  FS_RemoveCommands();
}

void FS_ResetForTests() {
  FS_CloseEveryHandle();
  if (FS_IsRunning()) {
    FS_Unmount();
  }
  fs_currentGame[0] = '\0';
  fs_debug = fs_basepath = fs_basegame = fs_homepath = fs_gamedir = nullptr;
}

// The name is compared with folder/pak0 up to folder/pak8, without an extension; FS_PathsDiffer
// gives zero for a match.
int FS_IsBasePak(const char* pak, const char* folder) {
  for (int d = 0; d < BASE_PAK_COUNT; d++) {
    char name[FS_NAME_SIZE];
    snprintf(name, sizeof(name), "%s/pak%d", folder, d);
    if (!FS_PathsDiffer(pak, name)) {
      return 1;
    }
  }
  return 0;
}

void FS_CheckBasePaks() {
  bool demoFound = false;
  int foundMask = 0;
  for (const fsmount_t* m = fs_searchList; m; m = m->next) {
    const fspak_t* pak = m->pak;
    if (!pak) {
      continue;
    }
    if (!Y_CompareNoCase(pak->pakFolder, "demokv") && !Y_CompareNoCase(pak->pakName, "pak0")) {
      demoFound = true;
      if (static_cast<uint32_t>(pak->checksum) == kDemoPakChecksum) {
        Com_Print("\n\n**************************************************\nWARNING: It looks like you're using pak0.pk3\n"
                  "from the demo. This may work fine, but it is not\nguaranteed or supported.\n"
                  "**************************************************\n\n\n");
      }
    }
    const char* name = pak->pakName;
    // The length test keeps a name such as pak10 from being taken for pak1, and makes name[3] the
    // last character.
    if (!Y_CompareNoCase(pak->pakFolder, BASEGAME) && strlen(name) == 4 && !Y_CompareNoCaseN(name, "pak", 3) &&
        name[3] >= '0' && name[3] <= '8') {
      const int d = name[3] - '0';
      // The bit is set whatever the checksum, so a pak with the wrong one brings a warning but
      // does not count as missing.
      foundMask |= 1 << d;
      if (static_cast<uint32_t>(pak->checksum) != kBasePakChecksums[d]) {
        const auto shown = static_cast<unsigned>(pak->checksum);
        if (d == 0) {
          Com_Print("\n\n**************************************************\nWARNING: pak0.pk3 is present but its "
                    "checksum (%u)\nis not correct. Please re-copy pak0.pk3 from your\nlegitimate KV CDROM.\n"
                    "**************************************************\n\n\n",
                    shown);
        } else {
          Com_Print("\n\n**************************************************\nWARNING: pak%d.pk3 is present but its "
                    "checksum (%u)\nis not correct. Please re-install the point release\n"
                    "**************************************************\n\n\n",
                    d, shown);
        }
      }
    }
  }

  const char* game = fs_gamedir->valueText;
  // Standalone needs the setting and also a game folder that is neither the base game nor the
  // expansion; the setting alone does not excuse missing paks.
  const bool standalone = Cvar_ReadInteger("com_standalone") && game[0] && Y_CompareNoCase(game, BASEGAME) &&
                          Y_CompareNoCase(game, FS_EXPANSION_GAME);
  if (!demoFound && (foundMask & ALL_BASE_PAKS) != ALL_BASE_PAKS && !standalone) {
    if (!(foundMask & 1)) {
      Com_Print("\n\npak0.pk3 is missing. Please copy it\nfrom your legitimate KV CDROM.\n");
    }
    // Masks out pak0, which has its own message above. With only pak0 found, foundMask is 1 and 1
    // & 510 is 0, so just this message of the two is printed.
    if ((foundMask & (ALL_BASE_PAKS & ~1)) != (ALL_BASE_PAKS & ~1)) {
      Com_Print("\n\nPoint Release files are missing. Please\nre-install the 1.32 point release.\n");
    }
    Com_Print("\n\nAlso check that your KV executable is in\nthe correct place and that every file\nin the %s "
              "directory is present and readable.\n",
              BASEGAME);
    Com_RaiseError(ERRC_FATAL, "You need to install Kelvor in order to play");
  }
  if (foundMask & 1) {
    Cvar_SetForced("com_standalone", "0");
  }
}

void FS_Reload(int32_t checksumFeed) {
  FS_Unmount();
  // Stored after the old paks are gone and before FS_Startup opens the new ones, so that all of
  // them are opened under the same feed.
  fs_checksumFeed = checksumFeed;
  FS_Startup(BASEGAME);
  FS_CheckBasePaks();
  if (!DefaultConfigLoads()) {
    if (lastValidBase[0]) {
      FS_SetServerLoadedList("", "");
      Cvar_SetForced("fs_basepath", lastValidBase);
      Cvar_SetForced("fs_game", lastValidGame);
      // Emptied before the nested call: if the fallback fails as well, that call finds no folder
      // to return to and raises the fatal error instead of recursing again.
      lastValidBase[0] = '\0';
      lastValidGame[0] = '\0';
      FS_Reload(checksumFeed);
      // Raised only after the nested FS_Reload has restored a working file system, so the error is
      // handled with files available.
      Com_RaiseError(ERRC_DROP, "Invalid game folder\n");
    }
    Com_RaiseError(ERRC_FATAL, "Couldn't load default.cfg");
  }
  // Must run before RememberValidFolders overwrites lastValidGame, or a change of game would never
  // be seen here.
  if (Y_CompareNoCase(fs_gamedir->valueText, lastValidGame) && !Com_SkipUserConfig()) {
    Cbuf_AddText("exec kvconfig.cfg\n");
  }
  RememberValidFolders();
}

// Gives 1 when it reloaded and 0 when the mounts already fit the feed and the game folder.
int FS_ReloadIfChanged(int32_t checksumFeed) {
  if (fs_gamedir->changed || checksumFeed != fs_checksumFeed) {
    FS_Reload(checksumFeed);
    return 1;
  }
  return 0;
}
