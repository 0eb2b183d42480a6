/*
 * Checks JSON input values and turns them into the typed inputs that the resolver calls take or,
 * for records, into a normalised JSON object. An object converter runs inside Decoder::Convert,
 * checks that it was given an object and then looks its members up by name, entering each name in
 * the decoder's path while the scalar, list or nested converter runs. A failure is an exception
 * that ends decoding at once, so the order of the lookups decides which error is reported. The
 * submit converters take mutable JSON and move the records out of it, so their source can be
 * decoded just once.
 */
#include "server/graph/generated/decode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/text/text.h"
#include "server/graph/generated/limits.h"

namespace server::graph::generated {
namespace {

using platform::errors::Errorf;

// Decodes the member `name` of an input object when present (also when null) under its name.
template <typename Json, typename F>
void Field(Decoder& d, Json& obj, std::string_view name, F&& set) {
  // An absent member leaves the target at its default and set is not run. A null does reach set,
  // so each setter decides whether null is refused, dropped or stored as absent.
  auto it = obj.find(name);
  if (it == obj.end()) return;
  d.At(std::string(name), [&] {
    set(*it);
    return 0;
  });
}

// Throws a plain error, so it has to run inside Convert or At to get its path. Null is refused
// like any other non-object, which is why a caller that accepts null, such as the one for "sort",
// tests for it first.
void RequireObject(const json& v, std::string_view type_name) {
  if (!v.is_object()) {
    throw Errorf("{} is not an input object of type {}", platform::text::TypeName(v), type_name);
  }
}

std::optional<std::string> OptString(const json& v) { return Nullable(v, DecodeString); }

// Text that a record, a search or a filter condition carries is refused past kMaxTextBytes before
// it is copied: matching, normalising and filtering a value cost more than linear work in its
// length further on.
void RequireTextBound(std::string_view field, size_t bytes) {
  // The bound is inclusive and counts bytes, not characters: a two-byte UTF-8 letter counts as
  // two.
  if (bytes > kMaxTextBytes) {
    throw Errorf("{} holds {} bytes of text, more than the bound of {}", field, bytes,
                 kMaxTextBytes);
  }
}

// Reads the length through a reference, without copying the text. Values that are not strings
// count as 0 and so pass the bound.
size_t TextBytes(const json& v) {
  return v.is_string() ? v.get_ref<const std::string&>().size() : 0;
}

// For a target that must hold text: a null passes the bound as 0 bytes and then fails in
// DecodeString.
void BoundedText(Decoder& d, const json& obj, std::string_view name, std::string& target) {
  Field(d, obj, name, [&](const json& x) {
    RequireTextBound(name, TextBytes(x));
    target = DecodeString(x);
  });
}

// The type of the target picks this overload, in which a null gives nullopt instead of an error.
void BoundedText(Decoder& d, const json& obj, std::string_view name,
                 std::optional<std::string>& target) {
  Field(d, obj, name, [&](const json& x) {
    RequireTextBound(name, TextBytes(x));
    target = OptString(x);
  });
}

// Checks obj's member `name` as a text within its bound and leaves it in the record's JSON form:
// a text stays as it is, another value becomes its decoded text and a null is dropped, except when
// `required`: then null is decoded (and fails) and an absent member becomes "", as the typed
// input was written.
void KeepBoundedText(Decoder& d, json& obj, std::string_view name, bool required,
                     std::string (*decode)(const json&) = DecodeString) {
  // The lookup is done outside the path because an absent member has nothing to report. Only a
  // member that needs work or fails pays for entering its name.
  auto it = obj.find(name);
  if (it == obj.end()) {
    if (required) obj[std::string(name)] = "";
    return;
  }
  // The usual case, a text within its bound, is left as it is without entering the path.
  if (it->is_string() && TextBytes(*it) <= kMaxTextBytes) return;
  d.At(std::string(name), [&] {
    RequireTextBound(name, TextBytes(*it));
    if (it->is_string()) return 0;
    // A required null falls to the else branch, where decode throws. Other values are replaced by
    // their decoded text, so a phone given as the number 42 becomes "42". Erasing ends the life of
    // the iterator, so nothing may use it after this step.
    if (it->is_null() && !required) {
      obj.erase(it);
    } else {
      *it = decode(*it);
    }
    return 0;
  });
}

// Drops the members of obj that `names` does not hold (the typed input had no place for them).
template <size_t N>
void DropUndeclared(json& obj, const std::string_view (&names)[N]) {
  // erase returns the iterator after the removed member, so the loop advances by itself only when
  // a member is kept. Stepping in both cases would skip the member after each removed one.
  for (auto it = obj.begin(); it != obj.end();) {
    if (std::find(std::begin(names), std::end(names), it.key()) == std::end(names)) {
      it = obj.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

// Null, arrays and objects are refused. Callers that accept null go through Nullable or test for
// it before calling.
std::string DecodeString(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  // The runtime's lenient forms: numbers and truth values become their text.
  if (v.is_number_integer() || v.is_boolean()) return platform::text::FormatValue(v);
  if (v.is_number_float()) return platform::text::FormatFloat(v.get<double>());
  throw Errorf("{} is not a string", platform::text::TypeName(v));
}

// Stricter than DecodeString: integers become their text, but true and 1.5 are refused.
std::string DecodeID(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return platform::text::FormatValue(v);
  throw Errorf("{} is not a string", platform::text::TypeName(v));
}

int64_t DecodeInt(const json& v) {
  // Unsigned values are tested first because is_number_integer holds for them too. Without the
  // range check 9223372036854775808, one past the int64 maximum, would turn into a negative
  // number.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw Errorf("{} is not an int64", platform::text::TypeName(v));
    }
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    int64_t out = 0;
    // from_chars skips no leading blanks and takes no plus sign, so " 5" and "+5" fail. For "12x"
    // it succeeds but stops at the x, which the comparison of ptr with the end catches below.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // Tested before the general failure, which would also match this code and report an overflow
    // as a syntax error.
    if (ec == std::errc::result_out_of_range) {
      throw Errorf("strconv.ParseInt: parsing {}: value out of range", platform::text::Quote(s));
    }
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) {
      throw Errorf("strconv.ParseInt: parsing {}: invalid syntax", platform::text::Quote(s));
    }
    return out;
  }
  throw Errorf("{} is not an int64", platform::text::TypeName(v));
}

double DecodeFloat(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    double out = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text has to be consumed. Text that does not parse or is out of range falls through
    // to the type error below, so there is no separate syntax message as in DecodeInt.
    if (ec == std::errc() && ptr == s.data() + s.size() && !s.empty()) return out;
  }
  throw Errorf("{} is not an float", platform::text::TypeName(v));
}

// A string is true when it spells "true" in any letter case; any other string, "yes" and "1"
// included, gives false and no error. Integers are true unless 0, while null and fractional
// numbers are refused.
bool DecodeBoolean(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_string()) {
    std::string lower = v.get<std::string>();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "true";
  }
  if (v.is_number_integer()) return v.get<int64_t>() != 0;
  throw Errorf("{} is not a bool", platform::text::TypeName(v));
}

model::Time DecodeTime(const json& v) { return model::UnmarshalTime(v); }

model::SortDirection DecodeSortDirection(const json& v) {
  model::SortDirection out;
  out.UnmarshalGQL(v);
  return out;
}

// Members other than these six are ignored, as nothing looks them up. An error in "city" is placed
// by Field with "city" at the end of the path, and the outer converters pass it on unchanged.
std::shared_ptr<model::AddressInput> DecodeAddressInput(Decoder& d, const json& v) {
  return d.Convert([&] {
    RequireObject(v, "AddressInput");
    auto out = std::make_shared<model::AddressInput>();
    BoundedText(d, v, "street", out->Street);
    BoundedText(d, v, "postalCode", out->PostalCode);
    BoundedText(d, v, "city", out->City);
    BoundedText(d, v, "country", out->Country);
    BoundedText(d, v, "lat", out->Lat);
    BoundedText(d, v, "lng", out->Lng);
    return out;
  });
}

// Takes no null: "meta" of a ban removal must be an object, unlike "meta" of a disassemble input,
// which goes through Nullable.
dispatcher::RemoveConnectionBanMeta DecodeConnectionBanMetaInput(Decoder& d, const json& v) {
  return d.Convert([&] {
    RequireObject(v, "ConnectionBanMetaInput");
    dispatcher::RemoveConnectionBanMeta out;
    Field(d, v, "user", [&](const json& x) { out.User = DecodeString(x); });
    Field(d, v, "reason", [&](const json& x) { out.Reason = DecodeString(x); });
    return out;
  });
}

dispatcher::DisassembleEdge DecodeDisassembleEdgeInput(Decoder& d, const json& v) {
  return d.Convert([&] {
    RequireObject(v, "DisassembleEdgeInput");
    dispatcher::DisassembleEdge out;
    Field(d, v, "a", [&](const json& x) { out.A = DecodeID(x); });
    Field(d, v, "b", [&](const json& x) { out.B = DecodeID(x); });
    return out;
  });
}

dispatcher::DisassembleInput DecodeDisassembleInput(Decoder& d, const json& v) {
  return d.Convert([&] {
    RequireObject(v, "DisassembleInput");
    dispatcher::DisassembleInput out;
    Field(d, v, "edges", [&](const json& x) {
      // The dispatcher's input holds no absent list: a left-out or null list is an empty one.
      out.Edges = DecodeList(d, x, [&](const json& e) { return DecodeDisassembleEdgeInput(d, e); });
    });
    // A single id is taken as a list of one, so 7 gives a list holding "7".
    Field(d, v, "recordIDs", [&](const json& x) { out.RecordIDs = DecodeList(d, x, DecodeID); });
    // The null test has to come first: DecodeBoolean refuses null, while here null means false.
    Field(d, v, "createConnectionBan",
          [&](const json& x) { out.CreateConnectionBan = !x.is_null() && DecodeBoolean(x); });
    Field(d, v, "meta", [&](const json& x) {
      out.Meta = Nullable(x, [&](const json& m) { return DecodeDisassembleMeta(d, m); });
    });
    return out;
  });
}

dispatcher::DisassembleMeta DecodeDisassembleMeta(Decoder& d, const json& v) {
  return d.Convert([&] {
    RequireObject(v, "DisassembleMeta");
    dispatcher::DisassembleMeta out;
    Field(d, v, "user", [&](const json& x) { out.User = DecodeString(x); });
    Field(d, v, "reason", [&](const json& x) { out.Reason = DecodeString(x); });
    return out;
  });
}

namespace {

// Null gives an absent list, which stays distinct from an empty one. The count is checked before
// any condition is decoded; a value that is not an array skips the check, since DecodeList makes
// it a list of one.
std::optional<FilterConditions> DecodeConsiderRecords(Decoder& d, const json& x) {
  // Every condition is checked against every record of every entity answered.
  if (x.is_array() && x.size() > kMaxFilterConditions) {
    throw Errorf("considerRecords holds {} conditions, more than the bound of {}", x.size(),
                 kMaxFilterConditions);
  }
  return DecodeOptionalList(d, x, [&](const json& e) { return DecodeFilterCondition(d, e); });
}

// EntityInput and EntityByRecordInput: id first, then the conditions, which the input-field
// resolver stores. Its error is placed by the enclosing object converter.
template <typename Input, typename Call>
Input DecodeEntityLookup(Decoder& d, const json& v, std::string_view type_name, Call&& call) {
  return d.Convert([&] {
    RequireObject(v, type_name);
    Input out;
    Field(d, v, "id", [&](const json& x) { out.ID = DecodeID(x); });
    // Looked up by hand instead of through Field because decoding and storing need different
    // paths. When the member is absent the resolver is not called; when it is null the resolver is
    // called with nullopt.
    auto it = v.find("considerRecords");
    if (it != v.end()) {
      std::optional<FilterConditions> data;
      Context field_ctx = d.ctx();
      d.At("considerRecords", [&] {
        data = DecodeConsiderRecords(d, *it);
        return 0;
      });
      // Runs after At has taken "considerRecords" off the path again. A bad condition is therefore
      // reported below "considerRecords", but a failure of the resolver at the input object
      // itself. The id is already set in out at this point.
      call(field_ctx, out, std::move(data));
    }
    return out;
  });
}

}  // namespace

dispatcher::EntityByRecordInput DecodeEntityByRecordInput(Decoder& d, const json& v) {
  return DecodeEntityLookup<dispatcher::EntityByRecordInput>(
      d, v, "EntityByRecordInput",
      [&](const Context& ctx, dispatcher::EntityByRecordInput& out,
          std::optional<FilterConditions> data) {
        // The resolver gets the input under construction by reference, so what it stores there is
        // part of the result.
        d.resolvers().EntityByRecordInput().ConsiderRecords(ctx, out, std::move(data));
      });
}

dispatcher::EntityInput DecodeEntityInput(Decoder& d, const json& v) {
  return DecodeEntityLookup<dispatcher::EntityInput>(
      d, v, "EntityInput",
      [&](const Context& ctx, dispatcher::EntityInput& out, std::optional<FilterConditions> data) {
        d.resolvers().EntityInput().ConsiderRecords(ctx, out, std::move(data));
      });
}

std::shared_ptr<model::FilterCondition> DecodeFilterCondition(Decoder& d, const json& v) {
  return d.Convert([&] {
    RequireObject(v, "FilterCondition");
    auto out = std::make_shared<model::FilterCondition>();
    // These three let a null operand mean that it was not given, as leaving it out does.
    auto opt_float = [](const json& x) { return Nullable(x, DecodeFloat); };
    auto opt_time = [](const json& x) { return Nullable(x, DecodeTime); };
    auto opt_bool = [](const json& x) { return Nullable(x, DecodeBoolean); };
    BoundedText(d, v, "field", out->Field);
    Field(d, v, "equals", [&](const json& x) {
      // The operand may be any JSON value. One that is not a string is measured by its serialised
      // form, so the array [1,2] counts as 5 bytes and a large nested value cannot pass as 0.
      RequireTextBound("equals", x.is_string() ? TextBytes(x) : x.dump().size());
      out->Equals = x;
    });
    Field(d, v, "isNull", [&](const json& x) { out->IsNull = opt_bool(x); });
    BoundedText(d, v, "startsWith", out->StartsWith);
    BoundedText(d, v, "endsWith", out->EndsWith);
    BoundedText(d, v, "likeRegex", out->LikeRegex);
    Field(d, v, "lessThan", [&](const json& x) { out->LessThan = opt_float(x); });
    Field(d, v, "lessEquals", [&](const json& x) { out->LessEquals = opt_float(x); });
    Field(d, v, "greaterThan", [&](const json& x) { out->GreaterThan = opt_float(x); });
    Field(d, v, "greaterEquals", [&](const json& x) { out->GreaterEquals = opt_float(x); });
    Field(d, v, "after", [&](const json& x) { out->After = opt_time(x); });
    Field(d, v, "since", [&](const json& x) { out->Since = opt_time(x); });
    Field(d, v, "before", [&](const json& x) { out->Before = opt_time(x); });
    Field(d, v, "until", [&](const json& x) { out->Until = opt_time(x); });
    Field(d, v, "invert", [&](const json& x) { out->Invert = opt_bool(x); });
    Field(d, v, "caseSensitive", [&](const json& x) { out->CaseSensitive = opt_bool(x); });
    return out;
  });
}

namespace {

// The person fields that a record and the search parameters share, each text within its bound.
template <typename PersonFields>
void DecodePersonFields(Decoder& d, const json& v, PersonFields& out) {
  // A template, so that the field types of PersonFields choose the BoundedText overload and with
  // it whether a null is accepted.
  BoundedText(d, v, "source", out.Source);
  BoundedText(d, v, "sourceID", out.SourceID);
  BoundedText(d, v, "firstName", out.FirstName);
  BoundedText(d, v, "lastName", out.LastName);
  BoundedText(d, v, "dateOfBirth", out.DateOfBirth);
  BoundedText(d, v, "email", out.Email);
  BoundedText(d, v, "phone", out.Phone);
  // A null address is refused by DecodeAddressInput; leaving the member out keeps the default.
  Field(d, v, "address", [&](const json& x) { out.Address = DecodeAddressInput(d, x); });
}

}  // namespace

// Works on v in place, so after a failure v may be partly changed. For example
// {"id":5,"source":"a","phone":null,"x":1} becomes {"id":"5","source":"a","address":{}}: the id
// turns into text, the null and the undeclared member are dropped and the missing address is
// added.
json DecodeRecordInput(Decoder& d, json& v) {
  static constexpr std::string_view kTexts[] = {"sourceID",    "firstName", "lastName",
                                                "dateOfBirth", "email",     "phone"};
  static constexpr std::string_view kAddressTexts[] = {"street",  "postalCode", "city",
                                                       "country", "lat",        "lng"};
  // Has to name each member handled below. One that is checked but missing here would be removed
  // by DropUndeclared at the end.
  static constexpr std::string_view kMembers[] = {
      "id",    "source", "sourceID", "firstName",   "lastName",
      "email", "phone",  "address",  "dateOfBirth", "recordedAt"};
  return d.Convert([&] {
    RequireObject(v, "RecordInput");
    // DecodeID replaces the default converter, so a boolean id fails, whereas a boolean source
    // becomes text.
    KeepBoundedText(d, v, "id", true, DecodeID);
    KeepBoundedText(d, v, "source", true);
    for (std::string_view name : kTexts) KeepBoundedText(d, v, name, false);
    // An absent address becomes an empty object, but a null one fails the object check.
    if (auto address = v.find("address"); address == v.end()) {
      v["address"] = json::object();
    } else {
      d.At("address", [&] {
        RequireObject(*address, "AddressInput");
        for (std::string_view name : kAddressTexts) KeepBoundedText(d, *address, name, false);
        DropUndeclared(*address, kAddressTexts);
        return 0;
      });
    }
    // A null time is dropped like an absent one. Any other value is parsed and written back
    // through FormatTime, so that times the parser accepts leave here in the formatter's form.
    if (auto at = v.find("recordedAt"); at != v.end()) {
      d.At("recordedAt", [&] {
        if (at->is_null()) {
          v.erase(at);
        } else {
          *at = model::FormatTime(DecodeTime(*at));
        }
        return 0;
      });
    }
    DropUndeclared(v, kMembers);
    // v is a reference, so without the move the whole record would be copied. The move leaves a
    // null in its place, and the caller must not read the record from v again.
    return std::move(v);
  });
}

dispatcher::RemoveConnectionBanInput DecodeRemoveConnectionBanInput(Decoder& d, const json& v) {
  return d.Convert([&] {
    RequireObject(v, "RemoveConnectionBanInput");
    dispatcher::RemoveConnectionBanInput out;
    Field(d, v, "reference", [&](const json& x) { out.Reference = DecodeID(x); });
    Field(d, v, "entityID", [&](const json& x) { out.EntityID = DecodeID(x); });
    // A null gives an empty list and a single id a list of one.
    Field(d, v, "others", [&](const json& x) { out.Others = DecodeList(d, x, DecodeID); });
    Field(d, v, "meta", [&](const json& x) { out.Meta = DecodeConnectionBanMetaInput(d, x); });
    return out;
  });
}

model::SearchInput DecodeSearchInput(Decoder& d, const json& v) {
  return d.Convert([&] {
    RequireObject(v, "SearchInput");
    model::SearchInput out;
    Field(d, v, "parameters", [&](const json& x) { out.Parameters = DecodeSearchParams(d, x); });
    // The conditions are stored directly, with no resolver call as for the entity inputs, but they
    // share the same bound on their number.
    Field(d, v, "considerRecords",
          [&](const json& x) { out.ConsiderRecords = DecodeConsiderRecords(d, x); });
    Field(d, v, "page", [&](const json& x) { out.Page = Nullable(x, DecodeInt); });
    // Null has to be caught here, as DecodeSortCriteria would refuse it; it leaves the input
    // without sort criteria.
    Field(d, v, "sort",
          [&](const json& x) { out.Sort = x.is_null() ? nullptr : DecodeSortCriteria(d, x); });
    Field(d, v, "pageSize", [&](const json& x) { out.PageSize = Nullable(x, DecodeInt); });
    BoundedText(d, v, "searchRules", out.SearchRules);
    return out;
  });
}

std::shared_ptr<model::SearchParams> DecodeSearchParams(Decoder& d, const json& v) {
  return d.Convert([&] {
    RequireObject(v, "SearchParams");
    auto out = std::make_shared<model::SearchParams>();
    DecodePersonFields(d, v, *out);
    return out;
  });
}

std::shared_ptr<model::SortCriteria> DecodeSortCriteria(Decoder& d, const json& v) {
  return d.Convert([&] {
    RequireObject(v, "SortCriteria");
    auto out = std::make_shared<model::SortCriteria>();
    Field(d, v, "field", [&](const json& x) { out->Field = DecodeString(x); });
    // The direction may be null, which gives nullopt, while a null "field" is an error.
    Field(d, v, "direction",
          [&](const json& x) { out->Direction = Nullable(x, DecodeSortDirection); });
    return out;
  });
}

namespace {
// Elements are passed as mutable references so that DecodeRecordInput can move each one out. A bad
// email in the third record is reported at input, records, 2, email, as positions count from 0.
std::vector<json> DecodeRecords(Decoder& d, json& x) {
  return DecodeList(d, x, [&](json& e) { return DecodeRecordInput(d, e); });
}
}  // namespace

// v must be mutable for Field to hand the list on as mutable. A null list gives no records, and a
// single record is taken as a list of one.
model::SubmitInput DecodeSubmitInput(Decoder& d, json& v) {
  return d.Convert([&] {
    RequireObject(v, "SubmitInput");
    model::SubmitInput out;
    Field(d, v, "records", [&](json& x) { out.Records = DecodeRecords(d, x); });
    return out;
  });
}

model::SubmitWithPreviewInput DecodeSubmitWithPreviewInput(Decoder& d, json& v) {
  return d.Convert([&] {
    RequireObject(v, "SubmitWithPreviewInput");
    model::SubmitWithPreviewInput out;
    Field(d, v, "records", [&](json& x) { out.Records = DecodeRecords(d, x); });
    // Decoded after the records, so an error in a record is reported before one in "dryRun". Null
    // gives nullopt rather than false.
    Field(d, v, "dryRun", [&](const json& x) { out.DryRun = Nullable(x, DecodeBoolean); });
    return out;
  });
}

}  // namespace server::graph::generated
