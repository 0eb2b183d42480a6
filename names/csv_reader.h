// A reader of comma-separated records: fields in double quotes may hold commas, line breaks and
// doubled quotes; a quote elsewhere in a field is an error; lines end with LF or CRLF; blank lines
// are skipped. Every record must have as many fields as the first one.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace names::internal {

class CsvReader {
 public:
  // The stream must outlive the reader.
  explicit CsvReader(std::istream& in) : in_(in) {}
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The next record, or nullopt at the end of the text. Throws
  // "parse error on line {}, column {}: {}" for a misplaced quote and
  // "record on line {}: wrong number of fields" for a field count unlike the first record's.
  std::optional<std::vector<std::string>> Read();

 private:
  // The next physical line with its line ending normalised to "\n"; false at the end.
  bool ReadLine(std::string& line);

  std::istream& in_;
  int64_t line_ = 0;                   // Number of the last line read, from 1.
  std::optional<size_t> field_count_;  // Set by the first record.
};

}  // namespace names::internal
