/*
 * Turns GraphQL source text into syntax trees by recursive descent over a single current token,
 * token_. A production finds that token on the first thing it has to read and leaves it on the
 * first thing it does not own, so productions chain without handing positions around. Optional
 * parts are tested with Peek or Skip, required ones go through Expect, and the first mismatch
 * throws RequestError, so no partial tree is ever returned. Each public function builds one Parser
 * for one call; the parser starts on an artificial start-of-file token that has to be consumed
 * before the first real one is read.
 */
#include "platform/graphql/language/parser.h"

#include <fmt/format.h>

#include <utility>

#include "platform/graphql/language/lexer.h"

namespace platform::graphql::language {
namespace {

// A recursive-descent parser. Every nested production goes through DepthGuard, so the recursion
// depth is bounded by ParseLimits::max_depth whatever the input.
class Parser {
 public:
  Parser(std::string_view source, const ParseLimits& limits) : lexer_(source), limits_(limits) {
    // Tested before any lexing, so an oversized source costs no scan. A source of exactly max_size
    // bytes passes. No token exists yet to take a position from, hence the fixed location 1:1.
    if (source.size() > limits.max_size) {
      GraphQLError error;
      error.message = fmt::format("Syntax Error: Document exceeds the maximum size of {} bytes.",
                                  limits.max_size);
      error.locations.push_back(Location{1, 1});
      throw RequestError(std::move(error));
    }
    // Only sets started_; the first real token is read by the next Advance, so a lexer error in
    // the source surfaces there and not during construction.
    Advance();
  }

  // Needs the start-of-file token gone already, see SkipSof. The body runs before the end test, so
  // an empty source reaches ParseDefinition with <EOF> and is refused: a document holds at least
  // one definition.
  Document ParseDocument() {
    Document doc;
    do {
      doc.definitions.push_back(ParseDefinition());
    } while (!Peek(TokenKind::kEof));
    return doc;
  }

  // Reads one value that may contain variables, then insists on the end of the source, so "1 2"
  // fails at the 2 instead of answering 1.
  Value ParseValueOnly() {
    Expect(TokenKind::kSof);
    Value v = ParseValueLiteral(false);
    Expect(TokenKind::kEof);
    return v;
  }

  // Like ParseValueOnly, refuses trailing tokens: "Int!!" fails on the second "!", because
  // ParseTypeReference takes at most one per level.
  TypeRefPtr ParseTypeOnly() {
    Expect(TokenKind::kSof);
    TypeRefPtr t = ParseTypeReference();
    Expect(TokenKind::kEof);
    return t;
  }

  // ParseDocument does not expect the start-of-file token, and ParseDefinition would reject it as
  // unexpected.
  void SkipSof() {
    if (token_.kind == TokenKind::kSof) Advance();
  }

 private:
  // Holds one nesting level for the lifetime of a production. Selection sets, values and type
  // references share the one counter, so a list argument inside two selection sets already stands
  // at level three, and its elements at level four.
  class DepthGuard {
   public:
    explicit DepthGuard(Parser& p) : p_(p) {
      // With max_depth 2, "{ a { b } }" passes and a third nested "{" throws at that brace. When
      // this throws, the destructor does not run and depth_ stays one too high, which is harmless
      // only because the exception ends the whole parse.
      if (++p_.depth_ > p_.limits_.max_depth) {
        p_.FailAt(p_.token_, fmt::format("Document exceeds the maximum nesting depth of {}.",
                                         p_.limits_.max_depth));
      }
    }
    ~DepthGuard() { --p_.depth_; }

   private:
    Parser& p_;
  };

  // The one place that replaces token_. Callers must copy or move out whatever they still need
  // from the current token first.
  void Advance() {
    if (token_.kind == TokenKind::kSof && !started_) {
      started_ = true;
      return;  // the start-of-file token stays current until the first read
    }
    token_ = lexer_.Next();
    // The end-of-file token counts too: "{ a }" reads four tokens, so a limit of 3 throws on
    // reaching <EOF>. Tokens seen through PeekNext are counted only when they are really read
    // here.
    if (++tokens_ > limits_.max_tokens) {
      FailAt(token_, fmt::format("Document contains more than {} tokens. Parsing aborted.",
                                 limits_.max_tokens));
    }
  }

  [[noreturn]] void FailAt(const Token& token, const std::string& message) {
    GraphQLError error;
    error.message = "Syntax Error: " + message;
    error.locations.push_back(token.loc);
    throw RequestError(std::move(error));
  }

  [[noreturn]] void Unexpected() { FailAt(token_, "Unexpected " + TokenDescription(token_) + "."); }

  bool Peek(TokenKind kind) const { return token_.kind == kind; }
  bool PeekKeyword(std::string_view word) const {
    return token_.kind == TokenKind::kName && token_.value == word;
  }

  // Answers the consumed token and has already read the one after it. A lexing error just behind
  // the expected token is therefore thrown from here, before the caller can check the token's
  // value.
  Token Expect(TokenKind kind) {
    if (token_.kind != kind) {
      FailAt(token_, "Expected " + TokenKindDescription(kind) + ", found " +
                         TokenDescription(token_) + ".");
    }
    // The move empties the value but leaves the kind as it was. On the start-of-file token Advance
    // still sees kSof, and only started_ makes it go on to the lexer.
    Token t = std::move(token_);
    Advance();
    return t;
  }

  bool Skip(TokenKind kind) {
    if (token_.kind != kind) return false;
    Advance();
    return true;
  }

  void ExpectKeyword(std::string_view word) {
    if (!PeekKeyword(word)) {
      FailAt(token_, fmt::format("Expected \"{}\", found {}.", word, TokenDescription(token_)));
    }
    Advance();
  }

  bool SkipKeyword(std::string_view word) {
    if (!PeekKeyword(word)) return false;
    Advance();
    return true;
  }

  Name ParseName() {
    Token t = Expect(TokenKind::kName);
    return Name{std::move(t.value), t.loc};
  }

  // Lookahead by one token without consuming: the lexer is copied.
  Token PeekNext() {
    // The copy carries its own position and line state, so lexer_ and token_ stay put and the same
    // token is scanned again by the next Advance. It can throw just like a normal read.
    Lexer copy = lexer_;
    return copy.Next();
  }

  // Chooses the production by keyword without consuming anything, so the chosen method sees the
  // description or keyword itself and can record its location.
  Definition ParseDefinition() {
    if (Peek(TokenKind::kBraceL)) return ParseOperationDefinition();
    bool has_description = Peek(TokenKind::kString) || Peek(TokenKind::kBlockString);
    // A description hides the keyword behind it, so the choice needs the second token: for a
    // string followed by "type", token_ is the string and keyword_token is "type".
    Token keyword_token = has_description ? PeekNext() : token_;
    if (keyword_token.kind == TokenKind::kName) {
      const std::string& kw = keyword_token.value;
      if (kw == "schema" || kw == "scalar" || kw == "type" || kw == "interface" || kw == "union" ||
          kw == "enum" || kw == "input" || kw == "directive") {
        return ParseTypeSystemDefinition();
      }
      // Tested before the executable keywords and "extend", so a described query, fragment or
      // extension is reported at the description, not at the keyword.
      if (has_description) {
        FailAt(token_,
               "Unexpected description, descriptions are supported only on type "
               "definitions.");
      }
      if (kw == "query" || kw == "mutation" || kw == "subscription") {
        return ParseOperationDefinition();
      }
      if (kw == "fragment") return ParseFragmentDefinition();
      if (kw == "extend") return ParseTypeSystemExtension();
    }
    // Reached for unknown words and for tokens that are no name. If a description is followed by
    // something that is no name, the description is what gets reported, since it is still token_.
    Unexpected();
  }

  OperationType ParseOperationType() {
    Token t = Expect(TokenKind::kName);
    if (t.value == "query") return OperationType::kQuery;
    if (t.value == "mutation") return OperationType::kMutation;
    if (t.value == "subscription") return OperationType::kSubscription;
    // Reports t, because Expect has already moved token_ on to the following token.
    FailAt(t, "Unexpected " + TokenDescription(t) + ".");
  }

  OperationDefinition ParseOperationDefinition() {
    OperationDefinition op;
    op.loc = token_.loc;
    // The shorthand "{ ... }" has no keyword, name, variables or directives; op.operation keeps
    // the default it was constructed with.
    if (Peek(TokenKind::kBraceL)) {
      op.selection_set = ParseSelectionSet();
      return op;
    }
    op.operation = ParseOperationType();
    if (Peek(TokenKind::kName)) op.name = ParseName();
    if (Peek(TokenKind::kParenL)) {
      Advance();
      // The list is read before testing for ")", so "()" fails at Expect(kDollar). A missing ")"
      // ends the same way on <EOF>, so the loop cannot run on.
      do {
        op.variables.push_back(ParseVariableDefinition());
      } while (!Skip(TokenKind::kParenR));
    }
    op.directives = ParseDirectives(false);
    op.selection_set = ParseSelectionSet();
    return op;
  }

  VariableDefinition ParseVariableDefinition() {
    VariableDefinition def;
    def.loc = token_.loc;
    Expect(TokenKind::kDollar);
    def.variable = ParseName();
    Expect(TokenKind::kColon);
    def.type = ParseTypeReference();
    // A default must be constant: "$a: Int = $b" is refused in ParseValueLiteral.
    if (Skip(TokenKind::kEquals)) def.default_value = ParseValueLiteral(true);
    def.directives = ParseDirectives(true);
    return def;
  }

  SelectionSet ParseSelectionSet() {
    DepthGuard guard(*this);
    SelectionSet set;
    set.loc = token_.loc;
    Expect(TokenKind::kBraceL);
    // At least one selection is required: for "{}" ParseSelection meets "}" and throws.
    do {
      set.selections.push_back(ParseSelection());
    } while (!Skip(TokenKind::kBraceR));
    return set;
  }

  Selection ParseSelection() {
    if (Peek(TokenKind::kSpread)) return ParseFragment();
    Selection field;
    field.kind = Selection::Kind::kField;
    field.loc = token_.loc;
    // Whether the first name is an alias shows only at the next token: "small: picture" gives
    // alias "small" and name "picture", while "picture" alone gives just the name.
    Name name_or_alias = ParseName();
    if (Skip(TokenKind::kColon)) {
      field.alias = std::move(name_or_alias);
      field.name = ParseName();
    } else {
      field.name = std::move(name_or_alias);
    }
    field.arguments = ParseArguments(false);
    field.directives = ParseDirectives(false);
    if (Peek(TokenKind::kBraceL)) field.selection_set = ParseSelectionSet();
    return field;
  }

  // The parentheses are optional, but once open they need at least one argument, as "()" fails in
  // ParseName. Repeated argument names are kept in source order without a check. is_const is
  // passed down to each value.
  std::vector<Argument> ParseArguments(bool is_const) {
    std::vector<Argument> args;
    if (!Peek(TokenKind::kParenL)) return args;
    Advance();
    do {
      Argument arg;
      arg.loc = token_.loc;
      arg.name = ParseName();
      Expect(TokenKind::kColon);
      arg.value = ParseValueLiteral(is_const);
      args.push_back(std::move(arg));
    } while (!Skip(TokenKind::kParenR));
    return args;
  }

  // Tells three forms apart after "...": "...Foo" is a spread, "... on User { id }" an inline
  // fragment with a type condition, and "... { id }" or "... @include(if: $x) { id }" an inline
  // fragment without one.
  Selection ParseFragment() {
    Selection sel;
    sel.loc = token_.loc;
    Expect(TokenKind::kSpread);
    bool has_type_condition = PeekKeyword("on");
    if (!has_type_condition && Peek(TokenKind::kName)) {
      sel.kind = Selection::Kind::kFragmentSpread;
      sel.name = ParseFragmentName();
      sel.directives = ParseDirectives(false);
      return sel;
    }
    sel.kind = Selection::Kind::kInlineFragment;
    if (has_type_condition) {
      Advance();
      sel.type_condition = ParseName();
    }
    sel.directives = ParseDirectives(false);
    sel.selection_set = ParseSelectionSet();
    return sel;
  }

  Name ParseFragmentName() {
    // Matters for definitions: "fragment on on User" is refused, since a fragment named "on" could
    // not be spread; "...on" would be read as the start of a type condition.
    if (PeekKeyword("on")) Unexpected();
    return ParseName();
  }

  FragmentDefinition ParseFragmentDefinition() {
    FragmentDefinition frag;
    frag.loc = token_.loc;
    ExpectKeyword("fragment");
    frag.name = ParseFragmentName();
    ExpectKeyword("on");
    frag.type_condition = ParseName();
    frag.directives = ParseDirectives(false);
    frag.selection_set = ParseSelectionSet();
    return frag;
  }

  // Every value takes a depth level, scalars included: [[1]] needs three. Numbers stay as source
  // text, so no range is checked here. With is_const set, variables are refused at any depth,
  // because the flag is handed on to list elements and object fields.
  Value ParseValueLiteral(bool is_const) {
    DepthGuard guard(*this);
    Value v;
    v.loc = token_.loc;
    switch (token_.kind) {
      case TokenKind::kBracketL: {
        v.kind = ValueKind::kList;
        Advance();
        // Unlike arguments and selections, the end is tested first, so "[]" and, below, "{}" are
        // valid empty values.
        while (!Skip(TokenKind::kBracketR)) {
          // This Expect always throws here; it makes an unclosed list say that "]" was expected,
          // where the element parser would only call <EOF> unexpected.
          if (Peek(TokenKind::kEof)) Expect(TokenKind::kBracketR);
          v.list.push_back(ParseValueLiteral(is_const));
        }
        return v;
      }
      case TokenKind::kBraceL: {
        v.kind = ValueKind::kObject;
        Advance();
        while (!Skip(TokenKind::kBraceR)) {
          ObjectField field;
          field.loc = token_.loc;
          field.name = ParseName();
          Expect(TokenKind::kColon);
          field.value = ParseValueLiteral(is_const);
          v.fields.push_back(std::move(field));
        }
        return v;
      }
      case TokenKind::kInt:
        v.kind = ValueKind::kInt;
        v.text = std::move(token_.value);
        Advance();
        return v;
      case TokenKind::kFloat:
        v.kind = ValueKind::kFloat;
        v.text = std::move(token_.value);
        Advance();
        return v;
      case TokenKind::kString:
      case TokenKind::kBlockString:
        v.kind = ValueKind::kString;
        // Has to be read before Advance replaces token_.
        v.block = token_.kind == TokenKind::kBlockString;
        v.text = std::move(token_.value);
        Advance();
        return v;
      case TokenKind::kName:
        // These three words become literals, and any other name is an enum value. ParseTypeBody
        // refuses them as enum value names for the same reason.
        if (token_.value == "true" || token_.value == "false") {
          v.kind = ValueKind::kBoolean;
          v.boolean = token_.value == "true";
        } else if (token_.value == "null") {
          v.kind = ValueKind::kNull;
        } else {
          v.kind = ValueKind::kEnum;
          v.text = std::move(token_.value);
        }
        Advance();
        return v;
      case TokenKind::kDollar:
        if (is_const) {
          // Keeps the "$" for its location and reads on to name the variable: $x gives Unexpected
          // variable "$x" in constant value, placed at the "$". If no name follows, the token
          // after the "$" is reported instead.
          Token dollar = token_;
          Advance();
          if (Peek(TokenKind::kName)) {
            FailAt(dollar, "Unexpected variable \"$" + token_.value + "\" in constant value.");
          }
          Unexpected();
        }
        Advance();
        v.kind = ValueKind::kVariable;
        v.text = ParseName().value;
        return v;
      default:
        Unexpected();
    }
  }

  std::vector<Directive> ParseDirectives(bool is_const) {
    std::vector<Directive> dirs;
    while (Peek(TokenKind::kAt)) {
      Directive d;
      d.loc = token_.loc;
      Advance();
      d.name = ParseName();
      d.arguments = ParseArguments(is_const);
      dirs.push_back(std::move(d));
    }
    return dirs;
  }

  // Builds the type from the inside out. For "[Int!]!" the recursive call answers non-null Int,
  // this level wraps it in a list, and the final "!" wraps the list in non-null. A wrapper starts
  // where its type starts, so a non-null node shares the location of what it wraps.
  TypeRefPtr ParseTypeReference() {
    DepthGuard guard(*this);
    Location start = token_.loc;
    TypeRefPtr type;
    if (Skip(TokenKind::kBracketL)) {
      TypeRefPtr inner = ParseTypeReference();
      Expect(TokenKind::kBracketR);
      auto list = std::make_shared<TypeRef>();
      list->kind = TypeRef::Kind::kList;
      list->of = std::move(inner);
      list->loc = start;
      type = std::move(list);
    } else {
      auto named = std::make_shared<TypeRef>();
      named->kind = TypeRef::Kind::kNamed;
      named->name = ParseName();
      named->loc = start;
      type = std::move(named);
    }
    if (Skip(TokenKind::kBang)) {
      auto nn = std::make_shared<TypeRef>();
      nn->kind = TypeRef::Kind::kNonNull;
      nn->of = std::move(type);
      nn->loc = start;
      type = std::move(nn);
    }
    return type;
  }

  // An absent description is nullopt, while an empty string literal gives a present but empty one.
  std::optional<std::string> ParseDescription() {
    if (Peek(TokenKind::kString) || Peek(TokenKind::kBlockString)) {
      std::string d = std::move(token_.value);
      Advance();
      return d;
    }
    return std::nullopt;
  }

  Definition ParseTypeSystemDefinition() {
    // Taken before the description is read, so a described definition is located at its
    // description, not at its keyword.
    Location start = token_.loc;
    auto description = ParseDescription();
    // A copy, since Advance replaces token_ while the word is still needed to choose the branch
    // and in ParseTypeBody. ParseDefinition has already limited it to the eight type system
    // keywords.
    const std::string kw = token_.value;
    if (kw == "schema") {
      SchemaDefinition def;
      def.loc = start;
      def.description = std::move(description);
      Advance();
      def.directives = ParseDirectives(true);
      Expect(TokenKind::kBraceL);
      do {
        def.operation_types.push_back(ParseOperationTypeDefinition());
      } while (!Skip(TokenKind::kBraceR));
      return def;
    }
    if (kw == "directive") {
      DirectiveDefinition def;
      def.loc = start;
      def.description = std::move(description);
      Advance();
      Expect(TokenKind::kAt);
      def.name = ParseName();
      def.arguments = ParseArgumentDefs();
      def.repeatable = SkipKeyword("repeatable");
      ExpectKeyword("on");
      Skip(TokenKind::kPipe);
      do {
        // Kept because ParseName moves the name out of token_, and the error below needs both text
        // and location.
        Token t = token_;
        Name loc = ParseName();
        static const char* const kLocations[] = {"QUERY",
                                                 "MUTATION",
                                                 "SUBSCRIPTION",
                                                 "FIELD",
                                                 "FRAGMENT_DEFINITION",
                                                 "FRAGMENT_SPREAD",
                                                 "INLINE_FRAGMENT",
                                                 "VARIABLE_DEFINITION",
                                                 "SCHEMA",
                                                 "SCALAR",
                                                 "OBJECT",
                                                 "FIELD_DEFINITION",
                                                 "ARGUMENT_DEFINITION",
                                                 "INTERFACE",
                                                 "UNION",
                                                 "ENUM",
                                                 "ENUM_VALUE",
                                                 "INPUT_OBJECT",
                                                 "INPUT_FIELD_DEFINITION"};
        bool known = false;
        // The match is exact and case-sensitive, so "field" is refused where "FIELD" passes.
        for (const char* l : kLocations) known = known || loc.value == l;
        if (!known) FailAt(t, "Unexpected " + TokenDescription(t) + ".");
        def.locations.push_back(std::move(loc));
      } while (Skip(TokenKind::kPipe));
      return def;
    }
    TypeDefinition def;
    def.loc = start;
    def.description = std::move(description);
    Advance();
    ParseTypeBody(kw, def);
    return def;
  }

  Definition ParseTypeSystemExtension() {
    Location start = token_.loc;
    ExpectKeyword("extend");
    // kw compares text only. Without this test a string token holding the word type would pass for
    // the keyword.
    if (!Peek(TokenKind::kName)) Unexpected();
    const std::string kw = token_.value;
    if (kw == "schema") {
      SchemaDefinition def;
      def.extension = true;
      def.loc = start;
      Advance();
      def.directives = ParseDirectives(true);
      if (Skip(TokenKind::kBraceL)) {
        do {
          def.operation_types.push_back(ParseOperationTypeDefinition());
        } while (!Skip(TokenKind::kBraceR));
      }
      // An extension must add something. A bare "extend schema" is reported at whatever token
      // follows it.
      if (def.directives.empty() && def.operation_types.empty()) Unexpected();
      return def;
    }
    if (kw != "scalar" && kw != "type" && kw != "interface" && kw != "union" && kw != "enum" &&
        kw != "input") {
      Unexpected();
    }
    TypeDefinition def;
    def.extension = true;
    def.loc = start;
    Advance();
    ParseTypeBody(kw, def);
    // A plain "type Foo" is a valid definition, but "extend type Foo" is not: it needs interfaces,
    // directives or a body. The error again lands on the token after the extension.
    bool empty = def.directives.empty() && def.interfaces.empty() && def.fields.empty() &&
                 def.members.empty() && def.values.empty() && def.input_fields.empty();
    if (empty) Unexpected();
    return def;
  }

  // Expects token_ on the type's name, just past the keyword. Any kw not tested by name falls into
  // the last branch and becomes an input object, so callers must admit only the six type keywords.
  void ParseTypeBody(const std::string& kw, TypeDefinition& def) {
    def.name = ParseName();
    if (kw == "scalar") {
      def.kind = TypeDefinitionKind::kScalar;
      def.directives = ParseDirectives(true);
    } else if (kw == "type" || kw == "interface") {
      def.kind = kw == "type" ? TypeDefinitionKind::kObject : TypeDefinitionKind::kInterface;
      if (SkipKeyword("implements")) {
        // A leading "&" is allowed, as in "implements & A & B". Names without "&" between them are
        // not joined: in "implements A B" the list ends after A, and B is then rejected as the
        // start of a definition.
        Skip(TokenKind::kAmp);
        do {
          def.interfaces.push_back(ParseName());
        } while (Skip(TokenKind::kAmp));
      }
      def.directives = ParseDirectives(true);
      if (Peek(TokenKind::kBraceL)) {
        Advance();
        // The loop would refuse "{}" anyway, but by asking for a name; this reports the "}" itself
        // as unexpected.
        if (Peek(TokenKind::kBraceR)) Unexpected();
        do {
          def.fields.push_back(ParseFieldDefinition());
        } while (!Skip(TokenKind::kBraceR));
      }
    } else if (kw == "union") {
      def.kind = TypeDefinitionKind::kUnion;
      def.directives = ParseDirectives(true);
      // Members are optional as a whole, but after "=" at least one name is required, with or
      // without a leading "|".
      if (Skip(TokenKind::kEquals)) {
        Skip(TokenKind::kPipe);
        do {
          def.members.push_back(ParseName());
        } while (Skip(TokenKind::kPipe));
      }
    } else if (kw == "enum") {
      def.kind = TypeDefinitionKind::kEnum;
      def.directives = ParseDirectives(true);
      if (Peek(TokenKind::kBraceL)) {
        Advance();
        if (Peek(TokenKind::kBraceR)) Unexpected();
        do {
          EnumValueDefinition value;
          value.loc = token_.loc;
          value.description = ParseDescription();
          // Copied after the description, so a reserved name is reported at the name itself, while
          // value.loc points at the description if there is one.
          Token t = token_;
          value.name = ParseName();
          if (value.name.value == "true" || value.name.value == "false" ||
              value.name.value == "null") {
            FailAt(t, "Name \"" + value.name.value +
                          "\" is reserved and cannot be used for an "
                          "enum value.");
          }
          value.directives = ParseDirectives(true);
          def.values.push_back(std::move(value));
        } while (!Skip(TokenKind::kBraceR));
      }
    } else {
      def.kind = TypeDefinitionKind::kInputObject;
      def.directives = ParseDirectives(true);
      if (Peek(TokenKind::kBraceL)) {
        Advance();
        if (Peek(TokenKind::kBraceR)) Unexpected();
        do {
          def.input_fields.push_back(ParseInputValueDef());
        } while (!Skip(TokenKind::kBraceR));
      }
    }
  }

  OperationTypeDefinition ParseOperationTypeDefinition() {
    OperationTypeDefinition def;
    def.loc = token_.loc;
    def.operation = ParseOperationType();
    Expect(TokenKind::kColon);
    def.type = ParseName();
    return def;
  }

  FieldDefinition ParseFieldDefinition() {
    FieldDefinition def;
    def.loc = token_.loc;
    def.description = ParseDescription();
    def.name = ParseName();
    def.arguments = ParseArgumentDefs();
    Expect(TokenKind::kColon);
    def.type = ParseTypeReference();
    def.directives = ParseDirectives(true);
    return def;
  }

  std::vector<InputValueDefinition> ParseArgumentDefs() {
    std::vector<InputValueDefinition> defs;
    if (!Skip(TokenKind::kParenL)) return defs;
    // No parentheses means no arguments, but an empty pair is an error.
    if (Peek(TokenKind::kParenR)) Unexpected();
    do {
      defs.push_back(ParseInputValueDef());
    } while (!Skip(TokenKind::kParenR));
    return defs;
  }

  // Serves field arguments, directive arguments and input object fields alike. Default values and
  // directive arguments here must be constant.
  InputValueDefinition ParseInputValueDef() {
    InputValueDefinition def;
    def.loc = token_.loc;
    def.description = ParseDescription();
    def.name = ParseName();
    Expect(TokenKind::kColon);
    def.type = ParseTypeReference();
    if (Skip(TokenKind::kEquals)) def.default_value = ParseValueLiteral(true);
    def.directives = ParseDirectives(true);
    return def;
  }

  Lexer lexer_;
  // A reference to the caller's limits, which must outlive the parser; the public functions keep
  // it only for the length of their call.
  const ParseLimits& limits_;
  Token token_;
  // Tells the constructor's Advance from later ones, as both see kSof as the current kind.
  bool started_ = false;
  std::size_t tokens_ = 0;
  int depth_ = 0;
};

}  // namespace

Document Parse(std::string_view source, const ParseLimits& limits) {
  Parser parser(source, limits);
  parser.SkipSof();
  return parser.ParseDocument();
}

// Must not call SkipSof: ParseValueOnly expects the start-of-file token itself and would fail
// without it. ParseType follows the same rule.
Value ParseValue(std::string_view source, const ParseLimits& limits) {
  Parser parser(source, limits);
  return parser.ParseValueOnly();
}

TypeRefPtr ParseType(std::string_view source, const ParseLimits& limits) {
  Parser parser(source, limits);
  return parser.ParseTypeOnly();
}

}  // namespace platform::graphql::language
