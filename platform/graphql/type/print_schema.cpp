/*
 * Builds SDL text by making one string per definition and joining them at the end. PrintSchema
 * picks the definitions and their order and hands each type to TypeText; types and directive
 * definitions share the helpers for descriptions, arguments and deprecation. Indentation travels
 * down as a string that each nested level extends by two spaces. Nothing is kept between calls.
 */
#include "platform/graphql/type/print_schema.h"

#include <fmt/format.h>

#include "platform/graphql/language/printer.h"

namespace platform::graphql::type {
namespace {

// An absent description gives no text at all, but an empty one is still printed, as an empty block
// string, so the two stay distinct. The result ends with a line break, so the caller can append
// the definition directly.
std::string Description(const std::optional<std::string>& description, const std::string& indent) {
  if (!description) return "";
  const std::string& d = *description;
  bool single_line = d.find('\n') == std::string::npos && d.find("\"\"\"") == std::string::npos;
  std::string block;
  // A text ending in a quote can't use the one-line form: its last quote would run into the
  // closing delimiter and end the string one character early.
  if (single_line && (d.empty() || d.back() != '"')) {
    block = "\"\"\"" + d + "\"\"\"";
  } else {
    std::string escaped;
    for (std::size_t i = 0; i < d.size(); ++i) {
      // compare() clips the length at the end of the text, so the last one or two characters
      // simply don't match and nothing is read out of range.
      if (d.compare(i, 3, "\"\"\"") == 0) {
        escaped += "\\\"\"\"";
        // Together with the loop's ++i this steps over all three quotes, so a run of six becomes
        // two escaped triples.
        i += 2;
      } else if (d[i] == '\n') {
        // Each continued line gets the same indent as the first; a reader of block strings strips
        // the common indent and gets the original lines back.
        escaped += "\n" + indent;
      } else {
        escaped += d[i];
      }
    }
    block = "\"\"\"\n" + indent + escaped + "\n" + indent + "\"\"\"";
  }
  return indent + block + "\n";
}

std::string Deprecated(const std::optional<std::string>& reason) {
  if (!reason) return "";
  // This is the default of `reason` in the prelude, so the bare directive reads back with the same
  // text. If the default there changes, this string must follow.
  if (*reason == "No longer supported") return " @deprecated";
  return " @deprecated(reason: " + language::PrintString(*reason) + ")";
}

std::string InputValueText(const InputValue& v) {
  std::string out = v.name + ": " + language::TypeString(*v.type);
  if (v.default_value) out += " = " + language::Print(*v.default_value);
  return out + Deprecated(v.deprecation_reason);
}

// One described argument is enough to put all of them on lines of their own, since a description
// needs its own line. Without any, the result looks like (a: Int, b: Int = 2). An empty list gives
// no parentheses, as SDL doesn't allow empty ones.
std::string Args(const std::vector<InputValue>& args, const std::string& indent) {
  if (args.empty()) return "";
  bool multiline = false;
  for (const auto& a : args) multiline = multiline || a.description.has_value();
  std::string out = "(";
  if (!multiline) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i) out += ", ";
      out += InputValueText(args[i]);
    }
    return out + ")";
  }
  out += "\n";
  for (const auto& a : args) {
    out += Description(a.description, indent + "  ") + indent + "  " + InputValueText(a) + "\n";
  }
  return out + indent + ")";
}

// Of the directives applied to a type, @specifiedBy and @oneOf are written, both from their own
// fields (specified_by_url, one_of) and not from `directives`. The result has no final line break;
// PrintSchema adds the separators.
std::string TypeText(const NamedType& t) {
  std::string out = Description(t.description, "");
  switch (t.kind) {
    case TypeKind::kScalar:
      out += "scalar " + t.name;
      if (t.specified_by_url) {
        out += " @specifiedBy(url: " + language::PrintString(*t.specified_by_url) + ")";
      }
      return out;
    case TypeKind::kObject:
    case TypeKind::kInterface: {
      out += (t.kind == TypeKind::kObject ? "type " : "interface ") + t.name;
      for (std::size_t i = 0; i < t.interfaces.size(); ++i) {
        out += (i ? " & " : " implements ") + t.interfaces[i];
      }
      out += " {\n";
      for (const Field& f : t.fields) {
        out += Description(f.description, "  ") + "  " + f.name + Args(f.arguments, "  ") + ": " +
               language::TypeString(*f.type) + Deprecated(f.deprecation_reason) + "\n";
      }
      return out + "}";
    }
    case TypeKind::kUnion: {
      out += "union " + t.name;
      for (std::size_t i = 0; i < t.members.size(); ++i) {
        out += (i ? " | " : " = ") + t.members[i];
      }
      return out;
    }
    case TypeKind::kEnum: {
      out += "enum " + t.name + " {\n";
      for (const EnumValue& v : t.values) {
        out += Description(v.description, "  ") + "  " + v.name + Deprecated(v.deprecation_reason) +
               "\n";
      }
      return out + "}";
    }
    case TypeKind::kInputObject: {
      out += "input " + t.name + (t.one_of ? " @oneOf" : "") + " {\n";
      for (const InputValue& f : t.input_fields) {
        out += Description(f.description, "  ") + "  " + InputValueText(f) + "\n";
      }
      return out + "}";
    }
  }
  return out;
}

}  // namespace

std::string PrintSchema(const Schema& schema) {
  std::vector<std::string> parts;
  const NamedType* q = schema.QueryType();
  const NamedType* m = schema.MutationType();
  const NamedType* s = schema.SubscriptionType();
  // SDL lets the schema block be left out when the root types have these default names; a missing
  // root doesn't count against that. A query root named Root forces the block, with the line
  // "query: Root", and so does a schema description, which has no other place to go.
  bool conventional = (!q || q->name == "Query") && (!m || m->name == "Mutation") &&
                      (!s || s->name == "Subscription");
  if (!conventional || schema.Description()) {
    std::string def = Description(schema.Description(), "") + "schema {\n";
    if (q) def += "  query: " + q->name + "\n";
    if (m) def += "  mutation: " + m->name + "\n";
    if (s) def += "  subscription: " + s->name + "\n";
    parts.push_back(def + "}");
  }
  for (const DirectiveDef& d : schema.Directives()) {
    if (d.built_in) continue;
    std::string def = Description(d.description, "") + "directive @" + d.name +
                      Args(d.arguments, "") + (d.repeatable ? " repeatable" : "") + " on ";
    for (std::size_t i = 0; i < d.locations.size(); ++i) {
      def += (i ? " | " : "") + d.locations[i];
    }
    parts.push_back(def);
  }
  for (const NamedType& t : schema.Types()) {
    if (!t.built_in) parts.push_back(TypeText(t));
  }
  std::string out;
  // The separator goes before each part but the first. With no parts the output is a single line
  // break.
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\n\n" : "") + parts[i];
  return out + "\n";
}

}  // namespace platform::graphql::type
