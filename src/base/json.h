// JSON over nlohmann/json with the program's rules: fields in listed order, Go's number form,
// invalid UTF-8 replaced, strict reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace orvane::base::json {

// Objects keep their insertion order, which is the order the records list their fields in.
using Value = nlohmann::ordered_json;

// Compact JSON. Numbers: integers as integers; floating values in the shortest form that reads
// back to the same value, with no fraction on whole values (12, not 12.0), and exponent form
// below 1e-6 and from 1e21 on, as Go writes them. Strings as Go writes them without HTML
// escaping: \" \\ \b \f \n \r \t, \u00XX for other control characters, U+2028 and U+2029
// escaped, and each byte of invalid UTF-8 written as \ufffd. Never throws.
std::string Dump(const Value& v);
// The same, indented by `indent` spaces per level like Go's MarshalIndent with no prefix:
// empty objects and arrays stay "{}" and "[]", a blank follows each colon, no trailing newline.
std::string DumpIndent(const Value& v, int indent);
// One floating number as Dump writes it (NaN and infinities cannot be written: "null").
std::string FormatNumber(double d);

// Parses text into a Value; the error says where it failed. Invalid UTF-8 inside strings, and
// escapes of unpaired UTF-16 surrogates ("\ud800"), read as U+FFFD (as Go reads them);
// documents nested deeper than 512 levels are refused.
Result<Value> Parse(std::string_view text);

// Strict readers of one member of an object. A missing key or null leaves `out` as it was
// (so it reads as empty) and succeeds; a value of the wrong type is an error naming the key.
// `obj` that is not an object is an error too.
Error GetString(const Value& obj, std::string_view key, std::string& out);
Error GetBool(const Value& obj, std::string_view key, bool& out);
// Integers take only numbers written without fraction or exponent, as Go's decoder does: 10.5,
// 10.0 and 1e1 are all errors, and so are values out of the type's range (-1 for uint64).
// GetNumber takes any number.
Error GetInt(const Value& obj, std::string_view key, int64_t& out);
Error GetInt(const Value& obj, std::string_view key, int& out);
Error GetUint(const Value& obj, std::string_view key, uint64_t& out);
Error GetNumber(const Value& obj, std::string_view key, double& out);
// Optional forms: missing or null stays absent.
Error GetString(const Value& obj, std::string_view key, std::optional<std::string>& out);
Error GetInt(const Value& obj, std::string_view key, std::optional<int64_t>& out);
Error GetUint(const Value& obj, std::string_view key, std::optional<uint64_t>& out);
Error GetNumber(const Value& obj, std::string_view key, std::optional<double>& out);

// Raw access that keeps exact bytes: the members of an object, each with its value's text
// exactly as it stands in `text` (white space around it removed), and the elements of an array.
// Duplicate keys are all kept, in order. Fails when `text` is not one valid JSON object / array
// (the same check as Parse).
Result<std::vector<std::pair<std::string, std::string>>> RawMembers(std::string_view text);
Result<std::vector<std::string>> RawElements(std::string_view text);

}  // namespace orvane::base::json
