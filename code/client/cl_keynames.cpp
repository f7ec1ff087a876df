// The key-name table and the conversions between key names and key codes, used by the
// binding commands, the config file's binding lines, the modules and Tab completion.
#include <cctype>
#include <cstdio>

#include "client/cl_keys.h"
#include "common/lib/text.h"

namespace {

// Turns the key names of config lines and commands into key codes and back. Both directions accept
// a single printable character directly, then rely on one linear search of a shared table, and use
// a "0x" form with two hex digits for codes that have no other spelling. The two must stay in
// step: whatever CL_KeyCodeToName writes for a valid code, CL_KeyNameToCode has to read back as
// the same code, or saved bindings would move to another key. Nothing is set up at run time; the
// only changing state is the small buffer that CL_KeyCodeToName fills.
struct keyname_t {
  const char* name;
  int code;
};

// Searched in this order, so the first name of a code is the one it is written with.
const keyname_t keyNames[] = {
    {"TAB", 9}, {"ENTER", 13}, {"ESCAPE", 27}, {"SPACE", 32}, {"BACKSPACE", 127}, {"UPARROW", 132},
    {"DOWNARROW", 133}, {"LEFTARROW", 134}, {"RIGHTARROW", 135}, {"ALT", 136}, {"CTRL", 137}, {"SHIFT", 138},
    {"COMMAND", 128}, {"CAPSLOCK", 129}, {"F1", 145}, {"F2", 146}, {"F3", 147}, {"F4", 148}, {"F5", 149},
    {"F6", 150}, {"F7", 151}, {"F8", 152}, {"F9", 153}, {"F10", 154}, {"F11", 155}, {"F12", 156}, {"F13", 157},
    {"F14", 158}, {"F15", 159}, {"INS", 139}, {"DEL", 140}, {"PGDN", 141}, {"PGUP", 142}, {"HOME", 143},
    {"END", 144}, {"MOUSE1", 178}, {"MOUSE2", 179}, {"MOUSE3", 180}, {"MOUSE4", 181}, {"MOUSE5", 182},
    {"MWHEELUP", 184}, {"MWHEELDOWN", 183}, {"JOY1", 185}, {"JOY2", 186}, {"JOY3", 187}, {"JOY4", 188},
    {"JOY5", 189}, {"JOY6", 190}, {"JOY7", 191}, {"JOY8", 192}, {"JOY9", 193}, {"JOY10", 194}, {"JOY11", 195},
    {"JOY12", 196}, {"JOY13", 197}, {"JOY14", 198}, {"JOY15", 199}, {"JOY16", 200}, {"JOY17", 201},
    {"JOY18", 202}, {"JOY19", 203}, {"JOY20", 204}, {"JOY21", 205}, {"JOY22", 206}, {"JOY23", 207},
    {"JOY24", 208}, {"JOY25", 209}, {"JOY26", 210}, {"JOY27", 211}, {"JOY28", 212}, {"JOY29", 213},
    {"JOY30", 214}, {"JOY31", 215}, {"JOY32", 216}, {"AUX1", 217}, {"AUX2", 218}, {"AUX3", 219}, {"AUX4", 220},
    {"AUX5", 221}, {"AUX6", 222}, {"AUX7", 223}, {"AUX8", 224}, {"AUX9", 225}, {"AUX10", 226}, {"AUX11", 227},
    {"AUX12", 228}, {"AUX13", 229}, {"AUX14", 230}, {"AUX15", 231}, {"AUX16", 232}, {"KP_HOME", 160},
    {"KP_UPARROW", 161}, {"KP_PGUP", 162}, {"KP_LEFTARROW", 163}, {"KP_5", 164}, {"KP_RIGHTARROW", 165},
    {"KP_END", 166}, {"KP_DOWNARROW", 167}, {"KP_PGDN", 168}, {"KP_ENTER", 169}, {"KP_INS", 170},
    {"KP_DEL", 171}, {"KP_SLASH", 172}, {"KP_MINUS", 173}, {"KP_PLUS", 174}, {"KP_NUMLOCK", 175},
    {"KP_STAR", 176}, {"KP_EQUALS", 177}, {"PAUSE", 131}, {"SEMICOLON", 59}, {"WORLD_0", 233},
    {"WORLD_1", 234}, {"WORLD_2", 235}, {"WORLD_3", 236}, {"WORLD_4", 237}, {"WORLD_5", 238}, {"WORLD_6", 239},
    {"WORLD_7", 240}, {"WORLD_8", 241}, {"WORLD_9", 242}, {"WORLD_10", 243}, {"WORLD_11", 244},
    {"WORLD_12", 245}, {"WORLD_13", 246}, {"WORLD_14", 247}, {"WORLD_15", 248}, {"WORLD_16", 249},
    {"WORLD_17", 250}, {"WORLD_18", 251}, {"WORLD_19", 252}, {"WORLD_20", 253}, {"WORLD_21", 254},
    {"WORLD_22", 255}, {"WORLD_23", 256}, {"WORLD_24", 257}, {"WORLD_25", 258}, {"WORLD_26", 259},
    {"WORLD_27", 260}, {"WORLD_28", 261}, {"WORLD_29", 262}, {"WORLD_30", 263}, {"WORLD_31", 264},
    {"WORLD_32", 265}, {"WORLD_33", 266}, {"WORLD_34", 267}, {"WORLD_35", 268}, {"WORLD_36", 269},
    {"WORLD_37", 270}, {"WORLD_38", 271}, {"WORLD_39", 272}, {"WORLD_40", 273}, {"WORLD_41", 274},
    {"WORLD_42", 275}, {"WORLD_43", 276}, {"WORLD_44", 277}, {"WORLD_45", 278}, {"WORLD_46", 279},
    {"WORLD_47", 280}, {"WORLD_48", 281}, {"WORLD_49", 282}, {"WORLD_50", 283}, {"WORLD_51", 284},
    {"WORLD_52", 285}, {"WORLD_53", 286}, {"WORLD_54", 287}, {"WORLD_55", 288}, {"WORLD_56", 289},
    {"WORLD_57", 290}, {"WORLD_58", 291}, {"WORLD_59", 292}, {"WORLD_60", 293}, {"WORLD_61", 294},
    {"WORLD_62", 295}, {"WORLD_63", 296}, {"WORLD_64", 297}, {"WORLD_65", 298}, {"WORLD_66", 299},
    {"WORLD_67", 300}, {"WORLD_68", 301}, {"WORLD_69", 302}, {"WORLD_70", 303}, {"WORLD_71", 304},
    {"WORLD_72", 305}, {"WORLD_73", 306}, {"WORLD_74", 307}, {"WORLD_75", 308}, {"WORLD_76", 309},
    {"WORLD_77", 310}, {"WORLD_78", 311}, {"WORLD_79", 312}, {"WORLD_80", 313}, {"WORLD_81", 314},
    {"WORLD_82", 315}, {"WORLD_83", 316}, {"WORLD_84", 317}, {"WORLD_85", 318}, {"WORLD_86", 319},
    {"WORLD_87", 320}, {"WORLD_88", 321}, {"WORLD_89", 322}, {"WORLD_90", 323}, {"WORLD_91", 324},
    {"WORLD_92", 325}, {"WORLD_93", 326}, {"WORLD_94", 327}, {"WORLD_95", 328}, {"WINDOWS", 329},
    {"COMPOSE", 330}, {"MODE", 331}, {"HELP", 332}, {"PRINT", 333}, {"SYSREQ", 334}, {"SCROLLOCK", 335},
    {"BREAK", 336}, {"MENU", 337}, {"POWER", 130}, {"EURO", 338}, {"UNDO", 339},
};
// The array takes its size from its rows, so a dropped or doubled row fails here at compile time;
// adding a name means raising this count too.
static_assert(sizeof(keyNames) / sizeof(keyNames[0]) == 218, "218 key names");

// Reads the lower-case digits that "%02x" writes, so 'c' gives 99 - 97 + 10 = 12. Any other
// character counts as 0; there is no error result.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return 0;
}

}  // namespace

// Tries the spellings from shortest to longest: one character, then "0x" and two digits, then the
// table. A caller must test for -1 before using the result as an index.
int CL_KeyNameToCode(const char* name) {
  if (!name || !name[0]) {
    return -1;
  }
  if (!name[1]) {
    // The cast keeps bytes above 127 from turning negative where char is signed, so they reach the
    // limit below as 128-255 and are refused. Letters keep their case: "a" is 97 and "A" is 65.
    const int c = static_cast<unsigned char>(name[0]);
    return c < 128 ? c : -1;
  }
  // The tests run left to right and stop at the terminator, so a short name is not read past its
  // end. Exactly four characters match: "0x22" gives 2 * 16 + 2 = 34, the double quote, while
  // "0x2" goes on to the table. The largest result is 255, which is below MAX_KEYS.
  if (name[0] == '0' && name[1] == 'x' && name[2] && name[3] && !name[4]) {
    return HexDigit(name[2]) * 16 + HexDigit(name[3]);
  }
  for (const keyname_t& entry : keyNames) {
    if (!Y_CompareNoCase(name, entry.name)) {
      return entry.code;
    }
  }
  return -1;
}

// The result is either constant text or the static buffer, which the next call may overwrite, so
// use or copy it before asking for another name. It is not the caller's to free.
const char* CL_KeyCodeToName(int key) {
  if (key == -1) {
    return "<KEY NOT FOUND>";
  }
  if (key < 0 || key >= MAX_KEYS) {
    return "<OUT OF RANGE>";
  }
  // Eight bytes hold the longest text written here: "0x", two digits and the terminator take five,
  // since the codes from 128 up all have table names.
  static char name[8];
  // Quotes and semicolons would break the binding lines they are written into.
  if (key > 32 && key < 127 && key != '"' && key != ';') {
    name[0] = static_cast<char>(key);
    name[1] = '\0';
    return name;
  }
  // Space (32), semicolon (59) and backspace (127) were kept out of the character form above and
  // get their names here, as SPACE, SEMICOLON and BACKSPACE.
  for (const keyname_t& entry : keyNames) {
    if (entry.code == key) {
      return entry.name;
    }
  }
  // Reached by the control codes without a name and by the double quote, which becomes "0x22".
  snprintf(name, sizeof(name), "0x%02x", key);
  return name;
}

// Passes the table names in table order; single characters and "0x" forms are not offered. The
// names are string constants, so a callback may keep the pointers.
void CL_ForEachKeyName(void (*callback)(const char* name)) {
  for (const keyname_t& entry : keyNames) {
    callback(entry.name);
  }
}
