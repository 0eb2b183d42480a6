/*
 * Exercises the cache's bounds by count and by bytes, the replacement of a repeated text, and use
 * from several threads. Documents are compared by pointer, so empty ones are enough.
 */
#include "platform/graphql/document_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform::graphql {
namespace {

std::shared_ptr<const language::Document> Doc() { return std::make_shared<language::Document>(); }

TEST(DocumentCacheTest, KeepsDocumentsByTextAndDropsTheLeastRecentlyUsed) {
  DocumentCache cache({.max_documents = 2, .max_text_bytes = 1000});
  auto a = Doc();
  auto b = Doc();
  cache.Add("{ a }", a);
  cache.Add("{ b }", b);
  EXPECT_EQ(cache.Find("{ a }"), a);  // a is now the most recently used
  EXPECT_EQ(cache.Find("{ c }"), nullptr);
  // Finding a moved it ahead of b, so a third text against a bound of two drops b.
  cache.Add("{ c }", Doc());
  EXPECT_EQ(cache.Find("{ b }"), nullptr);
  EXPECT_EQ(cache.Find("{ a }"), a);
  EXPECT_EQ(cache.Documents(), 2u);
  // Two texts of five bytes each remain.
  EXPECT_EQ(cache.TextBytes(), 10u);

  // The same text again replaces its document without counting it twice.
  auto a2 = Doc();
  cache.Add("{ a }", a2);
  EXPECT_EQ(cache.Find("{ a }"), a2);
  EXPECT_EQ(cache.Documents(), 2u);
  EXPECT_EQ(cache.TextBytes(), 10u);
}

TEST(DocumentCacheTest, BoundsTheBytesOfTheTexts) {
  DocumentCache cache({.max_documents = 100, .max_text_bytes = 10});
  cache.Add(std::string(11, 'x'), Doc());  // larger than the bound alone: not kept
  EXPECT_EQ(cache.Documents(), 0u);
  cache.Add("aaaa", Doc());
  cache.Add("bbbb", Doc());
  cache.Add("cccc", Doc());  // 12 bytes: the oldest goes
  EXPECT_EQ(cache.Find("aaaa"), nullptr);
  EXPECT_NE(cache.Find("bbbb"), nullptr);
  EXPECT_NE(cache.Find("cccc"), nullptr);
  EXPECT_EQ(cache.TextBytes(), 8u);
}

TEST(DocumentCacheTest, ThreadsShareOneCache) {
  DocumentCache cache({.max_documents = 8, .max_text_bytes = 1000});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 500; ++i) {
        // As 7 and 16 share no factor, each thread walks through 16 different texts, twice what
        // the cache holds, so additions keep evicting while other threads look up.
        std::string text = "{ f" + std::to_string((i * 7 + t) % 16) + " }";
        if (!cache.Find(text)) cache.Add(text, Doc());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The interleaving differs from run to run, so only the bound is checked.
  EXPECT_LE(cache.Documents(), 8u);
}

}  // namespace
}  // namespace platform::graphql
