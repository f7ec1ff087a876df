// Reading a braced block into a record by its field table, and writing a record back.
#include "botlib/bl_struct.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

// ---- reading

static const struct_field_t* FindField(const struct_field_t* fields, const char* name) {
  // Names compare case-sensitively and the first match wins. The row with a null name ends the
  // walk, so a table without one would be read past its end.
  for (const struct_field_t* f = fields; f->name; f++) {
    if (!strcmp(f->name, name)) {
      return f;
    }
  }
  return nullptr;
}

// The integer limits of a char or int field: the type's range, narrowed by a bounded
// field's min and max (each truncated to an integer).
static void IntegerLimits(const struct_field_t* field, int64_t* low, int64_t* high) {
  // An int takes four bytes in the record but accepts the range of 16 bits: 65535 passes in an
  // unsigned int field, 65536 does not.
  const bool isChar = (field->type & FIELD_TYPE_MASK) == FIELD_CHAR;
  if (field->type & FIELD_UNSIGNED) {
    *low = 0;
    *high = isChar ? 255 : 65535;
  } else {
    *low = isChar ? -128 : -32768;
    *high = isChar ? 127 : 32767;
  }
  // The bounds can narrow the type's range but not widen it: a signed char with min -200.5 and max
  // 100.9 gets -128 (the larger of -128 and -200) to 100.
  if (field->type & FIELD_BOUNDED) {
    *low = static_cast<int64_t>(std::max(static_cast<double>(*low), std::trunc(static_cast<double>(field->min))));
    *high = static_cast<int64_t>(std::min(static_cast<double>(*high), std::trunc(static_cast<double>(field->max))));
  }
}

// The integer is checked on its full value: 4294967295 is out of range, not -1.
static int ReadNumber(precomp_source_t* source, const struct_field_t* field, char* place) {
  lex_token_t token;
  if (!Precomp_ExpectAnyToken(source, &token)) {
    return 0;
  }
  bool negative = false;
  // A minus sign arrives as a token of its own, so -5 is read in two parts.
  if (token.type == TOKEN_PUNCT) {
    if (field->type & FIELD_UNSIGNED) {
      Precomp_Error(source, "expected unsigned value, found %s", token.text);
      return 0;
    }
    if (strcmp(token.text, "-")) {
      Precomp_Error(source, "unexpected punctuation %s", token.text);
      return 0;
    }
    negative = true;
    if (!Precomp_ExpectAnyToken(source, &token)) {
      return 0;
    }
  }
  // After the sign only a number will do, so "- -5" is refused here.
  if (token.type != TOKEN_NUMBER) {
    Precomp_Error(source, "expected number, found %s", token.text);
    return 0;
  }
  const int type = field->type & FIELD_TYPE_MASK;
  const bool bounded = field->type & FIELD_BOUNDED;
  if (token.subtype & NUMBER_FLOAT) {
    // A float token is refused for a char or int field rather than rounded.
    if (type != FIELD_FLOAT) {
      Precomp_Error(source, "unexpected float");
      return 0;
    }
    const float value = negative ? -token.floatValue : token.floatValue;
    if (bounded && (value < field->min || value > field->max)) {
      Precomp_Error(source, "float out of range [%f, %f]", field->min, field->max);
      return 0;
    }
    // Copied as bytes because a place worked out from a table offset need not be aligned for a
    // float.
    memcpy(place, &value, sizeof(value));
    return 1;
  }
  const int64_t value = negative ? -static_cast<int64_t>(token.intValue) : static_cast<int64_t>(token.intValue);
  // Whole numbers are accepted for a float field: 5 is stored as 5.0f, after the same check
  // against min and max.
  if (type == FIELD_FLOAT) {
    if (bounded && (static_cast<double>(value) < field->min || static_cast<double>(value) > field->max)) {
      Precomp_Error(source, "value %" PRId64 " out of range [%f, %f]", value, field->min, field->max);
      return 0;
    }
    const float f = static_cast<float>(value);
    memcpy(place, &f, sizeof(f));
    return 1;
  }
  int64_t low;
  int64_t high;
  IntegerLimits(field, &low, &high);
  if (value < low || value > high) {
    Precomp_Error(source, "value %" PRId64 " out of range [%" PRId64 ", %" PRId64 "]", value, low, high);
    return 0;
  }
  // A char field owns one byte, so storing four would overwrite its neighbours. 200 in an unsigned
  // field keeps its bit pattern, and WriteElement gets 200 back by going through unsigned char.
  if (type == FIELD_CHAR) {
    *place = static_cast<char>(value);
  } else {
    const int32_t i = static_cast<int32_t>(value);
    memcpy(place, &i, sizeof(i));
  }
  return 1;
}

static int ReadChar(precomp_source_t* source, const struct_field_t* field, char* place) {
  lex_token_t token;
  if (!Precomp_ExpectAnyToken(source, &token)) {
    return 0;
  }
  if (token.type == TOKEN_LITERAL) {
    Lex_StripSingleQuotes(token.text);
    *place = token.text[0];
    return 1;
  }
  // Put back so that ReadNumber meets the value from its start, sign included. A char can thus be
  // given as 'A' or as 65.
  Precomp_UnreadLastToken(source);
  return ReadNumber(source, field, place);
}

static int ReadString(precomp_source_t* source, char* place) {
  lex_token_t token;
  if (!Precomp_ExpectTokenType(source, TOKEN_STRING, 0, &token)) {
    return 0;
  }
  Lex_StripDoubleQuotes(token.text);
  // Longer text is cut without an error: of 100 characters the first 79 are kept, and the NUL
  // takes the last of the 80 bytes.
  const size_t length = std::min(strlen(token.text), static_cast<size_t>(STRUCT_STRING_SIZE - 1));
  memcpy(place, token.text, length);
  place[length] = '\0';
  return 1;
}

// Reads one value and moves place just past it, which lets Struct_Read call it again for the next
// array element. On failure place does not move.
static int ReadElement(precomp_source_t* source, const struct_field_t* field, char** place) {
  switch (field->type & FIELD_TYPE_MASK) {
    case FIELD_CHAR:
      if (!ReadChar(source, field, *place)) {
        return 0;
      }
      *place += 1;
      return 1;
    case FIELD_INT:
    case FIELD_FLOAT:
      if (!ReadNumber(source, field, *place)) {
        return 0;
      }
      *place += 4;
      return 1;
    case FIELD_STRING:
      if (!ReadString(source, *place)) {
        return 0;
      }
      *place += STRUCT_STRING_SIZE;
      return 1;
    case FIELD_RECORD:
      if (!field->sub) {
        Precomp_Error(source, "BUG: no sub structure defined");
        return 0;
      }
      // A nested record is a braced block of its own, read by recursion; its field offsets count
      // from *place, not from the start of the outer record.
      if (!Struct_Read(source, field->sub, *place)) {
        return 0;
      }
      *place += field->sub->size;
      return 1;
    default:
      return 0;
  }
}

// Stores fields as they come and returns 1 at the closing brace. They may stand in any order, a
// repeated one is stored over the earlier value, and those not named keep what the caller put
// there, so defaults must be set beforehand. After a failure the fields already read stay changed.
int Struct_Read(precomp_source_t* source, const struct_desc_t* desc, void* record) {
  if (!Precomp_ExpectTokenString(source, "{")) {
    return 0;
  }
  for (;;) {
    lex_token_t token;
    if (!Precomp_ExpectAnyToken(source, &token)) {
      return 0;
    }
    if (!strcmp(token.text, "}")) {
      return 1;
    }
    const struct_field_t* field = FindField(desc->fields, token.text);
    if (!field) {
      Precomp_Error(source, "unknown structure field %s", token.text);
      return 0;
    }
    const bool array = field->type & FIELD_ARRAY;
    if (array && !Precomp_ExpectTokenString(source, "{")) {
      return 0;
    }
    char* place = static_cast<char*>(record) + field->offset;
    for (int n = array ? field->count : 1; n > 0; n--) {
      // Allows an empty list, or a comma before the brace of a short one: with a count of 4,
      // {1,2,} stops here on the third round and leaves the last two elements as they were.
      if (array && Precomp_CheckTokenString(source, "}")) {
        break;
      }
      if (!ReadElement(source, field, &place)) {
        return 0;
      }
      if (array) {
        if (!Precomp_ExpectAnyToken(source, &token)) {
          return 0;
        }
        if (!strcmp(token.text, "}")) {
          break;
        }
        if (strcmp(token.text, ",")) {
          Precomp_Error(source, "expected a comma, found %s", token.text);
          return 0;
        }
      }
    }
  }
}

// ---- writing

static bool WriteIndent(FILE* file, int depth) {
  for (int i = 0; i < depth; i++) {
    if (fputc('\t', file) == EOF) {
      return false;
    }
  }
  return true;
}

// "%f" without its trailing zeros and then without a trailing point.
static bool WriteFloat(FILE* file, float value) {
  // The largest float has 39 digits before the point; with sign, point, six decimals and NUL that
  // makes 48 bytes.
  char text[128];
  snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  size_t length = strlen(text);
  // The point halts this loop, which protects the zeros of the whole part: 100.000000 shrinks to
  // "100." and then to 100, while 0.500000 becomes 0.5. A value as small as 0.0000001 comes out as
  // 0.
  while (length > 1 && text[length - 1] == '0') {
    length--;
  }
  if (length > 1 && text[length - 1] == '.') {
    length--;
  }
  text[length] = '\0';
  return fputs(text, file) != EOF;
}

// Declared ahead because WriteElement and WriteBlock call each other for nested records.
static bool WriteBlock(FILE* file, const struct_desc_t* desc, const char* record, int depth);

// Steps place by the same 1, 4, STRUCT_STRING_SIZE or sub->size bytes as ReadElement, so a change
// to one must be made in both.
static bool WriteElement(FILE* file, const struct_field_t* field, const char** place, int depth) {
  switch (field->type & FIELD_TYPE_MASK) {
    case FIELD_CHAR: {
      // A char is written as its signed byte, or as the unsigned one for an unsigned field
      // (which would refuse a negative value when the record is read back).
      const int value = (field->type & FIELD_UNSIGNED) ? static_cast<unsigned char>(**place)
                                                       : static_cast<signed char>(**place);
      *place += 1;
      return fprintf(file, "%d", value) >= 0;
    }
    case FIELD_INT: {
      int32_t value;
      memcpy(&value, *place, sizeof(value));
      *place += 4;
      return fprintf(file, "%d", value) >= 0;
    }
    case FIELD_FLOAT: {
      float value;
      memcpy(&value, *place, sizeof(value));
      *place += 4;
      return WriteFloat(file, value);
    }
    case FIELD_STRING: {
      const char* text = *place;
      *place += STRUCT_STRING_SIZE;
      // The precision stops the output at 79 characters, even when the field's 80 bytes hold no
      // NUL.
      return fprintf(file, "\"%.*s\"", STRUCT_STRING_SIZE - 1, text) >= 0;
    }
    case FIELD_RECORD: {
      // The line end after the field name puts the nested brace on a line of its own, where
      // WriteBlock indents it.
      if (!field->sub || fputs("\r\n", file) == EOF || !WriteBlock(file, field->sub, *place, depth)) {
        return false;
      }
      *place += field->sub->size;
      return true;
    }
    default:
      return false;
  }
}

// The block without its final line end; the caller ends the line.
static bool WriteBlock(FILE* file, const struct_desc_t* desc, const char* record, int depth) {
  if (!WriteIndent(file, depth) || fputs("{\r\n", file) == EOF) {
    return false;
  }
  // Goes through the whole table, so fields that the source block left out are written too, with
  // the values the record holds.
  for (const struct_field_t* field = desc->fields; field->name; field++) {
    if (!WriteIndent(file, depth + 1) || fprintf(file, "%s\t", field->name) < 0) {
      return false;
    }
    const bool array = field->type & FIELD_ARRAY;
    const int count = array ? field->count : 1;
    const char* place = record + field->offset;
    if (array && fputc('{', file) == EOF) {
      return false;
    }
    for (int i = 0; i < count; i++) {
      if (!WriteElement(file, field, &place, depth + 1)) {
        return false;
      }
      // Commas go between elements and not after the last, so three ints give {1,2,3}.
      if (array && i + 1 < count && fputc(',', file) == EOF) {
        return false;
      }
    }
    if ((array && fputc('}', file) == EOF) || fputs("\r\n", file) == EOF) {
      return false;
    }
  }
  return WriteIndent(file, depth) && fputc('}', file) != EOF;
}

int Struct_Write(FILE* file, const struct_desc_t* desc, const void* record) {
  if (!WriteBlock(file, desc, static_cast<const char*>(record), 0) || fputs("\r\n", file) == EOF) {
    return 0;
  }
  // Output may still sit in the stream's buffer, and a full disk can first show at the flush;
  // without this, 1 could be returned for data that was lost. The file stays open for the caller.
  return fflush(file) == 0 ? 1 : 0;
}
