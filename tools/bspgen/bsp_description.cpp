// Reading the short text form of a level into a builder.
#include "bspgen/bsp_description.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace bspgen {

namespace {

// One statement: its words, with "key=value" pairs split off ("key" -> "value").
struct Statement {
  // The line the statement starts on, counted from 1; a statement carried over several lines keeps
  // the first.
  int line = 0;
  std::vector<std::string> words;
  // Sorted by key, not in file order; a key given twice keeps its last value.
  std::map<std::string, std::string> options;
};

// Splits a line into words; double quotes keep spaces inside a word (key="a b").
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  // Set once a word has begun, even with no characters in it: "" gives an empty word, while a run
  // of spaces gives none.
  bool any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// Joins continued lines, then splits each result into words and options. Blank lines and lines
// holding only a comment yield nothing.
std::vector<Statement> Statements(const std::string& text) {
  std::vector<Statement> statements;
  std::istringstream in(text);
  std::string line;
  std::string joined;
  int lineNumber = 0;
  int firstLine = 0;
  while (std::getline(in, line)) {
    lineNumber++;
    const size_t comment = line.find('#');
    // Cut before quotes and backslashes are looked at, so a # inside quotes also ends the line,
    // and a backslash standing before a comment still continues it.
    if (comment != std::string::npos) line.erase(comment);
    if (joined.empty()) firstLine = lineNumber;
    const size_t last = line.find_last_not_of(" \t\r");
    if (last != std::string::npos && line[last] == '\\') {
      // The space keeps the last word of this line apart from the first of the next. It also
      // leaves joined non-empty after a lone backslash, so firstLine stays at the line where the
      // statement began.
      joined += line.substr(0, last) + " ";
      continue;
    }
    joined += line;
    Statement statement;
    statement.line = firstLine;
    for (const std::string& word : Words(joined)) {
      const size_t equals = word.find('=');
      // Only the first = splits, so a value may hold more of them: a=b=c gives key a and value
      // b=c. A word starting with = has no key and stays a plain word.
      if (equals != std::string::npos && equals > 0) {
        statement.options[word.substr(0, equals)] = word.substr(equals + 1);
      } else {
        statement.words.push_back(word);
      }
    }
    joined.clear();
    // Apply reads words[0] unchecked and relies on this test; a line of options alone is dropped
    // here.
    if (!statement.words.empty()) statements.push_back(std::move(statement));
  }
  return statements;
}

// Runs the statements in file order against the builder. Most reach it at once, but nodes and
// leaves are kept by name and turned into a tree only after the last statement, so a node may name
// children that are defined further down. Each reading method returns false after recording a
// problem through Fail, and the first one ends the reading.
class DescriptionReader {
 public:
  explicit DescriptionReader(LevelBuilder* builder) : b_(builder) {}

  // Stops at the first problem. What earlier statements added stays in the builder, so after false
  // it holds part of a level. The error text is written only on failure.
  bool Read(const std::string& text, std::string* error) {
    for (const Statement& s : Statements(text)) {
      line_ = s.line;
      if (!Apply(s)) break;
    }
    // Without any node statement no hand tree is set, even if leaves were named. Nodes and leaves
    // that the root doesn't reach are ignored.
    if (problem_.empty() && !rootNode_.empty()) {
      // A tree problem shows up after all lines are read, so it is reported at the line of the
      // root node rather than at the last statement.
      line_ = rootLine_;
      std::set<std::string> onPath;
      Tree tree;
      if (ResolveTree(rootNode_, &onPath, &tree)) b_->SetTree(std::move(tree));
    }
    if (!problem_.empty()) {
      *error = "line " + std::to_string(line_) + ": " + problem_;
      return false;
    }
    return true;
  }

 private:
  // Keeps the first message, so a caller may add a general one after a precise one: "flare 1 2 q"
  // reports "not a number: q", not "flare x y z expected". Returning false lets callers fail in
  // one statement.
  bool Fail(const std::string& what) {
    if (problem_.empty()) problem_ = what;
    return false;
  }

  bool Number(const std::string& word, float* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtof(word.c_str(), &end);
    // The whole word has to be used up, so "12a" fails. The empty word needs its own test, because
    // strtof then stops at the terminator just as it does after a full number. errno catches
    // values out of range.
    if (word.empty() || *end || errno) return Fail("not a number: " + word);
    return true;
  }

  // Base 0 takes decimal, 0x hex and octal with a leading 0, so 010 is 8. Values up to UINT32_MAX
  // are accepted and keep their 32 bits, so that flag words with the top bit set can be written
  // plainly: 0xffffffff is stored as -1.
  bool Integer(const std::string& word, int* value) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(word.c_str(), &end, 0);
    if (word.empty() || *end || errno || n < INT32_MIN || n > UINT32_MAX) return Fail("not an integer: " + word);
    *value = static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(n)));
    return true;
  }

  // Reads the three words from index at onward; v may be partly filled when it returns false.
  bool Vector(const std::vector<std::string>& words, size_t at, Vec3* v) {
    if (at + 3 > words.size()) return Fail("three numbers expected");
    return Number(words[at], &v->x) && Number(words[at + 1], &v->y) && Number(words[at + 2], &v->z);
  }

  bool IntegerOption(const Statement& s, const std::string& key, int fallback, int* value) {
    const auto found = s.options.find(key);
    if (found == s.options.end()) {
      *value = fallback;
      return true;
    }
    return Integer(found->second, value);
  }

  // A comma-separated list of n numbers.
  bool NumberList(const std::string& word, size_t n, float* out) {
    std::vector<std::string> parts;
    std::string part;
    // The added comma closes the last part, so "1,2,3" gives three parts. A trailing comma in the
    // word itself gives an extra empty part and fails the count.
    for (char c : word + ",") {
      if (c == ',') {
        parts.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    if (parts.size() != n) return Fail(std::to_string(n) + " comma-separated numbers expected: " + word);
    for (size_t i = 0; i < n; i++) {
      if (!Number(parts[i], &out[i])) return false;
    }
    return true;
  }

  // n may be at most 4, the size of the local array. Whole numbers in any float spelling pass,
  // such as 1e2 for 100; 12.5 fails because its integer part differs from it.
  bool ByteList(const std::string& word, size_t n, uint8_t* out) {
    float values[4];
    if (!NumberList(word, n, values)) return false;
    for (size_t i = 0; i < n; i++) {
      if (values[i] < 0 || values[i] > 255 || values[i] != static_cast<float>(static_cast<int>(values[i]))) {
        return Fail("a byte 0..255 expected: " + word);
      }
      out[i] = static_cast<uint8_t>(values[i]);
    }
    return true;
  }

  // An option left out keeps its Set flag false, which leaves the choice of colour to the builder.
  // Here color is four bytes, unlike the three floats a flare takes.
  bool LookOptions(const Statement& s, SurfaceLook* look) {
    const auto light = s.options.find("light");
    if (light != s.options.end()) {
      if (!ByteList(light->second, 3, look->light)) return false;
      look->lightSet = true;
    }
    const auto color = s.options.find("color");
    if (color != s.options.end()) {
      if (!ByteList(color->second, 4, look->color)) return false;
      look->colorSet = true;
    }
    return true;
  }

  // Names the shader with the builder's default contents and flags. Since a shader is made on
  // first use, a shader statement with its own contents or flags has to come before the first
  // surface or box that uses the name.
  int ShaderOption(const Statement& s) {
    const auto found = s.options.find("shader");
    return b_->Shader(found == s.options.end() ? "textures/default" : found->second);
  }

  // Options that a statement doesn't know are ignored rather than refused.
  bool Apply(const Statement& s) {
    const std::string& what = s.words[0];
    if (what == "entity") return ReadEntity(s);
    if (what == "shader") return ReadShader(s);
    if (what == "box") return ReadBox(s);
    if (what == "patch") return ReadPatch(s);
    if (what == "model") {
      modelSeen_ = true;
      b_->BeginModel();
      return true;
    }
    if (what == "tree") return ReadTree(s);
    if (what == "area") return ReadArea(s);
    if (what == "node") return ReadNode(s);
    if (what == "leaf") return ReadLeaf(s);
    if (what == "vis") return ReadVis(s);
    if (what == "draw") {
      b_->EnableDrawing();
      return true;
    }
    if (what == "soup") return ReadSoup(s);
    if (what == "flare") return ReadFlare(s);
    if (what == "fog") return ReadFog(s);
    if (what == "lightgrid") return ReadLightGrid(s);
    return Fail("unknown statement: " + what);
  }

  bool ReadEntity(const Statement& s) {
    if (s.words.size() != 1) return Fail("entity takes key=value pairs only");
    EntityKeys keys;
    // Keep the classname first, as level compilers do.
    const auto classname = s.options.find("classname");
    if (classname != s.options.end()) keys.push_back(*classname);
    // The other keys follow in sorted order, whatever their order in the text.
    for (const auto& pair : s.options) {
      if (pair.first != "classname") keys.push_back(pair);
    }
    b_->AddEntity(keys);
    return true;
  }

  bool ReadShader(const Statement& s) {
    if (s.words.size() != 2) return Fail("shader takes a name");
    int contents;
    int flags;
    if (!IntegerOption(s, "contents", CONTENTS_SOLID, &contents) || !IntegerOption(s, "flags", 0, &flags)) return false;
    b_->Shader(s.words[1], contents, flags);
    return true;
  }

  bool ReadBox(const Statement& s) {
    Vec3 mins;
    Vec3 maxs;
    // Word 0 is "box", so mins are words 1 to 3 and maxs words 4 to 6.
    if (!Vector(s.words, 1, &mins) || !Vector(s.words, 4, &maxs)) return false;
    std::vector<Plane> slanted;
    // Each slanted side takes five words: "side", the normal and the distance. With one side the
    // statement has 12 words; a leftover or cut-off group fails the test below.
    for (size_t at = 7; at < s.words.size(); at += 5) {
      if (s.words[at] != "side" || at + 5 > s.words.size()) return Fail("side nx ny nz dist expected");
      Plane plane;
      if (!Vector(s.words, at + 1, &plane.normal) || !Number(s.words[at + 4], &plane.dist)) return false;
      // AddBox makes normals unit length, which a zero vector can't be.
      if (plane.normal.x == 0 && plane.normal.y == 0 && plane.normal.z == 0) return Fail("a side needs a normal");
      slanted.push_back(plane);
    }
    SurfaceLook look;
    // Options are read before AddBox, so a bad one fails without adding the brush.
    if (!LookOptions(s, &look)) return false;
    b_->SetBrushLook(b_->AddBox(mins, maxs, ShaderOption(s), slanted), look);
    return true;
  }

  bool ReadPatch(const Statement& s) {
    int width;
    int height;
    if (s.words.size() < 3 || !Integer(s.words[1], &width) || !Integer(s.words[2], &height)) {
      return Fail("patch width height expected");
    }
    // Checked before multiplying: a negative size would become a huge size_t, and with both at
    // most 1024 the product stays within 1048576.
    if (width < 1 || height < 1 || width > 1024 || height > 1024) return Fail("patch sizes out of range");
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Three leading words and three per point: a 3 x 3 patch has 3 + 27 = 30 words.
    if (s.words.size() != 3 + 3 * count) return Fail("patch needs width x height points");
    std::vector<Vec3> points(count);
    for (size_t i = 0; i < count; i++) {
      if (!Vector(s.words, 3 + 3 * i, &points[i])) return false;
    }
    SurfaceLook look;
    int group;
    if (!LookOptions(s, &look) || !IntegerOption(s, "group", -1, &group)) return false;
    const int surface = b_->AddPatch(ShaderOption(s), width, height, points);
    b_->SetSurfaceLook(surface, look);
    b_->SetPatchGroup(surface, group);
    return true;
  }

  bool ReadSoup(const Statement& s) {
    // Word 0 aside, the words are x y z triples; ten words make the smallest soup, one triangle.
    if ((s.words.size() - 1) % 3 || s.words.size() < 10) return Fail("soup needs three or more points");
    std::vector<Vec3> points((s.words.size() - 1) / 3);
    for (size_t i = 0; i < points.size(); i++) {
      if (!Vector(s.words, 1 + 3 * i, &points[i])) return false;
    }
    std::vector<int32_t> indexes;
    const auto index = s.options.find("index");
    if (index == s.options.end()) {
      // Without an index list the points are taken in threes. With seven points the triangles are
      // 0 1 2 and 3 4 5, and the last point is in none.
      for (size_t i = 0; i + 2 < points.size(); i += 3) {
        indexes.insert(indexes.end(), {static_cast<int32_t>(i), static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 2)});
      }
    } else {
      std::string number;
      for (char c : index->second + ",") {
        if (c != ',') {
          number += c;
          continue;
        }
        int value;
        if (!Integer(number, &value)) return false;
        // The sign is tested first, as a negative value cast to size_t would no longer look
        // negative in the message's sense of a position.
        if (value < 0 || static_cast<size_t>(value) >= points.size()) return Fail("soup index past its points: " + number);
        indexes.push_back(value);
        number.clear();
      }
    }
    if (indexes.empty() || indexes.size() % 3) return Fail("soup needs three indexes a triangle");
    SurfaceLook look;
    if (!LookOptions(s, &look)) return false;
    b_->AddSoup(ShaderOption(s), points, indexes, look);
    return true;
  }

  bool ReadFlare(const Statement& s) {
    Vec3 origin;
    if (s.words.size() != 4 || !Vector(s.words, 1, &origin)) return Fail("flare x y z expected");
    // Defaults: full white, facing up. A flare's color is three floats, so LookOptions isn't used
    // here.
    float color[3] = {1, 1, 1};
    float normal[3] = {0, 0, 1};
    const auto c = s.options.find("color");
    if (c != s.options.end() && !NumberList(c->second, 3, color)) return false;
    const auto n = s.options.find("normal");
    if (n != s.options.end() && !NumberList(n->second, 3, normal)) return false;
    b_->AddFlare(ShaderOption(s), origin, {color[0], color[1], color[2]}, {normal[0], normal[1], normal[2]});
    return true;
  }

  bool ReadFog(const Statement& s) {
    Vec3 mins;
    Vec3 maxs;
    if (s.words.size() != 7 || !Vector(s.words, 1, &mins) || !Vector(s.words, 4, &maxs)) {
      return Fail("fog mins maxs shader=NAME expected");
    }
    const auto shader = s.options.find("shader");
    if (shader == s.options.end()) return Fail("a fog needs its shader");
    int side;
    // Side 5 is +Z, so the top of the volume is drawn unless the text says otherwise; -1 draws
    // none.
    if (!IntegerOption(s, "side", 5, &side)) return false;
    if (side < -1 || side > 5) return Fail("a fog's side is -1..5");
    // A fog volume is a world brush, and world geometry has to be added before the first inline
    // model.
    if (modelSeen_) return Fail("fog volumes come before the first model");
    b_->AddFog(mins, maxs, shader->second, side);
    return true;
  }

  bool ReadLightGrid(const Statement& s) {
    // Starts from the defaults each time, so values from an earlier lightgrid statement don't
    // carry over. The colour and direction options are read only for uniform.
    LightGrid grid;
    if (s.words.size() != 2) return Fail("lightgrid uniform|points|none expected");
    if (s.words[1] == "none") {
      grid.write = false;
    } else if (s.words[1] == "points") {
      grid.perPoint = true;
    } else if (s.words[1] == "uniform") {
      const auto ambient = s.options.find("ambient");
      if (ambient != s.options.end() && !ByteList(ambient->second, 3, grid.ambient)) return false;
      const auto directed = s.options.find("directed");
      if (directed != s.options.end() && !ByteList(directed->second, 3, grid.directed)) return false;
      const auto direction = s.options.find("direction");
      if (direction != s.options.end() && !ByteList(direction->second, 2, grid.direction)) return false;
    } else {
      return Fail("lightgrid uniform|points|none expected");
    }
    b_->SetLightGrid(grid);
    return true;
  }

  bool ReadTree(const Statement& s) {
    if (s.words.size() != 2 || s.words[1] != "auto") return Fail("tree auto expected");
    int leafSize;
    if (!IntegerOption(s, "leafsize", 4, &leafSize)) return false;
    b_->SetAutoTree(leafSize);
    return true;
  }

  bool ReadArea(const Statement& s) {
    int area;
    Vec3 mins;
    Vec3 maxs;
    if (s.words.size() != 8 || !Integer(s.words[1], &area)) return Fail("area number mins maxs expected");
    if (!Vector(s.words, 2, &mins) || !Vector(s.words, 5, &maxs)) return false;
    b_->AddAreaRegion(area, mins, maxs);
    return true;
  }

  // Nodes and leaves share one set of names, because a node refers to its children by name alone
  // and ResolveTree couldn't tell the two kinds apart.
  bool NewName(const std::string& name) {
    if (nodes_.count(name) || leaves_.count(name)) return Fail("name used twice: " + name);
    return true;
  }

  bool ReadNode(const Statement& s) {
    // node NAME x|y|z DIST FRONT BACK, or node NAME NX NY NZ DIST FRONT BACK
    HandNode node;
    const std::vector<std::string>& w = s.words;
    // Six words mean the axial form and eight the general one. In "node n z 64 a b" the axis is
    // 'z' - 'x' = 2, the plane z = 64.
    if (w.size() == 6 && (w[2] == "x" || w[2] == "y" || w[2] == "z")) {
      float dist;
      if (!Number(w[3], &dist)) return false;
      node.plane = AxialPlane(w[2][0] - 'x', dist);
    } else if (w.size() == 8) {
      if (!Vector(w, 2, &node.plane.normal) || !Number(w[5], &node.plane.dist)) return false;
    } else {
      return Fail("node name plane front back expected");
    }
    // Front and back are the last two words in both forms.
    node.front = w[w.size() - 2];
    node.back = w[w.size() - 1];
    if (!NewName(w[1])) return false;
    // The first node in the text is the root; later ones matter only if it leads to them.
    if (rootNode_.empty()) {
      rootNode_ = w[1];
      rootLine_ = line_;
    }
    nodes_[w[1]] = node;
    return true;
  }

  bool ReadLeaf(const Statement& s) {
    if (s.words.size() != 2) return Fail("leaf name cluster=N area=N expected");
    int cluster;
    int area;
    if (!IntegerOption(s, "cluster", -1, &cluster) || !IntegerOption(s, "area", 0, &area)) return false;
    if (!NewName(s.words[1])) return false;
    leaves_[s.words[1]] = Leaf(cluster, area);
    return true;
  }

  // Three forms: "vis all", "vis" with an optional clusters=N, and a cluster followed by those it
  // sees. "vis 0 1 2" joins 0 with 1 and 0 with 2, but not 1 with 2.
  bool ReadVis(const Statement& s) {
    if (s.words.size() == 2 && s.words[1] == "all") {
      b_->AllVisible();
      return true;
    }
    if (s.words.size() == 1) {
      int clusters;
      if (!IntegerOption(s, "clusters", -1, &clusters)) return false;
      b_->EnableVisibility(clusters);
      return true;
    }
    int from;
    if (!Integer(s.words[1], &from)) return false;
    for (size_t i = 2; i < s.words.size(); i++) {
      int to;
      if (!Integer(s.words[i], &to)) return false;
      b_->SetVisible(from, to);
    }
    return true;
  }

  // Builds the tree below a name depth first; out is set only on success.
  bool ResolveTree(const std::string& name, std::set<std::string>* onPath, Tree* out) {
    const auto leaf = leaves_.find(name);
    if (leaf != leaves_.end()) {
      *out = leaf->second;
      return true;
    }
    const auto node = nodes_.find(name);
    if (node == nodes_.end()) return Fail("no node or leaf named " + name);
    // onPath holds the nodes from the root down to this one, so meeting a name again means a loop,
    // which would recurse without end.
    if (!onPath->insert(name).second) return Fail("the tree loops through " + name);
    Tree front;
    Tree back;
    if (!ResolveTree(node->second.front, onPath, &front) || !ResolveTree(node->second.back, onPath, &back)) return false;
    // Taken off again on the way up, so two parents may share a child: each gets its own copy of
    // that subtree. Only a node below itself is refused.
    onPath->erase(name);
    *out = Split(node->second.plane, std::move(front), std::move(back));
    return true;
  }

  // A node as written, its children still names because they may not be defined yet.
  struct HandNode {
    Plane plane;
    std::string front;
    std::string back;
  };

  // Not owned; it has to outlive the reader.
  LevelBuilder* b_;
  int line_ = 0;
  // Empty as long as nothing has failed; Read decides success by it.
  std::string problem_;
  std::map<std::string, HandNode> nodes_;
  std::map<std::string, Tree> leaves_;
  std::string rootNode_;
  int rootLine_ = 0;
  bool modelSeen_ = false;
};

}  // namespace

// Names and the root node last for one call only, so a tree can't be spread over several texts
// parsed into the same builder.
bool ParseDescription(const std::string& text, LevelBuilder* builder, std::string* error) {
  return DescriptionReader(builder).Read(text, error);
}

}  // namespace bspgen
