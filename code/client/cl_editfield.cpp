// Editable text fields (the console line, the chat line): keys that move and delete, typed
// characters in insert or overstrike mode, pasting, and drawing with a blinking cursor.
#include <cctype>
#include <cstring>

#include "client/cl_console.h"
#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "client/cl_screen.h"
#include "common/editline.h"
#include "common/error.h"
#include "common/memory/zone.h"
#include "sys/sys.h"

namespace {

// Edits a text buffer in place, with a cursor and a scroll offset that picks the part shown. The
// key, typing and drawing code calls Settle before it indexes the text, and relies on the length
// it returns. Pasting feeds the clipboard through EditLine_TypeChar one character at a time, so it
// obeys the same limits. The last byte of the buffer is kept for the terminator.
constexpr int FIELD_MAX_CHARS = EDITLINE_TEXT_SIZE - 1;

// Fields come back from files (the history) and from tests with any numbers: the text is
// kept terminated and the cursor and scroll inside it before anything indexes with them.
int Settle(editline_t* field) {
  // Must come before strlen, which could otherwise run past the array. The cursor may equal the
  // length, the place for appending: with five characters, -3 becomes 0 and 900 becomes 5.
  field->text[FIELD_MAX_CHARS] = '\0';
  const int length = static_cast<int>(strlen(field->text));
  if (field->cursor < 0 || field->cursor > length) {
    field->cursor = field->cursor < 0 ? 0 : length;
  }
  if (field->scroll < 0 || field->scroll > length) {
    field->scroll = field->scroll < 0 ? 0 : length;
  }
  return length;
}

// With a width of 10 and scroll 0, a cursor at 12 moves the scroll to 3, which shows places 3 to
// 12.
void FollowCursor(editline_t* field, int length) {
  if (field->cursor < field->scroll) {
    field->scroll = field->cursor;
  } else if (field->cursor >= field->scroll + field->visibleWidth && field->cursor <= length) {
    field->scroll = field->cursor - field->visibleWidth + 1;
  }
  if (field->scroll < 0) {
    field->scroll = 0;
  }
}

void Draw(editline_t* field, int x, int y, bool showCursor, bool noColourEscapes, bool large) {
  const int length = Settle(field);
  int drawLength = field->visibleWidth - 1;  // one place for the cursor
  if (drawLength >= MAX_STRING_CHARS) {
    Com_RaiseError(ERRC_DROP, "drawLen >= MAX_STRING_CHARS");
  }
  if (drawLength < 0) {
    drawLength = 0;
  }
  int start = 0;
  if (length > drawLength) {
    // Pulls the scroll back so the line stays full: 30 characters, a width of 20 and scroll 15
    // give drawLength 19 and scroll 11. The new scroll stays in the field.
    if (field->scroll + drawLength > length) {
      field->scroll = length - drawLength;
      if (field->scroll < 0) {
        field->scroll = 0;
      }
    }
    start = field->scroll;
  }
  char shown[MAX_STRING_CHARS];
  int count = length - start < drawLength ? length - start : drawLength;
  memcpy(shown, field->text + start, static_cast<size_t>(count));
  shown[count] = '\0';

  static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const int size = large ? 16 : 8;
  if (large) {
    SCR_DrawLargeText(x, y, 16.0f, shown, white, false, noColourEscapes);
  } else {
    SCR_DrawTinyText(x, y, shown, white, false, noColourEscapes);
  }
  // The cursor blinks every 256 ms.
  if (!showCursor || (cls.realTime & 256)) {
    return;
  }
  const int cursorChar = CL_GetOverstrike() ? 11 : 10;
  // Counted from the first character drawn: cursor 30 with start 11 in the small size lands 152
  // pixels right of x.
  const int cursorX = x + (field->cursor - start) * size;
  if (large) {
    SCR_DrawLargeGlyph(cursorX, y, 16.0f, cursorChar);
  } else {
    SCR_DrawTinyGlyph(cursorX, y, cursorChar);
  }
}

}  // namespace

void EditLine_KeyDown(editline_t* field, int key) {
  if ((key == K_INS || key == K_KP_INS) && CL_KeyIsDown(K_SHIFT)) {
    EditLine_PasteClipboard(field);
    return;
  }
  if (key >= 'A' && key <= 'Z') {
    key = key - 'A' + 'a';
  }
  const int length = Settle(field);
  switch (key) {
    case K_DEL:
      if (field->cursor < length) {
        // The count takes in the terminator: in "abcd" with the cursor at 1, three bytes move and
        // "acd" remains.
        memmove(field->text + field->cursor, field->text + field->cursor + 1,
                static_cast<size_t>(length - field->cursor));
      }
      break;
    case K_RIGHTARROW:
      if (field->cursor < length) {
        field->cursor++;
      }
      break;
    case K_LEFTARROW:
      if (field->cursor > 0) {
        field->cursor--;
      }
      break;
    case K_HOME:
      field->cursor = 0;
      break;
    case K_END:
      field->cursor = length;
      break;
    case K_INS:
      CL_SetOverstrike(!CL_GetOverstrike());
      break;
    default:
      break;
  }
  // The length is taken afresh because a deletion may have shortened the text.
  FollowCursor(field, static_cast<int>(strlen(field->text)));
}

void EditLine_TypeChar(editline_t* field, int character) {
  int length = Settle(field);
  switch (character) {
    // Control characters arrive as codes counted from 1 for 'a', so Ctrl-V is 22 and Ctrl-H, the
    // backspace code, is 8.
    case 'v' - 'a' + 1:
      EditLine_PasteClipboard(field);
      return;
    case 'c' - 'a' + 1:
      EditLine_Clear(field);
      return;
    case 'h' - 'a' + 1:
      if (field->cursor > 0) {
        memmove(field->text + field->cursor - 1, field->text + field->cursor,
                static_cast<size_t>(length + 1 - field->cursor));
        field->cursor--;
        if (field->cursor < field->scroll) {
          field->scroll--;
        }
      }
      return;
    case 'a' - 'a' + 1:
      field->cursor = 0;
      field->scroll = 0;
      return;
    case 'e' - 'a' + 1:
      field->cursor = length;
      field->scroll = length - field->visibleWidth > 0 ? length - field->visibleWidth : 0;
      return;
    default:
      break;
  }
  if (character < 32 || character > 255) {
    return;
  }
  if (CL_GetOverstrike()) {
    if (field->cursor == FIELD_MAX_CHARS) {
      return;
    }
    field->text[field->cursor] = static_cast<char>(character);
  } else {
    if (length == FIELD_MAX_CHARS) {
      return;
    }
    memmove(field->text + field->cursor + 1, field->text + field->cursor,
            static_cast<size_t>(length + 1 - field->cursor));
    field->text[field->cursor] = static_cast<char>(character);
    length++;
  }
  field->cursor++;
  if (field->cursor >= field->visibleWidth) {
    field->scroll++;
  }
  // Overstriking at the end replaces the old terminator, so a new one is needed: "abc" with the
  // cursor at 3 becomes four characters and text[4] is set to zero. Inserting shifts the
  // terminator along and raises length, so it does not come here.
  if (field->cursor > length) {
    field->text[field->cursor] = '\0';
  }
}

void EditLine_PasteClipboard(editline_t* field) {
  char* clip = Sys_ReadClipboard();
  if (!clip) {
    return;
  }
  for (const char* p = clip; *p && *p != '\n' && *p != '\r'; p++) {
    // The cast keeps codes above 127 from turning negative, which the range test in
    // EditLine_TypeChar would reject.
    EditLine_TypeChar(field, static_cast<unsigned char>(*p));
  }
  // The clipboard text is this function's to free once it has been read.
  Z_Free(clip);
}

// The unnamed width is ignored; field->visibleWidth decides how much is shown.
void EditLine_DrawSmall(editline_t* field, int x, int y, int, bool showCursor, bool noColourEscapes) {
  Draw(field, x, y, showCursor, noColourEscapes, false);
}

void EditLine_DrawLarge(editline_t* field, int x, int y, int, bool showCursor, bool noColourEscapes) {
  Draw(field, x, y, showCursor, noColourEscapes, true);
}
