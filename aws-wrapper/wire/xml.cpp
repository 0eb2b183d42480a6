/*
 * Parses an XML answer into a tree of elements holding name, text and children, and offers lookups
 * on that tree. ParseXml runs a Reader, whose methods all advance one shared position through the
 * document, and Element calls itself for each nested element. Attributes, comments and processing
 * instructions are skipped. The first error throws with the byte position, so the caller gets a
 * whole tree or none.
 */
#include "aws-wrapper/wire/xml.h"

#include "platform/errors/errors.h"

namespace aws_wrapper::wire {
namespace {

// Bounds the recursion of Element: the root has depth 0, so 32 levels pass and the next one fails.
constexpr int kMaxDepth = 32;
// Bounds the size of the tree; element number 100001 fails.
constexpr size_t kMaxElements = 100'000;

// Reads a view of the document, which must stay alive while parsing; the resulting tree holds its
// own strings. pos_ never passes the end of the document, which the substr calls rely on.
class Reader {
 public:
  explicit Reader(std::string_view doc) : doc_(doc) {}

  XmlElement Document() {
    SkipMisc();
    if (!Starts("<")) Fail("no root element");
    XmlElement root = Element(0);
    SkipMisc();
    // Only space and skippable markup may follow the root, so a second root or stray text is an
    // error.
    if (pos_ != doc_.size()) Fail("content after the root element");
    return root;
  }

 private:
  [[noreturn]] void Fail(std::string_view why) const {
    throw platform::errors::Errorf("malformed XML answer: {} at byte {}", why, pos_);
  }

  bool Starts(std::string_view text) const { return doc_.substr(pos_, text.size()) == text; }

  // Searches from the current position and stops just behind the end mark; a missing mark fails
  // instead of running to the end.
  void SkipPast(std::string_view end) {
    size_t at = doc_.find(end, pos_);
    if (at == std::string_view::npos) Fail("unterminated markup");
    pos_ = at + end.size();
  }

  void SkipSpace() {
    while (pos_ < doc_.size() &&
           std::string_view(" \t\r\n").find(doc_[pos_]) != std::string_view::npos)
      ++pos_;
  }

  // Space, declarations, comments and the document type outside the root.
  void SkipMisc() {
    for (;;) {
      SkipSpace();
      if (Starts("<?")) {
        SkipPast("?>");
      } else if (Starts("<!--")) {
        SkipPast("-->");
      } else if (Starts("<!DOCTYPE")) {
        SkipPast(">");
      } else {
        return;
      }
    }
  }

  std::string Name() {
    size_t start = pos_;
    while (pos_ < doc_.size() &&
           std::string_view(" \t\r\n/>=").find(doc_[pos_]) == std::string_view::npos)
      ++pos_;
    if (pos_ == start) Fail("missing element name");
    std::string_view name = doc_.substr(start, pos_ - start);
    // The namespace prefix is cut off, so "s3:Key" is stored as "Key" and lookups work without
    // prefixes.
    size_t colon = name.find(':');
    return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
  }

  // Expects the position on "<" and leaves it just behind the element's end. First it passes over
  // the start tag, then it collects content until the matching end tag.
  XmlElement Element(int depth) {
    if (depth >= kMaxDepth) Fail("nesting too deep");
    if (++elements_ > kMaxElements) Fail("too many elements");
    ++pos_;  // '<'
    XmlElement element;
    // The name with its prefix is kept apart from element.name, because the end tag must repeat it
    // in full.
    std::string raw_name(doc_.substr(pos_, doc_.find_first_of(" \t\r\n/>", pos_) - pos_));
    element.name = Name();
    // Attributes are skipped, quoted values included.
    for (;;) {
      SkipSpace();
      if (pos_ >= doc_.size()) Fail("unterminated start tag");
      if (Starts("/>")) {
        pos_ += 2;
        return element;
      }
      if (doc_[pos_] == '>') {
        ++pos_;
        break;
      }
      char c = doc_[pos_];
      // A quoted value is jumped over as a whole, so a ">" or "/>" inside it doesn't end the tag.
      if (c == '"' || c == '\'') {
        size_t end = doc_.find(c, pos_ + 1);
        if (end == std::string_view::npos) Fail("unterminated attribute");
        pos_ = end + 1;
      } else {
        ++pos_;
      }
    }
    for (;;) {
      if (pos_ >= doc_.size()) Fail("unterminated element " + raw_name);
      // The end tag, comments, CDATA and instructions all begin with "<", so they must be tested
      // before the general "<" case, which starts a child.
      if (Starts("</")) {
        pos_ += 2;
        size_t end = doc_.find('>', pos_);
        if (end == std::string_view::npos || doc_.substr(pos_, end - pos_) != raw_name) {
          Fail("mismatched end tag");
        }
        pos_ = end + 1;
        return element;
      }
      if (Starts("<!--")) {
        SkipPast("-->");
      } else if (Starts("<![CDATA[")) {
        // The opening mark is 9 bytes long and the closing one 3. The text between them is copied
        // as it stands, with no entity decoding.
        size_t start = pos_ + 9;
        SkipPast("]]>");
        element.text.append(doc_.substr(start, pos_ - 3 - start));
      } else if (Starts("<?")) {
        SkipPast("?>");
      } else if (doc_[pos_] == '<') {
        element.children.push_back(Element(depth + 1));
      } else if (doc_[pos_] == '&') {
        Entity(element.text);
      } else {
        // Text around children is joined into one string, and white space, including indentation,
        // is kept.
        element.text += doc_[pos_++];
      }
    }
  }

  void Entity(std::string& out) {
    size_t end = doc_.find(';', pos_);
    // The distance limit stops a bare "&" from pairing with a semicolon far away; the longest
    // numeric form, "&#x10FFFF;", has distance 9.
    if (end == std::string_view::npos || end - pos_ > 12) Fail("bad entity");
    std::string_view name = doc_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    if (name == "lt") return out.push_back('<');
    if (name == "gt") return out.push_back('>');
    if (name == "amp") return out.push_back('&');
    if (name == "quot") return out.push_back('"');
    if (name == "apos") return out.push_back('\'');
    if (name.size() < 2 || name[0] != '#') Fail("unknown entity");
    unsigned long code = 0;
    try {
      // "&#x41;" is read as hex and "&#65;" as decimal, both giving "A". With no digits stoul
      // throws, which becomes a parse error.
      code = name[1] == 'x' ? std::stoul(std::string(name.substr(2)), nullptr, 16)
                            : std::stoul(std::string(name.substr(1)), nullptr, 10);
    } catch (const std::exception&) {
      Fail("bad character reference");
    }
    // Rejects zero, values beyond Unicode's last code point and the surrogate range, which UTF-8
    // can't represent.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      Fail("bad character reference");
    }
    // UTF-8 encoding of the code point.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string_view doc_;
  size_t pos_ = 0;
  size_t elements_ = 0;
};

}  // namespace

// Returns the first direct child of that name; deeper levels aren't searched. The pointer refers
// into this element and is valid only while its children stay unchanged.
const XmlElement* XmlElement::Child(std::string_view child_name) const {
  for (const auto& child : children) {
    if (child.name == child_name) return &child;
  }
  return nullptr;
}

// An absent child and an empty one both give ""; use Child() to tell them apart.
std::string XmlElement::ChildText(std::string_view child_name) const {
  const XmlElement* child = Child(child_name);
  return child ? child->text : "";
}

// Keeps document order, and the pointers have the same lifetime as those from Child().
std::vector<const XmlElement*> XmlElement::All(std::string_view child_name) const {
  std::vector<const XmlElement*> out;
  for (const auto& child : children) {
    if (child.name == child_name) out.push_back(&child);
  }
  return out;
}

XmlElement ParseXml(std::string_view document) { return Reader(document).Document(); }

}  // namespace aws_wrapper::wire
