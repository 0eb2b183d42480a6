// A small reader for the XML answers of the cloud services: elements, their text and children.
// Attributes, processing instructions, comments and the document type are skipped; the five
// named entities, numeric character references and CDATA sections are read. Nesting is bounded
// to 32 levels and the document to 100,000 elements; beyond, or on malformed input, it throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace aws_wrapper::wire {

struct XmlElement {
  std::string name;  // without namespace prefix
  std::string text;  // the element's own character data, concatenated
  std::vector<XmlElement> children;

  // The first child of that name, or nullptr.
  const XmlElement* Child(std::string_view child_name) const;
  // The text of the first child of that name, or empty.
  std::string ChildText(std::string_view child_name) const;
  std::vector<const XmlElement*> All(std::string_view child_name) const;
};

// The document's root element. Throws an Error "malformed XML answer: ..." for broken input.
XmlElement ParseXml(std::string_view document);

}  // namespace aws_wrapper::wire
