/*
 * Checks the name transformer from wiring to output: the split of names with and without a
 * language, unusable input, use from several threads, and a missing required pin. Most tests wire
 * constant input pins, then evaluate "fullName" and the other nine outputs into one Normalized
 * value. The thread test instead reads name and language from the data, so one set of pins serves
 * both languages at once.
 */
#include "ozt/transformer/normalizename/normalizename.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/errors/errors.h"

namespace ozt::transformer::normalizename {
namespace {

using Json = platform::json::Json;

// "fullName" is kept out of this list because it can hold a value while all of these are null, as
// for the single word "John". Expected lists are compared by position, so the order matters; the
// thread test also relies on "title" being first.
const std::vector<std::string> kOutputs = {"title",        "academicTitle", "nobilityTitle",
                                           "firstInitial", "firstName",     "secondName",
                                           "thirdName",    "lastName",      "suffix"};

// An input pin that ignores its data, so a test can fix the value without shaping a record around
// it.
pin::Pin Fixed(Json value) {
  return [value](const pin::Context&, const Json&) { return value; };
}

struct Normalized {
  Json full_name;
  std::vector<Json> outputs;  // in the order of kOutputs
};

// Output pins keep their transformer's state alive.
Normalized Normalize(const pin::Pins& outputs, const Json& data = Json::object()) {
  // The data defaults to an empty object rather than null, because null data makes every output
  // null before the input pins are read.
  const auto ctx = platform::context::Context::Background();
  Normalized result{outputs.Get("fullName")(ctx, data), {}};
  for (const auto& name : kOutputs) result.outputs.push_back(outputs.Get(name)(ctx, data));
  return result;
}

// Without a language the pin is not wired at all, which is a different path from a wired pin with
// an unusable value; the table covers both. The outputs are fetched before Configure, so this also
// checks that they see inputs wired later.
Normalized NormalizeValue(const Json& name, std::optional<Json> language = std::nullopt) {
  auto transformer = NewTransformer(nullptr);
  pin::Pins outputs = transformer->OutputPins();
  pin::Pins inputs;
  inputs.Set("default", Fixed(name));
  if (language) inputs.Set("language", Fixed(*language));
  transformer->Configure(inputs);
  return Normalize(outputs);
}

TEST(NormalizeName, Examples) {
  const Json n;
  struct Case {
    std::string name;
    std::optional<Json> language;
    std::vector<Json> want;
  };
  // The Arabic rows hold one name fixed and vary the language. "ar", "Ara" and "ARABIC" all read
  // it as Arabic and find the title "mr"; no language, " ar" with its leading space, and the
  // number 7 all fall back to English, where the first word becomes the first name. "j smith" has
  // no initial because its first name is one byte long, while "j. smith" has one.
  const std::vector<Case> cases = {
      {"Dr. John Smith", {}, {n, "dr", n, "j", "john", n, n, "smith", n}},
      {"Mr Dr John Paul Peter Smith Jr",
       {},
       {"mr", "dr", n, "j", "john", "paul", "peter", "smith", "jr"}},
      {"Prof. Dr. Anna Maria Müller-Weber",
       {},
       {n, "dr prof", n, "a", "anna", "maria", n, "müller-weber", n}},
      {"Hon. Lady Jane Hill", {}, {n, n, "hon lady", "j", "jane", n, n, "hill", n}},
      {"Rev. Father Miller", {}, {"fr rev", n, n, n, n, n, n, n, n}},
      {"mr mr john smith", {}, {"mr mr", n, n, "j", "john", n, n, "smith", n}},
      {"j smith", {}, {n, n, n, n, "j", n, n, "smith", n}},
      {"j. smith", {}, {n, n, n, "j", "j.", n, n, "smith", n}},
      {"é smith", {}, {n, n, n, "é", "é", n, n, "smith", n}},
      {"Smith, John Paul", {}, {n, n, n, "j", "john", "paul", n, "smith", n}},
      {"السيد محمد علي", Json("ar"), {"mr", n, n, "m", "mohammad", n, n, "ali", n}},
      {"السيد محمد علي", Json("Ara"), {"mr", n, n, "m", "mohammad", n, n, "ali", n}},
      {"السيد محمد علي", Json("ARABIC"), {"mr", n, n, "m", "mohammad", n, n, "ali", n}},
      {"السيد محمد علي", {}, {n, n, n, "ا", "السيد", "محمد", n, "علي", n}},
      {"السيد محمد علي", Json(" ar"), {n, n, n, "ا", "السيد", "محمد", n, "علي", n}},
      {"السيد محمد علي", Json(7), {n, n, n, "ا", "السيد", "محمد", n, "علي", n}},
      {"John", {}, {n, n, n, n, n, n, n, n, n}},
      {"Dr Smith", {}, {n, "dr", n, n, n, n, n, n, n}},
      {" \t ", {}, {n, n, n, n, n, n, n, n, n}},
  };
  for (const auto& c : cases) {
    Normalized got = NormalizeValue(c.name, c.language);
    // The full name must come back exactly as given, even when it is only white space.
    EXPECT_EQ(got.full_name, c.name);
    EXPECT_EQ(got.outputs, c.want) << c.name << " " << c.language.value_or("-");
  }
}

TEST(NormalizeName, UnusableNamesGiveNullEverywhere) {
  // A valid language is supplied, so the nulls can come only from the name: null, empty, a number
  // or an array.
  for (const Json& name : {Json(), Json(""), Json(5), Json::array({"John Smith"})}) {
    Normalized got = NormalizeValue(name, Json("en"));
    EXPECT_TRUE(got.full_name.is_null()) << name;
    for (const Json& output : got.outputs) EXPECT_TRUE(output.is_null()) << name;
  }
  // Null data: nothing is evaluated at all.
  auto transformer = NewTransformer(nullptr);
  pin::Pins outputs = transformer->OutputPins();
  // Records whether the input pin ran; a null output alone would not show that the evaluation was
  // skipped.
  bool evaluated = false;
  pin::Pins inputs;
  inputs.Set("default", [&](const pin::Context&, const Json&) {
    evaluated = true;
    return Json("John Smith");
  });
  transformer->Configure(inputs);
  EXPECT_TRUE(Normalize(outputs, nullptr).full_name.is_null());
  EXPECT_FALSE(evaluated);
}

// All threads share one fresh transformer, so the first calls compete to create the normalisers.
// Odd threads send an Arabic name and even ones an English name, and both must yield the title
// "mr". Read by the English normaliser the Arabic name has no title, so a mix-up between languages
// would be counted.
TEST(NormalizeName, LanguagesFromManyThreads) {
  auto transformer = NewTransformer(nullptr);
  pin::Pins outputs = transformer->OutputPins();
  pin::Pins inputs;
  inputs.Set("default", [](const pin::Context&, const Json& data) { return data["name"]; });
  inputs.Set("language", [](const pin::Context&, const Json& data) { return data["lang"]; });
  transformer->Configure(inputs);
  std::vector<std::thread> threads;
  // Threads only count mismatches; the single expectation runs after the joins, when the total is
  // final.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run.
    threads.emplace_back([&, t] {
      const Json data = t % 2 ? Json{{"name", "السيد محمد علي"}, {"lang", "ar"}}
                              : Json{{"name", "Mr John Smith"}, {"lang", "en"}};
      for (int i = 0; i < 50; ++i) {
        if (Normalize(outputs, data).outputs[0] != "mr") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(NormalizeName, MissingDefaultPin) {
  auto transformer = NewTransformer(nullptr);
  pin::Pins inputs;
  // Only the optional pin is wired, so the error has to name "default".
  inputs.Set("language", Fixed("ar"));
  try {
    transformer->Configure(inputs);
    FAIL() << "no error";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(std::string(e.what()), "pin with name default does not exist");
  }
}

}  // namespace
}  // namespace ozt::transformer::normalizename
