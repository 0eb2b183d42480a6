// Literal values fit the input type expected where they are written.
#include <fmt/format.h>

#include "platform/graphql/language/printer.h"
#include "platform/graphql/language/suggestions.h"
#include "platform/graphql/type/literal.h"
#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

using language::TypeRef;
using language::Value;
using language::ValueKind;

class ValuesOfCorrectType : public Rule {
 public:
  void EnterValue(Ctx& ctx, const Value& value, const TypeRef* type) override {
    Check(ctx, value, type);
  }

 private:
  static const TypeRef* Nullable(const TypeRef* t) {
    return t && t->kind == TypeRef::Kind::kNonNull ? t->of.get() : t;
  }

  void Check(Ctx& ctx, const Value& value, const TypeRef* type) {
    switch (value.kind) {
      case ValueKind::kVariable:
        return;
      case ValueKind::kList: {
        const TypeRef* nullable = Nullable(type);
        if (!nullable) {
          for (const Value& v : value.list) Check(ctx, v, nullptr);
          return;
        }
        if (nullable->kind != TypeRef::Kind::kList) {
          CheckLeaf(ctx, value, nullable);  // the position's type is shown without its "!"
          return;
        }
        for (const Value& v : value.list) Check(ctx, v, nullable->of.get());
        return;
      }
      case ValueKind::kObject: {
        if (!type) return;
        const type::NamedType* t = ctx.schema().FindType(language::InnermostName(*type));
        if (!t || t->kind != type::TypeKind::kInputObject) {
          CheckLeaf(ctx, value, type);
          return;
        }
        for (const auto& fd : t->input_fields) {
          bool given = false;
          for (const auto& f : value.fields) given = given || f.name.value == fd.name;
          if (!given && fd.type->kind == TypeRef::Kind::kNonNull && !fd.default_value) {
            ctx.Report(fmt::format("Field \"{}.{}\" of required type \"{}\" was not provided.",
                                   t->name, fd.name, language::TypeString(*fd.type)),
                       {value.loc});
          }
        }
        if (t->one_of) {
          if (value.fields.size() != 1) {
            ctx.Report(
                fmt::format("OneOf Input Object \"{}\" must specify exactly one key.", t->name),
                {value.loc});
          } else if (value.fields.front().value.kind == ValueKind::kNull) {
            ctx.Report(fmt::format("Field \"{}.{}\" must be non-null.", t->name,
                                   value.fields.front().name.value),
                       {value.loc});
          }
        }
        for (const auto& f : value.fields) {
          const type::InputValue* fd = t->FindInputField(f.name.value);
          if (!fd) {
            std::vector<std::string> names;
            for (const auto& x : t->input_fields) names.push_back(x.name);
            std::string hint = language::DidYouMean(language::SuggestionList(f.name.value, names));
            ctx.Report(fmt::format("Field \"{}\" is not defined by type \"{}\".{}", f.name.value,
                                   t->name, hint),
                       {f.loc});
          }
          Check(ctx, f.value, fd ? fd->type.get() : nullptr);
        }
        return;
      }
      case ValueKind::kNull:
        if (type && type->kind == TypeRef::Kind::kNonNull) {
          ctx.Report(fmt::format("Expected value of type \"{}\", found null.",
                                 language::TypeString(*type)),
                     {value.loc});
        }
        return;
      default:
        CheckLeaf(ctx, value, type);
    }
  }

  // A value where a leaf type (or, wrongly, an input object) is expected; a leaf type words its
  // own message.
  void CheckLeaf(Ctx& ctx, const Value& value, const TypeRef* type) {
    if (!type) return;
    const type::NamedType* t = ctx.schema().FindType(language::InnermostName(*type));
    if (!t) return;
    std::string error;
    if (t->IsLeaf() && type::ParseLeafLiteral(*t, value, nullptr, &error)) return;
    if (error.empty()) {
      error = fmt::format("Expected value of type \"{}\", found {}.", language::TypeString(*type),
                          language::Print(value));
    }
    ctx.Report(std::move(error), {value.loc});
  }
};

}  // namespace

std::unique_ptr<Rule> NewValuesOfCorrectType() { return std::make_unique<ValuesOfCorrectType>(); }

}  // namespace platform::graphql::validation
