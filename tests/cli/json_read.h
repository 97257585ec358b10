// A small JSON reader for the tests: report.json as quellar writes it and the reference minima
// under bench/scipy/reference. Objects keep their keys; numbers are doubles; a malformed text
// fails the calling test.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace json_read {

// A parsed JSON value: `kind` says which of `boolean`, `number`, `text`, `items` or `fields` holds
// it, and the others keep their defaults, so `number` stays NaN on anything that is not a number.
struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  double number = NAN;
  std::string text;
  std::vector<Value> items;
  std::map<std::string, Value> fields;

  bool IsNull() const { return kind == Kind::kNull; }
  // A missing key records a non-fatal failure and returns a shared null value, so a chained lookup
  // such as report["a"]["b"] goes on and fails only its own expectations.
  const Value& operator[](const std::string& key) const {
    static const Value none;
    auto it = fields.find(key);
    EXPECT_NE(it, fields.end()) << "no key " << key;
    return it == fields.end() ? none : it->second;
  }
  // The same for an index past the end: one failure, then the shared null value.
  const Value& operator[](size_t i) const {
    static const Value none;
    EXPECT_LT(i, items.size());
    return i < items.size() ? items[i] : none;
  }
  // Asks for a key without recording a failure.
  bool Has(const std::string& key) const { return fields.count(key) > 0; }
};

// A recursive-descent parser over a referenced text, with `at_` as the position that every step
// advances.
class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  // One value, then only blanks may follow it.
  Value Document() {
    Value v = Parse();
    Blanks();
    EXPECT_EQ(at_, s_.size()) << "text after the JSON value";
    return v;
  }

 private:
  void Blanks() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
  }
  bool Take(char c) {
    Blanks();
    if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
    return false;
  }
  // Matches a literal at the position without skipping blanks; Parse has already skipped them.
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  std::string String() {
    std::string out;
    while (at_ < s_.size() && s_[at_] != '"') {
      char c = s_[at_++];
      if (c == '\\' && at_ < s_.size()) {
        const char e = s_[at_++];
        c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        if (e == 'u') at_ += 4, c = '?';
      }
      out += c;
    }
    ++at_;
    return out;
  }
  Value Parse() {
    Blanks();
    Value v;
    if (at_ >= s_.size()) {
      ADD_FAILURE() << "the JSON text ends early";
      return v;
    }
    const char c = s_[at_];
    if (c == '{') {
      ++at_;
      v.kind = Value::Kind::kObject;
      if (Take('}')) return v;
      do {
        Blanks();
        // The comma operator records the failure and returns the object read so far.
        if (!Take('"')) return ADD_FAILURE() << "a key expected at " << at_, v;
        const std::string key = String();
        if (!Take(':')) return ADD_FAILURE() << "':' expected at " << at_, v;
        // A repeated key keeps its last value.
        v.fields[key] = Parse();
      } while (Take(','));
      if (!Take('}')) ADD_FAILURE() << "'}' expected at " << at_;
    } else if (c == '[') {
      ++at_;
      v.kind = Value::Kind::kArray;
      if (Take(']')) return v;
      do v.items.push_back(Parse());
      while (Take(','));
      if (!Take(']')) ADD_FAILURE() << "']' expected at " << at_;
    } else if (c == '"') {
      ++at_;
      v.kind = Value::Kind::kString;
      v.text = String();
    } else if (Word("null")) {
    } else if (Word("true") || Word("false")) {
      v.kind = Value::Kind::kBool;
      // Only "true" ends in "ue"; "false" ends in "se".
      v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
    } else {
      char* end = nullptr;
      v.kind = Value::Kind::kNumber;
      v.number = std::strtod(s_.c_str() + at_, &end);
      if (end == s_.c_str() + at_) ADD_FAILURE() << "a value expected at " << at_;
      at_ = static_cast<size_t>(end - s_.c_str());
    }
    return v;
  }

  const std::string& s_;
  size_t at_ = 0;
};

inline Value Parse(const std::string& text) { return Reader(text).Document(); }

}  // namespace json_read
