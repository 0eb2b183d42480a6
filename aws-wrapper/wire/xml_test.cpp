/*
 * Exercises ParseXml from both sides: one answer mixing the accepted syntax is read back through
 * the element accessors, and a list of broken or too deeply nested documents must each throw.
 */
#include "aws-wrapper/wire/xml.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace aws_wrapper::wire {
namespace {

TEST(XmlTest, ReadsTheServiceAnswers) {
  XmlElement root = ParseXml(
      "<?xml version=\"1.0\"?>\n<s:ListBucketResult xmlns:s=\"x\"><!-- c -->"
      "<Contents><Key>a &amp; b&#233;&#x1F600;</Key><Size>3</Size></Contents>"
      "<Contents><Key><![CDATA[<raw>]]></Key></Contents><Empty/></s:ListBucketResult>");
  EXPECT_EQ(root.name, "ListBucketResult");
  // Fatal on a mismatch, because the lines below index elements 0 and 1.
  ASSERT_EQ(root.All("Contents").size(), 2u);
  EXPECT_EQ(root.All("Contents")[0]->ChildText("Key"), "a & b\u00e9\U0001F600");
  EXPECT_EQ(root.All("Contents")[1]->ChildText("Key"), "<raw>");
  EXPECT_NE(root.Child("Empty"), nullptr);
}

TEST(XmlTest, RefusesMalformedAndDeepInput) {
  // 40 levels with every tag closed, so only the 32-level bound can refuse it.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<a>";
  for (int i = 0; i < 40; ++i) deep += "</a>";
  // The fourth input refers to character 0, which XML forbids even as a reference; the fifth has a
  // second root element.
  for (const std::string& bad :
       {std::string("<a><b></a>"), std::string("<a>"), std::string("<a>&bogus;</a>"),
        std::string("<a>&#0;</a>"), std::string("<a/><b/>"), std::string("not xml"), deep}) {
    EXPECT_THROW(ParseXml(bad), platform::errors::Error) << bad;
  }
}

}  // namespace
}  // namespace aws_wrapper::wire
