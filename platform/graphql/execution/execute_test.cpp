/*
 * Checks the executor from query text to written answer, using a schema read from disk and
 * resolvers that are lambdas over JSON values. The fixture binds a default resolver set for each
 * test; a test hands its query to Write for the JSON text, or to Run when it also needs the errors
 * or the deferred groups. Both prepare the operation first and execute it with an empty root
 * value. A test that needs other behaviour binds the field again before it runs the query. The
 * remaining tests call Prepare, CollectFields, CoerceInputValue or Response::Write directly. Where
 * a whole JSON text is expected, member order and error positions count as much as the values.
 */
#include "platform/graphql/execution/execute.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/concurrency/thread_pool.h"
#include "platform/graphql/execution/values.h"
#include "platform/graphql/graphql.h"
#include "platform/graphql/type/build_schema.h"

namespace platform::graphql::execution {
namespace {

using nlohmann::json;

// The path is relative, so the tests must run from the directory that holds testdata. The stream
// is not checked: if the file cannot be opened, BuildSchema receives an empty text and the problem
// shows up there, not here.
type::Schema LoadSchema() {
  std::ifstream in("testdata/library.graphqls");
  std::stringstream ss;
  ss << in.rdbuf();
  return type::BuildSchema({{"library.graphqls", ss.str()}});
}

// Books are bound as JSON objects, so the default resolver answers their plain fields.
json Book(const std::string& id, const json& title) {
  // The title is taken as JSON rather than as a string so that a test can pass null. Title is a
  // non-null field, so a null title is the usual way here to make a whole book null.
  return json{{"id", id}, {"title", title}, {"pages", 10}};
}

// Holds the schema and the bindings for one test. GoogleTest builds a new fixture for each test,
// so a resolver bound again in one test does not reach the others. An Execution with deferred
// groups left must not outlive the fixture, because it still needs bindings_.
class ExecuteTest : public ::testing::Test {
 protected:
  ExecuteTest() : schema_(LoadSchema()) {
    // The id selects the outcome: "missing" answers null for the nullable field, "untitled"
    // answers a book whose non-null title is null, and any other id answers a book titled "T" plus
    // the id, so "9" gives "T9".
    bindings_.Bind("Query", "book", [](const FieldCall& c) {
      std::string id = c.arguments["id"];
      if (id == "missing") return FieldValue::Null();
      if (id == "untitled") return FieldValue::Object(Book(id, nullptr));
      return FieldValue::Object(Book(id, "T" + id));
    });
    // The fault sits in the middle element, at index 1, so error paths show that list indexes
    // count from zero and that valid neighbours are lost along with the list.
    bindings_.Bind("Query", "books", [](const FieldCall&) {
      return FieldValue::List({FieldValue::Object(Book("1", "a")),
                               FieldValue::Object(Book("2", nullptr)),
                               FieldValue::Object(Book("3", "c"))});
    });
    // Here the element itself is null, unlike in books, where a field inside an element is. The
    // error path therefore ends at the index: ["strictBooks",1].
    bindings_.Bind("Query", "strictBooks", [](const FieldCall&) {
      return FieldValue::List({FieldValue::Object(Book("1", "a")), FieldValue::Null()});
    });
    // The books are plain JSON inside the shelf object, and no resolver is bound for Shelf.books.
    // The executor's answer for unbound fields has to turn the array into a list of bindable
    // objects, on which the bound Book.author still works.
    bindings_.Bind("Query", "shelf", [](const FieldCall&) {
      return FieldValue::Object(
          json{{"name", "s"}, {"books", json::array({Book("1", "a"), Book("2", nullptr)})}});
    });
    // An Error carries its own text into the response, whereas the runtime_error of the next
    // binding is a fault whose text is withheld.
    bindings_.Bind("Query", "fail", [](const FieldCall&) -> FieldValue {
      throw platform::errors::Errorf("entity {} not found", 7);
    });
    bindings_.Bind("Query", "boom", [](const FieldCall&) -> FieldValue {
      throw std::runtime_error("index out of range");
    });
    // Echoes the coerced argument. A query without n answers 2, which comes from the schema's
    // default and not from this resolver.
    bindings_.Bind("Query", "count",
                   [](const FieldCall& c) { return FieldValue::Leaf(c.arguments["n"]); });
    bindings_.Bind("Query", "mustBook", [](const FieldCall&) { return FieldValue::Null(); });
    // The field's type is abstract, so the value carries its concrete type name "Pen". Without
    // that name the executor would need a type resolver, and none is bound in this file.
    bindings_.Bind("Query", "item", [](const FieldCall& c) {
      return FieldValue::Object(json{{"id", c.arguments["id"]}, {"ink", "blue"}}, "Pen");
    });
    // The one binding marked concurrent. This makes author the field that goes through run_tasks
    // within an object and the one that @defer can postpone; the other Book fields are resolved in
    // place.
    bindings_.Bind(
        "Book", "author",
        [](const FieldCall& c) {
          // The cast to a const reference avoids copying the book. It throws std::bad_any_cast
          // unless the parent was bound as exactly nlohmann::json, so a test that binds books
          // differently must bind author again too.
          const json& book = std::any_cast<const json&>(c.parent);
          return FieldValue::Object(
              json{{"name", "N" + book["id"].get<std::string>()}, {"born", 1}});
        },
        /*concurrent=*/true);
    // EPIC is deliberately outside the enum, whose values are NOVEL and POEM, so selecting kind
    // gives a leaf coercion error.
    bindings_.Bind("Book", "kind", [](const FieldCall&) { return FieldValue::Leaf("EPIC"); });
  }

  Execution Run(const std::string& query, const json& variables = nullptr,
                ExecuteOptions options = {}) {
    // The empty string is the operation name, which is enough because each query run through here
    // holds one operation.
    Prepared p = Prepare(schema_, Request{query, "", variables});
    EXPECT_TRUE(p.errors.empty()) << (p.errors.empty() ? "" : p.errors.front().message);
    // The expectation above does not stop the test, so this return keeps a rejected query from
    // being executed through a null operation. The caller then compares against an empty response
    // and fails there as well.
    if (!p.operation) return Execution{};
    return Execute(platform::context::Context::Background(), p.operation, bindings_, std::any(),
                   options);
  }

  std::string Write(const std::string& query, const json& variables = nullptr,
                    ExecuteOptions options = {}) {
    return Run(query, variables, std::move(options)).initial.Write();
  }

  type::Schema schema_;
  Bindings bindings_;
};

// Two selections share the key b. They merge into one member at the position of the first, with
// pages appended after title and id, and c follows even though it stands between them in the
// query. Both selections must pass the same id, as fields with different arguments cannot merge
// under one key.
TEST_F(ExecuteTest, KeepsSelectionOrderAndMergesKeys) {
  EXPECT_EQ(Write("{ b: book(id: \"9\") { title id } c: count b: book(id: \"9\") { pages } }"),
            R"({"data":{"b":{"title":"T9","id":"9","pages":10},"c":2}})");
}

// Each case follows one null or error to the place where it stops, and expects one error however
// many levels turn null on the way. Columns count from 1: in the untitled query, title starts at
// character 29.
TEST_F(ExecuteTest, NullRules) {
  struct Case {
    const char* query;
    const char* want;
  };
  const Case cases[] = {
      // A resolver's null in a nullable position is written and records nothing.
      {"{ book(id: \"missing\") { id } }", R"({"data":{"book":null}})"},
      // A null in a non-null field nulls the nearest nullable parent, with one error.
      {"{ book(id: \"untitled\") { id title } }",
       R"({"errors":[{"message":"the requested element is null which the schema does not allow","locations":[{"line":1,"column":29}],"path":["book","title"]}],"data":{"book":null}})"},
      // A null element of [Book!] nulls the whole list.
      {"{ books { title } }",
       R"({"errors":[{"message":"the requested element is null which the schema does not allow","locations":[{"line":1,"column":11}],"path":["books",1,"title"]}],"data":{"books":null}})"},
      // ... and through a non-null list up to the data.
      {"{ strictBooks { id } count }",
       R"({"errors":[{"message":"the requested element is null which the schema does not allow","locations":[{"line":1,"column":3}],"path":["strictBooks",1]}],"data":null})"},
      // A nullable element takes the null.
      {"{ shelf { books { title } } }",
       R"({"errors":[{"message":"the requested element is null which the schema does not allow","locations":[{"line":1,"column":19}],"path":["shelf","books",1,"title"]}],"data":{"shelf":{"books":[{"title":"a"},null]}}})"},
      // A resolver error records the error only.
      {"{ fail count }",
       R"({"errors":[{"message":"entity 7 not found","locations":[{"line":1,"column":3}],"path":["fail"]}],"data":{"fail":null,"count":2}})"},
      // Null for a non-null root field makes the data null.
      {"{ mustBook { id } count }",
       R"({"errors":[{"message":"the requested element is null which the schema does not allow","locations":[{"line":1,"column":3}],"path":["mustBook"]}],"data":null})"},
      // Leaf values are checked against their enum.
      {"{ book(id: \"1\") { kind } }",
       R"({"errors":[{"message":"Enum \"Kind\" cannot represent value: \"EPIC\"","locations":[{"line":1,"column":19}],"path":["book","kind"]}],"data":{"book":{"kind":null}}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Write(c.query), c.want) << c.query;
}

// Covers the default recovery first, then a custom one. The default also prints the fault and a
// stack to standard error, so that output is expected in a passing run.
TEST_F(ExecuteTest, FaultBecomesInternalErrorThroughRecoveryHook) {
  EXPECT_EQ(
      Write("{ boom count }"),
      R"({"errors":[{"message":"internal system error","locations":[{"line":1,"column":3}],"path":["boom"]}],"data":{"boom":null,"count":2}})");
  ExecuteOptions options;
  std::string seen;
  // The hook receives only an exception_ptr, so it has to rethrow to read the text. The text
  // reaches seen but not the response, which shows that the fault's message leaves the executor
  // only if the hook puts it in its answer.
  options.recover = [&](std::exception_ptr fault) {
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& e) {
      seen = e.what();
    }
    // Only the message is filled in. The path "boom" expected below is therefore attached by the
    // executor, not by the hook.
    return GraphQLError{"recovered", {}, {}, {}};
  };
  options.present_error = [](GraphQLError e) {
    e.message = "presented " + e.message;
    return e;
  };
  Execution ex = Run("{ boom }", nullptr, options);
  ASSERT_EQ(ex.initial.errors.size(), 1u);
  // The word order proves the sequence: recover makes the error first, then present_error rewrites
  // it.
  EXPECT_EQ(ex.initial.errors[0].message, "presented recovered");
  EXPECT_EQ(ex.initial.errors[0].PathString(), "boom");
  EXPECT_EQ(seen, "index out of range");
}

// One field shows three argument sources: a takes the schema default 2, b the literal 5, c the
// variable 7. The item query passes the integer 4 for an ID and gets the string "4" back, and
// __typename follows the type name bound with the value.
TEST_F(ExecuteTest, ArgumentsDefaultsVariablesAndIntrospection) {
  EXPECT_EQ(Write("query($n: Int) { a: count b: count(n: 5) c: count(n: $n) }", json{{"n", 7}}),
            R"({"data":{"a":2,"b":5,"c":7}})");
  EXPECT_EQ(Write("{ item(id: 4) { __typename id ... on Pen { ink } } __typename }"),
            R"({"data":{"item":{"__typename":"Pen","id":"4","ink":"blue"},"__typename":"Query"}})");
  EXPECT_EQ(
      Write("{ __type(name: \"Kind\") { kind enumValues { name } } }"),
      R"({"data":{"__type":{"kind":"ENUM","enumValues":[{"name":"NOVEL"},{"name":"POEM"}]}}})");
}

// Replaces the fixture's book resolver with one that looks at its own call. CollectSubfields
// without an object type enters the Book fragment and so lists title, while the skipped x is left
// out.
TEST_F(ExecuteTest, ResolverSeesSubselectionAndOperation) {
  std::vector<std::string> seen;
  bindings_.Bind("Query", "book", [&](const FieldCall& c) {
    for (const auto& f : c.CollectSubfields()) seen.push_back(f.response_key);
    // Compares addresses: the context must lead back to this very FieldCall, not to an equal copy.
    EXPECT_EQ(CurrentField(c.ctx), &c);
    EXPECT_NE(GetOperationContext(c.ctx), nullptr);
    return FieldValue::Object(Book("1", "t"));
  });
  Write("{ book(id: 1) { id ... on Book { title } x: pages @skip(if: true) } }");
  EXPECT_THAT(seen, ::testing::ElementsAre("id", "title"));
}

// A failed non-null root field makes the data null, yet the mutations after it still run, since
// their side effects are wanted in order. The plain vector needs no lock because mutation root
// fields run one after another on the calling thread.
TEST_F(ExecuteTest, MutationsRunInOrderAndAllRun) {
  std::vector<std::string> calls;
  bindings_.Bind("Mutation", "add", [&](const FieldCall& c) {
    calls.push_back(c.arguments["name"]);
    return FieldValue::Leaf(static_cast<int>(calls.size()));
  });
  bindings_.Bind("Mutation", "failing", [&](const FieldCall&) -> FieldValue {
    calls.push_back("failing");
    throw platform::errors::Errorf("refused");
  });
  Execution ex = Run("mutation { a: add(name: \"x\") f: failing b: add(name: \"y\") }");
  EXPECT_THAT(calls, ::testing::ElementsAre("x", "failing", "y"));
  EXPECT_TRUE(ex.initial.data.is_null());
  ASSERT_EQ(ex.initial.errors.size(), 1u);
  EXPECT_EQ(ex.initial.errors[0].message, "refused");
}

// A variable that the operation names once is moved into the one root field argument that names
// it when the caller lets the execution take the variables; any other is copied.
TEST_F(ExecuteTest, MutationRootFieldsTakeTheVariablesNamedOnce) {
  std::vector<std::string> seen;
  bindings_.Bind("Mutation", "add", [&](const FieldCall& c) {
    seen.push_back(c.arguments["name"]);
    return FieldValue::Leaf(1);
  });
  // The three variables cover the three cases. x is named once, as a root argument, and is moved.
  // y is named twice, so the first use must leave it for the second. z is also named once, but in
  // a directive, where it is read and not taken. Prepare is called directly because the test
  // inspects the operation after the run.
  Prepared p = Prepare(schema_, Request{"mutation($x: String!, $y: String!, $z: Boolean!) { "
                                        "a: add(name: $x) b: add(name: $y) "
                                        "c: add(name: $y) @include(if: $z) }",
                                        "",
                                        {{"x", "one"}, {"y", "two"}, {"z", true}}});
  ASSERT_TRUE(p.operation);
  EXPECT_EQ(p.operation->variables_named_once, (std::set<std::string, std::less<>>{"x", "z"}));
  ExecuteOptions options;
  options.take_variables = true;
  Execution ex = Execute(platform::context::Context::Background(), p.operation, bindings_,
                         std::any(), options);
  EXPECT_EQ(ex.initial.Write(), R"({"data":{"a":1,"b":1,"c":1}})");
  EXPECT_THAT(seen, ::testing::ElementsAre("one", "two", "two"));
  // The operation's own variables show the move: x is left as null, which is what a moved-from
  // JSON value holds, while y and z keep their values.
  EXPECT_EQ(p.operation->variables, json({{"x", nullptr}, {"y", "two"}, {"z", true}}));

  // Variables of fragments are never taken.
  Prepared f = Prepare(schema_, Request{"mutation($x: String!) { ...F a: add(name: \"w\") } "
                                        "fragment F on Mutation { b: add(name: $x) }",
                                        "",
                                        {{"x", "one"}}});
  // A fragment can be spread in several places, so a variable named once in its text may still be
  // read more than once.
  ASSERT_TRUE(f.operation);
  EXPECT_TRUE(f.operation->variables_named_once.empty());
}

// The sequential text is the reference, and twenty pooled runs must match it byte for byte. The
// query mixes nested lists and concurrent authors with three failing fields (c, d and e), so the
// order in which errors are merged is compared along with the data.
TEST_F(ExecuteTest, ConcurrentRunEqualsSequentialRun) {
  const std::string query =
      "{ a: books { id author { name } } b: shelf { books { id author { name born } } } "
      "c: book(id: \"untitled\") { author { name } title } d: fail e: boom f: count }";
  std::string sequential = Write(query);
  platform::concurrency::ThreadPool pool(4);
  // Atomic because batches nest: the authors inside a list element can start a batch from a pool
  // thread while others are running.
  std::atomic<int> batches = 0;
  ExecuteOptions options;
  options.run_tasks = [&](std::vector<std::function<void()>>& tasks) {
    ++batches;
    pool.RunAll(tasks);
  };
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Write(query, nullptr, options), sequential);
  // Guards the comparison above: without any batch, the loop would only compare sequential runs
  // with each other.
  EXPECT_GT(batches.load(), 0);
}

// Only concurrent fields are postponed. Title stands in the same deferred fragment as author but
// is plain, so it arrives at once, while author holds a null placeholder that records no error.
// The later response carries just the postponed members, and its path names the object they belong
// to.
TEST_F(ExecuteTest, DeferredGroupsArriveLater) {
  Execution ex =
      Run("{ book(id: \"5\") { id ... @defer(label: \"who\") { author { name } title } } }");
  EXPECT_EQ(ex.initial.Write(),
            R"({"data":{"book":{"id":"5","author":null,"title":"T5"}},"hasNext":true})");
  auto next = ex.NextDeferred();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->Write(),
            R"({"data":{"author":{"name":"N5"}},"label":"who","path":["book"],"hasNext":false})");
  EXPECT_FALSE(ex.NextDeferred().has_value());
  // Without deferred resolver fields there is one response and no hasNext.
  Execution plain = Run("{ book(id: \"5\") { id ... @defer { title } } }");
  EXPECT_EQ(plain.initial.Write(), R"({"data":{"book":{"id":"5","title":"T5"}}})");
  EXPECT_FALSE(plain.HasNext());
  // Groups below a value that became null are dropped: books[1] nulls the whole list.
  Execution dropped = Run("{ books { id ... @defer { author { name } } title } count }");
  // The groups of books 0 and 2 go too, although those books are valid, because their list no
  // longer exists in the response. With no group left, has_next stays unset instead of being
  // false.
  EXPECT_TRUE(dropped.initial.data["books"].is_null());
  EXPECT_FALSE(dropped.initial.has_next.has_value());
  EXPECT_FALSE(dropped.NextDeferred().has_value());
}

// The same query as in the deferred test, so the difference is the option alone: author is
// resolved at its place in the selection, and neither a placeholder nor hasNext is written.
TEST_F(ExecuteTest, DeferSwitchedOffResolvesDeferredFieldsInPlace) {
  ExecuteOptions options;
  options.defer = false;
  Execution ex =
      Run("{ book(id: \"5\") { id ... @defer(label: \"who\") { author { name } title } } }",
          nullptr, options);
  EXPECT_EQ(ex.initial.Write(),
            R"({"data":{"book":{"id":"5","author":{"name":"N5"},"title":"T5"}}})");
  EXPECT_FALSE(ex.HasNext());
}

// The event stands in for the resolver's answer, so no binding for added is needed. Its value is
// still completed under the alias e and through the sub-selection.
TEST_F(ExecuteTest, SubscriptionEventsCompleteTheRootSelection) {
  Prepared p = Prepare(schema_, Request{"subscription { e: added { id title } }", "", nullptr});
  ASSERT_TRUE(p.errors.empty());
  EXPECT_EQ(SubscriptionRootFields(*p.operation).size(), 1u);
  Response r = ExecuteSubscriptionEvent(platform::context::Context::Background(), p.operation,
                                        bindings_, FieldValue::Object(Book("3", "x")));
  EXPECT_EQ(r.Write(), R"({"data":{"e":{"id":"3","title":"x"}}})");
  Response skipped = ExecuteSubscriptionEvent(platform::context::Context::Background(), p.operation,
                                              bindings_, FieldValue::Null());
  // A null event makes the whole data null, not an object whose member e is null.
  EXPECT_TRUE(skipped.data.is_null());
}

// Many aliases of a list field: past a bound the rest is neither resolved nor built, and the
// response is the bound's error alone.
TEST_F(ExecuteTest, ResponseBoundsStopTheRestAndAnswerOneError) {
  std::atomic<int> lists{0};
  bindings_.Bind("Query", "books", [&](const FieldCall&) {
    ++lists;
    std::vector<FieldValue> books;
    for (int i = 0; i < 10; ++i) {
      books.push_back(FieldValue::Object(Book(std::to_string(i), std::string(100, 't'))));
    }
    return FieldValue::List(std::move(books));
  });
  std::string query = "{";
  for (int i = 0; i < 100; ++i) query += fmt::format(" b{}: books {{ id title }}", i);
  query += " }";
  // 100 root members, then 10 elements and 20 members per alias.
  struct Case {
    const char* name;
    long max_values;
    long max_text;
    const char* message;
    // Upper limit of resolver calls, from the sizes above. Values: 100 + 30 * 30 = 1000 still
    // fits, so the 31st list is the one that passes the bound. Text: a list holds 10 titles of 100
    // bytes and 10 ids of 1 byte, 1010 bytes in all; 19 lists make 19190, and the 20th reaches
    // 20200. A change to the book count or title length must change these numbers too.
    int most_lists;
  } cases[] = {
      {"values", 1000, 0, "Response exceeds the bound of 1000 values.", 31},
      {"text", 0, 20000, "Response exceeds the bound of 20000 bytes of text.", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lists = 0;
    ExecuteOptions options;
    options.max_response_values = c.max_values;
    options.max_response_text_bytes = c.max_text;
    // Shows that the bound's own error also passes through the presenter, and does so once.
    options.present_error = [](GraphQLError e) {
      e.message += " (presented)";
      return e;
    };
    Execution ex = Run(query, nullptr, options);
    EXPECT_TRUE(ex.initial.data.is_null());
    ASSERT_EQ(ex.initial.errors.size(), 1u);
    EXPECT_EQ(ex.initial.errors[0].message, std::string(c.message) + " (presented)");
    // Without this check, a response refused before any resolver ran would pass as well.
    EXPECT_GT(lists.load(), 0);
    EXPECT_LE(lists.load(), c.most_lists);
  }
  // Within the bounds the same query is answered whole.
  ExecuteOptions roomy;
  // Exactly the size of the answer, 100 + 100 * 30, so this also fixes that reaching the bound is
  // allowed and only passing it is not. The text, 101000 bytes, stays well below its bound.
  roomy.max_response_values = 3100;
  roomy.max_response_text_bytes = 200000;
  Execution whole = Run(query, nullptr, roomy);
  EXPECT_TRUE(whole.initial.errors.empty());
  EXPECT_EQ(whole.initial.data.size(), 100u);
}

TEST(CollectFieldsTest, DirectivesFragmentsAndDeferMarkers) {
  type::Schema schema = LoadSchema();
  Prepared p = Prepare(schema, Request{R"(
    query($no: Boolean!) {
      a: count
      ... on Query { a: count b: fail @include(if: $no) }
      ...F @defer(label: "L")
      ... @defer(if: false) { d: count }
      ... @skip(if: true) { e: count }
    }
    fragment F on Query { c: count a: count })",
                                       "", json{{"no", false}}});
  ASSERT_TRUE(p.errors.empty()) << p.errors.front().message;
  // Collects the root selection without running a resolver. Fields keep the order in which their
  // keys first appear: a, c, d. The fields b and e are excluded by their directives and leave no
  // entry.
  FieldList fields =
      CollectFields(*p.operation, schema.QueryType(), p.operation->operation->selection_set);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].response_key, "a");
  // The three nodes come from the root, the inline fragment and F. Since two of them lie outside
  // the deferred spread, a is not deferred, while c appears only inside it and is.
  EXPECT_EQ(fields[0].nodes.size(), 3u);
  EXPECT_FALSE(fields[0].deferred);
  EXPECT_EQ(fields[1].response_key, "c");
  EXPECT_TRUE(fields[1].deferred);
  EXPECT_EQ(fields[1].defer_label, "L");
  EXPECT_EQ(fields[2].response_key, "d");
  // A defer directive whose condition is false counts as no directive.
  EXPECT_FALSE(fields[2].deferred);
}

// A single value given for a list type becomes a list of one, so 3 turns into [3]. A null inside a
// list of non-null elements throws instead of being dropped.
TEST(ValuesTest, CoercionErrorsAndListWrapping) {
  type::Schema schema = LoadSchema();
  auto type = language::ParseType("[Int!]");
  EXPECT_EQ(CoerceInputValue(schema, 3, *type), json::array({3}));
  EXPECT_THROW(CoerceInputValue(schema, json::array({1, nullptr}), *type), language::RequestError);
  // The empty JSON value is null, which stands for no variables at all, so the required id is
  // reported as not provided.
  Prepared bad = Prepare(schema, Request{"query($id: ID!) { book(id: $id) { id } }", "", json{}});
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_EQ(bad.errors[0].message, "Variable \"$id\" of required type \"ID!\" was not provided.");
}

// A value with a fault in every element answers the first kMaxCoercionErrors errors and then
// the one that ends the coercion, however many elements follow, whether they fill one variable
// or several.
TEST(ValuesTest, CoercionStopsAtTheErrorBound) {
  type::Schema schema = type::BuildSchema(
      {{"s", "input R { a: String!, b: String! } type Query { f(r: [R!], s: [R!]): Int }"}});
  const std::string query = "query($r: [R!], $s: [R!]) { f(r: $r, s: $s) }";
  // The braces are the printed empty record, not a format placeholder.
  const std::string missing_a =
      "Variable \"$r\" got invalid value {} at \"r[0]\"; Field \"a\" of required type "
      "\"String!\" was not provided.";
  struct Case {
    size_t r, s;       // empty records in each variable
    // Each empty record lacks both a and b and so gives two errors: 10 records give 20, and 50
    // give exactly 100, which still fits. With 51 the coercion ends at 100 errors plus the closing
    // one, 101. The count is shared by the variables, so 30 and 30 records, with 120 faults, end
    // the same way.
    size_t errors;     // answered
    std::string last;  // the last error
  };
  const Case cases[] = {
      {10, 0, 20,
       "Variable \"$r\" got invalid value {} at \"r[9]\"; Field \"b\" of required "
       "type \"String!\" was not provided."},
      {50, 0, 100,
       "Variable \"$r\" got invalid value {} at \"r[49]\"; Field \"b\" of required "
       "type \"String!\" was not provided."},
      {51, 0, 101, std::string(kTooManyCoercionErrors)},
      {200000, 0, 101, std::string(kTooManyCoercionErrors)},
      {30, 30, 101, std::string(kTooManyCoercionErrors)},
  };
  for (const Case& c : cases) {
    nlohmann::ordered_json variables = {{"r", nlohmann::ordered_json::array()},
                                        {"s", nlohmann::ordered_json::array()}};
    for (size_t i = 0; i < c.r; ++i) variables["r"].push_back(nlohmann::ordered_json::object());
    for (size_t i = 0; i < c.s; ++i) variables["s"].push_back(nlohmann::ordered_json::object());
    Prepared p = Prepare(schema, Request{query, "", std::move(variables)});
    ASSERT_EQ(p.errors.size(), c.errors) << c.r << " " << c.s;
    // The earliest errors are the ones kept, so the first is the same in each case, even when the
    // list is cut off.
    EXPECT_EQ(p.errors.front().message, missing_a);
    EXPECT_EQ(p.errors.back().message, c.last);
  }
  // The same bound applies when a value is coerced without Prepare, where the errors arrive in one
  // exception. ADD_FAILURE is reached only if the call returns, which would otherwise let the test
  // pass unnoticed.
  json many = json::array();
  for (int i = 0; i < 1000; ++i) many.push_back("x");
  try {
    CoerceInputValue(schema, many, *language::ParseType("[Int]"));
    ADD_FAILURE() << "coerced";
  } catch (const language::RequestError& e) {
    ASSERT_EQ(e.Errors().size(), kMaxCoercionErrors + 1);
    EXPECT_EQ(e.Errors().back().message, kTooManyCoercionErrors);
  }
}

}  // namespace
}  // namespace platform::graphql::execution

namespace platform::graphql::execution {
namespace {

TEST(ResponseTest, WritesNamesStringsAndNumbers) {
  Response r;
  r.data = nlohmann::ordered_json::object();
  r.data["b"] = "plain";
  // Mixes a quote, a backslash and a newline, which must be escaped, with a valid two-byte UTF-8
  // character, which is written as it is, and a lone byte FF. That byte is not valid UTF-8 and
  // comes out as the replacement character, bytes EF BF BD.
  r.data["a"] = "q\"\\\n\xC3\xA9\xFF";
  // Number forms: 1.0 loses its fraction and reads 1, 0.1 keeps its shortest form, 1e21 is written
  // with an exponent, and NaN, which JSON cannot express, becomes null.
  r.data["n"] = nlohmann::ordered_json::array({1, -2, 1.0, 0.1, 1e21, std::nan("")});
  r.data["odd key\""] = true;
  // A path mixes member names and list indexes, written as strings and numbers. Errors come before
  // data in the text although data was filled first, and b stays ahead of a because the ordered
  // object keeps insertion order.
  r.errors.push_back(GraphQLError{"boom", {{1, 2}}, {std::string("b"), 3}, nullptr});
  EXPECT_EQ(
      r.Write(),
      "{\"errors\":[{\"message\":\"boom\",\"locations\":[{\"line\":1,\"column\":2}],"
      "\"path\":[\"b\",3]}],\"data\":{\"b\":\"plain\",\"a\":\"q\\\"\\\\\\n\xC3\xA9\xEF\xBF\xBD\","
      "\"n\":[1,-2,1,0.1,1e+21,null],\"odd key\\\"\":true}}");
}

}  // namespace
}  // namespace platform::graphql::execution
