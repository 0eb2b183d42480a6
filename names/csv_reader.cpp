/*
 * Splits a character stream into CSV records. Read takes lines from ReadLine, which counts them
 * and ends each with a line feed, and moves one position through the line, drawing further lines
 * while a quoted field stays open. The first record fixes the field count for the later ones.
 */
#include "names/csv_reader.h"

#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace names::internal {
namespace {

constexpr const char* kBareQuote = "bare \" in non-quoted field";
constexpr const char* kQuote = "extraneous or missing \" in quoted field";

}  // namespace

bool CsvReader::ReadLine(std::string& line) {
  if (!std::getline(in_, line)) {
    if (in_.bad()) throw platform::errors::Error("could not read CSV text: read error");
    return false;
  }
  if (in_.bad()) throw platform::errors::Error("could not read CSV text: read error");
  ++line_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Read relies on this line feed as an end mark: its search for a field's end finds it at the
  // latest, and a closing quote has a character after it.
  line.push_back('\n');
  return true;
}

std::optional<std::vector<std::string>> CsvReader::Read() {
  std::string line;
  do {
    if (!ReadLine(line)) return std::nullopt;
  } while (line == "\n");
  // Kept because a quoted field can move line_ on, while the count error names the line where the
  // record starts.
  int64_t record_line = line_;

  std::vector<std::string> fields;
  size_t pos = 0;
  while (true) {
    std::string field;
    bool end_of_record = false;
    if (line[pos] == '"') {
      ++pos;
      while (true) {
        size_t quote = line.find('"', pos);
        if (quote == std::string::npos) {
          // The field goes on over the line break.
          field.append(line, pos, std::string::npos);
          // Taken before ReadLine, which may clear line at the end of the text.
          size_t line_end = line.size();
          if (!ReadLine(line)) {
            throw platform::errors::Errorf("parse error on line {}, column {}: {}", line_,
                                           line_end + 1, kQuote);
          }
          pos = 0;
          continue;
        }
        field.append(line, pos, quote - pos);
        pos = quote + 1;
        if (line[pos] == '"') {
          field.push_back('"');
          ++pos;
        } else if (line[pos] == ',') {
          ++pos;
          break;
        } else if (line[pos] == '\n') {
          end_of_record = true;
          break;
        } else {
          throw platform::errors::Errorf("parse error on line {}, column {}: {}", line_, pos + 1,
                                         kQuote);
        }
      }
    } else {
      size_t end = line.find_first_of(",\n", pos);
      size_t quote = line.find('"', pos);
      // npos is the largest size_t, so a line without a further quote passes, as does a quote in a
      // later field.
      if (quote < end) {
        throw platform::errors::Errorf("parse error on line {}, column {}: {}", line_, quote + 1,
                                       kBareQuote);
      }
      field.assign(line, pos, end - pos);
      end_of_record = line[end] == '\n';
      pos = end + 1;
    }
    fields.push_back(std::move(field));
    if (end_of_record) break;
  }

  if (!field_count_) {
    field_count_ = fields.size();
  } else if (fields.size() != *field_count_) {
    throw platform::errors::Errorf("record on line {}: wrong number of fields", record_line);
  }
  return fields;
}

}  // namespace names::internal
