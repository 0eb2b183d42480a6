/*
 * Checks the decoder through small JSON texts: token reads and range limits, equality of the text
 * and parsed-value forms, exact error messages, and the moment at which deferred checks run. Most
 * reads depend on the ones before them, since each moves the decoder forward through its value.
 */
#include "graph/decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace graph {
namespace {

using platform::json::Json;

TEST(DecoderTest, ReadsTokensOfFirstValueOnly) {
  Decoder in(R"({"a":[1,-2,3.5,"x",true,null],"b":{}} {"next":"line"})");
  EXPECT_EQ(in.PeekKind(), TokenKind::kObjectStart);
  in.ReadObjectStart();
  EXPECT_EQ(in.ReadMemberName(), "a");
  in.ReadArrayStart();
  ASSERT_TRUE(in.NextElement());
  EXPECT_EQ(in.ReadUint(10, "small"), 1u);
  EXPECT_EQ(in.ReadInt(-5, 5, "small"), -2);
  EXPECT_EQ(in.PeekKind(), TokenKind::kNumber);
  // SkipValue moves past 3.5, which PeekKind above has only looked at.
  in.SkipValue();
  EXPECT_EQ(in.ReadString(), "x");
  EXPECT_TRUE(in.ReadBool());
  EXPECT_TRUE(in.ReadNull());
  // The element reads above pass the commas by themselves. At the end of the array NextElement
  // returns false and also moves past the bracket, so the next read is the member name b.
  EXPECT_FALSE(in.NextElement());
  EXPECT_EQ(in.ReadMemberName(), "b");
  EXPECT_EQ(in.ReadValue(), Json::object());
  EXPECT_EQ(in.ReadMemberName(), std::nullopt);
  // The text goes on with a second object, but the first value is finished, so there is no further
  // token to see.
  EXPECT_EQ(in.PeekKind(), TokenKind::kInvalid);
}

TEST(DecoderTest, ValueFormMatchesTextForm) {
  // The member u is 2^64 - 1, which fits neither a signed 64-bit integer nor a double exactly. The
  // text is a named string because the decoder needs it to stay alive and refuses temporaries.
  const std::string text = R"({"n":[1,{"x":null}],"s":"t","f":false,"u":18446744073709551615})";
  Decoder from_text(text);
  Decoder from_value(Decoder::kParsed, Json::parse(text));
  EXPECT_EQ(from_text.ReadValue(), from_value.ReadValue());
}

TEST(DecoderTest, Errors) {
  // Runs one read on a fresh decoder and returns the error's text, or "no error" if nothing was
  // thrown. An exception of another type is not caught and fails the test.
  auto error = [](std::string_view text, const std::function<void(Decoder&)>& read) {
    Decoder in(text);
    try {
      read(in);
    } catch (const platform::errors::Error& e) {
      return e.Text();
    }
    return std::string("no error");
  };
  EXPECT_EQ(error("null", [](Decoder& in) { in.ReadObjectStart(); }),
            "expected object start, but encountered null");
  EXPECT_EQ(error("{}", [](Decoder& in) { in.ReadArrayStart(); }),
            "expected array start, but encountered {");
  // 1.5 lies below the limit of 10 and is refused for its fraction; 300 in the next check is whole
  // but above 255.
  EXPECT_EQ(error("1.5", [](Decoder& in) { in.ReadUint(10, "unsigned 8-bit integer"); }),
            "cannot read number 1.5 as unsigned 8-bit integer");
  EXPECT_EQ(error("300", [](Decoder& in) { in.ReadUint(255, "unsigned 8-bit integer"); }),
            "cannot read number 300 as unsigned 8-bit integer");
  // Numbers at the edge of the 64-bit ranges, written as fractions so that they arrive as
  // doubles: 2^64 and 2^63 are one past the largest values and must be refused, not converted.
  EXPECT_EQ(error("18446744073709551616.0",
                  [](Decoder& in) { in.ReadUint(UINT64_MAX, "unsigned 64-bit integer"); }),
            "cannot read number 18446744073709552000 as unsigned 64-bit integer");
  // The message prints the shortest digits that identify the double, filled up with zeros, so it
  // ends in 6000 although 2^63 ends in 5808.
  EXPECT_EQ(error("9223372036854775808.0",
                  [](Decoder& in) { in.ReadInt(INT64_MIN, INT64_MAX, "64-bit integer"); }),
            "cannot read number 9223372036854776000 as 64-bit integer");
  // -2^63 is exactly INT64_MIN, so the lower edge is accepted while the upper one above is not.
  EXPECT_EQ(error("-9223372036854775808.0",
                  [](Decoder& in) { in.ReadInt(INT64_MIN, INT64_MAX, "64-bit integer"); }),
            "no error");
  // Messages are matched as substrings. The first row also fixes the position: column 4 is just
  // past the three characters of the text. The last row opens one array more than the depth limit
  // allows.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"[1,", "line 1, column 4: unexpected end of input; expected a value"},
      {"[1 2]", "unexpected number literal; expected ',' or ']'"},
      {R"({"a" 1})", "unexpected number literal; expected ':'"},
      {R"({"a":1,})", "unexpected '}'; expected a member name"},
      {R"({1:2})", "expected a member name"},
      {"[1,]", "unexpected ']'; expected a value"},
      {"[tru]", "invalid literal"},
      {"\"\xff\"", "invalid string"},
      {"", "unexpected end of input"},
      {std::string(platform::json::kMaxDepth + 1, '['), "exceeded max depth"},
  };
  for (const auto& [text, message] : broken) {
    // Shortened because the last text is a run of more than kMaxDepth brackets.
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_THAT(error(text, [](Decoder& in) { in.SkipValue(); }), ::testing::HasSubstr(message));
  }
  EXPECT_EQ(TokenKindName(TokenKind::kInvalid), "invalid");
  // Reading a start reports unreadable input with its reason; expecting one names its kind.
  EXPECT_THAT(error("[1,",
                    [](Decoder& in) {
                      in.ReadArrayStart();
                      in.ReadUint(9, "x");
                      in.ReadArrayStart();
                    }),
              ::testing::HasSubstr("unexpected end of input"));
  EXPECT_EQ(error("[1,",
                  [](Decoder& in) {
                    in.ExpectArrayStart();
                    in.ReadUint(9, "x");
                    in.ExpectArrayStart();
                  }),
            "expected array start, but encountered invalid");
  // The opening brace is recognised before the missing rest of the object matters, so the kind is
  // named instead of invalid.
  EXPECT_EQ(error("{", [](Decoder& in) { in.ExpectArrayStart(); }),
            "expected array start, but encountered {");
}

TEST(DecoderTest, DeferredChecksRunAtTheEnclosingObjectEnd) {
  int runs = 0;
  Decoder in(R"({"a":{"b":1},"c":2})");
  in.ReadObjectStart();
  in.ReadMemberName();
  in.ReadObjectStart();
  in.ReadMemberName();
  in.ReadValue();
  // Registered inside the inner object, so the check runs when the next ReadMemberName meets that
  // object's end, before the outer member c is read.
  in.DeferUntilObjectEnd([&runs] { ++runs; });
  EXPECT_EQ(in.ReadMemberName(), std::nullopt);
  EXPECT_EQ(runs, 1);
  in.ReadMemberName();
  in.ReadValue();
  // The failure comes out of the ReadMemberName call that reaches the outer object's end, not out
  // of the registration.
  in.DeferUntilObjectEnd([] { throw platform::errors::Error("late failure"); });
  EXPECT_THROW(in.ReadMemberName(), platform::errors::Error);

  Decoder lone(R"([1])");  // a member value read on its own has no enclosing object
  lone.SkipValue();
  // The test passes only if this check is never run, neither on registration nor when the decoder
  // is destroyed.
  lone.DeferUntilObjectEnd([] { FAIL(); });
}

}  // namespace
}  // namespace graph
