/*
 * Reads a record line as a stream of parser events. ReadRecordLineWithoutData feeds the text to a
 * LineHandler, which steers by two values: where_ says which container is open and value_ which
 * member's value is due. A key event sets value_, the value that follows fills the field and
 * clears it, and brackets move where_. Inside the data both stand still and skipping_ alone
 * follows the brackets.
 */
#include "core/internal/pkg/entio/record_line.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/timefmt/timefmt.h"

namespace core::entio {

namespace {

using platform::json::Json;

// Deeper data is left to the general reader, which enforces the nesting limit.
constexpr size_t kMaxSkippedDepth = 64;

// Receives the parser's events and fills the record; any event outside the writer's form makes
// it stop (the parse then reports false).
class LineHandler {
 public:
  plugin_api::Record record;

  bool Done() const { return where_ == Where::kDone; }

  bool null() {
    if (skipping_ > 0) return true;
    if (where_ == Where::kList) {
      list_->emplace_back();  // a null element reads as the empty string
      return true;
    }
    // A null member leaves its field as it is.
    return Taken();
  }
  bool boolean(bool) { return skipping_ > 0 || Scalar(); }
  // The parser reports negative integers here and the others through number_unsigned, so version
  // -2 comes this way and 3 the other. Meta can be dereferenced because kVersion is set only by a
  // key inside the meta, after start_object has created it.
  bool number_integer(int64_t value) {
    if (skipping_ > 0) return true;
    if (value_ != Value::kVersion) return false;
    record.Meta->Version = value;
    return Taken();
  }
  bool number_unsigned(uint64_t value) {
    if (skipping_ > 0) return true;
    // 18446744073709551615 fits uint64_t but not the signed Version, so it is refused rather than
    // wrapped to -1.
    if (value_ != Value::kVersion || value > static_cast<uint64_t>(INT64_MAX)) return false;
    record.Meta->Version = static_cast<int64_t>(value);
    return Taken();
  }
  bool number_float(double, const std::string&) { return skipping_ > 0 || Scalar(); }
  bool string(std::string& value) {
    if (skipping_ > 0) return true;
    if (where_ == Where::kList) {
      list_->push_back(std::move(value));
      return true;
    }
    switch (value_) {
      case Value::kId:
        record.ID = std::move(value);
        return Taken();
      case Value::kSubmitted:
      case Value::kAssembled:
        try {
          (value_ == Value::kSubmitted ? record.Meta->SubmitTimestamp
                                       : record.Meta->AssembleTimestamp) =
              platform::timefmt::Parse(value);
        } catch (const platform::errors::Error&) {
          return false;
        }
        return Taken();
      default:
        return Scalar();
    }
  }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(size_t) {
    if (skipping_ > 0) return Deeper();
    switch (value_) {
      case Value::kData:
        return Deeper();
      case Value::kMeta:
        record.Meta.emplace();
        where_ = Where::kMeta;
        seen_ = 0;
        break;
      case Value::kIndex:
        // seen_ is left alone: the index's names are checked by try_emplace, so the meta's set
        // still holds when the index closes.
        where_ = Where::kIndex;
        break;
      case Value::kNone:
        // An object with no member due is valid only as the outermost one; an object inside a
        // consistency index list also arrives with kNone and is refused.
        if (where_ != Where::kStart) return false;
        where_ = Where::kRecord;
        seen_ = 0;
        break;
      default:
        return false;
    }
    value_ = Value::kNone;
    return true;
  }
  bool end_object() {
    if (skipping_ > 0) return Shallower();
    switch (where_) {
      case Where::kRecord:
        where_ = Where::kDone;
        return true;
      case Where::kMeta:
        where_ = Where::kRecord;
        // The meta counted its own members in seen_, so the record's set comes back here: after
        // "id" and "meta" it is 1 | 4 = 5, and a second "id" is still caught by 5 & 1.
        seen_ = record_seen_;
        return true;
      case Where::kIndex:
        where_ = Where::kMeta;
        return true;
      default:
        return false;
    }
  }
  bool start_array(size_t) {
    if (skipping_ > 0 || value_ == Value::kData) return Deeper();
    if (value_ != Value::kList) return false;
    where_ = Where::kList;
    value_ = Value::kNone;
    return true;
  }
  bool end_array() {
    if (skipping_ > 0) return Shallower();
    if (where_ != Where::kList) return false;
    where_ = Where::kIndex;
    return true;
  }
  bool key(std::string& name) {
    if (skipping_ > 0) return true;
    switch (where_) {
      case Where::kRecord:
        if (name == "id") return Expect(Value::kId, 1);
        if (name == "data") return Expect(Value::kData, 2);
        if (name == "meta") {
          record_seen_ = seen_ | 4;
          return Expect(Value::kMeta, 4);
        }
        return false;
      case Where::kMeta:
        if (name == "submitTimestamp") return Expect(Value::kSubmitted, 1);
        if (name == "assembleTimestamp") return Expect(Value::kAssembled, 2);
        if (name == "version") return Expect(Value::kVersion, 4);
        if (name == "consistencyIndex") return Expect(Value::kIndex, 8);
        return false;
      case Where::kIndex: {
        // try_emplace leaves an existing entry untouched and reports it, which is how a repeated
        // name is found. The new list simply stays empty if a null follows.
        auto [it, fresh] = record.Meta->ConsistencyIndex.try_emplace(std::move(name));
        if (!fresh) return false;
        list_ = &it->second;
        value_ = Value::kList;
        return true;
      }
      default:
        return false;
    }
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Where { kStart, kRecord, kMeta, kIndex, kList, kDone };
  // The member whose value comes next.
  enum class Value { kNone, kId, kData, kMeta, kSubmitted, kAssembled, kVersion, kIndex, kList };

  // A member named once only; bit marks it among its object's members.
  bool Expect(Value value, unsigned bit) {
    if ((seen_ & bit) != 0) return false;
    seen_ |= bit;
    value_ = value;
    return true;
  }
  bool Taken() {
    value_ = Value::kNone;
    return true;
  }
  // A scalar is taken only as the skipped data.
  bool Scalar() { return value_ == Value::kData && Taken(); }
  // The data's own outer bracket counts as the first level: 64 nested containers pass and the 65th
  // stops the parse. Clearing value_ here leaves the handler ready for the next key once skipping_
  // is back at 0.
  bool Deeper() {
    value_ = Value::kNone;
    return ++skipping_ <= kMaxSkippedDepth;
  }
  bool Shallower() {
    --skipping_;
    return true;
  }

  Where where_ = Where::kStart;
  Value value_ = Value::kNone;
  unsigned seen_ = 0;         // the members met in the current object
  unsigned record_seen_ = 0;  // the record's members met, while in the meta
  size_t skipping_ = 0;       // depth within the skipped data
  std::vector<std::string>* list_ = nullptr;
};

}  // namespace

std::optional<plugin_api::Record> ReadRecordLineWithoutData(std::string_view text) {
  LineHandler handler;
  // The last argument makes the parser refuse text after the value. Done() is needed too: a line
  // holding just null raises one event, which null() accepts, while where_ stays at kStart.
  if (!Json::sax_parse(text.begin(), text.end(), &handler, Json::input_format_t::json, true) ||
      !handler.Done()) {
    return std::nullopt;
  }
  return std::move(handler.record);
}

}  // namespace core::entio
