// Tests of json::Object, json::Value and json::Array.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "base/json/array.h"
#include "base/json/object.h"
#include "base/json/value.h"
#include "support/test_support.h"

namespace {

// The "v" member of the document {"v": <json>}.
json::Value member(const std::string& json) {
  // The wrapping lets a scalar be parsed, as parse() takes only an object or array at the top. The
  // document is a temporary, so the returned Value has to keep its node alive by itself.
  return json::Object::parse("{\"v\": " + json + "}").value("v");
}

template <typename T>
struct Conversion {
  const char* json;
  // Not read when error is set; such rows fill it with a neutral value.
  T expected;
  const char* error;  // null when the conversion succeeds
};

template <typename T>
void check_conversions(const std::vector<Conversion<T>>& cases) {
  for (const Conversion<T>& c : cases) {
    SCOPED_TRACE(c.json);
    json::Value value = member(c.json);
    if (c.error) {
      // The conversion must throw, and the message has to match in full.
      EXPECT_EQ(thrown_text([&] { value.get<T>(); }), c.error);
    } else {
      EXPECT_EQ(value.get<T>(), c.expected);
    }
  }
}

TEST(JsonObjectTest, ParseRejectsWhatIsNotAnObjectOrArray) {
  // The scalars are valid JSON, but json_loads() with flags 0 takes only an object or array at the
  // top. The same flags refuse text after the document, as in "{} x", and an escaped zero
  // character in a string.
  const char* const texts[] = {"",      "   ",  "\"text\"", "5",           "true",
                               "false", "null", "{} x",     "{\"a\": 1,}", "{\"a\": \"\\u0000\"}",
                               "[1"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    json_error_t error;
    // The library parses the same text first, so the expected message is built from its own
    // wording and does not depend on the installed version.
    ASSERT_EQ(json_loads(text, 0, &error), nullptr);
    EXPECT_EQ(thrown_text([&] { json::Object::parse(text); }),
              std::string("json_loads() error: ") + error.text);
  }
}

TEST(JsonObjectTest, ParseStopsAtTheFirstZeroByte) {
  // The explicit length carries the text past its zero byte: 10 bytes of JSON, the zero and the 9
  // of " trailing" make 20. Were the rest read too, it would be refused like "{} x".
  json::Object document = json::Object::parse(std::string("{\"a\": \"1\"}\0 trailing", 20));
  EXPECT_EQ(document.keys(), std::vector<std::string>{"a"});
}

TEST(JsonObjectTest, ParsedDocumentHoldsTheOnlyReference) {
  json::Object document = json::Object::parse("{\"a\": \"1\"}");
  // A count of 1 shows that the holder took over the reference from parsing; a count of 2 would
  // keep the node alive after the holder is gone.
  EXPECT_EQ(document.json()->refcount, 1u);
}

TEST(JsonObjectTest, KeysFollowTheDocumentAndDuplicatesKeepTheLastValue) {
  // The second "a" replaces the value "2" with "3" but keeps the key's first position, so the
  // order is b, a, c. The null member counts towards the size.
  json::Object document = json::Object::parse(R"({"b": "1", "a": "2", "c": null, "a": "3"})");
  EXPECT_EQ(document.size(), 3u);
  EXPECT_EQ(document.keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(document.value("a").get<std::string>(), "3");
}

TEST(JsonObjectTest, HoldersWithoutMembers) {
  struct Case {
    const char* name;
    json::Object object;
  };
  const Case cases[] = {
      {"empty holder", json::Object()},
      {"top-level array", json::Object::parse("[\"x\", \"y\"]")},
      {"empty object", json::Object::parse("{}")},
  };
  // Copied out of the const table, which gives a non-const holder sharing the row's node.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.object.size(), 0u);
    EXPECT_TRUE(c.object.keys().empty());
    EXPECT_EQ(thrown_text([&] { c.object.value("x"); }),
              "json_object_get() returned NULL for key 'x'");
  }
}

TEST(JsonObjectTest, ValueOfAnAbsentKeyNamesTheKey) {
  json::Object document = json::Object::parse(R"({"x": "1", "A": "2"})");
  // Keys match exactly: "a" does not find "A", and "x.y" is not a path into "x". The message
  // quotes the key unescaped, even when it is empty or holds a quote mark.
  const char* const keys[] = {"y", "a", "", "x.y", "it's"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(thrown_text([&] { document.value(key); }),
              std::string("json_object_get() returned NULL for key '") + key + "'");
  }
}

// Each holder class, built on a raw node and then left as its sole owner, shares the node with
// its copies and survives assignment to itself.
template <typename Holder>
void check_reference_counting(json_t* node, const Holder& other) {
  Holder holder(node);
  // One reference from creating the node and one taken by the holder.
  EXPECT_EQ(node->refcount, 2u);
  // With the creation reference gone, an assignment to itself that released the node before taking
  // it again would free it.
  json_decref(node);
  const Holder& alias = holder;
  holder = alias;
  ASSERT_EQ(holder.json(), node);
  EXPECT_EQ(node->refcount, 1u);
  {
    Holder copy(holder);
    EXPECT_EQ(copy.json(), node);
    EXPECT_EQ(node->refcount, 2u);
    // Assignment must drop the old node, taking its count from 2 to 1, as well as share the new
    // one.
    copy = other;
    EXPECT_EQ(copy.json(), other.json());
    EXPECT_EQ(node->refcount, 1u);
  }
  // The copy left the block holding the other node, so its end must not lower this count.
  EXPECT_EQ(node->refcount, 1u);
}

TEST(JsonHolderTest, CopiesShareTheNodeAndCountReferences) {
  json::Object other_object = json::Object::parse("{}");
  check_reference_counting(json_object(), other_object);
  // The copy inside the helper took a reference to this node and must have given it back.
  EXPECT_EQ(other_object.json()->refcount, 1u);
  // An empty Array as the other holder covers assigning from one without a node.
  check_reference_counting(json_array(), json::Array());
  check_reference_counting(json_string("s"), json::Value());
}

TEST(JsonValueTest, GetString) {
  check_conversions<std::string>({
      {"\"abc\"", "abc", nullptr},
      {"\"\"", "", nullptr},
      {"null", "", nullptr},
      {"\"caf\\u00e9 \\\"$1\\\"\\n\"", "caf\xc3\xa9 \"$1\"\n", nullptr},
      {"true", "", "JSON value is not a string"},
      {"false", "", "JSON value is not a string"},
      {"5", "", "JSON value is not a string"},
      {"5.5", "", "JSON value is not a string"},
      {"{}", "", "JSON value is not a string"},
      {"[]", "", "JSON value is not a string"},
  });
}

TEST(JsonValueTest, GetInt) {
  // Integers beyond int keep their low 32 bits without an error: 2147483648 becomes INT_MIN, and
  // 4294967297, which is 2^32 + 1, becomes 1. A real is refused even when it is whole, as 2.0 is.
  check_conversions<int>({
      {"-1", -1, nullptr},
      {"0", 0, nullptr},
      {"2147483647", INT_MAX, nullptr},
      {"2147483648", INT_MIN, nullptr},
      {"4294967297", 1, nullptr},
      {"2.5", 0, "JSON value is not an integer"},
      {"2.0", 0, "JSON value is not an integer"},
      {"\"1\"", 0, "JSON value is not an integer"},
      {"null", 0, "JSON value is not an integer"},
  });
}

TEST(JsonValueTest, GetDouble) {
  // Only a JSON real converts: 2e0 gives 2.0, but 2 is an integer to the parser and throws.
  check_conversions<double>({
      {"2.0", 2.0, nullptr},
      {"2e0", 2.0, nullptr},
      {"-0.5", -0.5, nullptr},
      {"2", 0, "JSON value is not a number"},
      {"\"2.0\"", 0, "JSON value is not a number"},
      {"null", 0, "JSON value is not a number"},
  });
}

TEST(JsonValueTest, GetContainersRejectOtherKinds) {
  const char* const others[] = {"\"s\"", "1", "1.5", "true", "null"};
  for (const char* json : others) {
    SCOPED_TRACE(json);
    json::Value value = member(json);
    EXPECT_EQ(thrown_text([&] { value.get<json::Object>(); }), "JSON value is not an object");
    EXPECT_EQ(thrown_text([&] { value.get<json::Array>(); }), "JSON value is not an array");
  }
  EXPECT_EQ(thrown_text([] { member("[]").get<json::Object>(); }), "JSON value is not an object");
  EXPECT_EQ(thrown_text([] { member("{}").get<json::Array>(); }), "JSON value is not an array");
}

TEST(JsonValueTest, EveryGetOnAnEmptyHolderThrowsItsOwnMessage) {
  struct Case {
    // Gives the differently typed get() calls one signature, so that they fit in one table.
    std::function<void(json::Value&)> get;
    const char* message;
  };
  // Having no node differs from holding JSON null: get<std::string>() returns "" for null but
  // throws here.
  const Case cases[] = {
      {[](json::Value& v) { v.get<std::string>(); }, "JSON value is not a string"},
      {[](json::Value& v) { v.get<int>(); }, "JSON value is not an integer"},
      {[](json::Value& v) { v.get<double>(); }, "JSON value is not a number"},
      {[](json::Value& v) { v.get<json::Object>(); }, "JSON value is not an object"},
      {[](json::Value& v) { v.get<json::Array>(); }, "JSON value is not an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    json::Value empty;
    EXPECT_EQ(thrown_text([&] { c.get(empty); }), c.message);
  }
}

TEST(JsonValueTest, FetchedContainersOutliveTheirSources) {
  // Declared outside the block, at whose end the document and both Values are destroyed. From then
  // on only the references these two hold keep their nodes alive.
  json::Object inner;
  json::Array list;
  {
    json::Object document = json::Object::parse(R"({"o": {"k": "v"}, "l": ["a", "b"]})");
    json::Value object_member = document.value("o");
    json::Value array_member = document.value("l");
    inner = object_member.get<json::Object>();
    list = array_member.get<json::Array>();
  }
  EXPECT_EQ(inner.value("k").get<std::string>(), "v");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.value(1).get<std::string>(), "b");
}

TEST(JsonArrayTest, ValueWithinAndPastTheEnd) {
  json::Array list = member("[10, 20, 30]").get<json::Array>();
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list.value(0).get<int>(), 10);
  EXPECT_EQ(list.value(2).get<int>(), 30);
  // 3 is the first index past the end; UINT_MAX shows that a huge index neither wraps round nor
  // reads as -1 in the message.
  const unsigned past[] = {3, 4, UINT_MAX};
  for (unsigned index : past) {
    SCOPED_TRACE(index);
    EXPECT_EQ(thrown_text([&] { list.value(index); }),
              "json_array_get() returned NULL for offset " + std::to_string(index));
  }
}

TEST(JsonArrayTest, HoldersWithoutElements) {
  json::Object document = json::Object::parse(R"({"k": "v"})");
  struct Case {
    const char* name;
    json::Array array;
  };
  // The second row puts an object's node into an Array. Construction does not check the kind; the
  // array just behaves as if it had no elements.
  const Case cases[] = {
      {"empty holder", json::Array()},
      {"object node", json::Array(document.json())},
      {"empty array", member("[]").get<json::Array>()},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.array.size(), 0u);
    EXPECT_EQ(thrown_text([&] { c.array.value(0); }),
              "json_array_get() returned NULL for offset 0");
  }
}

}  // namespace
