/*
 * Checks the texts of errors and the answers of the query functions over chains of wraps,
 * decorations and hidden errors. The tests share the constant namespaces, types, traits and
 * properties below; types, traits and properties are matched by address, so a second object with
 * the same name would not match. The larger tests run tables of cases and print the case's name on
 * failure.
 */
#include "platform/errors/errors.h"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

namespace platform::errors {
namespace {

// A small catalogue like the system's own.
const Namespace kRoot("app");
// Reads kRoot's name while it is built, so it must come after kRoot in this file.
const Namespace kSub("sub", &kRoot);
const Trait kPermanent("permanent");
const Trait kPublic("public");
const ErrorType kLocked(kRoot, "locked");
const ErrorType kBadJson(kRoot, "bad_json", {&kPermanent});
// Carries kPublic itself and kPermanent through its parent kBadJson.
const ErrorType kSubType(kSub, "special", {&kPublic}, &kBadJson);
const ErrorType kUnlockFailed(kRoot, "unlock_failed");
const Property kEntityID("entity_id");
const Property kPlanKey("plan_key");

std::string EntityOf(const Error& e) {
  auto v = ExtractProperty(e, kEntityID);
  // any_cast needs the exact stored type, so the tests store std::string objects; a bare string
  // literal would make it throw.
  return v ? std::any_cast<std::string>(*v) : "<none>";
}

TEST(ErrorsTest, Texts) {
  Error plain = Errorf("entity {} not found", "e1");
  Error locked = kLocked.Newf("entity {} is already locked ({})", "e1", "lock-9");
  struct Case {
    std::string name;
    Error error;
    std::string text;
  };
  // Rows with empty messages or causes pin down the separators: {plain, Error(""), Error("run
  // failed")} hides two errors, yet only "run failed" shows, with no stray comma.
  std::vector<Case> cases = {
      {"plain", plain, "entity e1 not found"},
      {"plain wrap holds only its message", Wrapf(locked, "could not x: {}", locked.Text()),
       "could not x: app.locked: entity e1 is already locked (lock-9)"},
      {"classified", locked, "app.locked: entity e1 is already locked (lock-9)"},
      {"sub-namespace", kSubType.New("odd"), "app.sub.special: odd"},
      {"no message", kLocked.New(""), "app.locked"},
      {"wrap", kBadJson.Wrap(plain, "error while reading header"),
       "app.bad_json: error while reading header, cause: entity e1 not found"},
      {"wrap without message", kBadJson.WrapWithoutMessage(plain),
       "app.bad_json: entity e1 not found"},
      {"decoration prints as its cause", Decorate(WithProperty(locked, kPlanKey, std::string("p"))),
       locked.Text()},
      {"nested wraps", kBadJson.Wrap(kLocked.Wrap(plain, "inner"), "outer"),
       "app.bad_json: outer, cause: app.locked: inner, cause: entity e1 not found"},
      {"cause without text adds no separator", kBadJson.Wrap(Error(""), "outer"),
       "app.bad_json: outer"},
      {"hidden errors without text are left out",
       *kUnlockFailed.WrapMany("m", {plain, Error(""), Error("run failed")}),
       "app.unlock_failed: m, cause: entity e1 not found (hidden: run failed)"},
      {"only hidden text", *kUnlockFailed.WrapMany("", {Error(""), plain}),
       "app.unlock_failed: (hidden: entity e1 not found)"},
  };
  // Text(), what() and the formatter must all give the same string for a case.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.Text(), c.text) << c.name;
    EXPECT_STREQ(c.error.what(), c.text.c_str()) << c.name;
    EXPECT_EQ(fmt::format("{}", c.error), c.text) << c.name;
  }
}

TEST(ErrorsTest, WrapManyHidesAllButTheFirst) {
  Error release = Errorf("release failed");
  Error run = kLocked.New("run failed");
  std::optional<Error> both = kUnlockFailed.WrapMany("could not release the locks", {release, run});
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->Text(),
            "app.unlock_failed: could not release the locks, cause: release failed "
            "(hidden: app.locked: run failed)");
  EXPECT_TRUE(Is(*both, run));  // hidden errors are still found by identity
  EXPECT_TRUE(IsOfType(*both, kUnlockFailed));
  EXPECT_FALSE(IsOfType(*both, kLocked));  // but not by type

  EXPECT_FALSE(kUnlockFailed.WrapMany("x", {std::nullopt, std::nullopt}).has_value());
  // The absent entry is dropped, so release is the first one left and no hidden part is printed.
  std::optional<Error> one = kUnlockFailed.WrapMany("x", {std::nullopt, release});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->Text(), "app.unlock_failed: x, cause: release failed");
  // With no message the ", cause: " separator goes too, and the two hidden texts are joined by a
  // comma.
  std::optional<Error> three = kUnlockFailed.WrapMany("", {release, run, Errorf("third")});
  EXPECT_EQ(three->Text(),
            "app.unlock_failed: release failed (hidden: app.locked: run failed, third)");
}

// Each case is put to three queries that reach different depths: IsOfType passes plain wraps,
// while HasTrait and ExtractProperty stop at them.
TEST(ErrorsTest, TypesTraitsAndPropertiesThroughWrapping) {
  Error locked =
      WithProperty(kLocked.New("entity e1 is already locked (l)"), kEntityID, std::string("e1"));
  Error bad = kBadJson.New("error while reading line #3");
  Error plain = Errorf("plain");
  struct Case {
    std::string name;
    Error error;
    bool of_locked;
    bool of_bad_json;
    bool permanent;
    std::string entity;
  };
  // In the row for a decorated plain wrap, IsOfType still reaches bad_json, but the trait is lost
  // because the wrap under the decoration is unclassified. A typed wrap such as kLocked.Wrap(bad,
  // "z") answers for itself and conceals the type and trait of bad.
  std::vector<Case> cases = {
      {"locked", locked, true, false, false, "e1"},
      {"locked in plain wrap: type seen, property not", Wrapf(locked, "x: {}", locked.Text()), true,
       false, false, "<none>"},
      {"decorated locked keeps type and property", Decorate(locked), true, false, false, "e1"},
      {"property on decoration", WithProperty(Decorate(bad), kEntityID, std::string("e2")), false,
       true, true, "e2"},
      {"permanent", bad, false, true, true, "<none>"},
      {"permanent in plain wrap is temporary", Wrap(bad, "y"), false, true, false, "<none>"},
      {"decorated permanent", Decorate(Decorate(bad)), false, true, true, "<none>"},
      {"decorated plain wrap", Decorate(Wrap(bad, "y")), false, true, false, "<none>"},
      {"subtype", kSubType.New("s"), false, true, true, "<none>"},
      {"typed wrap hides cause's type", kLocked.Wrap(bad, "z"), true, false, false, "<none>"},
      {"typed wrap does not reach into cause's properties", kBadJson.Wrap(locked, "z"), false, true,
       true, "<none>"},
      {"plain", plain, false, false, false, "<none>"},
      {"decorated plain", Decorate(plain), false, false, false, "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOfType(c.error, kLocked), c.of_locked) << c.name;
    EXPECT_EQ(IsOfType(c.error, kBadJson), c.of_bad_json) << c.name;
    EXPECT_EQ(HasTrait(c.error, kPermanent), c.permanent) << c.name;
    EXPECT_EQ(EntityOf(c.error), c.entity) << c.name;
  }
  EXPECT_TRUE(HasTrait(kSubType.New("s"), kPublic));
  EXPECT_FALSE(IsOfType(kBadJson.New("b"), kSubType));  // a parent is not its subtype
}

TEST(ErrorsTest, WithPropertyReplacesAndKeepsIdentity) {
  Error base = kLocked.New("m");
  Error first = WithProperty(base, kEntityID, std::string("a"));
  // The new value replaces "a" in a copy rather than adding a second entry.
  Error second = WithProperty(first, kEntityID, std::string("b"));
  EXPECT_EQ(EntityOf(second), "b");
  EXPECT_EQ(EntityOf(first), "a");  // the original stays unchanged
  EXPECT_EQ(second.Text(), "app.locked: m");
  // WithProperty copies the identity along with the error, so both count as one error.
  EXPECT_TRUE(Is(second, base));
}

TEST(ErrorsTest, IsComparesIdentityThroughCauses) {
  Error sentinel("context canceled");
  // Equal text is not enough: each construction makes a new identity.
  Error same_text("context canceled");
  Error copy = sentinel;
  EXPECT_TRUE(Is(copy, sentinel));
  EXPECT_FALSE(Is(same_text, sentinel));
  EXPECT_TRUE(Is(Wrapf(sentinel, "a: {}", sentinel.Text()), sentinel));
  EXPECT_TRUE(Is(Decorate(kLocked.Wrap(sentinel, "b")), sentinel));
  // The search runs from the first argument inwards, so an error does not match its own wrapper.
  EXPECT_FALSE(Is(sentinel, Wrap(sentinel, "c")));
  try {
    throw kLocked.Wrap(sentinel, "thrown");
  } catch (const Error& e) {
    EXPECT_TRUE(Is(e, sentinel));
  }
}

TEST(ErrorsTest, DetailedTextAddsTheStackOfClassifiedErrorsOnly) {
  Error plain("plain");
  EXPECT_EQ(plain.DetailedText(), "plain");
  // The stack belongs to the cause; the plain wrapper records none and does not look further.
  EXPECT_EQ(Wrap(kLocked.New("x"), "w").DetailedText(), "w");
  Error typed = kLocked.New("x");
  std::string detailed = typed.DetailedText();
  // Searching backwards from position 0 can match only there, which makes this a prefix test.
  EXPECT_EQ(detailed.rfind("app.locked: x\n", 0), 0u) << detailed;
  // The 2 covers the line break and tab before the first frame, so a longer text shows that frame
  // text follows.
  EXPECT_GT(detailed.size(), typed.Text().size() + 2);
  std::string decorated = Decorate(typed).DetailedText();
  EXPECT_EQ(decorated.rfind("app.locked: x\n", 0), 0u) << decorated;
}

TEST(ErrorsTest, FromCurrentException) {
  auto convert = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      // Called inside the handler, because FromCurrentException rethrows the exception being
      // handled.
      return FromCurrentException();
    }
    return Error("nothing thrown");
  };
  Error typed = kLocked.New("t");
  // The thrown object is a copy of typed, and so is the result; the shared identity links them.
  EXPECT_TRUE(Is(convert([&] { throw typed; }), typed));
  EXPECT_EQ(convert([] { throw std::runtime_error("boom"); }).Text(), "boom");
  // An int matches neither Error nor std::exception and takes the last handler.
  EXPECT_EQ(convert([] { throw 42; }).Text(), "unknown error");
}

TEST(ErrorsTest, CommonTypes) {
  EXPECT_EQ(IllegalState().New("MUST have a context with a deadline").Text(),
            "common.illegal_state: MUST have a context with a deadline");
  EXPECT_EQ(Timeout().New("late").Text(), "common.timeout: late");
  // Type tests compare addresses, so repeated calls must return the same object.
  EXPECT_EQ(&IllegalState(), &IllegalState());
}

}  // namespace
}  // namespace platform::errors
