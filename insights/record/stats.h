// Statistics, value lists, frequency tables, groups, sorting and sections of a selection of
// records shared by reference (see RecordRefs in record.h).
//
// Values are reached by the path walk of record.h (a "*" part takes every element of a list, a
// missing value is visited as null) and read by its rules: the number rule for the numeric
// statistics, the time rule for Newest and Oldest, the list rule for Flatten, and the text form
// (lower-cased unless case_sensitive) wherever values are compared, so the number 1 and the text
// 1 are one value. Failures are thrown as plain platform::errors::Error, the first failing value
// ending the call. Everything is pure: records are only read, and every record list that is
// answered is new (holding the same references), so calls may run at once on one selection.
//
// No answer is ever a non-finite number: a value that reads as NaN or an infinity fails a numeric
// statistic, and the mean, median and standard deviation of finite values are computed so that
// they cannot overflow; only a sum beyond the range of a 64-bit float fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "insights/record/record.h"

namespace insights::record {

struct SortCriteria {
  std::string Path;
  bool ASC = true;  // false: descending
};

struct FrequencyDistributionEntry {
  Json Value;             // the value as first met, case kept
  int64_t Frequency = 0;  // how many values had its text form
  double Percentage = 0;  // Frequency / number of non-null values, from 0 to 1
  size_t position = 0;    // of the record where the value was first met; for ordering only
};

// Every non-null value in visit order, unchanged (lists and objects too). Never fails.
std::vector<Json> Values(const RecordRefs& records, std::string_view path);
// The non-null values whose text form was not met before, in order of first occurrence.
std::vector<Json> ValuesDistinct(const RecordRefs& records, std::string_view path,
                                 bool case_sensitive);
// The non-null elements of every list met, one level deep; a value that is no list (nor null)
// fails.
std::vector<Json> Flatten(const RecordRefs& records, std::string_view path);
std::vector<Json> FlattenDistinct(const RecordRefs& records, std::string_view path,
                                  bool case_sensitive);

// The number of distinct combinations of the values of the paths, each record (records of one ID
// together) combining every value of one path with every value of the next; a combination of
// nulls only does not count. No paths: 0. Combinations past kMaxCombinations fail.
inline constexpr size_t kMaxCombinations = 1'000'000;
int64_t CountDistinct(const RecordRefs& records, const std::vector<std::string>& paths,
                      bool case_sensitive);

// One entry per text form of the non-null values, ordered by frequency (ascending when sort_asc)
// and, among equal frequencies, by the record where each was first met. top 0 gives nothing,
// a top between 1 and the number of entries keeps that many, any other keeps all.
std::vector<FrequencyDistributionEntry> FrequencyDistribution(const RecordRefs& records,
                                                              std::string_view path,
                                                              bool case_sensitive, int64_t top,
                                                              bool sort_asc);

// The records grouped by the values of the paths (all values of one record ID, path by path,
// make its key; null is a value of its own), groups in order of their first record, records in
// input order. No paths: one group holding every record, also when there are none. Null entries
// belong to no group.
std::vector<RecordRefs> Group(const RecordRefs& records, const std::vector<std::string>& paths,
                              bool case_sensitive);

// The records in a stable order by the criteria in turn. A criterion compares numbers while every
// record's single value at its path is null or reads as a number (NaN does not), else the
// lower-cased text forms byte by byte; records without a value come last when ascending, first
// when descending. No criteria: the input order.
RecordRefs Sort(const RecordRefs& records, const std::vector<SortCriteria>& criteria);

// Statistics of the numbers at the path (nulls skipped); nullopt when there is none. Min and Max
// answer the first of equal values; Median the middle of the sorted numbers or the mean of the two
// middle ones; StandardDeviation the population form.
std::optional<double> Average(const RecordRefs& records, std::string_view path);
std::optional<double> Sum(const RecordRefs& records, std::string_view path);
std::optional<double> Min(const RecordRefs& records, std::string_view path);
std::optional<double> Max(const RecordRefs& records, std::string_view path);
std::optional<double> Median(const RecordRefs& records, std::string_view path);
std::optional<double> StandardDeviation(const RecordRefs& records, std::string_view path);
// The sum over the distinct text forms of the square of each form's share of the non-null values:
// 1 when all agree, towards 0 as they spread; nullopt when there is no value.
std::optional<double> Confidence(const RecordRefs& records, std::string_view path,
                                 bool case_sensitive);

// The record holding the latest (earliest) time at the path, the first on a tie; null when none.
RecordRef Newest(const RecordRefs& records, std::string_view path);
RecordRef Oldest(const RecordRefs& records, std::string_view path);

// The records from position offset on, at most count of them; empty when count <= 0, offset < 0
// or offset is at or past the end.
RecordRefs Limit(const RecordRefs& records, int64_t count, int64_t offset);
// The first (last) record; null for an empty list.
RecordRef First(const RecordRefs& records);
RecordRef Last(const RecordRefs& records);

}  // namespace insights::record
