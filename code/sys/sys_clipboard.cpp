// The clipboard: the X11 selection of the game window, read through SDL's window-manager
// information; none without a window.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstring>

#include "sys/sys.h"
#include "sys/sys_local.h"

namespace {

// Cuts the text at the first line break that follows at least one other character.
void CutAtLineBreak(char* text) {
  char* p = text;
  // Leading breaks are stepped over but stay in the text: "\nab\ncd" becomes "\nab", and a text of
  // breaks alone is kept whole.
  while (*p == '\n' || *p == '\r' || *p == '\b') {
    p++;
  }
  while (*p && *p != '\n' && *p != '\r' && *p != '\b') {
    p++;
  }
  *p = '\0';
}

// The data needs no terminator of its own, since the block has one byte more for it. The block
// passes to the caller.
char* CopyToZone(const char* data, size_t length) {
  char* copy = static_cast<char*>(Sys_AllocateBlock(length + 1));
  memcpy(copy, data, length);
  copy[length] = '\0';
  CutAtLineBreak(copy);
  return copy;
}

}  // namespace

char* Sys_ReadClipboard() {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    return nullptr;
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11) {
    return nullptr;
  }
  Display* display = info.info.x11.display;
  const Window window = info.info.x11.window;
  char* result = nullptr;

  // The Xlib calls below run with SDL's display lock held, so each way out of the loop must leave
  // it held for the final unlock.
  info.info.x11.lock_func();
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom target = XInternAtom(display, "UTF8_STRING", False);
  const Atom property = XInternAtom(display, "KELVOR_PASTE", False);
  Window owner = XGetSelectionOwner(display, clipboard);
  Atom selection = clipboard;
  if (owner == None) {
    selection = XA_PRIMARY;
    owner = XGetSelectionOwner(display, selection);
  }
  if (owner != None) {
    // The owner answers later: it stores the text in the property on this window and sends
    // SelectionNotify.
    XConvertSelection(display, selection, target, property, window, CurrentTime);
    XFlush(display);
    // Wait a short while for the owner's answer.
    for (int tries = 0; tries < 50 && !result; tries++) {
      XEvent event;
      if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
        // None here means the owner refused the conversion; the wait ends and the result stays
        // null.
        if (event.xselection.property != None) {
          Atom type;
          int format;
          unsigned long items, remaining;
          unsigned char* data = nullptr;
          // The limit counts 32-bit units, so at most 262144 bytes are read. True deletes the
          // property once it is read to its end.
          if (XGetWindowProperty(display, window, property, 0, 65536, True, AnyPropertyType, &type, &format, &items,
                                 &remaining, &data) == Success &&
              data) {
            result = CopyToZone(reinterpret_cast<const char*>(data), items);
            XFree(data);
          }
        }
        break;
      }
      // The lock is let go while sleeping. Fifty tries of 2 ms give up after about 100 ms.
      info.info.x11.unlock_func();
      SDL_Delay(2);
      info.info.x11.lock_func();
    }
  }
  info.info.x11.unlock_func();
  return result;
#else
  return nullptr;
#endif
}
