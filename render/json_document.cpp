#include "render/json_document.h"

#include <glib.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvana::render {
namespace {

using nlohmann::json;

// Line and column (both from 1) of a byte offset, for messages that the
// library gives without a place.
std::string placeOf(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The library prefixes its messages with "[json.exception.<kind>.<id>] ",
// which means nothing to a user.
std::string withoutLibraryTag(const std::string& message) {
  if (message.rfind("[json.exception.", 0) == 0) {
    const auto end = message.find("] ");
    if (end != std::string::npos) return message.substr(end + 2);
  }
  return message;
}

// The library quotes the text it stopped at, which may hold bytes that are
// not UTF-8; those are written as <0xNN> so that the message stays text.
std::string printable(const std::string& message) {
  std::string result;
  std::size_t at = 0;
  while (at < message.size()) {
    const auto byte = static_cast<unsigned char>(message[at]);
    std::size_t length = 1;
    if (byte >= 0x80) {
      length = static_cast<std::size_t>(g_utf8_skip[byte]);
      const bool fits = length <= message.size() - at;
      const gunichar c =
          fits ? g_utf8_get_char_validated(message.data() + at, static_cast<gssize>(length))
               : static_cast<gunichar>(-1);
      if (!fits || c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "<0x%02X>", byte);
        result += escaped;
        ++at;
        continue;
      }
    }
    result.append(message, at, length);
    at += length;
  }
  return result;
}

// Builds the document from the parser's events. The library's own builder
// would let a repeated member silently replace the earlier one; this one
// marks it instead, and it bounds the nesting depth.
class DocumentBuilder final : public nlohmann::json_sax<json> {
 public:
  DocumentBuilder(std::string_view text, json& root) : text_(text), root_(root) {}

  // What stopped the parse, if the parser itself was stopped by this
  // builder or told it of a problem.
  const std::string& problem() const { return error_; }

  bool null() override { return add(nullptr) != nullptr; }
  bool boolean(bool value) override { return add(value) != nullptr; }
  bool number_integer(number_integer_t value) override { return add(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) override { return add(value) != nullptr; }
  bool number_float(number_float_t value, const string_t&) override {
    return add(value) != nullptr;
  }
  bool string(string_t& value) override { return add(std::move(value)) != nullptr; }
  bool binary(binary_t& value) override { return add(json::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }

  bool key(string_t& name) override {
    Frame& frame = open_.back();
    if (frame.value->contains(name)) frame.repeated.insert(name);
    frame.key = std::move(name);
    return true;
  }

  bool end_object() override {
    Frame& frame = open_.back();
    for (const auto& name : frame.repeated) (*frame.value)[name] = json(json::value_t::discarded);
    open_.pop_back();
    return true;
  }

  bool end_array() override {
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& problem) override {
    error_ = printable(withoutLibraryTag(problem.what()));
    // Syntax errors name their place already; the others (a number out of
    // range) do not.
    if (problem.id >= 200) error_ += " at " + placeOf(text_, position);
    return false;
  }

 private:
  struct Frame {
    json* value = nullptr;
    std::string key;
    std::set<std::string> repeated;
  };

  bool open(json container) {
    if (open_.size() >= kMaxJsonDepth) {
      error_ = "arrays and objects are nested more than " + std::to_string(kMaxJsonDepth) +
               " levels deep";
      return false;
    }
    json* value = add(std::move(container));
    if (value == nullptr) return false;
    open_.push_back(Frame{value, {}, {}});
    return true;
  }

  // Places a finished value where the parser is: the root, the end of the
  // open array, or the current member of the open object. Pointers into the
  // tree stay valid because a container only grows while it is the innermost.
  json* add(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = open_.back();
    if (frame.value->is_array()) {
      frame.value->push_back(std::move(value));
      return &frame.value->back();
    }
    json& slot = (*frame.value)[frame.key];
    slot = std::move(value);
    return &slot;
  }

  std::string_view text_;
  json& root_;
  std::string error_;
  std::vector<Frame> open_;
};

}  // namespace

Result<json> parseJsonDocument(std::string_view text) {
  // The library throws for some failures the builder never hears of; their
  // text becomes the description.
  try {
    json root;
    DocumentBuilder builder(text, root);
    const bool parsed = json::sax_parse(text.begin(), text.end(), &builder,
                                        json::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    if (!parsed) {
      return Error{ErrorKind::damaged,
                   builder.problem().empty() ? "not valid JSON" : builder.problem()};
    }
    return root;
  } catch (const std::exception& problem) {
    return Error{ErrorKind::damaged, withoutLibraryTag(problem.what())};
  }
}

}  // namespace corvana::render
